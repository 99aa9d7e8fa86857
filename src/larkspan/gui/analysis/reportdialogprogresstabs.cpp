// Tabs 9 to 12 of the report window: style analysis, annotations, writing
// sessions and revision progress, with their two CSV files.
#include "gui/analysis/reportdialog.h"
#include "gui/analysis/reportwidgets.h"
#include "gui/analysis/resultcardframe.h"
#include "gui/common/userprompts.h"
#include "services/analysis/annotationreport.h"
#include "services/analysis/reportservice.h"
#include "services/analysis/stylecheckservice.h"
#include "services/history/revisionroundservice.h"
#include "services/planning/writingsessionservice.h"
#include "services/store/settingsservice.h"
#include "services/structure/annotationservice.h"
#include "utils/atomicfile.h"
#include "utils/errorlog.h"
#include "utils/errors.h"
#include "utils/textrules.h"

#include <QComboBox>
#include <QDate>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QTextDocument>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cmath>
#include <limits>

namespace larkspan {

using namespace reportui;

namespace {

// Ids are kept in column 0 of a row, whichever column is clicked. The double-click handlers of the
// three trees in these pages read the node id from there and ignore rows where it is empty.
constexpr int NODE_ID_ROLE = Qt::UserRole;
constexpr int NOTE_ID_ROLE = Qt::UserRole + 1;

QVBoxLayout *pageLayout(QWidget *page, int margin, int spacing) {
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(margin, margin, margin, margin);
    layout->setSpacing(spacing);
    return layout;
}

// Warning is orange and Error is red; any other severity falls through to green.
QString styleColour(Severity severity) {
    if (severity == Severity::Warning)
        return QStringLiteral("#FFA500");
    if (severity == Severity::Error)
        return QStringLiteral("#E53935");
    return QStringLiteral("#4CAF50");
}

// An unknown status is shown as it is stored, and statusColour gives it grey, so a new status
// stays visible here without a change to either function.
QString statusName(const QString &status) {
    if (status == QLatin1String("todo"))
        return QStringLiteral("To Do");
    if (status == QLatin1String("draft"))
        return QStringLiteral("Draft");
    if (status == QLatin1String("revised"))
        return QStringLiteral("Revised");
    if (status == QLatin1String("final"))
        return QStringLiteral("Final");
    return status;
}

QString statusColour(const QString &status) {
    if (status == QLatin1String("todo"))
        return QStringLiteral("#D32F2F");
    if (status == QLatin1String("draft"))
        return QStringLiteral("#F57C00");
    if (status == QLatin1String("revised"))
        return QStringLiteral("#1565C0");
    if (status == QLatin1String("final"))
        return QStringLiteral("#2E7D32");
    return QStringLiteral("#888888");
}

// Zero counts as positive and gets a plus: 0 is shown as "+0". A negative number brings its own
// minus sign.
QString signedCount(qint64 value) { return value >= 0 ? QStringLiteral("+") + groupThousands(value) : groupThousands(value); }

void setItalic(QTreeWidgetItem *item, int columns) {
    for (int c = 0; c < columns; ++c) {
        // Starts from the font the cell already has, so a weight or size set before is kept.
        QFont font = item->font(c);
        font.setItalic(true);
        item->setFont(c, font);
    }
}

// The daily goal as the report reads it; anything unreadable is no goal.
qint64 dailyGoal(SettingsService *settings) {
    // Takes the setting in whichever JSON form it is stored: integer, float or string. Zero and
    // negative goals are returned as well, and the page treats both as no goal.
    if (!settings)
        return 0;
    const OrderedJson value = settings->valueOr(QStringLiteral("daily_word_goal"), OrderedJson());
    if (value.is_number_integer())
        return value.get<qint64>();
    // A fraction is cut off, so 750.9 gives 750. Infinity, NaN and sizes from 9.0e18 up give 0,
    // because converting a double that does not fit into qint64 is undefined in C++.
    if (value.is_number_float()) {
        const double v = value.get<double>();
        return std::isfinite(v) && std::fabs(v) < 9.0e18 ? qint64(v) : 0;
    }
    // The whole text has to be a number once the blanks around it are gone: " 500 " gives 500,
    // while "500 words" and "1,000" give 0.
    if (value.is_string()) {
        bool ok = false;
        const qint64 goal = QString::fromStdString(value.get<std::string>()).trimmed().toLongLong(&ok);
        return ok ? goal : 0;
    }
    return 0;
}

QLabel *gridLabel(const QString &text) {
    auto *label = new QLabel(text);
    // A QLabel guesses the format of its text by default, so text that looks like markup would be
    // rendered. Plain text shows it literally.
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    label->setStyleSheet(QStringLiteral("color: #555;"));
    return label;
}

// The object name makes the value findable on its own, apart from its caption. An empty colour
// leaves the default text colour, which is how a value without a goal is shown.
QLabel *gridValue(const QString &text, const QString &name, const QString &colour, bool bold) {
    auto *label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setObjectName(name);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QString style;
    if (!colour.isEmpty())
        style += QStringLiteral("color: %1;").arg(colour);
    if (bold)
        style += QStringLiteral("font-weight: bold;");
    label->setStyleSheet(style);
    return label;
}

// Turns positional rows into the dataset's maps keyed by column name, so the names have to be
// unique. A row that is too short leaves its last columns unset, and cells beyond the last column
// are dropped.
QByteArray csvOf(const QStringList &columns, const QList<QStringList> &rows) {
    ReportDataset dataset;
    dataset.columns = columns;
    for (const QStringList &row : rows) {
        QVariantMap values;
        for (qsizetype i = 0; i < columns.size() && i < row.size(); ++i)
            values.insert(columns.at(i), row.at(i));
        dataset.rows.append(values);
    }
    return ReportService::csvBytes(dataset);
}

} // namespace

// Builds the pages in their tab order and hands them over without a parent. The caller owns them
// until it adds them to the tab widget.
QList<std::pair<QWidget *, QString>> ReportDialog::progressTabs() {
    QList<std::pair<QWidget *, QString>> tabs;
    // Pages made before a failure are not left behind.
    struct DropOnThrow {
        QList<std::pair<QWidget *, QString>> &tabs;
        bool done = false;
        ~DropOnThrow() {
            if (!done)
                for (const auto &tab : tabs)
                    delete tab.first;
        }
    } guard{tabs};
    if (m.styleCheckService)
        tabs.append({buildStyleAnalysisTab(), QStringLiteral("Style Analysis")});
    if (m.annotationService && !m.manuscriptId.isEmpty())
        tabs.append({buildAnnotationsTab(), QStringLiteral("Annotations")});
    if (m.writingSessionService)
        tabs.append({buildWritingSessionsTab(), tabLabel(ReportSection::WritingSessions)});
    if (m.revisionRoundService && !m.manuscriptId.isEmpty())
        tabs.append({buildRevisionProgressTab(), QStringLiteral("Revision Progress")});
    // Set after the last page has been built. From here the caller is responsible for the pages,
    // and the guard must no longer delete them.
    guard.done = true;
    return tabs;
}

// Builds the page anew each time its tab comes to the front, since the live word counts move on
// between two full builds. During a build, and for other tabs, it does nothing.
void ReportDialog::refreshWritingSessionsTab(int index) {
    if (m_rebuilding || index < 0 || index != m_writingSessionsIndex)
        return;
    // Removing, inserting and selecting a tab each can emit currentChanged, which calls this slot
    // again. Without the flag, the final setCurrentIndex would report the same index and start the
    // next refresh, without end.
    m_rebuilding = true;
    struct Clear {
        bool &flag;
        ~Clear() { flag = false; }
    } clear{m_rebuilding};
    // The new page is built before the old one is touched. If that fails, guarded tells the author
    // and the old page stays in its place.
    QWidget *fresh = nullptr;
    if (!guarded([&] { fresh = buildWritingSessionsTab(); }))
        return;
    // The new page goes in at the index the old one had, so m_writingSessionsIndex stays right.
    // The old page is deleted from the event loop, as this runs inside a signal of the tab widget.
    QWidget *old = m_tabs->widget(index);
    m_tabs->removeTab(index);
    old->deleteLater();
    m_tabs->insertTab(index, fresh, tabLabel(ReportSection::WritingSessions));
    m_tabs->setCurrentIndex(index);
}

QWidget *ReportDialog::buildStyleAnalysisTab() {
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("styleAnalysisPage"));
    QVBoxLayout *layout = pageLayout(page, 8, 6);
    // Shows what the last style check left behind and runs none itself. No stored result and a
    // result without findings both lead to the hint.
    const std::optional<QList<StyleFinding>> findings = m.styleCheckService->lastResultsFor(m.manuscriptId);
    if (!findings || findings->isEmpty()) {
        auto *hint = new QLabel(QStringLiteral("No style check results yet.\nRun Writing Tools \u2192 Style Check\u2026 to "
                                               "populate this tab."));
        hint->setObjectName(QStringLiteral("styleAnalysisHint"));
        hint->setTextFormat(Qt::PlainText);
        hint->setAlignment(Qt::AlignCenter);
        hint->setStyleSheet(QStringLiteral("color: #888;"));
        layout->addWidget(hint, 1);
        return page;
    }
    QTreeWidget *tree = treeList({QStringLiteral("Category / Location"), QStringLiteral("Count"), QStringLiteral("Example")},
                                 {260}, QStringLiteral("styleAnalysisTree"));
    tree->setRootIsDecorated(true);
    // Keeps the findings in the order in which the service gave them.
    tree->setSortingEnabled(false);
    tree->setSelectionMode(QAbstractItemView::NoSelection);
    tree->header()->setSectionResizeMode(0, QHeaderView::Interactive);
    tree->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    tree->header()->setSectionResizeMode(2, QHeaderView::Stretch);
    for (const StyleFinding &finding : *findings) {
        auto *top = new QTreeWidgetItem(tree, {finding.category, QString(), finding.headline});
        setBold(top, {0});
        setColour(top, 0, styleColour(finding.severity));
        // A finding without a breakdown still gets one child row with its detail text, so there is
        // something to read when it is opened.
        if (finding.breakdown.isEmpty()) {
            auto *detail = new QTreeWidgetItem(top, {finding.detail});
            setColour(detail, 0, QStringLiteral("#666"));
        }
        for (const StyleBreakdownItem &item : finding.breakdown) {
            auto *row = new QTreeWidgetItem(top, {item.label, QString::number(item.count),
                                                  item.samples.isEmpty() ? QString()
                                                                         : ResultCardFrame::cut(item.samples.first(), 120, 117)});
            // Just leaf items carry a node id. The other rows have an empty one, so a double click
            // on them does not jump.
            if (item.isLeaf() && m.onJumpToNode)
                row->setData(0, NODE_ID_ROLE, item.nodeId);
        }
        // Warnings and errors start open, while milder findings show their headline alone until
        // the author opens them.
        top->setExpanded(finding.severity == Severity::Warning || finding.severity == Severity::Error);
    }
    if (m.onJumpToNode)
        connect(tree, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem *item) {
            const QString nodeId = item->data(0, NODE_ID_ROLE).toString();
            if (!nodeId.isEmpty())
                m.onJumpToNode(nodeId);
        });
    layout->addWidget(tree, 1);
    return page;
}

// Puts three figures of the service together: the words of today for the goal, the change in the
// session still open, and the recorded sessions. Today and the open session are asked for
// separately and need not agree.
QWidget *ReportDialog::buildWritingSessionsTab() {
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("writingSessionsPage"));
    QVBoxLayout *layout = pageLayout(page, 12, 8);
    WritingSessionService &sessions = *m.writingSessionService;
    const qint64 today = sessions.getLiveTodayDelta(m.manuscriptId);
    const qint64 goal = dailyGoal(m.settingsService);

    layout->addWidget(sectionHeader(QStringLiteral("Today's Progress")));
    QGridLayout *grid = valueGrid(12);
    QString colour;
    // Colours the count by its share of the goal: with a goal of 1,000, a count of 1,000 is green,
    // 800 is orange and 799 is red. The test for a positive goal also keeps the division valid;
    // without a goal the colour stays empty.
    if (goal > 0) {
        const double share = double(today) / double(goal);
        colour = share >= 1.0 ? QStringLiteral("#2e7d32") : share >= 0.8 ? QStringLiteral("#e65100") : QStringLiteral("#c62828");
    }
    grid->addWidget(gridLabel(QStringLiteral("Words written today:")), 0, 0);
    grid->addWidget(gridValue(signedCount(today), QStringLiteral("value:Words written today"), colour, true), 0, 1);
    if (goal > 0) {
        // The percentage shown stops at 100, however far the count goes past the goal. The count
        // itself is shown in full beside it.
        const qint64 percent = std::min<qint64>(WritingSessionService::goalCompletionPercent(today, goal), 100);
        grid->addWidget(gridLabel(QStringLiteral("Daily goal:")), 1, 0);
        grid->addWidget(gridValue(groupThousands(goal), QStringLiteral("value:Daily goal"), {}, false), 1, 1);
        grid->addWidget(gridLabel(QStringLiteral("Goal completion:")), 2, 0);
        grid->addWidget(gridValue(QString::number(percent) + QLatin1Char('%'),
                                  QStringLiteral("value:Goal completion"), colour, false),
                        2, 1);
    } else {
        QLabel *none = note(QStringLiteral("(No daily goal set \u2014 use Writing Tools \u2192 Set Daily Writing Goal\u2026)"),
                            QStringLiteral("#888"), 11, false);
        none->setObjectName(QStringLiteral("noDailyGoal"));
        // The note takes both columns of the row that would otherwise hold the goal.
        grid->addWidget(none, 1, 0, 1, 2);
    }
    layout->addLayout(grid);
    layout->addWidget(divider());
    layout->addWidget(sectionHeader(QStringLiteral("Session History")));
    QTreeWidget *list = treeList({QStringLiteral("Date"), QStringLiteral("Words in Session"), QStringLiteral("Manuscript Total")},
                                 {140, 180, 180}, QStringLiteral("sessionHistoryList"));
    list->setRootIsDecorated(false);
    // The session still open is listed first, in italics and under the current date, and left out
    // while its change is 0. It has no end count yet, so the third column says that it is in
    // progress.
    const qint64 open = sessions.getCurrentSessionDelta(m.manuscriptId);
    if (open != 0) {
        auto *row = new QTreeWidgetItem(list, {QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")), signedCount(open),
                                               QStringLiteral("(in progress)")});
        setItalic(row, 3);
        setColour(row, 1, open > 0 ? QStringLiteral("#2e7d32") : QStringLiteral("#c62828"));
        setColour(row, 2, QStringLiteral("#888888"));
    }
    const QList<WritingSessionRecord> history = sessions.getHistory(m.manuscriptId);
    // A positive change gets a plus and green; any other is shown without a plus and in red.
    for (const WritingSessionRecord &session : history) {
        auto *row = new QTreeWidgetItem(list, {session.sessionDate,
                                               session.delta > 0 ? signedCount(session.delta) : groupThousands(session.delta),
                                               groupThousands(session.endCount)});
        setColour(row, 1, session.delta > 0 ? QStringLiteral("#2e7d32") : QStringLiteral("#c62828"));
    }
    // Both sources have to be empty. An open session with a change already fills a row, and the
    // placeholder beside it would be wrong.
    if (history.isEmpty() && open == 0) {
        // The row is created with the list as parent, since spanning takes effect just for an item
        // that is already in a tree.
        auto *none = new QTreeWidgetItem(list, {QStringLiteral("No sessions recorded yet.")});
        setColour(none, 0, QStringLiteral("#aaaaaa"));
        // The line says something about the whole list, not one date.
        none->setFirstColumnSpanned(true);
    }
    layout->addWidget(list, 1);
    layout->addWidget(note(QStringLiteral("A session is recorded each time you open and close a manuscript with a "
                                          "word-count change. Negative values mean words were removed during that session."),
                           QStringLiteral("#555"), 11));
    return page;
}

QWidget *ReportDialog::buildAnnotationsTab() {
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("annotationsPage"));
    QVBoxLayout *layout = pageLayout(page, 8, 6);
    // The report is shared by the page and the two button handlers below. Resolve All and the
    // export therefore work on exactly the notes listed here, and the data lives as long as either
    // handler does.
    const auto report = std::make_shared<const AnnotationReport>(
        AnnotationReport::build(m.db, *m.annotationService, m.manuscriptId));
    const QList<AnnotationRecord> &notes = report->notes();

    auto *top = new QHBoxLayout;
    const qsizetype total = notes.size();
    // One note reads "1 unresolved annotation" and three read "3 unresolved annotations".
    auto *count = new QLabel(total == 0 ? QStringLiteral("No unresolved annotations")
                                        : QStringLiteral("%1 unresolved %2")
                                              .arg(total)
                                              .arg(total == 1 ? QStringLiteral("annotation") : QStringLiteral("annotations")));
    count->setObjectName(QStringLiteral("annotationCount"));
    count->setTextFormat(Qt::PlainText);
    top->addWidget(count);
    top->addStretch(1);
    auto *resolveAll = new QPushButton(QStringLiteral("Resolve All"));
    resolveAll->setObjectName(QStringLiteral("resolveAllAnnotations"));
    auto *exportCsv = new QPushButton(QStringLiteral("Export to CSV"));
    exportCsv->setObjectName(QStringLiteral("exportAnnotationsCsv"));
    // With no notes there is nothing to resolve or export, so both buttons are switched off.
    for (QPushButton *button : {resolveAll, exportCsv}) {
        button->setAutoDefault(false);
        button->setEnabled(total > 0);
        top->addWidget(button);
    }
    layout->addLayout(top);

    QTreeWidget *tree = treeList({QStringLiteral("Node"), QStringLiteral("Note"), QStringLiteral("Date")}, {},
                                 QStringLiteral("annotationsTree"));
    tree->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    tree->header()->setSectionResizeMode(1, QHeaderView::Stretch);
    tree->header()->setSectionResizeMode(2, QHeaderView::ResizeToContents);
    if (total == 0) {
        auto *none = new QTreeWidgetItem(tree, {QStringLiteral("No unresolved annotations")});
        none->setDisabled(true);
    }
    for (const AnnotationReport::Group &groupOfNotes : report->groups()) {
        const qsizetype count = groupOfNotes.notes.size();
        auto *group = new QTreeWidgetItem(
            tree, {groupOfNotes.title, QStringLiteral("(%1 note%2)").arg(count).arg(count == 1 ? "" : "s"), QString()});
        setBold(group, {0});
        // A heading cannot be selected but stays enabled, so it can still be folded. It carries no
        // node id, and a double click on it does not jump.
        group->setFlags(group->flags() & ~Qt::ItemIsSelectable);
        // A group holds positions, not notes. The same position is used for notes() and places(),
        // so those two lists have to stay in step.
        for (qsizetype i : groupOfNotes.notes) {
            const AnnotationRecord &note = notes.at(i);
            auto *row = new QTreeWidgetItem(group, {report->places().at(i).label, note.body, note.createdAt});
            // A tool tip reads markup it finds: a note that looks like some
            // is escaped into a rich text of its own.
            row->setToolTip(1, Qt::mightBeRichText(note.body) ? Qt::convertFromPlainText(note.body) : note.body);
            row->setData(0, NODE_ID_ROLE, note.nodeId);
            row->setData(0, NOTE_ID_ROLE, note.id);
        }
        group->setExpanded(true);
    }
    if (m.onJumpToNode)
        connect(tree, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem *item) {
            const QString nodeId = item->data(0, NODE_ID_ROLE).toString();
            if (!nodeId.isEmpty())
                m.onJumpToNode(nodeId);
        });
    layout->addWidget(tree, 1);
    // Both handlers hold the shared report, not the local reference to its notes, which would not
    // keep the data alive after this function returns.
    connect(resolveAll, &QPushButton::clicked, this, [this, report] { resolveAllAnnotations(report->notes()); });
    connect(exportCsv, &QPushButton::clicked, this, [this, report] { exportAnnotationsCsvData(*report); });
    return page;
}

// Resolves the notes one by one and then rebuilds the whole report, so the page lists whatever is
// still unresolved. The list belongs to the report held by the button's handler, which stays alive
// because the old page is deleted later, from the event loop.
void ReportDialog::resolveAllAnnotations(const QList<AnnotationRecord> &notes) {
    if (!m.annotationService)
        return;
    for (const AnnotationRecord &note : notes) {
        try {
            m.annotationService->resolveAnnotation(note.id);
        } catch (const std::exception &error) {
            // The others are still resolved; this one stays listed.
            logError(QStringLiteral("Resolve All: note %1").arg(note.id), error);
        }
    }
    rebuildTabs();
}

// Writes the report the page was built from and does not read the notes again. The row count in
// the closing message is therefore the number of notes the page shows.
void ReportDialog::exportAnnotationsCsvData(const AnnotationReport &report) {
    QString path = m.prompts.getSaveFileName(this, QStringLiteral("Export Annotations"),
                                             safeManuscriptStem(windowTitle()) + QStringLiteral("_annotations.csv"),
                                             QStringLiteral("CSV Files (*.csv)"));
    if (path.isEmpty())
        return;
    if (!path.endsWith(QStringLiteral(".csv"), Qt::CaseInsensitive))
        path += QStringLiteral(".csv");
    // Making the bytes and writing them share one try, so a failure in either gives the same
    // message and skips the one about success.
    try {
        writeFileAtomically(path, report.csvBytes());
    } catch (const std::exception &error) {
        logError(QStringLiteral("Export annotations"), error);
        m.prompts.critical(this, QStringLiteral("Export Failed"), QStringLiteral("Failed to export CSV:\n") + errorText(error));
        return;
    }
    m.prompts.information(this, QStringLiteral("Export Complete"),
                          QStringLiteral("Annotations exported to:\n%1\n\nRows: %2").arg(path).arg(report.notes().size()));
}

QWidget *ReportDialog::buildRevisionProgressTab() {
    // Dropped first, so that an export from the new page cannot write the comparison of an earlier
    // one when there is no round to compare with.
    m_lastComparison.reset();
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("revisionProgressPage"));
    QVBoxLayout *layout = pageLayout(page, 8, 6);
    QList<RevisionRound> rounds;
    // A failed read leaves the list empty, and the page then looks as it does without rounds: a
    // placeholder in the combo and both buttons switched off. The rest of the report is still
    // built.
    try {
        rounds = m.revisionRoundService->getRounds(m.manuscriptId);
    } catch (const std::exception &error) {
        ignoreError(error, "rounds that cannot be read show as none");
    }

    auto *top = new QHBoxLayout;
    top->addWidget(new QLabel(QStringLiteral("Baseline round:")));
    auto *choice = new QComboBox;
    choice->setObjectName(QStringLiteral("revisionRoundCombo"));
    choice->setMinimumWidth(260);
    top->addWidget(choice);
    top->addStretch(1);
    auto *deleteRound = new QPushButton(QStringLiteral("Delete Round"));
    deleteRound->setObjectName(QStringLiteral("deleteRevisionRound"));
    auto *exportCsv = new QPushButton(QStringLiteral("Export to CSV"));
    exportCsv->setObjectName(QStringLiteral("exportRevisionCsv"));
    for (QPushButton *button : {deleteRound, exportCsv}) {
        button->setAutoDefault(false);
        button->setEnabled(!rounds.isEmpty());
        top->addWidget(button);
    }
    layout->addLayout(top);
    auto *summary = new QLabel;
    summary->setObjectName(QStringLiteral("revisionSummary"));
    layout->addWidget(summary);
    layout->addWidget(divider());
    QTreeWidget *tree = treeList({QStringLiteral("Node"), QStringLiteral("At Round"), QStringLiteral("Now")}, {},
                                 QStringLiteral("revisionTree"));
    tree->header()->setStretchLastSection(false);
    tree->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    tree->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    tree->header()->setSectionResizeMode(2, QHeaderView::ResizeToContents);
    layout->addWidget(tree, 1);

    {
        // The first entry added becomes current by itself. Filling is kept silent and comes before
        // the signal is connected, so the first comparison is the explicit compare(0) further
        // down.
        const QSignalBlocker blocker(choice);
        // Of the creation stamp the first ten characters are shown, which in an ISO stamp are the
        // date. The round's id is the item data that compare and Delete Round work with.
        for (const RevisionRound &round : rounds)
            choice->addItem(round.name + QStringLiteral("  (") + round.createdAt.left(10) + QLatin1Char(')'), round.id);
        if (rounds.isEmpty()) {
            // The placeholder has no item data, so code that asks for its round id gets an invalid
            // value and returns.
            choice->addItem(QStringLiteral("No rounds saved yet"));
            choice->setEnabled(false);
        }
    }

    // Fills the summary and the tree for one entry of the combo. It runs once directly and then on
    // each change of the choice. The widgets it captures sit on the same page as the combo that
    // triggers it, so they live equally long.
    auto compare = [this, choice, summary, tree](int index) {
        const QVariant roundId = choice->itemData(index);
        if (!roundId.isValid() || roundId.isNull())
            return;
        // Emptied before the comparison is made, so a failure does not leave the rows of another
        // round under the error text.
        tree->clear();
        RoundComparison comparison;
        try {
            comparison = m.revisionRoundService->compareToRound(m.manuscriptId, roundId.toString());
        } catch (const std::exception &error) {
            logError(QStringLiteral("Revision Progress: comparing with the round"), error);
            // Set again on each path, because an earlier comparison may have switched the label to
            // rich text.
            summary->setTextFormat(Qt::PlainText);
            summary->setText(QStringLiteral("Could not load round data."));
            return;
        }
        // Keeps the comparison for the CSV export, which writes this copy and does not ask the
        // service again.
        m_lastComparison = std::make_shared<RoundComparison>(comparison);
        const RoundSummary &counts = comparison.summary;
        QStringList parts;
        if (counts.forward != 0)
            parts.append(QStringLiteral("<span style=\"color:#2E7D32;\">\u25b2 %1 progressed</span>").arg(counts.forward));
        if (counts.backward != 0)
            parts.append(QStringLiteral("<span style=\"color:#D32F2F;\">\u25bc %1 regressed</span>").arg(counts.backward));
        if (counts.unchanged != 0)
            parts.append(QStringLiteral("%1 unchanged").arg(counts.unchanged));
        summary->setTextFormat(Qt::RichText);
        // Rich text folds ordinary blanks into one, so the gap between the parts is made of
        // non-breaking ones.
        summary->setText(parts.isEmpty() ? QStringLiteral("No changes since round.")
                                         : parts.join(QStringLiteral("&nbsp;&nbsp;")));
        // Writes the two status columns of a row. A node that went from "draft" to "revised" shows
        // Draft in orange and Revised in blue, with the second in bold because the two differ.
        auto fill = [](QTreeWidgetItem *item, const QString &then, const QString &now) {
            item->setText(1, statusName(then));
            item->setText(2, statusName(now));
            setColour(item, 1, statusColour(then));
            setColour(item, 2, statusColour(now));
            if (then != now)
                setBold(item, {2});
        };
        // Chapters hold scenes, and scenes hold sections. Each row stores the id of its own node,
        // so a double click can jump at any level.
        for (const RoundChapterEntry &chapter : comparison.chapters) {
            auto *chapterRow = new QTreeWidgetItem(tree, {chapter.label});
            chapterRow->setData(0, NODE_ID_ROLE, chapter.chapterId);
            setBold(chapterRow, {0});
            fill(chapterRow, chapter.then, chapter.now);
            for (const RoundSceneEntry &scene : chapter.scenes) {
                auto *sceneRow = new QTreeWidgetItem(chapterRow, {QStringLiteral("  ") + scene.label});
                sceneRow->setData(0, NODE_ID_ROLE, scene.sceneId);
                fill(sceneRow, scene.then, scene.now);
                for (const RoundSectionEntry &section : scene.sections) {
                    auto *sectionRow = new QTreeWidgetItem(sceneRow, {QStringLiteral("    ") + section.label});
                    sectionRow->setData(0, NODE_ID_ROLE, section.sectionId);
                    fill(sectionRow, section.then, section.now);
                }
            }
            // Chapters start open and show their scenes, while the sections stay folded inside the
            // scenes.
            chapterRow->setExpanded(true);
        }
    };
    connect(choice, &QComboBox::currentIndexChanged, this, compare);
    // The placeholder is skipped, and otherwise the first round in the service's order becomes the
    // baseline.
    if (!rounds.isEmpty())
        compare(0);
    if (m.onJumpToNode)
        connect(tree, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem *item) {
            const QString nodeId = item->data(0, NODE_ID_ROLE).toString();
            if (!nodeId.isEmpty())
                m.onJumpToNode(nodeId);
        });
    connect(deleteRound, &QPushButton::clicked, this, [this, choice] {
        // The round is read from the combo at the time of the click, so it is the one chosen now
        // and not the one shown when the page was built.
        const QVariant roundId = choice->currentData();
        if (!roundId.isValid() || roundId.isNull())
            return;
        // A deleted round cannot be had back: the author says so first.
        if (m.prompts.question(this, QStringLiteral("Delete Round"),
                               QStringLiteral("Delete the revision round \"%1\"? This cannot be undone.")
                                   .arg(choice->currentText()),
                               QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
            return;
        // On failure the page stays as it is and the round remains in the combo. The text that
        // logError returns goes into the warning, so the log and the message come from one call.
        try {
            m.revisionRoundService->deleteRound(roundId.toString());
        } catch (const std::exception &error) {
            m.prompts.warning(this, QStringLiteral("Delete Round"),
                              logError(QStringLiteral("The round could not be deleted"), error));
            return;
        }
        // The rebuild reads the rounds again, so the deleted one leaves the combo and another
        // becomes the baseline.
        rebuildTabs(); // tells the author itself when it fails
    });
    connect(exportCsv, &QPushButton::clicked, this, &ReportDialog::exportRevisionProgressCsv);
    return page;
}

void ReportDialog::exportRevisionProgressCsv() {
    const QString path = m.prompts.getSaveFileName(this, QStringLiteral("Export Revision Progress"),
                                                   QStringLiteral("revision_progress.csv"), QStringLiteral("CSV Files (*.csv)"));
    if (path.isEmpty())
        return;
    QList<QStringList> rows;
    // Without a loaded comparison there are no rows to write. Otherwise the rows follow the tree's
    // order, each chapter followed by its scenes and each scene by its sections.
    if (m_lastComparison) {
        for (const RoundChapterEntry &chapter : m_lastComparison->chapters) {
            rows.append({chapter.label, chapter.then, chapter.now});
            for (const RoundSceneEntry &scene : chapter.scenes) {
                rows.append({QStringLiteral("  ") + scene.label, scene.then, scene.now});
                for (const RoundSectionEntry &section : scene.sections)
                    rows.append({QStringLiteral("    ") + section.label, section.then, section.now});
            }
        }
    }
    try {
        writeFileAtomically(path, csvOf({QStringLiteral("Node"), QStringLiteral("At Round"), QStringLiteral("Now")}, rows));
    } catch (const std::exception &error) {
        logError(QStringLiteral("Export revision progress"), error);
        m.prompts.warning(this, QStringLiteral("Export Failed"), errorText(error));
    }
}

} // namespace larkspan
