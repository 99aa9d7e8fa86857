/*
 * A list that takes two kinds of drag. One carrying the library image format is accepted on enter
 * and on move, which Qt requires before it delivers a drop, and then ends in the
 * libraryImageDropped signal with no row added here; the receiver decides what to do. Other drags
 * go to QListWidget, which moves the list's own items.
 */
#include "gui/entities/entityimageslistwidget.h"

#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>

namespace larkspan {

EntityImagesListWidget::EntityImagesListWidget(QWidget *parent) : QListWidget(parent) {
    setViewMode(QListView::ListMode);
    setFlow(QListView::TopToBottom);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDefaultDropAction(Qt::MoveAction);
    setDragEnabled(true);
    setAcceptDrops(true);
    setDropIndicatorShown(true);
    setMovement(QListView::Snap);
    setIconSize(QSize(96, 96));
    setSpacing(2);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::EditKeyPressed);
}

void EntityImagesListWidget::dragEnterEvent(QDragEnterEvent *event) {
    if (event->mimeData()->hasFormat(LIBRARY_IMAGE_MIME)) {
        event->acceptProposedAction();
        return;
    }
    QListWidget::dragEnterEvent(event);
}

void EntityImagesListWidget::dragMoveEvent(QDragMoveEvent *event) {
    if (event->mimeData()->hasFormat(LIBRARY_IMAGE_MIME)) {
        event->acceptProposedAction();
        return;
    }
    QListWidget::dragMoveEvent(event);
}

void EntityImagesListWidget::dropEvent(QDropEvent *event) {
    if (!event->mimeData()->hasFormat(LIBRARY_IMAGE_MIME)) {
        QListWidget::dropEvent(event);
        return;
    }
    // The payload is trimmed, and an empty id is accepted as a drop but not announced.
    const QString imageId = QString::fromUtf8(event->mimeData()->data(LIBRARY_IMAGE_MIME)).trimmed();
    if (!imageId.isEmpty())
        emit libraryImageDropped(imageId);
    event->acceptProposedAction();
}

} // namespace larkspan
