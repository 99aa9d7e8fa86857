/*
 * Builds the labels, grids and tree lists that the report's tabs put together. The builders return
 * objects without a parent, so the caller has to place them in a layout or a parent that will own
 * them. Labels are set to plain text, so markup in a name or title shows as typed.
 */
#include "gui/analysis/reportwidgets.h"

#include <QColor>
#include <QFrame>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QTreeWidget>

namespace larkspan::reportui {

QLabel *sectionHeader(const QString &text) {
    auto *label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setBold(true);
    font.setPointSize(10);
    label->setFont(font);
    label->setContentsMargins(0, 4, 0, 2);
    return label;
}

QWidget *divider() {
    auto *line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    line->setContentsMargins(0, 4, 0, 4);
    return line;
}

QGridLayout *valueGrid(int bottomMargin) {
    auto *grid = new QGridLayout;
    grid->setVerticalSpacing(6);
    grid->setHorizontalSpacing(16);
    grid->setContentsMargins(8, 4, 8, bottomMargin);
    return grid;
}

void addValueRow(QGridLayout *grid, const QString &label, const QString &value) {
    // An empty QGridLayout already reports one row, so the first pair lands in row 1 and the next
    // in row 2; row 0 stays empty and takes no space.
    const int row = grid->rowCount();
    auto *name = new QLabel(label + QLatin1Char(':'));
    name->setTextFormat(Qt::PlainText);
    name->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    name->setStyleSheet(QStringLiteral("color: #555;"));
    auto *shown = new QLabel(value);
    shown->setTextFormat(Qt::PlainText);
    shown->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The name uses the label without its colon, so a "Words" row can be looked up as
    // "value:Words". Two rows with the same label would share a name.
    shown->setObjectName(QStringLiteral("value:") + label);
    grid->addWidget(name, row, 0);
    grid->addWidget(shown, row, 1);
}

QLabel *note(const QString &text, const QString &colour, int pixelSize, bool wrap) {
    auto *label = new QLabel(text);
    // Notes and detail lines carry names and titles from the book.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(wrap);
    label->setStyleSheet(QStringLiteral("color: %1; font-size: %2px;").arg(colour).arg(pixelSize));
    return label;
}

QTreeWidget *treeList(const QStringList &headers, const QList<int> &widths, const QString &objectName) {
    auto *tree = new QTreeWidget;
    tree->setObjectName(objectName);
    tree->setColumnCount(int(headers.size()));
    tree->setHeaderLabels(headers);
    tree->setAlternatingRowColors(true);
    // Columns beyond the end of the widths list keep Qt's default width.
    for (int i = 0; i < widths.size(); ++i)
        tree->setColumnWidth(i, widths.at(i));
    return tree;
}

void setBold(QTreeWidgetItem *item, const QList<int> &columns) {
    for (int column : columns) {
        // Starts from the column's own font, so a size or italic set earlier survives.
        QFont font = item->font(column);
        font.setBold(true);
        item->setFont(column, font);
    }
}

void setColour(QTreeWidgetItem *item, int column, const QString &colour) { item->setForeground(column, QColor(colour)); }

} // namespace larkspan::reportui
