#pragma once

#include <QLayout>
#include <QList>

namespace larkspan {

// Left to right, wrapping into rows as tall as their tallest item, items
// top-aligned; one pass places the items and, dry, answers the height for a
// width.
class CorkboardFlowLayout : public QLayout {
public:
    explicit CorkboardFlowLayout(QWidget *parent = nullptr, int horizontalSpacing = 12, int verticalSpacing = 12);
    ~CorkboardFlowLayout() override;

    void addItem(QLayoutItem *item) override;
    int count() const override { return int(m_items.size()); }
    QLayoutItem *itemAt(int index) const override;
    QLayoutItem *takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override { return minimumSize(); }
    QSize minimumSize() const override;
    void setGeometry(const QRect &rect) override;

private:
    int doLayout(const QRect &rect, bool place) const;

    QList<QLayoutItem *> m_items;
    int m_horizontalSpacing;
    int m_verticalSpacing;
};

} // namespace larkspan
