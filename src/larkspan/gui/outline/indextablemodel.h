#pragma once

#include "services/structure/indexservice.h"

#include <QAbstractTableModel>
#include <QList>

namespace larkspan {

// The index terms with their hits as a read-only two-column table.
class IndexTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { TermColumn = 0, HitsColumn = 1, ColumnCount = 2 };

    explicit IndexTableModel(QObject *parent = nullptr);

    // Replaces every row (one model reset).
    void setTerms(const QList<IndexTermHits> &terms);
    const QList<IndexTermHits> &terms() const { return m_terms; }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

private:
    QList<IndexTermHits> m_terms;
};

} // namespace larkspan
