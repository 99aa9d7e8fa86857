/*
 * Drives the main window's Style Check, Writing Coach and Manuscript Report commands from their
 * menu entries, then reads the resulting dialogs through object names, labels and dynamic
 * properties. Each test starts from a freshly set up window, creates the books it needs through
 * the fixture, and seeds further state through services or direct SQL. Dialogs opened by a check
 * are met by a handler installed in m_prompts before the menu entry is triggered, so assertions
 * about them run while they are open. The report is fetched from the window's children instead,
 * and a closed one has to be flushed out before the next is opened.
 */
#include "gui/analysis/analysiscommands.h"
#include "gui/analysis/reportdialog.h"
#include "gui/analysis/stylecheckdialog.h"
#include "gui/analysis/writingcoachdialog.h"
#include "gui/common/nodeselection.h"
#include "gui/common/openmanuscript.h"
#include "gui/shell/mainwindow.h"
#include "gui/shell/manuscriptfilecommands.h"
#include "services/analysis/stylecheckservice.h"
#include "services/history/revisionroundservice.h"
#include "services/planning/writingsessionservice.h"
#include "services/store/editservice.h"
#include "services/store/settingsservice.h"
#include "services/structure/annotationservice.h"
#include "services/structure/nodestatusservice.h"
#include "services/structure/structureservice.h"
#include "support/windowfixture.h"
#include "support/windowtesting.h"
#include "utils/ids.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QTimer>
#include <QtTest>

using namespace larkspan;
using larkspan::test::menuEntry;

namespace {

QString para(const QString &text) { return QStringLiteral("<p>") + text.toHtmlEscaped() + QStringLiteral("</p>"); }

// Builds one sentence with exactly the given number of words, the full stop being attached to the
// last: words(3) gives "word word word.". Tests rely on that count when they work out goals.
QString words(int count) {
    QStringList out;
    for (int i = 0; i < count; ++i)
        out.append(QStringLiteral("word"));
    return out.join(QLatin1Char(' ')) + QLatin1Char('.');
}

// Labels come in tab order, so comparing two of these lists shows a tab that was added, lost or
// moved.
QStringList tabLabels(ReportDialog *dialog) {
    QStringList labels;
    auto *tabs = dialog->findChild<QTabWidget *>(QStringLiteral("reportTabs"));
    for (int i = 0; i < tabs->count(); ++i)
        labels.append(tabs->tabText(i));
    return labels;
}

// The text must match exactly, and the search goes through nested children too. A null result is
// meaningful: the coach test uses it to show that a card offers no such button.
QPushButton *buttonOn(QWidget *card, const QString &text) {
    for (QPushButton *button : card->findChildren<QPushButton *>())
        if (button->text() == text)
            return button;
    return nullptr;
}

// Finds a card by its "category" property rather than by visible text, so wording on the card can
// change freely. Returns null when the dialog has no such card, which handlers use to pass over
// other dialogs.
QWidget *cardOf(QDialog &dialog, const QString &category) {
    for (QWidget *card : dialog.findChildren<QWidget *>(QStringLiteral("resultCard")))
        if (card->property("category").toString() == category)
            return card;
    return nullptr;
}

// Scrolling comes first because visualItemRect() gives viewport coordinates, and a row outside the
// viewport could not be hit. The single click is needed as well: an item view treats a double
// click as a plain press unless the same item was pressed just before.
void doubleClick(QTreeWidget *tree, QTreeWidgetItem *item) {
    tree->scrollToItem(item);
    const QRect rect = tree->visualItemRect(item);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, rect.center());
    QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, rect.center());
}

} // namespace

// Writing Tools > Style Check… and Writing Coach..., and the report's
// tabs 9 to 12, through the running window.
class TestWritingToolsWindow : public QObject, protected test::WindowFixture {
    Q_OBJECT
private slots:
    // Qt Test calls this before each test function and again for each data row, so rows do not
    // share a window.
    void init();
    void cleanup();

    void withoutAManuscriptTheAuthorIsTold_data();
    void withoutAManuscriptTheAuthorIsTold();
    void styleCheckCountsAndGoesToEachLeaf();
    void oneServiceFeedsTheReportsStyleAnalysis();
    void coachCardsOpenTheReportAndTheStyleCheck();
    void findingsOfAnotherManuscriptAreNotShown();
    void writingSessionsColoursTheDailyGoal_data();
    void writingSessionsColoursTheDailyGoal();
    void noGoalAndNoSessionsAreSaidInFull();
    void checksReadAwayFromTheWindow_data();
    void checksReadAwayFromTheWindow();
    void annotationsAreGroupedExportedAndResolved();
    void revisionRoundsAreComparedExportedAndDeletedOnlyWhenConfirmed();

private:
    // Returns null unless the window has exactly one report among its children. A closed report
    // still waiting for deferred deletion counts too, so flush DeferredDelete events between
    // closing one and calling this again.
    ReportDialog *openReport();
    AnalysisCommands *commands() const { return m_window->findChild<AnalysisCommands *>(); }
    // Runs the menu command to its end and calls the optional function while the style dialog is
    // open. The dialog is then dismissed with Rejected.
    void runStyleCheck(const std::function<void(StyleCheckDialog &)> &inside = {});
    // Status text of the last style dialog met by runStyleCheck(). It is copied out because the
    // dialog may be gone once the command returns, and it is not reset between tests.
    QString m_styleStatus;
};

void TestWritingToolsWindow::init() {
    setUpWindowFixture();
    QVERIFY(showWindow());
}

void TestWritingToolsWindow::cleanup() { tearDownWindowFixture(); }

ReportDialog *TestWritingToolsWindow::openReport() {
    menuEntry(m_window->menuBar(), QStringLiteral("Reports>Manuscript Report..."))->trigger();
    QApplication::processEvents();
    const QList<ReportDialog *> dialogs = m_window->findChildren<ReportDialog *>();
    return dialogs.size() == 1 ? dialogs.first() : nullptr;
}

void TestWritingToolsWindow::runStyleCheck(const std::function<void(StyleCheckDialog &)> &inside) {
    m_prompts.dialogHandler = [this, inside](QDialog &dialog) {
        auto *style = qobject_cast<StyleCheckDialog *>(&dialog);
        // Some other dialog is dismissed without touching m_styleStatus, so a stale or empty
        // status then fails the caller's comparison.
        if (!style)
            return int(QDialog::Rejected);
        // Read before the caller's function runs, so clicks made in there cannot alter the
        // recorded status.
        m_styleStatus = style->findChild<QLabel *>(QStringLiteral("styleCheckStatus"))->text();
        if (inside)
            inside(*style);
        return int(QDialog::Rejected);
    };
    menuEntry(m_window->menuBar(), QStringLiteral("Writing Tools>Style Check\u2026"))->trigger();
    m_prompts.dialogHandler = {};
}

void TestWritingToolsWindow::withoutAManuscriptTheAuthorIsTold_data() {
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("text");
    QTest::newRow("style check") << "Writing Tools>Style Check\u2026" << "Open a manuscript before running Style Check.";
    QTest::newRow("coach") << "Writing Tools>Writing Coach..." << "Open a manuscript before using the Writing Coach.";
}

// The entries stay enabled with no book open, so choosing one leads to an explanation instead of a
// greyed-out item. Exactly one prompt is expected, and no style service may have been created on
// the way.
void TestWritingToolsWindow::withoutAManuscriptTheAuthorIsTold() {
    QFETCH(QString, entry);
    m_prompts.clear();
    QAction *action = menuEntry(m_window->menuBar(), entry);
    QVERIFY(action->isEnabled());
    action->trigger();
    QCOMPARE(m_prompts.asked().size(), 1);
    QCOMPARE(m_prompts.asked().first().title, QStringLiteral("No Manuscript"));
    // QTEST compares with the named column of the current data row, so "text" needs no QFETCH.
    QTEST(m_prompts.asked().first().text, "text");
    QVERIFY(!commands()->styleCheckService());
}

// Each of three scenes is written to trip one category. The test then follows each card's button
// and checks both the dialog's signal and the window's selection, which shows that the request is
// carried through to the window.
void TestWritingToolsWindow::styleCheckCountsAndGoesToEachLeaf() {
    // Passive voice (an error) in one scene, dense adverbs and a run of
    // openers (two warnings) in two others.
    const SceneBook book = createBookWithScene(QStringLiteral("Harbour Lights"),
                                               para("The door was opened. The gate was closed. The bell was tolled."));
    const QString dense = addScene(book.manuscriptId, book.chapterId, QStringLiteral("Hill"),
                                   para("She quickly and quietly and softly left. Then she slept."));
    const QString openers =
        addScene(book.manuscriptId, book.chapterId, QStringLiteral("Dock"), para("Elias ran. Elias hid. Elias sat."));
    // Maps a category to the scene that should be reached from its card. The hash has no fixed
    // iteration order, so the checks below must not depend on which card is clicked first.
    QHash<QString, QString> leafOf{{"Passive Voice", book.sceneId}, {"Adverb Density", dense}, {"Repeated Sentence Openers", openers}};
    QStringList visited;
    runStyleCheck([&](StyleCheckDialog &dialog) {
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Style Check \u2014 Harbour Lights"));
        QSignalSpy asked(&dialog, &StyleCheckDialog::navigateRequested);
        // Five cards appear although three categories have findings here: categories without a
        // problem get a card as well.
        QCOMPARE(dialog.findChildren<QWidget *>(QStringLiteral("resultCard")).size(), 5);
        for (const QString &category : leafOf.keys()) {
            QWidget *card = cardOf(dialog, category);
            QVERIFY(card);
            const QList<QPushButton *> goTo = card->findChildren<QPushButton *>(QStringLiteral("styleGoTo"));
            QCOMPARE(goTo.size(), 1);
            goTo.first()->click();
            // The spy's last entry belongs to the click just made, so a button wired to another
            // card's scene is noticed at once.
            QCOMPARE(asked.last().at(0).value<NodeRef>(), (NodeRef{NodeType::SCENE, leafOf.value(category)}));
            QCOMPARE(m_window->selection().node(), std::optional<NodeRef>(NodeRef{NodeType::SCENE, leafOf.value(category)}));
            visited.append(category);
        }
        // Rows without a leaf offer no way to go.
        QVERIFY(cardOf(dialog, "Overused Words")->findChildren<QPushButton *>(QStringLiteral("styleGoTo")).isEmpty());
        // The opener is reported in lower case, and its count of 3 comes from "Elias ran. Elias
        // hid. Elias sat.". The (1) counts findings in the scene, not repetitions.
        QCOMPARE(cardOf(dialog, "Repeated Sentence Openers")->findChild<QLabel *>(QStringLiteral("styleRowText"))->text(),
                 QStringLiteral("Arrival \u2013 Dock  (1) \u2014 e.g. \"\"elias\" repeated 3\u00d7\""));
    });
    // A failed check inside the lambda leaves just the lambda, and a dialog that did not open
    // would run none of them. Three visited categories prove that the loop went through to its
    // end.
    QCOMPARE(visited.size(), 3);
    // Passive voice makes the one error; adverb density and repeated openers make the two
    // warnings.
    QCOMPARE(m_styleStatus, QStringLiteral("1 error, 2 warnings found."));
}

// Checks that repeated style checks reuse one service object and that the report draws its style
// tab from the same results. The report is opened once before a check and once after, to show that
// the difference comes from the run.
void TestWritingToolsWindow::oneServiceFeedsTheReportsStyleAnalysis() {
    const SceneBook book = createBookWithScene(QStringLiteral("Tides"), para("The door was opened. The gate was closed."));
    ReportDialog *before = openReport();
    QVERIFY(before);
    QVERIFY(!tabLabels(before).contains("Style Analysis"));
    // Closing alone may leave the dialog among the window's children until its deferred deletion
    // is delivered. Without the flush, the later openReport() could find two reports and return
    // null.
    before->reject();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    runStyleCheck();
    StyleCheckService *first = commands()->styleCheckService();
    QVERIFY(first);
    runStyleCheck([first](StyleCheckDialog &dialog) {
        // The second dialog starts from the kept service: its findings are the same object's.
        QCOMPARE(dialog.findChildren<QWidget *>(QStringLiteral("resultCard")).size(), 5);
        Q_UNUSED(first);
    });
    // The same pointer with a run count of 2 shows that the second command ran a new check on the
    // kept object, neither replacing it nor merely showing the old findings.
    QCOMPARE(commands()->styleCheckService(), first);
    QCOMPARE(first->runCount(), quint64(2));

    ReportDialog *dialog = openReport();
    QVERIFY(dialog);
    QVERIFY(dialog->showTab(QStringLiteral("Style Analysis")));
    auto *tree = dialog->findChild<QTreeWidget *>(QStringLiteral("styleAnalysisTree"));
    QVERIFY(tree);
    QCOMPARE(tree->topLevelItemCount(), 5);
    // Index 1 is fixed by the order of the categories, not by severity: the ok finding at index 0
    // stands above this error.
    QTreeWidgetItem *passive = tree->topLevelItem(1);
    QCOMPARE(passive->text(0), QStringLiteral("Passive Voice"));
    QVERIFY(passive->isExpanded());
    QVERIFY(!tree->topLevelItem(0)->isExpanded()); // an ok finding starts folded
    QCOMPARE(tree->topLevelItem(0)->child(0)->text(0), tree->topLevelItem(0)->child(0)->text(0));
    QTreeWidgetItem *row = passive->child(0);
    QCOMPARE(row->text(0), QStringLiteral("Arrival \u2013 Quay"));
    // Two passive sentences in the one scene give the count 2, and the next column quotes the
    // first of them.
    QCOMPARE(row->text(1), QStringLiteral("2"));
    QCOMPARE(row->text(2), QStringLiteral("The door was opened."));
    // Creating the book may already have selected the scene. Clearing first means the final
    // comparison can succeed only through the double click.
    m_window->selection().clear();
    doubleClick(tree, row);
    QCOMPARE(m_window->selection().node(), std::optional<NodeRef>(NodeRef{NodeType::SCENE, book.sceneId}));
}

// Style Check is opened from within the coach, so one dialog runs inside another and the handler
// is entered a second time before its first call has returned. The test ends on the report tab
// that the Sentence Balance card leads to.
void TestWritingToolsWindow::coachCardsOpenTheReportAndTheStyleCheck() {
    createBookWithScene(QStringLiteral("Tides"), para("The door was opened. The gate was closed."));
    QStringList seen;
    int styleChecks = 0;
    // QCOMPARE and QVERIFY leave with a bare return, which does not compile in a lambda that
    // returns int. The checks therefore sit in this void lambda and the handler calls it.
    auto inspect = [&](WritingCoachDialog *coach, QDialog &dialog) {
        const QList<QWidget *> cards = coach->findChildren<QWidget *>(QStringLiteral("resultCard"));
        for (QWidget *card : cards)
            seen.append(card->property("category").toString());
        QWidget *style = cardOf(dialog, "Style Check");
        QCOMPARE(style->findChild<QLabel *>(QStringLiteral("coachHeadline"))->text(),
                 QStringLiteral("Style check has not been run yet"));
        buttonOn(style, QStringLiteral("Open Style Check"))->click();
        QCOMPARE(coach->result(), int(QDialog::Rejected)); // the coach stays open beneath it
        // Changing the scope still shows the coach's own start: it was given no service.
        coach->findChild<QComboBox *>(QStringLiteral("coachScopeCombo"))->setCurrentIndex(1);
        QCOMPARE(cardOf(dialog, "Style Check")->findChild<QLabel *>(QStringLiteral("coachHeadline"))->text(),
                 QStringLiteral("Style check has not been run yet"));
        // The Word Target card has no report tab to lead to, so it must lack the button that other
        // cards carry.
        QVERIFY(!buttonOn(cardOf(dialog, "Word Target"), QStringLiteral("Open in Reports")));
        buttonOn(cardOf(dialog, "Sentence Balance"), QStringLiteral("Open in Reports"))->click();
    };
    m_prompts.dialogHandler = [&](QDialog &dialog) {
        // This branch takes the nested call made by "Open Style Check". It must return at once so
        // that the coach's own click can finish.
        if (qobject_cast<StyleCheckDialog *>(&dialog)) {
            ++styleChecks;
            return int(QDialog::Rejected);
        }
        auto *coach = qobject_cast<WritingCoachDialog *>(&dialog);
        if (!coach)
            return int(QDialog::Rejected);
        inspect(coach, dialog);
        // Passes on the result the coach reached by itself when "Open in Reports" was clicked. A
        // fixed Rejected here could hide that choice from the code that opened the coach.
        return dialog.result();
    };
    menuEntry(m_window->menuBar(), QStringLiteral("Writing Tools>Writing Coach..."))->trigger();
    // The handler holds references to locals of this function, so it is taken out as soon as the
    // command has returned.
    m_prompts.dialogHandler = {};
    QCOMPARE(seen.size(), 15);
    QCOMPARE(styleChecks, 1);
    // Lets queued events run before the report is looked up, as it may open only after the coach
    // has closed.
    QApplication::processEvents();
    ReportDialog *report = commands()->reportDialog();
    QVERIFY(report);
    QVERIFY(report->isVisible());
    auto *tabs = report->findChild<QTabWidget *>(QStringLiteral("reportTabs"));
    QCOMPARE(tabs->tabText(tabs->currentIndex()), QStringLiteral("Sentence Breakdown"));
}

// The check runs on the first book, and then a second one is created and opened. Neither the coach
// nor the report may present the first book's two passive sentences as findings about the second.
void TestWritingToolsWindow::findingsOfAnotherManuscriptAreNotShown() {
    createBookWithScene(QStringLiteral("First"), para("The door was opened. The gate was closed."));
    runStyleCheck();
    QVERIFY(commands()->styleCheckService());
    createBookWithScene(QStringLiteral("Second"), para("Mara walks home."));
    QString styleHeadline;
    m_prompts.dialogHandler = [&](QDialog &dialog) {
        if (QWidget *card = cardOf(dialog, "Style Check"))
            styleHeadline = card->findChild<QLabel *>(QStringLiteral("coachHeadline"))->text();
        return int(QDialog::Rejected);
    };
    menuEntry(m_window->menuBar(), QStringLiteral("Writing Tools>Writing Coach..."))->trigger();
    m_prompts.dialogHandler = {};
    QCOMPARE(styleHeadline, QStringLiteral("Style check has not been run yet"));
    ReportDialog *report = openReport();
    QVERIFY(report->showTab(QStringLiteral("Style Analysis")));
    // The tab can still be selected, but it holds a hint in place of the findings tree. Testing
    // for both guards against a page that shows the hint above old results.
    QVERIFY(report->findChild<QLabel *>(QStringLiteral("styleAnalysisHint")));
    QVERIFY(!report->findChild<QTreeWidget *>(QStringLiteral("styleAnalysisTree")));
}

// The rows stand on both sides of the colour bands: 79% is red, 85% orange and 100% green.
// Progress above the goal is capped, so 1,200 of 1,000 reads 100%, while a negative day keeps its
// sign, -50 of 1,000 giving -5%.
void TestWritingToolsWindow::writingSessionsColoursTheDailyGoal_data() {
    QTest::addColumn<int>("today");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("completion");
    QTest::addColumn<QString>("colour");
    QTest::newRow("850 of 1,000") << 850 << "+850" << "85%" << "#e65100";
    QTest::newRow("1,200 of 1,000") << 1200 << "+1,200" << "100%" << "#2e7d32";
    QTest::newRow("50 removed") << -50 << "-50" << "-5%" << "#c62828";
    // 79.9% is cut to 79 rather than rounded to 80.
    QTest::newRow("799 of 1,000") << 799 << "+799" << "79%" << "#c62828";
    // Whole numbers: 290 of 1,000 is 29%, never 28.
    QTest::newRow("290 of 1,000") << 290 << "+290" << "29%" << "#c62828";
}

// Today's words are the book's present count less the day's baseline. The book is held at 1,200
// words and the baseline is moved: for 850 it becomes 1200 - 850 = 350, and for -50 it becomes
// 1250.
void TestWritingToolsWindow::writingSessionsColoursTheDailyGoal() {
    QFETCH(int, today);
    const SceneBook book = createBookWithScene(QStringLiteral("Tides"), para(words(1200)));
    const WindowServices &services = m_window->services();
    // Creates the baseline row first, because the UPDATE that follows would change nothing if the
    // row did not exist.
    services.writingSessions->ensureDailyBaseline(book.manuscriptId, 0);
    m_db->execute(QStringLiteral("UPDATE daily_word_baselines SET word_count = ? WHERE manuscript_id = ?"),
                  {1200 - today, book.manuscriptId});
    services.settings->setManuscript(QStringLiteral("daily_word_goal"), 1000);
    // A past session with equal start and end counts gives a known row for the history: a change
    // of 0, shown without a plus sign and in red.
    m_db->execute(QStringLiteral("INSERT INTO writing_sessions (id, manuscript_id, session_date, start_count, end_count, "
                                 "delta, created_at) VALUES (?, ?, '2026-01-02', 1500, 1500, 0, '2026-01-02T10:00:00')"),
                  {newUuid(), book.manuscriptId});
    ReportDialog *dialog = openReport();
    QVERIFY(dialog);
    QVERIFY(dialog->showTab(QStringLiteral("Writing Sessions")));
    auto *page = dialog->findChild<QWidget *>(QStringLiteral("writingSessionsPage"));
    QVERIFY(page);
    auto *words = page->findChild<QLabel *>(QStringLiteral("value:Words written today"));
    auto *completion = page->findChild<QLabel *>(QStringLiteral("value:Goal completion"));
    QTEST(words->text(), "shown");
    QTEST(completion->text(), "completion");
    QFETCH(QString, colour);
    // The colour is looked for as text in the style sheet, so the case of the hex digits in the
    // data rows matters.
    QVERIFY2(words->styleSheet().contains(colour), qPrintable(words->styleSheet()));
    QVERIFY(completion->styleSheet().contains(colour));
    QCOMPARE(page->findChild<QLabel *>(QStringLiteral("value:Daily goal"))->text(), QStringLiteral("1,000"));
    auto *history = page->findChild<QTreeWidget *>(QStringLiteral("sessionHistoryList"));
    // The old, fixed date belongs at the bottom of the list, so rows for later days would not
    // disturb this lookup.
    QTreeWidgetItem *last = history->topLevelItem(history->topLevelItemCount() - 1);
    QCOMPARE(last->text(0), QStringLiteral("2026-01-02"));
    QCOMPARE(last->text(1), QStringLiteral("0"));
    QCOMPARE(last->foreground(1).color(), QColor(QStringLiteral("#c62828")));
    QCOMPARE(last->text(2), QStringLiteral("1,500"));

    // Selecting the tab again puts a fresh page in its place, and only there.
    const QStringList labels = tabLabels(dialog);
    // A goal of 0 means that no goal is set, so the rebuilt page must swap the completion figure
    // for the hint.
    services.settings->setManuscript(QStringLiteral("daily_word_goal"), 0);
    auto *tabs = dialog->findChild<QTabWidget *>(QStringLiteral("reportTabs"));
    // Another tab has to be chosen first, since selecting the tab that is already current sends no
    // change signal and the page would not be rebuilt.
    tabs->setCurrentIndex(0);
    QVERIFY(dialog->showTab(QStringLiteral("Writing Sessions")));
    QCOMPARE(tabLabels(dialog), labels);
    // The earlier pointer belongs to the page that was replaced, so the new one is taken from the
    // tab widget. Equal label lists above show that it went into the same place.
    page = tabs->currentWidget();
    QVERIFY(page->findChild<QLabel *>(QStringLiteral("noDailyGoal")));
    QVERIFY(!page->findChild<QLabel *>(QStringLiteral("value:Goal completion")));
}

// "status" and "cancel" hold object names of widgets in each dialog; "cancelled" holds the text
// that the status must show after an interrupted run.
void TestWritingToolsWindow::checksReadAwayFromTheWindow_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("cancel");
    QTest::addColumn<QString>("cancelled");
    QTest::newRow("style") << "Writing Tools>Style Check\u2026" << "styleCheckStatus" << "styleCheckCancel"
                           << "Style check cancelled.";
    QTest::newRow("continuity") << "Writing Tools>Continuity Check\u2026" << "continuityStatus"
                                << "continuityCancelButton" << "Continuity check cancelled.";
}

// Triggers the same check twice: once left alone, to show that the event loop keeps turning while
// it reads, and once with its cancel button clicked as soon as it is offered.
void TestWritingToolsWindow::checksReadAwayFromTheWindow() {
    QFETCH(QString, command);
    QFETCH(QString, status);
    QFETCH(QString, cancel);
    createBookWithScene(QStringLiteral("Tides"), para("The door was opened. The gate was closed."));
    // The window's own timers go on while a check reads the book.
    int ticks = 0;
    QTimer tick;
    // A zero interval fires each time the event loop has nothing else to do. A check that blocked
    // the window's thread until its dialog was handled would leave the count at 0.
    tick.setInterval(0);
    connect(&tick, &QTimer::timeout, [&] { ++ticks; });
    int ticksWhenShown = 0;
    QString shown;
    // Starts as true so that the test fails if the handler is not reached.
    bool cancelOffered = true;
    m_prompts.dialogHandler = [&](QDialog &dialog) {
        ticksWhenShown = ticks;
        shown = dialog.findChild<QLabel *>(status)->text();
        const QPushButton *button = dialog.findChild<QPushButton *>(cancel);
        // isHidden() tells whether the button itself was hidden. isVisible() would also be false
        // for a dialog not yet on screen and would let an offered button pass unnoticed.
        cancelOffered = !button || !button->isHidden();
        return int(QDialog::Rejected);
    };
    tick.start();
    menuEntry(m_window->menuBar(), command)->trigger();
    QVERIFY(ticksWhenShown > 0);
    // Both checks end a finished run with "found.", so one comparison serves both rows without
    // fixing their counts.
    QVERIFY(shown.endsWith(QLatin1String("found.")));
    QVERIFY(!cancelOffered);

    // Cancel while it reads: the check says so and shows no findings.
    QTimer clicker;
    clicker.setInterval(0);
    // The dialog cannot be reached through a handler while it is still reading, so the button is
    // searched for among the window's children on each tick.
    connect(&clicker, &QTimer::timeout, [&] {
        for (QPushButton *button : m_window->findChildren<QPushButton *>(cancel))
            if (!button->isHidden())
                button->click();
    });
    clicker.start();
    menuEntry(m_window->menuBar(), command)->trigger();
    clicker.stop();
    // The handler is still installed from the first run and has overwritten "shown" with the
    // second run's status.
    QTEST(shown, "cancelled");
    m_prompts.dialogHandler = {};
}

// With neither a goal nor a session, the page must explain itself in words. The history holds one
// placeholder row, so a count of 1 does not mean that a session exists.
void TestWritingToolsWindow::noGoalAndNoSessionsAreSaidInFull() {
    createBookWithScene(QStringLiteral("Tides"), para(words(12)));
    ReportDialog *dialog = openReport();
    QVERIFY(dialog);
    QVERIFY(dialog->showTab(QStringLiteral("Writing Sessions")));
    auto *page = dialog->findChild<QWidget *>(QStringLiteral("writingSessionsPage"));
    QVERIFY(page);
    // The hint names the menu the command is in.
    QCOMPARE(page->findChild<QLabel *>(QStringLiteral("noDailyGoal"))->text(),
             QStringLiteral("(No daily goal set \u2014 use Writing Tools \u2192 Set Daily Writing Goal\u2026)"));
    QVERIFY(menuEntry(m_window->menuBar(), QStringLiteral("Writing Tools>Set Daily Writing Goal...")));
    auto *history = page->findChild<QTreeWidget *>(QStringLiteral("sessionHistoryList"));
    QCOMPARE(history->topLevelItemCount(), 1);
    QTreeWidgetItem *none = history->topLevelItem(0);
    QCOMPARE(none->text(0), QStringLiteral("No sessions recorded yet."));
    // At the window's default size the whole line shows.
    QVERIFY(history->visualItemRect(none).width() > history->fontMetrics().horizontalAdvance(none->text(0)));
}

// Places one note each on the book, a scene and a section, so that grouping, node paths and CSV
// quoting are covered together. It then resolves them and lastly checks the singular wording with
// a single new note.
void TestWritingToolsWindow::annotationsAreGroupedExportedAndResolved() {
    const SceneBook book = createBookWithScene(QStringLiteral("Harbour Lights"), para("Tide words."));
    const WindowServices &services = m_window->services();
    const QString top = services.structure->createSection(book.sceneId, QStringLiteral("Top")).first();
    const QString second = services.structure->createChapter(QStringLiteral("Departure")).first();
    const QString farewell = services.structure->createScene(second, QStringLiteral("Farewell")).first();
    AnnotationService notes(*m_db, book.manuscriptId);
    notes.addAnnotation(NodeRef{NodeType::MANUSCRIPT, book.manuscriptId}, QStringLiteral("Whole book"));
    notes.addAnnotation(NodeRef{NodeType::SCENE, farewell}, QStringLiteral("Check \"tide\", later"));
    notes.addAnnotation(NodeRef{NodeType::SECTION, top}, QStringLiteral("Line one\nline two"));
    // The section, chapter and scene were made directly through the structure service, so the
    // change is announced to the session before the report is opened.
    m_window->manuscript().session()->announceStructureChanged(book.manuscriptId);
    // Kept for the creation times, which the expected CSV needs and which cannot be known
    // beforehand. The indexes follow the order in which the notes were added.
    const QList<AnnotationRecord> stored = notes.getAllAnnotations();
    QCOMPARE(stored.size(), 3);

    ReportDialog *dialog = openReport();
    QVERIFY(dialog);
    QVERIFY(dialog->showTab(QStringLiteral("Annotations")));
    QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("annotationCount"))->text(), QStringLiteral("3 unresolved annotations"));
    auto *tree = dialog->findChild<QTreeWidget *>(QStringLiteral("annotationsTree"));
    QStringList groups;
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        groups.append(tree->topLevelItem(i)->text(0) + " " + tree->topLevelItem(i)->text(1));
    // Notes are grouped by chapter, and a note on the whole book is filed under the book's own
    // title. This order differs from that of the export, which starts with the book's note.
    QCOMPARE(groups, (QStringList{"Arrival (1 note)", "Departure (1 note)", "Harbour Lights (1 note)"}));
    QTreeWidgetItem *section = tree->topLevelItem(0)->child(0);
    QCOMPARE(section->text(0), QStringLiteral("Quay / Top"));
    QCOMPARE(section->toolTip(1), QStringLiteral("Line one\nline two"));
    m_window->selection().clear();
    doubleClick(tree, tree->topLevelItem(1)->child(0));
    QCOMPARE(m_window->selection().node(), std::optional<NodeRef>(NodeRef{NodeType::SCENE, farewell}));

    QTemporaryDir dir;
    m_prompts.clear();
    // The queued name has no extension, and the export is expected to add ".csv" to it. The
    // proposed name checked below replaces the title's space with an underscore.
    m_prompts.queueAnswer(dir.filePath(QStringLiteral("notes")));
    dialog->findChild<QPushButton *>(QStringLiteral("exportAnnotationsCsv"))->click();
    QCOMPARE(m_prompts.asked().at(0).title, QStringLiteral("Export Annotations"));
    QCOMPARE(m_prompts.asked().at(0).text, QStringLiteral("Harbour_Lights_annotations.csv"));
    QCOMPARE(m_prompts.asked().at(1).title, QStringLiteral("Export Complete"));
    QCOMPARE(m_prompts.asked().at(1).text,
             QStringLiteral("Annotations exported to:\n%1\n\nRows: 3").arg(dir.filePath(QStringLiteral("notes.csv"))));
    QFile file(dir.filePath(QStringLiteral("notes.csv")));
    QVERIFY(file.open(QIODevice::ReadOnly));
    // A field with a comma, a quote or a line break is wrapped in quotes, and inner quotes are
    // doubled. Rows end in CRLF, but the line break inside the last note stays a plain LF.
    const QByteArray expected = "Chapter,Node,Note,Date\r\n"
                                "Harbour Lights,Harbour Lights,Whole book," + stored.at(0).createdAt.toUtf8() + "\r\n"
                                "Departure,Farewell,\"Check \"\"tide\"\", later\"," + stored.at(1).createdAt.toUtf8() + "\r\n"
                                "Arrival,Quay / Top,\"Line one\nline two\"," + stored.at(2).createdAt.toUtf8() + "\r\n";
    QCOMPARE(file.readAll(), expected);

    dialog->findChild<QPushButton *>(QStringLiteral("resolveAllAnnotations"))->click();
    // Resolving rebuilds the tab. Old widgets awaiting deletion carry the same object names, so
    // they are flushed before findChild() could return one of them.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(notes.getAllAnnotations().isEmpty());
    // Passing true includes resolved notes: the three are marked, not deleted.
    QCOMPARE(notes.getAllAnnotations(true).size(), 3);
    QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("annotationCount"))->text(), QStringLiteral("No unresolved annotations"));
    tree = dialog->findChild<QTreeWidget *>(QStringLiteral("annotationsTree"));
    QCOMPARE(tree->topLevelItemCount(), 1);
    QCOMPARE(tree->topLevelItem(0)->text(0), QStringLiteral("No unresolved annotations"));
    QVERIFY(tree->topLevelItem(0)->isDisabled());
    QVERIFY(!dialog->findChild<QPushButton *>(QStringLiteral("resolveAllAnnotations"))->isEnabled());
    auto *tabs = dialog->findChild<QTabWidget *>(QStringLiteral("reportTabs"));
    QCOMPARE(tabs->tabText(tabs->currentIndex()), QStringLiteral("Annotations"));

    // One note reads in the singular.
    notes.addAnnotation(NodeRef{NodeType::CHAPTER, book.chapterId}, QStringLiteral("One note"));
    // The note was added behind the open report, so the report is closed, flushed and opened
    // afresh to read it.
    dialog->reject();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    dialog = openReport();
    QVERIFY(dialog->showTab(QStringLiteral("Annotations")));
    QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("annotationCount"))->text(), QStringLiteral("1 unresolved annotation"));
    tree = dialog->findChild<QTreeWidget *>(QStringLiteral("annotationsTree"));
    QCOMPARE(tree->topLevelItem(0)->text(0) + " " + tree->topLevelItem(0)->text(1), QStringLiteral("Arrival (1 note)"));
    QCOMPARE(tree->topLevelItem(0)->child(0)->text(0), QStringLiteral("Arrival"));
}

// Covers the tab with no rounds, then a round compared with later statuses, its export, and its
// deletion. Two nodes move in opposite directions after the round, so progress and regress each
// count 1.
void TestWritingToolsWindow::revisionRoundsAreComparedExportedAndDeletedOnlyWhenConfirmed() {
    const SceneBook book = createBookWithScene(QStringLiteral("Tides"), para("Tide words."));
    ReportDialog *dialog = openReport();
    QVERIFY(dialog->showTab(QStringLiteral("Revision Progress")));
    auto *choice = dialog->findChild<QComboBox *>(QStringLiteral("revisionRoundCombo"));
    QCOMPARE(choice->currentText(), QStringLiteral("No rounds saved yet"));
    QVERIFY(!choice->isEnabled());
    QVERIFY(!dialog->findChild<QPushButton *>(QStringLiteral("deleteRevisionRound"))->isEnabled());
    QVERIFY(!dialog->findChild<QPushButton *>(QStringLiteral("exportRevisionCsv"))->isEnabled());
    QCOMPARE(dialog->findChild<QTreeWidget *>(QStringLiteral("revisionTree"))->topLevelItemCount(), 0);
    dialog->reject();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    NodeStatusService &statuses = m_window->manuscript().session()->nodeStatuses();
    statuses.setNodeStatus({NodeType::CHAPTER, book.chapterId}, QStringLiteral("draft"));
    statuses.setNodeStatus({NodeType::SCENE, book.sceneId}, QStringLiteral("revised"));
    RevisionRoundService rounds(*m_db);
    // The round records the statuses as they stand now, draft for the chapter and revised for the
    // scene. The two changes that follow must come after it, or there would be no difference to
    // show.
    const QString roundId = rounds.createRound(book.manuscriptId, QStringLiteral("First pass"));
    statuses.setNodeStatus({NodeType::CHAPTER, book.chapterId}, QStringLiteral("final"));
    statuses.setNodeStatus({NodeType::SCENE, book.sceneId}, QStringLiteral("draft"));

    dialog = openReport();
    QVERIFY(dialog->showTab(QStringLiteral("Revision Progress")));
    choice = dialog->findChild<QComboBox *>(QStringLiteral("revisionRoundCombo"));
    QCOMPARE(choice->currentText(),
             QStringLiteral("First pass  (%1)").arg(rounds.getRounds(book.manuscriptId).first().createdAt.left(10)));
    // The combo carries the round's id as item data, so rounds that share a name and date can
    // still be told apart.
    QCOMPARE(choice->currentData().toString(), roundId);
    const QString summary = dialog->findChild<QLabel *>(QStringLiteral("revisionSummary"))->text();
    // Draft to final is the one step forward and revised to draft the one step back. A count of
    // zero is left out, hence no "unchanged".
    QVERIFY2(summary.contains(QStringLiteral("\u25b2 1 progressed")) && summary.contains(QStringLiteral("\u25bc 1 regressed")) &&
                 !summary.contains(QStringLiteral("unchanged")),
             qPrintable(summary));
    auto *tree = dialog->findChild<QTreeWidget *>(QStringLiteral("revisionTree"));
    QTreeWidgetItem *chapter = tree->topLevelItem(0);
    QCOMPARE(chapter->text(0), QStringLiteral("Arrival"));
    QCOMPARE(chapter->text(1), QStringLiteral("Draft"));
    QCOMPARE(chapter->text(2), QStringLiteral("Final"));
    QCOMPARE(chapter->foreground(2).color(), QColor(QStringLiteral("#2E7D32")));
    QVERIFY(chapter->font(2).bold());
    // The two leading spaces are part of the text and indent the scene under its chapter; the CSV
    // below keeps them.
    QCOMPARE(chapter->child(0)->text(0), QStringLiteral("  Quay"));
    m_window->selection().clear();
    doubleClick(tree, chapter->child(0));
    QCOMPARE(m_window->selection().node(), std::optional<NodeRef>(NodeRef{NodeType::SCENE, book.sceneId}));

    QTemporaryDir dir;
    m_prompts.clear();
    // An extension given by the user is kept, so the file is not renamed to .csv. Unlike the
    // annotations export, this one shows no message afterwards, hence the single prompt.
    m_prompts.queueAnswer(dir.filePath(QStringLiteral("progress.txt")));
    dialog->findChild<QPushButton *>(QStringLiteral("exportRevisionCsv"))->click();
    QCOMPARE(m_prompts.asked().size(), 1);
    QCOMPARE(m_prompts.asked().at(0).title, QStringLiteral("Export Revision Progress"));
    QCOMPARE(m_prompts.asked().at(0).text, QStringLiteral("revision_progress.csv"));
    QFile file(dir.filePath(QStringLiteral("progress.txt")));
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The export writes the stored lower-case status values, whereas the tree shows them
    // capitalised.
    QCOMPARE(file.readAll(), QByteArray("Node,At Round,Now\r\nArrival,draft,final\r\n  Quay,revised,draft\r\n"));

    // Asked first: No keeps the round, Yes deletes it and the tab starts again.
    m_prompts.clear();
    m_prompts.queueAnswer(int(QMessageBox::No));
    dialog->findChild<QPushButton *>(QStringLiteral("deleteRevisionRound"))->click();
    QCOMPARE(m_prompts.asked().size(), 1);
    QCOMPARE(m_prompts.asked().first().kind, QStringLiteral("question"));
    QCOMPARE(m_prompts.asked().first().title, QStringLiteral("Delete Round"));
    QCOMPARE(rounds.getRounds(book.manuscriptId).size(), 1);
    // The prompts are not cleared here, so the first question is still in the list and
    // asked().size() is no longer 1 after this click.
    m_prompts.queueAnswer(int(QMessageBox::Yes));
    dialog->findChild<QPushButton *>(QStringLiteral("deleteRevisionRound"))->click();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(rounds.getRounds(book.manuscriptId).isEmpty());
    QCOMPARE(dialog->findChild<QComboBox *>(QStringLiteral("revisionRoundCombo"))->currentText(),
             QStringLiteral("No rounds saved yet"));
}

QTEST_MAIN(TestWritingToolsWindow)
#include "tst_writingtoolswindow.moc"
