/*
 * Shows a manuscript's index terms in a table and reports whether the panel is wanted at all.
 * Every update ends in refreshNow, reached directly when the manuscript changes or through a
 * single-shot timer after scheduleRefresh. It asks the index service, replaces the model's rows
 * and then emits visibilityWanted. The panel never shows or hides itself; clear empties it without
 * asking the service.
 */
#include "gui/outline/indexpanel.h"

#include "gui/common/themeservice.h"
#include "gui/outline/indextablemodel.h"
#include "services/structure/indexservice.h"

#include <QHeaderView>
#include <QLabel>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

namespace larkspan {

IndexPanel::IndexPanel(IndexService &indexService, QWidget *parent)
    : QWidget(parent), m_indexService(indexService), m_model(new IndexTableModel(this)),
      m_refreshTimer(new QTimer(this)) {
    setObjectName(QStringLiteral("indexPanel"));
    auto *box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(4);

    // The same header as the window's other panels.
    auto *header = new QLabel(QStringLiteral("<b>Index Terms</b>"));
    header->setStyleSheet(panelHeaderStylesheet() + QStringLiteral(" padding-left: 6px;"));
    header->setFixedHeight(28);
    header->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    box->addWidget(header);

    m_table = new QTableView;
    m_table->setObjectName(QStringLiteral("indexTable"));
    m_table->setModel(m_model);
    // The term column takes whatever width the hit counts leave. The last section must not stretch
    // as well, or the counts would lose their fitted width.
    m_table->horizontalHeader()->setSectionResizeMode(IndexTableModel::TermColumn, QHeaderView::Stretch);
    m_table->horizontalHeader()->setSectionResizeMode(IndexTableModel::HitsColumn, QHeaderView::ResizeToContents);
    m_table->horizontalHeader()->setStretchLastSection(false);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_table->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_table->setAlternatingRowColors(true);
    // Small enough that the panel honours its 80-pixel share of the column.
    m_table->setMinimumHeight(44);
    box->addWidget(m_table);

    // Single-shot, so one pause in typing leads to one refresh rather than a repeating one.
    m_refreshTimer->setSingleShot(true);
    m_refreshTimer->setInterval(defaultRefreshDelayMs);
    connect(m_refreshTimer, &QTimer::timeout, this, &IndexPanel::refreshNow);
}

void IndexPanel::setRefreshDelay(int ms) { m_refreshTimer->setInterval(ms); }

int IndexPanel::refreshDelay() const { return m_refreshTimer->interval(); }

bool IndexPanel::isRefreshPending() const { return m_refreshTimer->isActive(); }

// Refreshes even when the id is the same as before, and drops any refresh still pending for the
// previous manuscript.
void IndexPanel::setManuscript(const QString &manuscriptId) {
    m_manuscriptId = manuscriptId;
    refreshNow();
}

void IndexPanel::clear() {
    // Stopped first, since a late timeout would query the service with the empty id and emit the
    // signal again.
    m_refreshTimer->stop();
    m_manuscriptId.clear();
    m_model->setTerms({});
    emit visibilityWanted(false);
}

void IndexPanel::refreshNow() {
    // A refresh asked for while typing is covered by this one.
    m_refreshTimer->stop();
    const bool hasIndex = m_indexService.hasIndexChapter(m_manuscriptId);
    // Hits are gathered only if there is an Index chapter; otherwise an empty list removes the
    // rows of an earlier state. The model is filled before the signal, so a listener that shows
    // the panel finds the new rows in place.
    m_model->setTerms(hasIndex ? m_indexService.termHits(m_manuscriptId) : QList<IndexTermHits>());
    emit visibilityWanted(hasIndex);
}

// Starting a running timer begins its wait again. With a delay of 300 ms, calls at 0 and 200 ms
// give a single refresh at 500 ms.
void IndexPanel::scheduleRefresh() { m_refreshTimer->start(); }

} // namespace larkspan
