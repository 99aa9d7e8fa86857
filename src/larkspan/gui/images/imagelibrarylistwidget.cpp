/*
 * Lets the author drag a thumbnail out of the image grid as a library image. A left press
 * remembers the item and the point, a move far enough from that point builds a drag for the item
 * and passes it to runDrag, and a release forgets the item. Each item holds its whole ImageRecord
 * under Qt::UserRole, and recordOf() reads it back for the drag and for other code that works with
 * the grid.
 */
#include "gui/images/imagelibrarylistwidget.h"

#include "gui/common/imagedragformats.h"

#include <QApplication>
#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>

namespace larkspan {

ImageLibraryListWidget::ImageLibraryListWidget(QWidget *parent) : QListWidget(parent) {
    // The list's own drag would carry Qt's item format; the library format is
    // built by hand below.
    setDragEnabled(false);
    setDragDropMode(QAbstractItemView::NoDragDrop);
    runDrag = [](QDrag *drag) {
        drag->exec(Qt::CopyAction, Qt::CopyAction);
        drag->deleteLater();
    };
}

// A null item gives an empty record, so callers can test for an empty id instead of checking the
// pointer.
ImageRecord ImageLibraryListWidget::recordOf(const QListWidgetItem *item) {
    return item ? item->data(Qt::UserRole).value<ImageRecord>() : ImageRecord{};
}

QDrag *ImageLibraryListWidget::buildDrag(QListWidgetItem *item, QObject *dragSource) {
    const ImageRecord image = recordOf(item);
    // This also covers a null item, which is why item can be used below without a check.
    if (image.id.isEmpty())
        return nullptr;
    auto *mime = new QMimeData;
    mime->setData(INLINE_IMAGE_DRAG_MIME, image.id.toUtf8());
    // The plain text for other drop targets is the name, then the short id, then the word Image.
    QString text = image.name.value_or(QString());
    if (text.isEmpty())
        text = image.shortId.isEmpty() ? QStringLiteral("Image") : image.shortId;
    mime->setText(text);
    auto *drag = new QDrag(dragSource);
    drag->setMimeData(mime);
    if (!item->icon().isNull())
        drag->setPixmap(item->icon().pixmap(96, 96));
    return drag;
}

void ImageLibraryListWidget::mousePressEvent(QMouseEvent *event) {
    QListWidget::mousePressEvent(event);
    if (event->button() != Qt::LeftButton)
        return;
    // A press on empty space stores null, so moving from there starts no drag.
    m_pressItem = itemAt(event->position().toPoint());
    m_pressPoint = event->position().toPoint();
}

void ImageLibraryListWidget::mouseMoveEvent(QMouseEvent *event) {
    QListWidget::mouseMoveEvent(event);
    if (!(event->buttons() & Qt::LeftButton) || !m_pressItem)
        return;
    // The distance is the sum of both axes: from (10, 10) to (14, 15) is 9, which starts nothing
    // if the threshold is 10. This keeps a slightly shaky click from becoming a drag.
    if ((event->position().toPoint() - m_pressPoint).manhattanLength() < QApplication::startDragDistance())
        return;
    QListWidgetItem *item = m_pressItem;
    // Cleared before the drag runs, so one press starts at most one drag, even if more moves
    // arrive or the release never reaches this widget.
    m_pressItem = nullptr;
    QDrag *drag = buildDrag(item, this);
    if (!drag)
        return;
    runDrag(drag);
}

void ImageLibraryListWidget::mouseReleaseEvent(QMouseEvent *event) {
    QListWidget::mouseReleaseEvent(event);
    m_pressItem = nullptr;
}

} // namespace larkspan
