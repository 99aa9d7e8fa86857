/*
 * Arranges card widgets in columns that follow the widget's width. setCards() replaces the cards
 * and lays them out for the present width, while resizeEvent() moves the same cards when the
 * column count changes. Both go through layOut(), which records the count that the next resize is
 * compared with.
 */
#include "gui/research/researchcardgrid.h"

#include <QGridLayout>
#include <QResizeEvent>
#include <QVBoxLayout>

namespace larkspan {

ResearchCardGrid::ResearchCardGrid(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("researchCardGrid"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_grid = new QGridLayout;
    m_grid->setContentsMargins(12, 12, 12, 12);
    m_grid->setHorizontalSpacing(10);
    m_grid->setVerticalSpacing(10);
    outer->addLayout(m_grid);
    outer->addStretch(1);
}

// Tested from the widest down: 920 gives 3, 919 gives 2 and 619 gives 1.
int ResearchCardGrid::columnsFor(int width) {
    if (width >= COL_3_MIN)
        return 3;
    if (width >= COL_2_MIN)
        return 2;
    return 1;
}

void ResearchCardGrid::setCards(const QList<QWidget *> &cards) {
    for (QWidget *old : std::as_const(m_cards)) {
        m_grid->removeWidget(old);
        old->hide();
        // Deferred deletion lets an old card finish an event it may still be handling.
        old->deleteLater();
    }
    m_cards = cards;
    for (QWidget *card : cards)
        card->setParent(this);
    layOut(columnsFor(width()));
    // setParent() hides a widget, so each card has to be shown again.
    for (QWidget *card : cards)
        card->show();
}

void ResearchCardGrid::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    const int columns = columnsFor(event->size().width());
    if (columns != m_columns)
        layOut(columns);
}

void ResearchCardGrid::layOut(int columns) {
    m_columns = columns;
    for (QWidget *card : std::as_const(m_cards))
        m_grid->removeWidget(card);
    // With 3 columns, card 4 goes to row 1, column 1.
    for (qsizetype i = 0; i < m_cards.size(); ++i)
        m_grid->addWidget(m_cards[i], int(i / columns), int(i % columns), Qt::AlignHCenter | Qt::AlignTop);
    // Covers all three columns, so those left over from a wider layout give up their stretch.
    for (int column = 0; column < 3; ++column)
        m_grid->setColumnStretch(column, column < columns ? 1 : 0);
}

} // namespace larkspan
