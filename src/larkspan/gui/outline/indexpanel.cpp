#include "gui/outline/indexpanel.h"

#include "database/dbhandler.h"
#include "services/store/editservice.h"

#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>
#include <QVBoxLayout>

namespace larkspan {

IndexPanel::IndexPanel(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("indexPanel"));
    auto *box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->addWidget(new QLabel(QStringLiteral("<b>Index Terms</b>")));
    m_table = new QTableWidget(0, 2);
    m_table->setObjectName(QStringLiteral("indexTable"));
    m_table->setHorizontalHeaderLabels({QStringLiteral("Term"), QStringLiteral("Hits")});
    m_table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setAlternatingRowColors(true);
    m_table->verticalHeader()->setVisible(false);
    box->addWidget(m_table);
}

void IndexPanel::refresh(DBHandler &db, EditService &edit, const QString &manuscriptId) {
    fillTable(*m_table, db, edit, manuscriptId);
}

bool IndexPanel::hasIndexChapter(DBHandler &db, const QString &manuscriptId) {
    if (manuscriptId.isEmpty())
        return false;
    try {
        return !db.execute(QStringLiteral("SELECT 1 FROM chapters WHERE manuscript_id = ? AND special_type = ? LIMIT 1"),
                           {manuscriptId, QStringLiteral("index")})
                    .empty();
    } catch (const std::exception &) {
        return false;
    }
}

void IndexPanel::fillTable(QTableWidget &table, DBHandler &db, EditService &edit, const QString &manuscriptId) {
    table.setRowCount(0);
    if (!hasIndexChapter(db, manuscriptId))
        return;
    QList<Row> rows;
    try {
        edit.syncIndexTermsFromIndexChapter(manuscriptId);
        rows = db.execute(QStringLiteral("SELECT t.term, COUNT(h.term_id) AS hit_count FROM index_terms t LEFT JOIN "
                                         "index_hits h ON h.term_id = t.id WHERE t.manuscript_id = ? GROUP BY t.id, "
                                         "t.term, t.source_line ORDER BY t.source_line ASC"),
                          {manuscriptId})
                   .rows();
    } catch (const std::exception &) {
        return;
    }
    table.setRowCount(int(rows.size()));
    for (int i = 0; i < rows.size(); ++i) {
        const QVariant term = rows[i].value(0);
        table.setItem(i, 0, new QTableWidgetItem(term.isNull() ? QString() : term.toString()));
        table.setItem(i, 1, new QTableWidgetItem(QString::number(rows[i].value(1).toLongLong())));
    }
}

} // namespace larkspan
