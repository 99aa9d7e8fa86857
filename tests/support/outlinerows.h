#pragma once

// Reaching the outline's rows from a test: by node id, and through the
// model's own parent and child indexes, as the view shows them.

#include "gui/outline/outlineview.h"
#include "services/structure/outlinemodel.h"

#include <QBrush>
#include <QColor>
#include <QModelIndex>

namespace larkspan::test {

inline QModelIndex outlineRow(const OutlineView &view, const QString &nodeId) { return view.indexOfNode(nodeId); }
inline QModelIndex rootRow(const OutlineView &view) { return view.model() ? view.model()->index(0, 0) : QModelIndex(); }
inline int topRowCount(const OutlineView &view) { return view.model() ? view.model()->rowCount() : 0; }
inline QModelIndex childRow(const QModelIndex &parent, int row) { return parent.model()->index(row, 0, parent); }
inline int childCount(const QModelIndex &row) { return row.model() ? row.model()->rowCount(row) : 0; }
inline QString rowText(const QModelIndex &row) { return row.data().toString(); }
// The colour a row is painted in; invalid for the view's own.
inline QColor rowColour(const QModelIndex &row) { return row.data(Qt::ForegroundRole).value<QColor>(); }
inline NodeRef rowNode(const QModelIndex &row) { return row.data(OutlineModel::NodeRefRole).value<NodeRef>(); }

} // namespace larkspan::test
