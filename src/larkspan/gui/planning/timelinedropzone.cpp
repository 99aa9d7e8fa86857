/*
 * Accepts timeline cards dragged onto a widget and reports the node they carry. Entering checks
 * only the MIME format; the payload is parsed at the drop, and dropped is emitted only if it names
 * a valid node. The hover flag set on entering and cleared on leaving or dropping decides which
 * colour is painted.
 */
#include "gui/planning/timelinedropzone.h"

#include "gui/planning/timelinenodecard.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QPainter>

namespace larkspan {

TimelineDropZone::TimelineDropZone(const TimelineDropTarget &target, QWidget *parent)
    : QWidget(parent), m_target(target) {
    setAcceptDrops(true);
}

void TimelineDropZone::setBaseColour(const QColor &colour) {
    m_baseColour = colour;
    update();
}

void TimelineDropZone::setHoverColour(const QColor &colour) { m_hoverColour = colour; }

void TimelineDropZone::setDashedFrame(bool dashed) {
    m_dashed = dashed;
    update();
}

QColor TimelineDropZone::shownColour() const {
    // Without a valid hover colour the base colour stays, so a zone that was given none looks the
    // same during a drag.
    return m_hovered && m_hoverColour.isValid() ? m_hoverColour : m_baseColour;
}

std::optional<NodeRef> TimelineDropZone::parseDragText(const QByteArray &data) {
    const QString text = QString::fromUtf8(data);
    // The payload is an id and a type name split at the first bar. "a|b|c" gives the id "a" and
    // the type text "b|c"; text with no bar or with nothing before it is refused.
    const qsizetype bar = text.indexOf(QLatin1Char('|'));
    if (bar < 0)
        return std::nullopt;
    const QString id = text.left(bar);
    const std::optional<NodeType> type = nodeTypeFromString(text.mid(bar + 1));
    if (id.isEmpty() || !type)
        return std::nullopt;
    return NodeRef{*type, id};
}

void TimelineDropZone::paintEvent(QPaintEvent *) {
    const QColor fill = shownColour();
    if (!fill.isValid() && !m_dashed)
        return;
    QPainter painter(this);
    if (fill.isValid())
        painter.fillRect(rect(), fill);
    if (m_dashed) {
        painter.setRenderHint(QPainter::Antialiasing);
        QPen pen(QColor(QRgb(0xbbbbbb)), 2, Qt::DashLine);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        // The pen is 2 pixels wide and centred on the path, so insetting by 1 keeps the whole
        // stroke inside the widget: a 100 by 40 zone gets a 98 by 38 path.
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 6, 6);
    }
}

void TimelineDropZone::dragEnterEvent(QDragEnterEvent *event) {
    if (!event->mimeData()->hasFormat(QString::fromLatin1(TIMELINE_NODE_MIME))) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    m_hovered = true;
    update();
    emit dragEntered();
}

void TimelineDropZone::dragLeaveEvent(QDragLeaveEvent *event) {
    m_hovered = false;
    update();
    emit dragLeft();
    QWidget::dragLeaveEvent(event);
}

void TimelineDropZone::dropEvent(QDropEvent *event) {
    // Qt sends no leave event after a drop, so the hover state is ended here, before the payload
    // is checked. A refused drop therefore clears the highlight too.
    m_hovered = false;
    update();
    emit dragLeft();
    const QString format = QString::fromLatin1(TIMELINE_NODE_MIME);
    if (!event->mimeData()->hasFormat(format)) {
        event->ignore();
        return;
    }
    const auto node = parseDragText(event->mimeData()->data(format));
    if (!node) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    emit dropped(*node);
}

} // namespace larkspan
