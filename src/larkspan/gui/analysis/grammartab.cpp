/*
 * Runs the grammar check in the background and lists the issues in a sortable table, where a
 * double-click can open the place and a right-click suppresses a rule. A run's slots are shared by
 * the worker, which fills them under a mutex, and a GUI timer, which polls them until the finished
 * flag is set; only the GUI side touches widgets. The last results and the suppressed rules live
 * in a state object with its own mutex, so a new tab can show earlier results at once. That mutex
 * is let go before calling a method that locks it again.
 */
#include "gui/analysis/grammartab.h"

#include "gui/analysis/offthreadrun.h"
#include "services/session/manuscriptsession.h"

#include "services/analysis/grammarservice.h"
#include "services/analysis/reportservice.h"
#include "services/store/settingsservice.h"
#include "utils/errorlog.h"
#include "utils/errors.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <atomic>
#include <thread>

namespace larkspan {

namespace {

// The column whose item carries the row's hidden data. Handlers read it from there, so the data
// stays with its row when the table is sorted.
constexpr int ISSUE = 2;

// Numbered upwards from Qt::UserRole, clear of the roles Qt uses itself.
enum Role { NodeIdRole = Qt::UserRole, MatchRole, RuleRole, OffsetRole, LengthRole, KeyRole };

} // namespace

// One run's hand-over between the worker and the GUI poll, each slot written and read whole.
struct GrammarTab::RunSlots {
    // Guards the status, result, error and failures, but not the finished flag, which is atomic.
    QMutex mutex;
    QString status;
    std::optional<QList<GrammarIssue>> result;
    std::optional<QString> error;
    GrammarCheckFailures failures;
    // The worker sets this after its last locked write, so a poll that reads true finds the
    // outcome complete.
    std::atomic<bool> finished = false;
};

// Builds the widgets and connects them before filling in earlier results, because populate needs
// the table, the status label and the run button.
GrammarTab::GrammarTab(Context context, QWidget *parent) : QWidget(parent), m(std::move(context)) {
    setObjectName(QStringLiteral("grammarTab"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(6);
    auto *header = new QHBoxLayout;
    m_run = new QPushButton(QStringLiteral("Run Grammar Check"));
    m_run->setFixedWidth(170);
    m_status = new QLabel;
    m_status->setWordWrap(true);
    // Errors and reasons come from the server and the system.
    m_status->setTextFormat(Qt::PlainText);
    header->addWidget(m_run);
    header->addWidget(m_status, 1);
    layout->addLayout(header);

    m_table = new QTableWidget(0, 6);
    m_table->setHorizontalHeaderLabels({QStringLiteral("Category"), QStringLiteral("Rule ID"), QStringLiteral("Issue"),
                                        QStringLiteral("Context"), QStringLiteral("Suggestion"),
                                        QStringLiteral("Found In")});
    const int widths[] = {95, 155, 230, 200, 130, 180};
    for (int column = 0; column < 6; ++column)
        m_table->setColumnWidth(column, widths[column]);
    m_table->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    m_table->horizontalHeader()->setStretchLastSection(false);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->verticalHeader()->setVisible(false);
    m_table->setAlternatingRowColors(true);
    m_table->setWordWrap(false);
    // Sortable by a click; no column is chosen until the author clicks one.
    m_table->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    m_table->setSortingEnabled(true);
    m_table->setContextMenuPolicy(Qt::CustomContextMenu);
    layout->addWidget(m_table, 1);

    auto *hints = new QHBoxLayout;
    auto hint = [](const QString &text) {
        auto *label = new QLabel(text);
        label->setStyleSheet(QStringLiteral("color: #999; font-size: 10px;"));
        return label;
    };
    // The hint appears only when there is a callback to navigate with; the double-click handler
    // makes the same test.
    if (m.onNavigateToWord)
        hints->addWidget(hint(QStringLiteral("Double-click an issue to navigate to its location in the editor.")));
    hints->addStretch(1);
    hints->addWidget(hint(QStringLiteral("Right-click any row to suppress that rule type.")));
    layout->addLayout(hints);

    connect(m_run, &QPushButton::clicked, this, &GrammarTab::doCheck);
    connect(m_table, &QTableWidget::customContextMenuRequested, this, &GrammarTab::showContextMenu);
    // Whichever column was clicked, the data is read from the issue column. Without a node id or
    // matched text there is nowhere to go and the click does nothing.
    connect(m_table, &QTableWidget::cellDoubleClicked, this, [this](int row, int) {
        const QTableWidgetItem *issue = m_table->item(row, ISSUE);
        if (!issue || !m.onNavigateToWord)
            return;
        const QString nodeId = issue->data(NodeIdRole).toString();
        const QString match = issue->data(MatchRole).toString();
        if (nodeId.isEmpty() || match.isEmpty())
            return;
        const int offset = issue->data(OffsetRole).toInt();
        // A hit the check could not place exactly opens its node only: its
        // letters looked for in the text may stand inside another word.
        if (offset < 0)
            m.onNavigateToWord(nodeId, QString(), -1, 0, QString());
        else
            m.onNavigateToWord(nodeId, match, offset, issue->data(LengthRole).toInt(), issue->data(KeyRole).toString());
    });

    // Only the wording depends on availability; the run button works either way, as the worker
    // starts the server itself.
    if (m.service && m.service->available())
        setStatus(QStringLiteral("Ready \u2014 click 'Run Grammar Check' to scan."), Style::Success);
    else
        setStatus(QStringLiteral("Click 'Run Grammar Check' to scan for grammar and style issues.  (Requires Java "
                                 "\u2014 may take up to 30 s on first use.)"),
                  Style::Hint);
    std::optional<QList<GrammarIssue>> last;
    {
        // The results are copied inside a short block because populate locks the same mutex.
        QMutexLocker lock(&m.state->mutex);
        last = m.state->lastResults;
    }
    // An empty list from an earlier run still counts as results and shows that nothing was found,
    // unlike no value at all, which leaves the opening hint in place.
    if (last)
        populate(*last);
}

void GrammarTab::setStatus(const QString &text, Style style) {
    m_status->setText(text);
    switch (style) {
    case Style::Hint:
        m_status->setStyleSheet(QStringLiteral("color: palette(mid); font-style: italic;"));
        break;
    case Style::Active:
        m_status->setStyleSheet(QStringLiteral("color: palette(text); font-style: italic;"));
        break;
    case Style::Success:
        m_status->setStyleSheet(QStringLiteral("color: palette(text);"));
        break;
    case Style::Error:
        m_status->setStyleSheet(QStringLiteral("color: #c62828;"));
        break;
    }
}

// Three rows and one suppressed rule give "3 grammar issues found." followed by a note of "1 rule
// type suppressed". The second number counts rules, not the issues they hide.
QString GrammarTab::statusMessage(int rows, int suppressed) {
    QString text = rows == 0   ? QStringLiteral("No grammar issues found.")
                   : rows == 1 ? QStringLiteral("1 grammar issue found.")
                               : QStringLiteral("%1 grammar issues found.").arg(rows);
    if (suppressed > 0)
        text += QStringLiteral("  (%1 %2 suppressed \u2014 right-click to manage)")
                    .arg(suppressed)
                    .arg(suppressed == 1 ? QStringLiteral("rule type") : QStringLiteral("rule types"));
    return text;
}

// A text of 50 characters is kept whole, while one of 51 becomes its first 47 and an ellipsis, 48
// in all.
QString GrammarTab::shortLocation(const QString &location) {
    return location.size() > 50 ? location.left(47) + QStringLiteral("\u2026") : location;
}

// Counts the rows now in the table, so it is called after rows have been added or removed. It
// replaces whatever status was there, a failure text included.
void GrammarTab::refreshStatusMessage() {
    setStatus(statusMessage(m_table->rowCount(), int(m.state->suppressedNow().size())), Style::Success);
}

// Starts a run and returns at once; the outcome is shown later by poll. The run button stays off
// until then, so the tab has one run at a time.
void GrammarTab::doCheck() {
    {
        // Earlier results are dropped at the start, so a tab created during this run does not show
        // them as current.
        QMutexLocker lock(&m.state->mutex);
        m.state->lastResults.reset();
    }
    // Shared ownership keeps the slots alive for whichever side finishes last, even if the tab is
    // closed while the worker is still scanning.
    auto run = std::make_shared<RunSlots>();
    run->status = QStringLiteral("Starting grammar checker\u2026");
    setStatus(run->status, Style::Active);
    m_run->setEnabled(false);
    std::optional<QString> chapter;
    // The chapter is looked up here on the GUI thread, since the worker must not use the window's
    // connection. A failure marks the run as finished, and poll reports it like any other error.
    try {
        chapter = m.reportService.containingChapterId(m.scope);
    } catch (const std::exception &error) {
        run->error = errorText(error);
        run->finished = true;
    }
    if (!run->finished) {
        if (!m.service) {
            run->error = QStringLiteral("Failed to start grammar checker.");
            run->finished = true;
        } else {
            // A thread of its own that never touches a widget nor the window's connection.
            auto scan = [service = m.service, run, chapter, state = m.state](const std::atomic_bool *stop) {
                // The change runs with the mutex held, so it only assigns slots. Slow calls to the
                // service stay outside, or the poll would block the window.
                auto write = [&run](auto &&change) {
                    QMutexLocker lock(&run->mutex);
                    change();
                };
                write([&] { run->status = QStringLiteral("Starting LanguageTool (Java server)\u2026"); });
                // Starting the server can take a while, which is why it happens on the worker with
                // its own status text. If the service gives no reason for a failure, a general
                // message is used.
                if (!service->initialize()) {
                    const QString why = service->error();
                    write([&] { run->error = why.isEmpty() ? QStringLiteral("Failed to start grammar checker.") : why; });
                    run->finished = true;
                    return;
                }
                write([&] { run->status = QStringLiteral("Scanning\u2026"); });
                try {
                    GrammarCheckFailures failures;
                    QList<GrammarIssue> issues = service->scan(
                        chapter,
                        [&](const QString &message) {
                            // Between chapters: a book that closes ends the scan here.
                            if (stop)
                                throwIfCancelled(*stop);
                            write([&] { run->status = message; });
                        },
                        [state] { return state->suppressedNow(); }, &failures);
                    // Result and failures go in under one lock, so they are always read as a pair.
                    write([&] {
                        run->result = std::move(issues);
                        run->failures = failures;
                    });
                } catch (const std::exception &error) {
                    // The text is made before the lock is taken, and the exception must not leave
                    // the thread function, which would end the program.
                    const QString why = errorText(error);
                    write([&] { run->error = why; });
                }
                run->finished = true;
            };
            // With an open session the work is started there and gets a cancel flag that is
            // checked at each progress message. Otherwise a detached thread runs with no flag and
            // scans to the end, holding the service, slots and state through its own copies.
            if (m.session && !m.session->closing())
                m.session->startWork([scan](const std::atomic_bool &cancelled) { scan(&cancelled); });
            else
                std::thread([scan] { scan(nullptr); }).detach();
        }
    }
    // Also used when the run has already failed above, so every outcome goes through poll. With
    // the tab as context object, Qt drops the callback if the tab is destroyed first.
    QTimer::singleShot(m.pollMs, this, [this, run] { poll(run); });
}

// Each call either shows the current status and books the next one, or handles the outcome and
// books none, so the polling ends by itself.
void GrammarTab::poll(std::shared_ptr<RunSlots> run) {
    if (!run->finished) {
        QString status;
        {
            QMutexLocker lock(&run->mutex);
            status = run->status;
        }
        setStatus(status, Style::Active);
        QTimer::singleShot(m.pollMs, this, [this, run] { poll(run); });
        return;
    }
    std::optional<QString> error;
    std::optional<QList<GrammarIssue>> result;
    GrammarCheckFailures failures;
    {
        // Copied out together so that the widgets are updated without holding the mutex.
        QMutexLocker lock(&run->mutex);
        error = run->error;
        result = run->result;
        failures = run->failures;
    }
    // An error leaves the table rows as they were and only turns the button back on, which
    // populate does in the other case.
    if (error) {
        setStatus(QStringLiteral("Error: ") + *error, Style::Error);
        m_run->setEnabled(true);
        return;
    }
    // Comes before the failure text because populate sets a success status, which would overwrite
    // it.
    populate(result.value_or(QList<GrammarIssue>()));
    // Passages the server did not check are not "no issues".
    if (failures.failed > 0) {
        const QString unchecked = failureMessage(failures);
        // With 2 of 10 passages failed, both the issue count and the failure text are shown. With
        // 10 of 10 failed only the failure text is, since a count would say nothing about the
        // manuscript.
        setStatus(failures.failed < failures.checked
                      ? statusMessage(m_table->rowCount(), int(m.state->suppressedNow().size())) + QStringLiteral("  ") +
                            unchecked
                      : unchecked,
                  Style::Error);
    }
}

QString GrammarTab::failureMessage(const GrammarCheckFailures &failures) { return failures.describe(); }

// Stores the issues as the last results and rebuilds the table from them, both after a run and
// when a new tab takes over earlier results.
void GrammarTab::populate(const QList<GrammarIssue> &issues) {
    {
        QMutexLocker lock(&m.state->mutex);
        m.state->lastResults = issues;
    }
    // Sorting has to be off while filling. With a sort column chosen, setting a cell could move
    // the row at once, and the remaining cells would land in other rows.
    m_table->setSortingEnabled(false);
    // Going down to zero rows first deletes the old items along with their hidden data.
    m_table->setRowCount(0);
    m_table->setRowCount(int(issues.size()));
    for (int row = 0; row < issues.size(); ++row) {
        const GrammarIssue &issue = issues[row];
        auto *message = new QTableWidgetItem(issue.message);
        // The hidden data goes on the message item, the one the double-click and the context menu
        // read.
        message->setData(NodeIdRole, issue.firstNodeId);
        message->setData(MatchRole, issue.matchText);
        message->setData(RuleRole, issue.ruleId);
        message->setData(OffsetRole, issue.offset);
        message->setData(LengthRole, issue.length);
        message->setData(KeyRole, issue.paraKey);
        QString context = issue.context;
        // Line breaks become spaces so that the context fits the table's single-line rows.
        context.replace(QLatin1Char('\n'), QLatin1Char(' '));
        m_table->setItem(row, 0, new QTableWidgetItem(issue.category));
        m_table->setItem(row, 1, new QTableWidgetItem(issue.ruleId));
        m_table->setItem(row, ISSUE, message);
        m_table->setItem(row, 3, new QTableWidgetItem(context.trimmed()));
        // Only the first suggestion is shown, and a dash stands in when there is none.
        m_table->setItem(row, 4,
                         new QTableWidgetItem(issue.suggestions.isEmpty() ? QStringLiteral("\u2014") : issue.suggestions.first()));
        m_table->setItem(row, 5, new QTableWidgetItem(shortLocation(issue.location)));
    }
    // Turning sorting back on applies the column the author chose earlier, if there is one.
    m_table->setSortingEnabled(true);
    refreshStatusMessage();
    m_run->setEnabled(true);
}

// Offers one action for the rule of the clicked row. Empty space below the rows gives row -1, and
// then, as for an issue without a rule id, no menu opens.
void GrammarTab::showContextMenu(const QPoint &pos) {
    const int row = m_table->rowAt(pos.y());
    const QTableWidgetItem *issue = row >= 0 ? m_table->item(row, ISSUE) : nullptr;
    const QString ruleId = issue ? issue->data(RuleRole).toString() : QString();
    if (ruleId.isEmpty())
        return;
    QMenu menu(this);
    // Read once as the menu opens; the same value decides both the wording and what the action
    // does.
    const bool suppressed = m.state->suppressedNow().contains(ruleId);
    QAction *action = menu.addAction(suppressed ? QStringLiteral("Un-suppress '%1'").arg(ruleId)
                                                : QStringLiteral("Suppress all '%1' issues").arg(ruleId));
    connect(action, &QAction::triggered, this, [this, ruleId, suppressed] {
        {
            // The lock ends with this block because saveSuppressions and refreshStatusMessage read
            // the shared set again.
            QMutexLocker lock(&m.state->mutex);
            if (suppressed)
                m.state->suppressed.remove(ruleId);
            else
                m.state->suppressed.insert(ruleId);
        }
        saveSuppressions();
        // Suppressing removes the rule's rows straight away, while lifting a suppression changes
        // the set but adds no rows.
        if (!suppressed) {
            // Goes from the last row up, because removing a row shifts those below it. If rows 2
            // and 3 both match, counting upwards would remove 2 and then skip the old 3.
            for (int r = m_table->rowCount() - 1; r >= 0; --r)
                if (m_table->item(r, ISSUE) && m_table->item(r, ISSUE)->data(RuleRole).toString() == ruleId)
                    m_table->removeRow(r);
        }
        refreshStatusMessage();
    });
    // The position is relative to the table's viewport, so it is mapped from there. The call waits
    // until the menu closes, which lets the menu live on the stack.
    menu.exec(m_table->viewport()->mapToGlobal(pos));
}

// Without a settings service the suppressions last only as long as the shared state.
void GrammarTab::saveSuppressions() {
    if (!m.settings)
        return;
    QStringList ids;
    {
        // The ids are copied under the lock and saved after it is released, so a running scan that
        // asks for the suppressed rules does not wait for the settings to be written.
        QMutexLocker lock(&m.state->mutex);
        ids = QStringList(m.state->suppressed.cbegin(), m.state->suppressed.cend());
    }
    // The set has no fixed order; sorting keeps the stored list the same for the same rules.
    std::sort(ids.begin(), ids.end());
    OrderedJson list = OrderedJson::array();
    for (const QString &id : std::as_const(ids))
        list.push_back(id.toStdString());
    try {
        m.settings->setManuscript(QStringLiteral("grammar_suppressed_rules"), list);
    } catch (const std::exception &error) {
        // The suppression still holds in this window.
        ignoreError(error, "the grammar suppressions hold in the report window until it closes");
    }
}

} // namespace larkspan
