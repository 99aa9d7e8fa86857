/*
 * Arranges items in wrapping rows. Qt asks heightForWidth() for a height and hands setGeometry()
 * the final rectangle; both run the same doLayout() arithmetic, so measured and placed rows agree.
 * The layout owns its items from addItem() until takeAt() gives them up.
 */
#include "gui/planning/corkboardflowlayout.h"

#include <QWidget>
#include <algorithm>

namespace larkspan {

CorkboardFlowLayout::CorkboardFlowLayout(QWidget *parent, int horizontalSpacing, int verticalSpacing)
    : QLayout(parent), m_horizontalSpacing(horizontalSpacing), m_verticalSpacing(verticalSpacing) {}

// takeAt(0) returns null once the list is empty, which ends the loop.
CorkboardFlowLayout::~CorkboardFlowLayout() {
    while (QLayoutItem *item = takeAt(0))
        delete item;
}

void CorkboardFlowLayout::addItem(QLayoutItem *item) { m_items.append(item); }

QLayoutItem *CorkboardFlowLayout::itemAt(int index) const {
    return index >= 0 && index < m_items.size() ? m_items.at(index) : nullptr;
}

QLayoutItem *CorkboardFlowLayout::takeAt(int index) {
    return index >= 0 && index < m_items.size() ? m_items.takeAt(index) : nullptr;
}

int CorkboardFlowLayout::heightForWidth(int width) const { return doLayout(QRect(0, 0, width, 0), false); }

// The widest and the tallest item, not a sum, so the layout may shrink to a single column.
QSize CorkboardFlowLayout::minimumSize() const {
    QSize size;
    for (const QLayoutItem *item : m_items)
        size = size.expandedTo(item->minimumSize());
    const QMargins margins = contentsMargins();
    return size + QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
}

void CorkboardFlowLayout::setGeometry(const QRect &rect) {
    QLayout::setGeometry(rect);
    doLayout(rect, true);
}

int CorkboardFlowLayout::doLayout(const QRect &rect, bool place) const {
    const QMargins margins = contentsMargins();
    const QRect area = rect.marginsRemoved(margins);
    int x = area.x();
    int y = area.y();
    int rowHeight = 0;
    bool rowHasItem = false;
    for (QLayoutItem *item : m_items) {
        const QSize hint = item->sizeHint();
        // With an area 500 wide, items of 220 and a gap of 12, the second ends at 452 and the
        // third would end at 684, so it wraps. The first item of a row is placed even when it is
        // too wide, so no row stays empty.
        if (x + hint.width() > area.right() && rowHasItem) {
            x = area.x();
            y += rowHeight + m_verticalSpacing;
            rowHeight = 0;
            rowHasItem = false;
        }
        if (place)
            item->setGeometry(QRect(QPoint(x, y), hint));
        x += hint.width() + m_horizontalSpacing;
        rowHeight = std::max(rowHeight, hint.height());
        rowHasItem = true;
    }
    return y + rowHeight - rect.y() + margins.bottom();
}

} // namespace larkspan
