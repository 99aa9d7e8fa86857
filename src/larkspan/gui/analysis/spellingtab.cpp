/*
 * Lists misspelled words in a sortable table, where a word can be added to the dictionary, ignored
 * or opened at its first occurrence. The issues come from the context when it already holds a
 * scan, otherwise from doScan, which reads the book off the window's thread; both ways end in
 * showIssues. m_scanCancel is the shared state: while it is set a scan is running, and storing
 * true in it asks that scan to stop. Adding or ignoring a word takes its row out without a new
 * scan.
 */
#include "gui/analysis/spellingtab.h"

#include "database/dbhandler.h"
#include "services/analysis/reportservice.h"
#include "services/session/workerservices.h"
#include "utils/errorlog.h"
#include "utils/errors.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>

namespace larkspan {

namespace {

// Both roles are stored on the Word cell, so they move with the row when the table is sorted.
constexpr int NODE_ID_ROLE = Qt::UserRole;
constexpr int NODE_TYPE_ROLE = Qt::UserRole + 1;

// Names the first two locations and counts the rest: five locations A to E give "A, B (+3 more)".
QString foundIn(const QStringList &locations) {
    if (locations.size() <= 2)
        return locations.join(QStringLiteral(", "));
    return locations.mid(0, 2).join(QStringLiteral(", ")) + QStringLiteral(" (+") +
           QString::number(locations.size() - 2) + QStringLiteral(" more)");
}

// Zero gives the same sentence whatever the verb, so it also appears once the last row has been
// removed. Otherwise 1 with "remaining" gives "1 misspelling remaining." and 3 gives "3
// misspellings remaining."
QString countStatus(int n, const char *verb) {
    if (n == 0)
        return QStringLiteral("No spelling issues found.");
    return n == 1 ? QStringLiteral("1 misspelling %1.").arg(QLatin1String(verb))
                  : QStringLiteral("%1 misspellings %2.").arg(n).arg(QLatin1String(verb));
}

} // namespace

SpellingTab::SpellingTab(Context context, QWidget *parent)
    : QWidget(parent), m(std::move(context)) {
    setObjectName(QStringLiteral("spellingPage"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(6);

    m_table = new QTableWidget(0, 4, this);
    m_table->setObjectName(QStringLiteral("spellingTable"));
    m_table->setHorizontalHeaderLabels(
        {QStringLiteral("Word"), QStringLiteral("Count"), QStringLiteral("Found In"), QStringLiteral("Suggestions")});
    // Starting widths: fitColumns widens a column that needs more and does not shrink one.
    m_table->setColumnWidth(0, 160);
    m_table->setColumnWidth(1, 60);
    m_table->setColumnWidth(2, 240);
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->verticalHeader()->setVisible(false);
    m_table->setAlternatingRowColors(true);
    // A long location path is cut short on its one line, not wrapped into a row too low for two.
    m_table->setWordWrap(false);
    m_table->setSortingEnabled(true);
    layout->addWidget(m_table, 1);

    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("spellingStatus"));
    // It may carry an error's text, and words of the book.
    m_status->setTextFormat(Qt::PlainText);
    m_status->setForegroundRole(QPalette::Mid);
    layout->addWidget(m_status);

    auto *buttons = new QHBoxLayout;
    m_addButton = new QPushButton(QStringLiteral("Add to Dictionary"), this);
    m_ignoreButton = new QPushButton(QStringLiteral("Ignore Word"), this);
    m_rescanButton = new QPushButton(QStringLiteral("Rescan"), this);
    m_cancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    m_cancelButton->setObjectName(QStringLiteral("spellingCancel"));
    m_cancelButton->hide();
    m_addButton->setEnabled(false);
    m_ignoreButton->setEnabled(false);
    buttons->addWidget(m_addButton);
    buttons->addWidget(m_ignoreButton);
    buttons->addStretch(1);
    buttons->addWidget(m_cancelButton);
    buttons->addWidget(m_rescanButton);
    layout->addLayout(buttons);

    // Without the callback a double-click does nothing, so the hint is left out.
    if (m.onNavigateToWord) {
        auto *hint = new QLabel(QStringLiteral("Double-click a word to navigate to its first occurrence."), this);
        hint->setStyleSheet(QStringLiteral("color: #999; font-size: 10px;"));
        layout->addWidget(hint);
    }

    connect(m_table, &QTableWidget::itemSelectionChanged, this, &SpellingTab::updateButtons);
    connect(m_table, &QTableWidget::itemDoubleClicked, this, &SpellingTab::navigateToSelected);
    connect(m_addButton, &QPushButton::clicked, this, [this] { removeCurrentRow(true); });
    connect(m_ignoreButton, &QPushButton::clicked, this, [this] { removeCurrentRow(false); });
    connect(m_rescanButton, &QPushButton::clicked, this, &SpellingTab::doScan);
    connect(m_cancelButton, &QPushButton::clicked, this, [this] {
        // This only raises the flag. The button stays visible until the scan has ended and doScan
        // puts the controls back.
        if (m_scanCancel)
            m_scanCancel->store(true);
    });
    // Comes last because both branches write to the table, the status line and the buttons, and
    // Cancel has to be connected before a scan starts. Issues handed in are shown once and then
    // released; Rescan reads the book again.
    if (m.scanned) {
        showIssues(*m.scanned);
        m.scanned.reset();
    } else {
        doScan();
    }
}

SpellingTab::~SpellingTab() {
    // A scan under way stops at its next node; its result is dropped.
    if (m_scanCancel)
        m_scanCancel->store(true);
}

// Runs inside the worker and uses nothing of the page, only its arguments. Cancelling leaves the
// scan by an exception from the callback, so no partial list is returned.
QList<SpellingIssue> SpellingTab::scanWith(WorkerServices &worker, const SpellCheckService::Lists &lists,
                                           const std::optional<QString> &chapterId,
                                           const std::atomic_bool &cancelled) {
    return worker.spellReport(lists).scan(chapterId, [&cancelled] { throwIfCancelled(cancelled); });
}

// Marks the page as busy, runs the scan and waits for its result, then either shows the issues or
// says why there are none. A second call during a scan returns at once.
void SpellingTab::doScan() {
    if (m_scanCancel)
        return; // the scan under way reads the book afresh already
    const CancelFlag cancelled = newCancelFlag();
    // Set before updateButtons below, which reads it to switch off Add and Ignore. The local copy
    // keeps the flag alive if the page is deleted meanwhile.
    m_scanCancel = cancelled;
    m_rescanButton->setEnabled(false);
    m_cancelButton->show();
    m_status->setText(QStringLiteral("Scanning\u2026"));
    updateButtons();
    // Taken here, on the window's thread: the words ignored or added so far count.
    const SpellCheckService::Lists lists = m.spellCheck.lists();
    // The lambda captures copies of these values and not the page, which may be gone before the
    // worker has finished.
    const QString manuscriptId = m.manuscriptId;
    const std::optional<QString> scope = m.scope;
    const QPointer<SpellingTab> self(this);
    std::optional<QList<SpellingIssue>> issues;
    std::optional<QString> failure;
    try {
        issues = runOffThread<QList<SpellingIssue>>(
            m.db, this, cancelled, [manuscriptId, lists, scope](DBHandler &own, const std::atomic_bool &stop) {
                // The services are built on the handler passed to the lambda, not on m.db, which
                // belongs to the window's side.
                WorkerServices worker(own, manuscriptId);
                return scanWith(worker, lists, worker.report().containingChapterId(scope), stop);
            },
            m.session);
    } catch (const std::exception &error) {
        logError(QStringLiteral("Spelling report scan"), error);
        failure = errorText(error);
    }
    // Has to come before any member is touched: the page can be deleted while runOffThread is
    // still waiting.
    if (!self)
        return; // the page went while the book was read
    // Cleared before showIssues or updateButtons runs, or Add and Ignore would stay disabled after
    // the scan.
    m_scanCancel.reset();
    m_rescanButton->setEnabled(true);
    m_cancelButton->hide();
    // No issues and no failure means the scan was cancelled. A scan that found nothing still
    // returns a list, an empty one, and goes on to showIssues.
    if (failure || !issues) {
        // The rows of the last scan stay; the status line says why nothing changed.
        m_status->setText(failure ? QStringLiteral("Scan error: ") + *failure : QStringLiteral("Scan cancelled."));
        updateButtons();
        return;
    }
    showIssues(*issues);
}

void SpellingTab::showIssues(const QList<SpellingIssue> &issues) {
    // With sorting on, setting the Word cell could move the row at once, and the cells that follow
    // would land in another word's row.
    m_table->setSortingEnabled(false);
    m_table->setRowCount(0);
    m_table->setRowCount(int(issues.size()));
    for (int row = 0; row < issues.size(); ++row) {
        const SpellingIssue &issue = issues[row];
        auto *word = new QTableWidgetItem(issue.word);
        QFont bold = word->font();
        bold.setBold(true);
        word->setFont(bold);
        word->setData(NODE_ID_ROLE, issue.firstNodeId);
        word->setData(NODE_TYPE_ROLE, issue.firstNodeType);
        auto *count = new QTableWidgetItem;
        // Stored as a number so that the column sorts by value: as text, "10" would come before
        // "9".
        count->setData(Qt::DisplayRole, issue.count);
        count->setTextAlignment(Qt::AlignCenter);
        m_table->setItem(row, 0, word);
        m_table->setItem(row, 1, count);
        m_table->setItem(row, 2, new QTableWidgetItem(foundIn(issue.locations)));
        m_table->setItem(row, 3,
                         new QTableWidgetItem(issue.suggestions.isEmpty() ? QStringLiteral("\u2014")
                                                                          : issue.suggestions.join(QStringLiteral(", "))));
    }
    m_table->setSortingEnabled(true);
    // Each new result starts in word order, whichever column the table was sorted by before.
    m_table->sortByColumn(0, Qt::AscendingOrder);
    fitColumns();
    m_status->setText(countStatus(int(issues.size()), "found"));
    updateButtons();
}

void SpellingTab::fitColumns() {
    // Word, Count and Found In are each at least as wide as their header and
    // cells (a long location path up to half the table); a column the
    // author made wider keeps its width. Suggestions takes what is left.
    const int widest = std::max(360, m_table->viewport()->width() / 2);
    // In a viewport 1000 wide the limit is 500, so a path needing 700 gets 500, while a column
    // dragged to 600 stays at 600. In one 600 wide, half would be 300, so the limit is 360.
    for (int column = 0; column < 3; ++column) {
        // Read first, because resizeColumnToContents overwrites the width that has to be compared.
        const int before = m_table->columnWidth(column);
        m_table->resizeColumnToContents(column);
        const int fitted = std::min(m_table->columnWidth(column), widest);
        m_table->setColumnWidth(column, std::max(before, fitted));
    }
}

void SpellingTab::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // The report fits its tables to the window while this page is hidden,
    // which squeezes them to nothing: each showing makes the words readable again.
    fitColumns();
}

QString SpellingTab::selectedWord() const {
    const int row = m_table->currentRow();
    // The table can have a current cell with nothing selected, so both are checked before a word
    // counts as chosen.
    const QTableWidgetItem *item = row >= 0 && m_table->selectionModel()->hasSelection() ? m_table->item(row, 0) : nullptr;
    return item ? item->text() : QString();
}

// A change of m_scanCancel sends no signal, so the methods that set or clear it have to see that
// this runs afterwards.
void SpellingTab::updateButtons() {
    // While a scan runs the lists it was given stay as they were.
    const bool has = !m_scanCancel && !selectedWord().isEmpty();
    m_addButton->setEnabled(has);
    m_ignoreButton->setEnabled(has);
}

// A word that could not be added keeps its row and the status line says so. After success only the
// row goes; later scans learn of the word through the lists that doScan takes from the same
// service.
void SpellingTab::removeCurrentRow(bool addToDictionary) {
    const QString word = selectedWord();
    if (word.isEmpty())
        return;
    if (addToDictionary) {
        if (!m.spellCheck.addToDictionary(word)) {
            m_status->setText(QStringLiteral("\"%1\" could not be added to the dictionary.").arg(word));
            return;
        }
    } else {
        m.spellCheck.ignoreWord(word);
    }
    // The current row is valid here, since selectedWord returned a word from it.
    m_table->removeRow(m_table->currentRow());
    setRemainingStatus();
    updateButtons();
}

// Counts the rows still in the table, not the issues of the last scan.
void SpellingTab::setRemainingStatus() { m_status->setText(countStatus(m_table->rowCount(), "remaining")); }

// Passes on the first occurrence's node id and the word itself. A row without a node id is
// ignored, as there is nowhere to go.
void SpellingTab::navigateToSelected() {
    const int row = m_table->currentRow();
    const QTableWidgetItem *item = row >= 0 ? m_table->item(row, 0) : nullptr;
    if (!item || !m.onNavigateToWord)
        return;
    const QString nodeId = item->data(NODE_ID_ROLE).toString();
    if (!nodeId.isEmpty())
        m.onNavigateToWord(nodeId, item->text());
}

} // namespace larkspan
