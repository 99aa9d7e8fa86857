/*
 * Presents a list of index terms and their hit counts to Qt's views, one row per entry in the
 * order received. setTerms swaps the whole list inside a model reset, and the other methods answer
 * from that list without changing it.
 */
#include "gui/outline/indextablemodel.h"

namespace larkspan {

IndexTableModel::IndexTableModel(QObject *parent) : QAbstractTableModel(parent) {}

void IndexTableModel::setTerms(const QList<IndexTermHits> &terms) {
    // The list may change only between these two calls; views drop their old indexes and selection
    // on the reset.
    beginResetModel();
    m_terms = terms;
    endResetModel();
}

int IndexTableModel::rowCount(const QModelIndex &parent) const {
    // A valid parent is a cell, and cells in a flat table have no children.
    return parent.isValid() ? 0 : int(m_terms.size());
}

int IndexTableModel::columnCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant IndexTableModel::data(const QModelIndex &index, int role) const {
    // Rejects invalid and out-of-range indexes before at(), which requires a row that exists.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const IndexTermHits &row = m_terms.at(index.row());
    const bool term = index.column() == TermColumn;
    // A long term is cut off in the narrow column; its tip shows it whole.
    if (role == Qt::ToolTipRole && term)
        return row.term;
    if (role != Qt::DisplayRole)
        return {};
    // The count as plain digits: the locale's display of an int would group
    // thousands.
    return term ? row.term : QString::number(row.hits);
}

QVariant IndexTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
    case TermColumn: return QStringLiteral("Term");
    case HitsColumn: return QStringLiteral("Hits");
    default: return {};
    }
}

Qt::ItemFlags IndexTableModel::flags(const QModelIndex &index) const {
    if (!index.isValid())
        return Qt::NoItemFlags;
    // No editable flag is given, so views offer no editor whatever their edit triggers are.
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

} // namespace larkspan
