#pragma once

#include <QString>
#include <QWidget>
#include <optional>

class QLabel;
class QListWidgetItem;

namespace larkspan {

class EntityImagesListWidget;
class ImageService;
class UserPrompts;

// The reference pictures of one entity, for the author's eyes only: they
// never appear in prose and are never exported. Library thumbnails dropped
// on the list attach, dragging reorders, the edit key edits a caption.
class EntityImagesTab : public QWidget {
    Q_OBJECT
public:
    enum class State { NoEntity, NoImages, Images };

    EntityImagesTab(ImageService *imageService, UserPrompts &prompts, const QString &manuscriptId,
                    const std::optional<QString> &entityId, QWidget *parent = nullptr);

    // An empty id counts as none.
    void setEntityId(const std::optional<QString> &entityId);
    const std::optional<QString> &entityId() const { return m_entityId; }
    void refresh();
    State state() const;
    EntityImagesListWidget *list() const { return m_list; }

    // The commands of the context menu, reachable without it.
    void attachImage(const QString &imageId);
    void previewItem(QListWidgetItem *item);
    void detachItem(QListWidgetItem *item);

signals:
    void imagesChanged();

private:
    void showContextMenu(const QPoint &position);
    void onRowsMoved();
    void onItemChanged(QListWidgetItem *item);
    void updateEmptyState();

    ImageService *m_imageService;
    UserPrompts &m_prompts;
    QString m_manuscriptId;
    std::optional<QString> m_entityId;
    bool m_filling = false;
    bool m_writingItem = false;
    EntityImagesListWidget *m_list = nullptr;
    QLabel *m_emptyLabel = nullptr;
};

} // namespace larkspan
