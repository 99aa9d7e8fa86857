#pragma once

#include <QListWidget>

namespace larkspan {

// The thumbnails of an entity's reference pictures: library thumbnails
// dropped on it are announced, its own items are dragged into a new order.
class EntityImagesListWidget : public QListWidget {
    Q_OBJECT
public:
    // The drag format of a library thumbnail: an image id in UTF-8.
    static inline const QString LIBRARY_IMAGE_MIME = QStringLiteral("application/x-larkspan-inline-image");

    explicit EntityImagesListWidget(QWidget *parent = nullptr);

signals:
    void libraryImageDropped(const QString &imageId);

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
};

} // namespace larkspan
