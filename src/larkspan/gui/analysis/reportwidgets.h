#pragma once

#include <QString>
#include <QStringList>
#include <QList>

class QColor;
class QGridLayout;
class QLabel;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

namespace larkspan::reportui {

// The small layout pieces the report's tabs share.
QLabel *sectionHeader(const QString &text);
QWidget *divider();
// A two-column grid with the report's spacing; rows come from addValueRow.
QGridLayout *valueGrid(int bottomMargin);
void addValueRow(QGridLayout *grid, const QString &label, const QString &value);
// A plain-text label of this colour and pixel size, word-wrapped when asked.
QLabel *note(const QString &text, const QString &colour, int pixelSize, bool wrap = true);
// A tree list with these headers and widths and alternating row colours.
QTreeWidget *treeList(const QStringList &headers, const QList<int> &widths, const QString &objectName);
void setBold(QTreeWidgetItem *item, const QList<int> &columns);
void setColour(QTreeWidgetItem *item, int column, const QString &colour);

} // namespace larkspan::reportui
