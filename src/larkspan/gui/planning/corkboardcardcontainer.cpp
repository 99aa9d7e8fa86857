/*
 * Holds the cards in a flow layout and turns a drag over them into an insertion place. Each move
 * takes the current card rectangles, finds a target card and a side of it, and shows a bar there;
 * the drop runs the same search and reports a 1-based position with the node id. Bar and drop
 * agree because both go through dropTarget(). No card is moved here, which is left to the receiver
 * of dropRequested. The geometry works on plain boxes, in reading order and in the container's
 * coordinates.
 */
#include "gui/planning/corkboardcardcontainer.h"

#include "gui/planning/corkboardcard.h"
#include "gui/planning/corkboardflowlayout.h"

#include <QDragEnterEvent>
#include <QMimeData>
#include <QPainter>
#include <algorithm>
#include <cstdlib>

namespace larkspan {

namespace {

// Must equal the format the card writes. The data under it is the card's node id in UTF-8.
const QString CARD_FORMAT = QStringLiteral("application/x-larkspan-scene");

int midY(const QRect &rect) { return (rect.top() + rect.bottom()) / 2; }
int midX(const QRect &rect) { return (rect.left() + rect.right()) / 2; }
bool spans(const QRect &rect, int y) { return rect.top() <= y && y <= rect.bottom(); }

} // namespace

CorkboardCardContainer::CorkboardCardContainer(QWidget *parent) : QWidget(parent) {
    setAcceptDrops(true);
    setContentsMargins(12, 12, 12, 12);
    m_layout = new CorkboardFlowLayout(this, 12, 12);
}

// The list and the layout must keep the same order, because drop positions are counted along the
// list.
void CorkboardCardContainer::addCard(CorkboardCard *card) {
    m_cards.append(card);
    m_layout->addWidget(card);
}

void CorkboardCardContainer::clear() {
    while (QLayoutItem *item = m_layout->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            widget->hide();
            // Deletion waits for the event loop, since clearing may be triggered from a card's own
            // signal or drag. Hiding removes the old card from view until then.
            widget->deleteLater();
        }
        delete item;
    }
    m_cards.clear();
}

QList<CorkboardCardContainer::CardBox> CorkboardCardContainer::cardBoxes() const {
    QList<CardBox> boxes;
    for (const CorkboardCard *card : m_cards)
        boxes.append(CardBox{card->nodeId(), card->geometry(), card->isDraggable()});
    return boxes;
}

std::optional<CorkboardCardContainer::DropTarget> CorkboardCardContainer::dropTarget(const QList<CardBox> &boxes,
                                                                                    const QPoint &pointer) {
    // Past this test at least one box is movable, so there is a last row and the final search
    // finds a card.
    if (std::none_of(boxes.begin(), boxes.end(), [](const CardBox &box) { return box.movable; }))
        return std::nullopt;
    // Rows: a card joins the first row whose first card spans its middle.
    QList<QList<int>> rows;
    for (int i = 0; i < boxes.size(); ++i) {
        const int middle = midY(boxes.at(i).rect);
        auto row = std::find_if(rows.begin(), rows.end(),
                                [&](const QList<int> &r) { return spans(boxes.at(r.first()).rect, middle); });
        if (row == rows.end())
            rows.append(QList<int>{i});
        else
            row->append(i);
    }
    // Takes the first row whose first card ends at or below the pointer, so a pointer in the gap
    // between two rows belongs to the lower one. Below all rows the last one is used.
    auto targetRow = std::find_if(rows.begin(), rows.end(),
                                  [&](const QList<int> &r) { return boxes.at(r.first()).rect.bottom() >= pointer.y(); });
    const QList<int> &row = targetRow == rows.end() ? rows.last() : *targetRow;

    int best = -1;
    int bestDistance = 0;
    for (int i : row) {
        if (!boxes.at(i).movable)
            continue;
        const int distance = std::abs(midX(boxes.at(i).rect) - pointer.x());
        // The strict comparison lets the earlier card win a tie.
        if (best < 0 || distance < bestDistance) {
            best = i;
            bestDistance = distance;
        }
    }
    if (best >= 0)
        return DropTarget{best, pointer.x() <= midX(boxes.at(best).rect)};
    // A row without movable cards (the special chapters): the nearest movable card anywhere.
    for (int i = 0; i < boxes.size(); ++i) {
        if (!boxes.at(i).movable)
            continue;
        const QRect &rect = boxes.at(i).rect;
        const int distance = std::abs(midX(rect) - pointer.x()) + std::abs(midY(rect) - pointer.y());
        if (best < 0 || distance < bestDistance) {
            best = i;
            bestDistance = distance;
        }
    }
    // Here the vertical side decides: a pointer above the card's middle, as from a special row on
    // top, means before it.
    return DropTarget{best, pointer.y() <= midY(boxes.at(best).rect)};
}

// Counts the movable cards ahead of the drop, leaving out the dragged one since it gives up its
// place. Dragging A behind C in A, B, C counts B and C and returns 3; dropping it before B returns
// 1, its old place.
int CorkboardCardContainer::dropPosition(const QList<CardBox> &boxes, const QPoint &pointer, const QString &draggedId) {
    const auto target = dropTarget(boxes, pointer);
    if (!target)
        return 1;
    const int stop = target->before ? target->index : target->index + 1;
    int before = 0;
    for (int i = 0; i < stop; ++i)
        if (boxes.at(i).movable && boxes.at(i).nodeId != draggedId)
            ++before;
    return before + 1;
}

std::optional<QRect> CorkboardCardContainer::indicatorRect(const QList<CardBox> &boxes, const QPoint &pointer) {
    const auto target = dropTarget(boxes, pointer);
    if (!target)
        return std::nullopt;
    const QRect targetRect = boxes.at(target->index).rect;
    QList<QRect> row;
    // Cards of unequal height share a row if the middle of either lies within the other, so the
    // bar can span the tallest of them.
    for (const CardBox &box : boxes)
        if (spans(targetRect, midY(box.rect)) || spans(box.rect, midY(targetRect)))
            row.append(box.rect);
    std::stable_sort(row.begin(), row.end(), [](const QRect &a, const QRect &b) { return a.left() < b.left(); });
    int top = targetRect.top();
    int bottom = targetRect.bottom();
    for (const QRect &rect : row) {
        top = std::min(top, rect.top());
        bottom = std::max(bottom, rect.bottom());
    }
    const qsizetype place = row.indexOf(targetRect);
    int left = 0;
    // Between neighbours the bar is centred in the gap: edges at 211 and 224 give 217 - 2 = 215,
    // four pixels wide. At a row's end it sits just outside the target.
    if (target->before)
        left = place <= 0 ? targetRect.left() - 6 : (row.at(place - 1).right() + targetRect.left()) / 2 - 2;
    else
        left = place < 0 || place == row.size() - 1 ? targetRect.right() + 2
                                                    : (targetRect.right() + row.at(place + 1).left()) / 2 - 2;
    return QRect(left, top, 4, bottom - top);
}

// Qt sends no moves or drop for a drag that is refused here.
void CorkboardCardContainer::dragEnterEvent(QDragEnterEvent *event) {
    if (!event->mimeData()->hasFormat(CARD_FORMAT))
        return event->ignore();
    event->acceptProposedAction();
}

void CorkboardCardContainer::dragMoveEvent(QDragMoveEvent *event) {
    if (!event->mimeData()->hasFormat(CARD_FORMAT))
        return event->ignore();
    event->acceptProposedAction();
    m_indicator = indicatorRect(cardBoxes(), event->position().toPoint());
    update();
}

void CorkboardCardContainer::dragLeaveEvent(QDragLeaveEvent *event) {
    m_indicator.reset();
    update();
    QWidget::dragLeaveEvent(event);
}

void CorkboardCardContainer::dropEvent(QDropEvent *event) {
    if (!event->mimeData()->hasFormat(CARD_FORMAT))
        return event->ignore();
    const QString nodeId = QString::fromUtf8(event->mimeData()->data(CARD_FORMAT));
    const int position = dropPosition(cardBoxes(), event->position().toPoint(), nodeId);
    // A drop is not followed by a leave event, so the bar has to be removed here.
    m_indicator.reset();
    update();
    event->acceptProposedAction();
    // Emitted last, with the position already computed, because a receiver may rebuild the cards.
    emit dropRequested(nodeId, position);
}

void CorkboardCardContainer::paintEvent(QPaintEvent *event) {
    QWidget::paintEvent(event);
    if (!m_indicator)
        return;
    QPainter painter(this);
    painter.fillRect(*m_indicator, QColor(QStringLiteral("#2196F3")));
}

} // namespace larkspan
