/*
 * Paints one timeline leaf as a fixed-size card and turns left-button input on it into either a
 * click or a drag. Font sizes, margins and the notes limit all follow from the card's width, so
 * the owner sets the zoom through the size it passes in. Setters and hover events store state and
 * ask for a repaint; painting then reads the row, selection and hover afresh. A press records its
 * position, a move past the drag distance starts the drag, and a release counts as a click only if
 * no drag began.
 */
#include "gui/planning/timelinenodecard.h"

#include "gui/planning/timelinepalette.h"

#include <QApplication>
#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <cmath>

namespace larkspan {

namespace {

QString orUntitled(const std::optional<QString> &text) {
    return text && !text->isEmpty() ? *text : QStringLiteral("Untitled");
}

// One flag shared by all cards, true just while drag->exec() runs its nested event loop, in which
// timers and other slots can still fire.
bool draggingCard = false;

} // namespace

bool TimelineNodeCard::dragInProgress() { return draggingCard; }

TimelineNodeCard::TimelineNodeCard(const TimelineLeafRow &row, QSize size, QWidget *parent)
    : QWidget(parent), m_row(row) {
    setFixedSize(size);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
}

void TimelineNodeCard::setRow(const TimelineLeafRow &row) {
    m_row = row;
    update();
}

void TimelineNodeCard::setSelected(bool selected) {
    if (m_selected == selected)
        return;
    m_selected = selected;
    update();
}

QStringList TimelineNodeCard::contextLines() const {
    if (m_row.node.nodeType == NodeType::SECTION)
        return {orUntitled(m_row.chapterTitle), orUntitled(m_row.sceneTitle)};
    if (m_row.node.nodeType == NodeType::SCENE)
        return {orUntitled(m_row.chapterTitle)};
    return {};
}

QString TimelineNodeCard::titleText() const { return orUntitled(m_row.title); }

// The limit counts UTF-16 units and the ellipsis comes on top: 121 characters with a limit of 120
// give 120 plus the ellipsis.
QString TimelineNodeCard::excerpt(const QString &notes, int limit) {
    if (notes.size() <= limit)
        return notes;
    return notes.left(limit) + QStringLiteral("\u2026");
}

// A width of 180 gives 120 characters and a width of 90 gives 60; from a width of 60 down the
// floor of 40 holds.
int TimelineNodeCard::notesLimit() const { return std::max(40, int(std::floor(120 * scale()))); }

QString TimelineNodeCard::notesExcerpt() const { return excerpt(m_row.notes.value_or(QString()), notesLimit()); }

// At width 90 the rounded size would be 5 points, so the floor of 7 keeps the title readable.
int TimelineNodeCard::titlePointSize() const { return std::max(7, int(std::lround(9 * scale()))); }

int TimelineNodeCard::bodyPointSize() const { return std::max(6, int(std::lround(8 * scale()))); }

QColor TimelineNodeCard::backgroundColour() const {
    const TimelinePalette &p = TimelinePalette::current();
    if (m_selected)
        return p.cardSelectedBg;
    if (m_hovered)
        return p.cardHoverBg;
    return p.typeColour(m_row.node.nodeType);
}

QColor TimelineNodeCard::borderColour() const {
    const TimelinePalette &p = TimelinePalette::current();
    if (m_selected)
        return p.cardSelectedBorder;
    if (m_hovered)
        return p.cardHoverBorder;
    return p.cardBorder;
}

void TimelineNodeCard::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A pen one pixel wide is centred on its path, so the half-pixel inset keeps the whole stroke
    // inside the widget.
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(borderColour(), 1));
    painter.setBrush(backgroundColour());
    painter.drawRoundedRect(frame, 4, 4);

    const double s = scale();
    // At scale 1 these are 6, 2 and 34; at scale 0.5 the lower bounds turn them into 4, 1 and 24.
    const int margin = std::max(4, int(std::floor(6 * s)));
    const int spacing = std::max(1, int(std::floor(2 * s)));
    const int titleMax = std::max(24, int(std::floor(34 * s)));
    QRect area = rect().adjusted(margin, margin, -margin, -margin);
    painter.setPen(TimelinePalette::current().textFg);

    QFont body = font();
    body.setPointSize(bodyPointSize());
    QFont title = font();
    title.setPointSize(titlePointSize());
    title.setBold(true);

    // Draws one elided line at the top of the remaining area and moves that top down. Once no
    // height is left, further calls draw nothing.
    auto line = [&](const QString &text, const QFont &f) {
        if (area.height() <= 0)
            return;
        painter.setFont(f);
        const QFontMetrics metrics(f);
        const QRect box(area.left(), area.top(), area.width(), metrics.height());
        painter.drawText(box, Qt::AlignLeft | Qt::AlignVCenter, metrics.elidedText(text, Qt::ElideRight, box.width()));
        area.setTop(area.top() + metrics.height() + spacing);
    };
    for (const QString &context : contextLines())
        line(context, body);

    painter.setFont(title);
    const QRect titleBounds = painter.boundingRect(area, Qt::AlignLeft | Qt::TextWordWrap, titleText());
    const QRect titleBox(area.left(), area.top(), area.width(), std::min(titleBounds.height(), titleMax));
    // The clip cuts a wrapped title at titleMax; restoring the painter afterwards keeps that clip
    // from hiding the date, time and notes below.
    painter.save();
    painter.setClipRect(titleBox);
    painter.drawText(titleBox, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, titleText());
    painter.restore();
    // QRect::bottom() is top + height - 1, hence the extra 1.
    area.setTop(titleBox.bottom() + 1 + spacing);

    if (m_row.storyDate && !m_row.storyDate->isEmpty())
        line(*m_row.storyDate, body);
    if (m_row.storyTime && !m_row.storyTime->isEmpty())
        line(*m_row.storyTime, body);
    const QString notes = notesExcerpt();
    if (!notes.isEmpty() && area.height() > 0) {
        painter.setFont(body);
        painter.setClipRect(area);
        painter.drawText(area, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, notes);
    }
}

void TimelineNodeCard::enterEvent(QEnterEvent *event) {
    m_hovered = true;
    update();
    QWidget::enterEvent(event);
}

void TimelineNodeCard::leaveEvent(QEvent *event) {
    m_hovered = false;
    update();
    QWidget::leaveEvent(event);
}

void TimelineNodeCard::mousePressEvent(QMouseEvent *event) {
    if (event->button() == Qt::LeftButton) {
        m_pressPos = event->position().toPoint();
        m_dragStarted = false;
    }
    QWidget::mousePressEvent(event);
}

void TimelineNodeCard::mouseMoveEvent(QMouseEvent *event) {
    if (m_pressPos && !m_dragStarted && (event->buttons() & Qt::LeftButton) &&
        (event->position().toPoint() - *m_pressPos).manhattanLength() >= QApplication::startDragDistance()) {
        // Set before the blocking startDrag() and left set afterwards, so neither a second drag
        // nor a click can come from the same press.
        m_dragStarted = true;
        startDrag();
        return;
    }
    QWidget::mouseMoveEvent(event);
}

void TimelineNodeCard::mouseReleaseEvent(QMouseEvent *event) {
    if (event->button() == Qt::LeftButton) {
        const bool click = m_pressPos.has_value() && !m_dragStarted;
        m_pressPos.reset();
        if (click) {
            // The listener may rebuild the timeline, so nothing of this card is touched afterwards.
            emit clicked(m_row.node);
            return;
        }
    }
    QWidget::mouseReleaseEvent(event);
}

void TimelineNodeCard::startDrag() {
    auto *mime = new QMimeData;
    mime->setData(QString::fromLatin1(TIMELINE_NODE_MIME),
                  (m_row.node.nodeId + QLatin1Char('|') + toString(m_row.node.nodeType)).toUtf8());
    const QPixmap rendering = grab();
    QPixmap faded(rendering.size());
    // grab() works in device pixels on scaled screens; copying the ratio keeps both pixmaps the
    // same logical size.
    faded.setDevicePixelRatio(rendering.devicePixelRatio());
    faded.fill(Qt::transparent);
    {
        // The inner block ends the painter before the drag takes the pixmap.
        QPainter painter(&faded);
        painter.setOpacity(0.5);
        painter.drawPixmap(0, 0, rendering);
    }
    auto *drag = new QDrag(this);
    drag->setMimeData(mime);
    drag->setPixmap(faded);
    drag->setHotSpot(QPoint(0, 0));
    draggingCard = true;
    drag->exec(Qt::MoveAction);
    draggingCard = false;
}

} // namespace larkspan
