#pragma once

#include "services/images/imageservice.h"

#include <QListWidget>
#include <QPoint>
#include <QPointer>
#include <functional>

class QDrag;

namespace larkspan {

// The thumbnail grid of the image library. Drags are followed by hand so
// that the drag carries the library format and can be built apart from
// being run.
class ImageLibraryListWidget : public QListWidget {
    Q_OBJECT
public:
    explicit ImageLibraryListWidget(QWidget *parent = nullptr);

    static ImageRecord recordOf(const QListWidgetItem *item);
    // The drag for that item, not started; nothing when its record has no id.
    static QDrag *buildDrag(QListWidgetItem *item, QObject *dragSource);

    // Runs a built drag; by default with the copy action until it is dropped
    // or cancelled. Tests replace it to read the drag instead.
    std::function<void(QDrag *)> runDrag;

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QPoint m_pressPoint;
    QListWidgetItem *m_pressItem = nullptr;
};

} // namespace larkspan

Q_DECLARE_METATYPE(larkspan::ImageRecord)
