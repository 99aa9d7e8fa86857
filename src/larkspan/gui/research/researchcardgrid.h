#pragma once

#include <QList>
#include <QWidget>

class QGridLayout;

namespace larkspan {

// The cards of an open folder in one, two or three columns by width (two
// from 620 px, three from 920 px); the cards are placed again only when the
// column count changes.
class ResearchCardGrid : public QWidget {
    Q_OBJECT
public:
    static constexpr int COL_2_MIN = 620;
    static constexpr int COL_3_MIN = 920;

    explicit ResearchCardGrid(QWidget *parent = nullptr);

    // Takes the cards; the old ones are deleted later.
    void setCards(const QList<QWidget *> &cards);
    const QList<QWidget *> &cards() const { return m_cards; }
    int columnCount() const { return m_columns; }
    static int columnsFor(int width);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void layOut(int columns);

    QGridLayout *m_grid = nullptr;
    QList<QWidget *> m_cards;
    int m_columns = 0;
};

} // namespace larkspan
