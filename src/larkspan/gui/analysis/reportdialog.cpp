/*
 * Runs the report window around its pages: a scope combo, a progress line and tabs that are
 * replaced as a set. A chosen scope or a return to the window leads to rebuildTabsOrThrow, which
 * reads the book off the window's thread, builds new pages and then swaps them for the old ones.
 * The window stays usable during the read, so m_rebuilding admits one build at a time,
 * m_rebuildAgain remembers a scope chosen meanwhile, and m_buildCancel carries the stop signal.
 * Column widths are saved by tab text before the swap and put back after it. The last functions
 * serve the pages with CSV exports and occurrence lists.
 */
#include "gui/analysis/reportdialog.h"

#include "gui/analysis/grammartab.h"
#include "gui/analysis/offthreadrun.h"
#include "gui/analysis/spellingtab.h"
#include "gui/common/userprompts.h"
#include "services/spelling/spellcheckservice.h"
#include "services/store/settingsservice.h"
#include "utils/errorlog.h"
#include "services/analysis/reportservice.h"
#include "services/analysis/reportrecords.h"
#include "services/entities/entityservice.h"
#include "services/session/workerservices.h"
#include "utils/errors.h"
#include "utils/perftimer.h"
#include "utils/stderrlog.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace larkspan {

namespace {

// Brings a tab's text and a caller's label to one form, because tab texts hold the ampersand
// doubled. "Statistics && Readability" and " statistics & readability " both become "statistics &
// readability".
QString normalisedLabel(QString label) { return label.replace(QStringLiteral("&&"), QStringLiteral("&")).trimmed().toLower(); }

// Counts columns below the view's root index. A view without a model gives 0, so loops over its
// columns do nothing.
int columnCountOf(QAbstractItemView *view) {
    return view->model() ? view->model()->columnCount(view->rootIndex()) : 0;
}

// QAbstractItemView has no column widths of its own, so the view is cast to one of the two kinds
// that do. Another kind of view gives 0, which the callers take as no usable width.
int columnWidthOf(QAbstractItemView *view, int column) {
    if (auto *tree = qobject_cast<QTreeView *>(view))
        return tree->columnWidth(column);
    if (auto *table = qobject_cast<QTableView *>(view))
        return table->columnWidth(column);
    return 0;
}

void setColumnWidthOf(QAbstractItemView *view, int column, int width) {
    if (auto *tree = qobject_cast<QTreeView *>(view))
        tree->setColumnWidth(column, width);
    else if (auto *table = qobject_cast<QTableView *>(view))
        table->setColumnWidth(column, width);
}

} // namespace

// The base class reads context.parent before the context is moved into m, because bases are
// initialised ahead of members. From there on the body has to use m, not the moved-from parameter.
ReportDialog::ReportDialog(ReportDialogContext context)
    : QDialog(context.parent), m(std::move(context)), m_grammarState(std::make_shared<GrammarReportState>()) {
    setObjectName(QStringLiteral("reportDialog"));
    if (m.settingsService) {
        // A missing setting, or one that is not an array, adds no suppressions, and entries that
        // are not strings are passed over.
        const OrderedJson stored = m.settingsService->valueOr(QStringLiteral("grammar_suppressed_rules"), OrderedJson());
        if (stored.is_array())
            for (const OrderedJson &id : stored)
                if (id.is_string())
                    m_grammarState->suppressed.insert(QString::fromStdString(id.get<std::string>()));
    }
    setWindowTitle(m.manuscriptTitle.isEmpty() ? QStringLiteral("Manuscript Report")
                                               : QStringLiteral("Manuscript Report \u2014 ") + m.manuscriptTitle);
    // Replaces the dialog window type with that of an ordinary window, while the parent still owns
    // it. This comes before the window is shown, because changing the flags of a visible window
    // hides it.
    setWindowFlags(Qt::Window);
    setMinimumSize(780, 560);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(8);
    auto *scopeRow = new QHBoxLayout;
    auto *scopeLabel = new QLabel(QStringLiteral("Scope:"));
    scopeLabel->setFixedWidth(46);
    m_scopeCombo = new QComboBox;
    m_scopeCombo->setObjectName(QStringLiteral("reportScopeCombo"));
    scopeRow->addWidget(scopeLabel);
    scopeRow->addWidget(m_scopeCombo, 1);
    layout->addLayout(scopeRow);
    m_progress = new QWidget;
    m_progress->setObjectName(QStringLiteral("reportProgress"));
    auto *progressRow = new QHBoxLayout(m_progress);
    progressRow->setContentsMargins(0, 0, 0, 0);
    auto *progressText = new QLabel(QStringLiteral("Building the report\u2026"));
    progressText->setTextFormat(Qt::PlainText);
    progressText->setStyleSheet(QStringLiteral("color: #555;"));
    progressRow->addWidget(progressText, 1);
    auto *cancel = new QPushButton(QStringLiteral("Cancel"));
    cancel->setObjectName(QStringLiteral("reportCancel"));
    // Push buttons inside a QDialog are auto-default, so Enter could press them. That is turned
    // off for Cancel here and for Close below.
    cancel->setAutoDefault(false);
    // A click just sets the flag that the running read polls; the build itself then ends in
    // rebuildTabsOrThrow. Between builds m_buildCancel is null, hence the check.
    connect(cancel, &QPushButton::clicked, this, [this] {
        if (m_buildCancel)
            m_buildCancel->store(true);
    });
    progressRow->addWidget(cancel);
    m_progress->hide();
    layout->addWidget(m_progress);
    m_tabs = new QTabWidget;
    m_tabs->setObjectName(QStringLiteral("reportTabs"));
    layout->addWidget(m_tabs, 1);
    auto *closeRow = new QHBoxLayout;
    closeRow->addStretch(1);
    auto *close = new QPushButton(QStringLiteral("Close"));
    close->setAutoDefault(false);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    closeRow->addWidget(close);
    layout->addLayout(closeRow);

    // From here on, code that refills the combo or swaps the tabs has to block their signals or
    // have m_rebuilding set, or these slots would start work in the middle of a build.
    connect(m_scopeCombo, &QComboBox::currentIndexChanged, this, &ReportDialog::onScopeChosen);
    connect(m_tabs, &QTabWidget::currentChanged, this, &ReportDialog::refreshWritingSessionsTab);
    // The opener shows the window, then builds its pages (rebuildTabsOrThrow).
}

// The flag is shared with the running read, so it outlives the window. rebuildTabsOrThrow then
// finds its QPointer null and returns without using a member.
ReportDialog::~ReportDialog() {
    // A read under way stops at its next step; its result is dropped.
    if (m_buildCancel)
        m_buildCancel->store(true);
}

QString ReportDialog::safeManuscriptStem(const QString &windowTitle) {
    QString stem = windowTitle;
    stem.remove(QStringLiteral("Manuscript Report"));
    auto trimmable = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('-') || c == QChar(0x2014); };
    qsizetype start = 0, end = stem.size();
    while (start < end && trimmable(stem.at(start)))
        ++start;
    while (end > start && trimmable(stem.at(end - 1)))
        --end;
    stem = stem.mid(start, end - start);
    QString safe;
    for (qsizetype i = 0; i < stem.size(); ++i) {
        const QChar c = stem.at(i);
        // A character outside the basic plane takes two QChars, and neither half counts as a
        // letter alone. The pair is judged as one code point: a letter or digit keeps both halves,
        // anything else becomes a single underscore, and the extra ++i steps over the second half.
        if (c.isHighSurrogate() && i + 1 < stem.size()) {
            const char32_t cp = QChar::surrogateToUcs4(c, stem.at(i + 1));
            safe += QChar::isLetterOrNumber(cp) ? stem.mid(i, 2) : QStringLiteral("_");
            ++i;
            continue;
        }
        safe += c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('-') ? c : QLatin1Char('_');
    }
    while (safe.startsWith(QLatin1Char('_')))
        safe.remove(0, 1);
    while (safe.endsWith(QLatin1Char('_')))
        safe.chop(1);
    return safe.isEmpty() ? QStringLiteral("manuscript") : safe;
}

// Signals are blocked because clearing and filling the combo changes its current index, which
// would call onScopeChosen and ask for another build.
void ReportDialog::loadScopeCombo(const QList<ScopeTreeEntry> &entries) {
    const QSignalBlocker blocker(m_scopeCombo);
    m_scopeCombo->clear();
    // An invalid QVariant stands for the whole manuscript, and onScopeChosen turns it into an
    // empty m_scope. The entry has to stay first, because showScope falls back on index 0.
    m_scopeCombo->addItem(QStringLiteral("Whole Manuscript"), QVariant());
    // Depth is shown by four blanks a level, so an entry of depth 2 starts with eight. The id
    // travels as item data and the indented text is for display.
    for (const ScopeTreeEntry &entry : entries)
        m_scopeCombo->addItem(QString(entry.depth * 4, QLatin1Char(' ')) + entry.title, entry.id);
}

// An id that the combo does not hold gives -1 from findData, which the max turns into 0, the whole
// manuscript. The blocker keeps this from counting as a choice by the author.
void ReportDialog::showScope(const std::optional<QString> &scope) {
    const QSignalBlocker blocker(m_scopeCombo);
    const int found = scope ? m_scopeCombo->findData(*scope) : 0;
    m_scopeCombo->setCurrentIndex(std::max(found, 0));
}

void ReportDialog::onScopeChosen(int index) {
    const QVariant id = m_scopeCombo->itemData(index);
    const std::optional<QString> previous = m_scope;
    m_scope = id.isValid() && !id.isNull() ? std::optional<QString>(id.toString()) : std::nullopt;
    // The running build copied its scope at the start, so a new choice cannot reach it. m_scope
    // already holds the choice for the next build, and several choices made meanwhile end in one
    // build for the last of them.
    if (m_rebuilding) {
        m_rebuildAgain = true; // built once the read under way ends
        return;
    }
    // The author has been told of the failure by guarded, so what remains is to put the choice
    // back in m_scope and in the combo.
    if (!rebuildTabs()) {
        // The pages still show the scope they were built for.
        m_scope = previous;
        showScope(m_scope);
    }
}

// Turns an exception into a bool so that slots and timers can call the work directly, since
// exceptions must not pass through Qt's event loop. Whatever does not derive from std::exception
// is not caught here.
bool ReportDialog::guarded(const std::function<void()> &work) {
    try {
        work();
        return true;
    } catch (const std::exception &error) {
        logError(QStringLiteral("Manuscript report"), error);
        m.prompts.critical(this, QStringLiteral("Manuscript Report"), QStringLiteral("The report could not be rebuilt."));
        return false;
    }
}

// True means that nothing was thrown. A cancelled read, or a call made while another build runs,
// gives true as well.
bool ReportDialog::rebuildTabs() {
    return guarded([this] { rebuildTabsOrThrow(); });
}

// Goes through three stages: an off-thread read, building all the new pages, and the swap. Input
// is handled during the first stage, so members may have changed by the time it ends, and even the
// window may be gone.
void ReportDialog::rebuildTabsOrThrow() {
    if (m_rebuilding)
        return; // the build under way reads the book afresh already
    // Set before the read, because slots that run while it is under way have to see that a build
    // is on. The count goes up at the start as well, so it includes builds that are later
    // cancelled or fail.
    m_rebuilding = true;
    ++m_rebuildCount;
    // The worker's lambda gets its own copies of the id, the scope and the spelling lists, so it
    // reads no member of the window from another thread. The copy of the scope also shows later
    // whether the author chose another one during the read.
    const std::optional<QString> wanted = m_scope;
    const QString manuscriptId = m.reportService.manuscriptId();
    const CancelFlag cancelled = newCancelFlag();
    m_buildCancel = cancelled;
    m_progress->show();
    const QPointer<ReportDialog> self(this);
    // The Spelling page's words are checked there too, by a checker made
    // from the window's lists as they are now (the window's own checker
    // stays on its thread).
    std::optional<SpellCheckService::Lists> spellingLists;
    if (m.spellCheck && m.spellCheck->available() && m.db)
        spellingLists = m.spellCheck->lists();
    struct Read {
        ReportService::Snapshot report;
        std::optional<QList<SpellingIssue>> spelling;
    };
    // Keeps three outcomes apart: a filled read, a stored failure, or neither of them after a
    // cancel.
    std::optional<Read> read;
    std::exception_ptr failure;
    try {
        // Services of its own over a connection of its own: nothing of the
        // window's store is touched away from the window's thread.
        read = runOffThread<Read>(
            m.reportService.database(), this, cancelled,
            [manuscriptId, wanted, spellingLists](DBHandler &own, const std::atomic_bool &stop) {
                WorkerServices worker(own, manuscriptId);
                ReportService &service = worker.report();
                // The callback lets a cancel reach into the snapshot, which it leaves by an
                // exception. Spelling comes second because it needs the scope that the snapshot
                // reports.
                Read done{service.snapshot(wanted, [&stop] { throwIfCancelled(stop); }), std::nullopt};
                if (spellingLists)
                    done.spelling = SpellingTab::scanWith(worker, *spellingLists,
                                                          service.containingChapterId(done.report.scope), stop);
                return done;
            },
            m.session);
    } catch (...) {
        // Held back rather than passed on at once, so that the test for a destroyed window comes
        // first and the clean-up object is in place before the rethrow.
        failure = std::current_exception();
    }
    if (!self)
        return; // the window went while the book was read
    // Ends the build on each way out from here: cancel, exception or success. It is declared
    // before dropUnused and the tab blocker, so it is destroyed after them and m_rebuilding stays
    // set until the pages are settled.
    struct Clear {
        ReportDialog &d;
        ~Clear() {
            d.m_rebuilding = false;
            d.m_buildCancel.reset();
            d.m_progress->hide();
            // The follow-up build starts on a later turn of the event loop, not inside this
            // destructor. The window is the timer's context object, so nothing runs if it is
            // destroyed first.
            if (d.m_rebuildAgain) {
                d.m_rebuildAgain = false;
                QTimer::singleShot(0, &d, [dialog = &d] { dialog->rebuildTabs(); });
            }
        }
    } clear{*this};
    if (failure)
        std::rethrow_exception(failure);
    if (!read)
        return; // cancelled: the pages stay as they were

    // Every page is built before any is taken down: a failure on the way
    // leaves the window as it was.
    struct Built {
        QWidget *page;
        QString label;
    };
    QList<Built> built;
    // New pages have no parent until they join the tab widget, so an exception on the way would
    // leak them. Emptying the list after the swap leaves this destructor nothing to delete.
    struct DropUnused {
        QList<Built> &pages;
        ~DropUnused() {
            for (const Built &b : pages)
                delete b.page;
        }
    } dropUnused{built};

    const ReportService::Snapshot &data = read->report;
    // The pages go by the scope the snapshot reports, not by the one asked for, so that they match
    // the figures that were read.
    const std::optional<QString> scope = data.scope;
    int writingSessions = -1;
    {
        PerfTimer timer(QStringLiteral("report generation"));
        // A tab's text takes "&" for a shortcut mark; "&&" shows one.
        const auto label = [](ReportSection section) {
            return tabLabel(section).replace(QLatin1Char('&'), QStringLiteral("&&"));
        };
        built.append({buildStatisticsTab(data.reading), label(ReportSection::StatisticsReadability)});
        built.append({buildEntityUsageTab(scope, data.usage), label(ReportSection::EntityUsage)});
        built.append({buildSentenceBreakdownTab(data.breakdown), label(ReportSection::SentenceBreakdown)});
        built.append({buildRepeatedPhrasesTab(scope, data.phrases), label(ReportSection::RepeatedPhrases)});
        built.append({buildDataQualityTab(data.completeness), label(ReportSection::DataQuality)});
        built.append({buildConflictingKeywordsTab(data.conflicts, data.normalised, data.shadows),
                      QStringLiteral("Conflicting Keywords")});
        // Offered under the same condition that filled spellingLists before the read. Moving the
        // spelling result out leaves data intact, because data refers to the other member of read.
        if (m.spellCheck && m.spellCheck->available() && m.db)
            built.append({new SpellingTab({.db = *m.db,
                                           .manuscriptId = m.reportService.manuscriptId(),
                                           .spellCheck = *m.spellCheck,
                                           .reportService = m.reportService,
                                           .scope = scope,
                                           .onNavigateToWord = m.onNavigateToWord,
                                           .scanned = std::move(read->spelling),
                                           .session = m.session}),
                          QStringLiteral("Spelling")});
        if (m.grammarService)
            built.append({new GrammarTab({.service = m.grammarService,
                                          .settings = m.settingsService,
                                          .reportService = m.reportService,
                                          .scope = scope,
                                          .state = m_grammarState,
                                          .onNavigateToWord = m.onNavigateToGrammarMatch,
                                          .session = m.session}),
                          QStringLiteral("Grammar")});
    }
    // The index is noted before the page is appended. With Spelling, Grammar, Style Analysis and
    // Annotations all present, ten pages stand before Writing Sessions and its index is 10;
    // without Spelling it is 9.
    for (const auto &[page, label] : progressTabs()) {
        if (label == tabLabel(ReportSection::WritingSessions))
            writingSessions = int(built.size());
        built.append({page, label});
    }

    // A scope chosen while the book was read stays chosen (and is built next).
    if (m_scope == wanted)
        m_scope = scope;
    // The combo is refilled from the tree that was just read, so titles and ids match the pages.
    // The selection has to be set again afterwards, because the refill clears it.
    loadScopeCombo(data.scopeTree);
    showScope(m_scope);
    // The current index and the column widths are taken while the old pages still stand, as
    // removing them would lose both.
    const int current = m_tabs->count() > 0 ? m_tabs->currentIndex() : 0;
    saveColumnWidths();
    const QSignalBlocker blocker(m_tabs);
    // removeTab takes a page out without deleting it. The deletion is left to the event loop,
    // because the build may have been started by a button on that very page, such as Resolve All.
    while (m_tabs->count() > 0) {
        QWidget *page = m_tabs->widget(0);
        m_tabs->removeTab(0);
        page->deleteLater();
    }
    // addTab makes the tab widget the owner of the page. The list has to be emptied afterwards, or
    // dropUnused would delete the pages now on show.
    for (const Built &b : std::as_const(built))
        m_tabs->addTab(b.page, b.label);
    built.clear();
    m_writingSessionsIndex = writingSessions;
    restoreColumnWidths();
    // The front tab is kept by position and clamped: index 11 with ten tabs left becomes 9.
    if (m_tabs->count() > 0)
        m_tabs->setCurrentIndex(std::clamp(current, 0, m_tabs->count() - 1));
}

void ReportDialog::rebuildOnActivation() {
    // Cleared ahead of the early returns, or no later activation could queue another look. The
    // window may also have lost the focus since the timer was set, so that is tested again.
    m_rebuildQueued = false;
    if (m_rebuilding || !isActiveWindow())
        return;
    // Called for its exception alone; the value is not used.
    try {
        m.reportService.dataStamp();
    } catch (const LarkspanError &error) {
        // The manuscript was closed under the window: keep what it shows.
        printStderr(QStringLiteral("Manuscript report: not rebuilt (%1)").arg(error.message()));
        return;
    }
    // Every return to the report shows it afresh: edits, words the spell
    // checker was told to ignore, and pages started anew.
    rebuildTabs();
}

void ReportDialog::changeEvent(QEvent *event) {
    QDialog::changeEvent(event);
    // Activations that arrive together (a message box closing, the window
    // raised from the menu) give one look at the book, on the next turn.
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && !m_rebuilding && !m_rebuildQueued) {
        m_rebuildQueued = true;
        QTimer::singleShot(0, this, &ReportDialog::rebuildOnActivation);
    }
}

void ReportDialog::resizeEvent(QResizeEvent *event) {
    QDialog::resizeEvent(event);
    // Dragging an edge sends many resize events, and one pending call stands for them all. Waiting
    // for the next turn lets the layouts give the tables their new widths before these are
    // measured.
    if (m_scalingQueued)
        return;
    m_scalingQueued = true;
    QTimer::singleShot(0, this, [this] {
        m_scalingQueued = false;
        scaleAllTablesProportionally();
    });
}

QString ReportDialog::tabLabel(ReportSection section) {
    switch (section) {
    case ReportSection::StatisticsReadability:
        return QStringLiteral("Statistics & Readability");
    case ReportSection::SentenceBreakdown:
        return QStringLiteral("Sentence Breakdown");
    case ReportSection::RepeatedPhrases:
        return QStringLiteral("Repeated Phrases");
    case ReportSection::EntityUsage:
        return QStringLiteral("Entity Usage");
    case ReportSection::DataQuality:
        return QStringLiteral("Data Quality");
    case ReportSection::WritingSessions:
        return QStringLiteral("Writing Sessions");
    }
    // Reached for a value without a case above. showTab refuses the empty label and returns false.
    return {};
}

bool ReportDialog::showTab(const QString &label) {
    const QString wanted = normalisedLabel(label);
    if (wanted.isEmpty())
        return false;
    for (int i = 0; i < m_tabs->count(); ++i) {
        if (normalisedLabel(m_tabs->tabText(i)) == wanted) {
            m_tabs->setCurrentIndex(i);
            return true;
        }
    }
    return false;
}

// Searches the page at any depth and keeps trees and tables with more than one column. A single
// column has no proportions worth saving or scaling.
QList<QAbstractItemView *> ReportDialog::resizableViews(QWidget *page) {
    QList<QAbstractItemView *> views;
    if (!page)
        return views;
    for (QAbstractItemView *view : page->findChildren<QAbstractItemView *>()) {
        if (qobject_cast<QHeaderView *>(view) || !(qobject_cast<QTreeView *>(view) || qobject_cast<QTableView *>(view)))
            continue;
        if (columnCountOf(view) > 1)
            views.append(view);
    }
    return views;
}

// Widths are stored by tab text, because a tab's index shifts when an optional page comes or goes.
// Within a page there is one list per view, in the order resizableViews gives.
void ReportDialog::saveColumnWidths() {
    for (int i = 0; i < m_tabs->count(); ++i) {
        QList<QList<int>> lists;
        for (QAbstractItemView *view : resizableViews(m_tabs->widget(i))) {
            QList<int> widths;
            bool any = false;
            for (int c = 0; c < columnCountOf(view); ++c) {
                widths.append(columnWidthOf(view, c));
                any = any || widths.last() > 0;
            }
            if (any)
                lists.append(widths);
        }
        // An entry is replaced when there is something to store, so the widths of an earlier build
        // survive a page that shows just a hint this time.
        if (!lists.isEmpty())
            m_columnWidths.insert(m_tabs->tabText(i), lists);
    }
}

void ReportDialog::restoreColumnWidths() {
    for (int i = 0; i < m_tabs->count(); ++i) {
        const auto stored = m_columnWidths.constFind(m_tabs->tabText(i));
        if (stored == m_columnWidths.constEnd())
            continue;
        const QList<QAbstractItemView *> views = resizableViews(m_tabs->widget(i));
        // Views are matched by their order on the page. Both loops stop at the shorter side, as
        // the new page may have fewer views or columns than the one the widths came from.
        for (qsizetype v = 0; v < std::min(views.size(), stored->size()); ++v) {
            const QList<int> &widths = stored->at(v);
            for (int c = 0; c < widths.size() && c < columnCountOf(views[v]); ++c)
                if (widths[c] > 0)
                    setColumnWidthOf(views[v], c, widths[c]);
        }
    }
}

void ReportDialog::scaleAllTablesProportionally() {
    for (int i = 0; i < m_tabs->count(); ++i) {
        for (QAbstractItemView *view : resizableViews(m_tabs->widget(i))) {
            const int n = columnCountOf(view);
            if (n == 0)
                continue;
            // The sum is taken before any width changes, so each column is scaled by the same
            // factor. Columns of 200 and 100 in a viewport of 600 become 400 and 200.
            long long total = 0;
            for (int c = 0; c < n; ++c)
                total += columnWidthOf(view, c);
            const int available = view->viewport()->width();
            // A sum of zero would divide by zero, and a viewport of 30 pixels or less is too
            // narrow to fill. A difference of up to 3 pixels is left alone, which absorbs what
            // truncating to whole pixels loses.
            if (total <= 0 || available <= 30 || std::abs(available - total) <= 3)
                continue;
            // The floor of 20 pixels keeps a narrow column visible, though the widths may then add
            // up to more than the viewport.
            for (int c = 0; c < n; ++c)
                setColumnWidthOf(view, c, std::max(20, int(double(columnWidthOf(view, c)) * available / double(total))));
        }
    }
}

void ReportDialog::exportReportCsvWithDialog(const CsvExport &csv) {
    const QString defaultName = safeManuscriptStem(windowTitle()) + QLatin1Char('_') + csv.suffix + QStringLiteral(".csv");
    QString path = m.prompts.getSaveFileName(this, csv.title, defaultName, QStringLiteral("CSV Files (*.csv)"));
    if (path.isEmpty())
        return;
    // Case is ignored, so "notes.CSV" stays as it is and "notes" becomes "notes.csv".
    if (!path.endsWith(QStringLiteral(".csv"), Qt::CaseInsensitive))
        path += QStringLiteral(".csv");
    try {
        const ReportExportResult result = m.reportService.exportReportCsv(csv.reportType, path, csv.options);
        m.prompts.information(this, QStringLiteral("Export Complete"),
                              QStringLiteral("CSV exported to:\n%1\n\nRows: %2").arg(result.path).arg(result.rowCount));
    } catch (const LarkspanError &error) {
        m.prompts.critical(this, QStringLiteral("Export Failed"), QStringLiteral("Failed to export CSV:\n") + error.message());
    } catch (const std::exception &error) {
        m.prompts.critical(this, QStringLiteral("Export Failed"),
                           QStringLiteral("Failed to export CSV:\n") + errorText(error));
    }
}

QWidget *ReportDialog::exportRow(const CsvExport &csv) {
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addStretch(1);
    auto *button = new QPushButton(QStringLiteral("Export to CSV"));
    button->setObjectName(QStringLiteral("exportCsv:") + csv.reportType);
    button->setAutoDefault(false);
    // The description is captured by value, because the reference belongs to the caller and is
    // gone long before the click.
    connect(button, &QPushButton::clicked, this, [this, csv] { exportReportCsvWithDialog(csv); });
    layout->addWidget(button);
    return row;
}

QTreeWidget *ReportDialog::occurrenceList(int firstColumnWidth) {
    auto *list = new QTreeWidget;
    list->setObjectName(QStringLiteral("occurrenceList"));
    list->setColumnCount(2);
    list->setHeaderLabels({QStringLiteral("Location"), QStringLiteral("Excerpt")});
    list->setRootIsDecorated(false);
    list->setColumnWidth(0, firstColumnWidth);
    // Without the callback no handler is connected, so a double click does nothing. With it, rows
    // that carry no id, such as "(none found)", are passed over.
    if (m.onJumpToNode) {
        connect(list, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem *item) {
            const QString nodeId = item->data(0, Qt::UserRole).toString();
            if (!nodeId.isEmpty())
                m.onJumpToNode(nodeId);
        });
    }
    return list;
}

// Refills a list made by occurrenceList. The node id goes under Qt::UserRole in column 0, where
// the double-click handler looks for it. Rows created with the list as parent belong to it, and
// clear deletes them.
void ReportDialog::populateOccurrenceDetail(QTreeWidget *list, const QList<Occurrence> &occurrences) {
    list->clear();
    if (occurrences.isEmpty()) {
        auto *none = new QTreeWidgetItem(list, {QStringLiteral("(none found)")});
        none->setForeground(0, QColor(QStringLiteral("#aaaaaa")));
        return;
    }
    for (const Occurrence &occurrence : occurrences) {
        auto *item = new QTreeWidgetItem(list, {occurrence.path, occurrence.excerpt});
        item->setData(0, Qt::UserRole, occurrence.nodeId);
    }
}

} // namespace larkspan
