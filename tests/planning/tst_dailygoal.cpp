/*
 * Tests the daily writing goal from the menu entry through the dialog to the stored setting and
 * the status bar, and then the writing session that measures progress. The dialog is answered by a
 * handler that has to be installed before trigger(), because the dialog opens and closes inside
 * that call. The session tests rely on the opposite: a session begins some time after the book is
 * opened, so they wait for it or close the book before it can start.
 */
#include "gui/editor/editorcommands.h"
#include "gui/editor/resizableimagetextedit.h"
#include "gui/outline/outlineview.h"
#include "gui/planning/dailygoaldialog.h"
#include "services/planning/writingsessionservice.h"
#include "timelinebook.h"

#include <QLabel>
#include <QSpinBox>
#include <QtTest>

using namespace larkspan;
using test::menuEntry;

// Writing Tools > Set Daily Writing Goal... in the running window.
class TestDailyGoal : public QObject, protected test::TimelineBook {
    Q_OBJECT
private slots:
    void cleanup() { tearDownWindowFixture(); }

    void withoutManuscriptOnlyInforms();
    void storedGoalIsClampedIntoTheSpinBox_data();
    void storedGoalIsClampedIntoTheSpinBox();
    void savingStoresAndTheStatusBarFollows();
    void cancelChangesNothing();
    void openingSettlesIntoASessionAndCounts();
    void aBookClosedBeforeItSettlesBeginsNoSession();
    void aSessionCutShortIsRecordedAtTheNextStart();

private:
    // Goes through the menu entry, which must be enabled even when no manuscript is open.
    void trigger() {
        QAction *entry = menuEntry(m_window->menuBar(), QStringLiteral("Writing Tools>Set Daily Writing Goal..."));
        QVERIFY(entry && entry->isEnabled());
        entry->trigger();
    }
    // Reads the setting as raw JSON, so a comparison checks the stored type as well as the number.
    OrderedJson storedGoal() { return m_window->services().settings->get(QStringLiteral("daily_word_goal")); }
};

// Sets up the bare window instead of opening a book. The handler counts dialogs, so the test can
// tell the plain message from the goal dialog.
void TestDailyGoal::withoutManuscriptOnlyInforms() {
    setUpWindowFixture();
    QVERIFY(showWindow());
    int dialogs = 0;
    m_prompts.dialogHandler = [&](QDialog &) {
        ++dialogs;
        return int(QDialog::Rejected);
    };
    trigger();
    QCOMPARE(dialogs, 0);
    QCOMPARE(m_prompts.asked().size(), 1);
    QCOMPARE(m_prompts.asked().first().title, QStringLiteral("Daily Writing Goal"));
    QCOMPARE(m_prompts.asked().first().text, QStringLiteral("Please open a manuscript first."));
}

// Above 99999 the goal is cut to the maximum, and below 0 it is raised to 0. A value such as 1234
// stays as it is, since the step of 250 does not round what is already there.
void TestDailyGoal::storedGoalIsClampedIntoTheSpinBox_data() {
    QTest::addColumn<int>("stored");
    QTest::addColumn<int>("shown");
    QTest::newRow("above the range") << 123456 << 99999;
    QTest::newRow("negative") << -5 << 0;
    QTest::newRow("in range, off the step") << 1234 << 1234;
}

void TestDailyGoal::storedGoalIsClampedIntoTheSpinBox() {
    QFETCH(int, stored);
    QFETCH(int, shown);
    openBook(1);
    m_window->services().settings->setManuscript(QStringLiteral("daily_word_goal"), stored);
    // Starts at a value that no row expects, so a dialog that never opened cannot pass for one
    // that showed 0.
    int offered = -1;
    QString title;
    int maximum = 0;
    int step = 0;
    m_prompts.dialogHandler = [&](QDialog &dialog) {
        auto *goal = qobject_cast<DailyGoalDialog *>(&dialog);
        if (!goal)
            return int(QDialog::Rejected);
        title = goal->windowTitle();
        maximum = goal->spinBox()->maximum();
        step = goal->spinBox()->singleStep();
        offered = goal->goal();
        return test::clickDialogButton(dialog, QStringLiteral("Save"));
    };
    trigger();
    QCOMPARE(title, QStringLiteral("Set Daily Writing Goal"));
    QCOMPARE(maximum, 99999);
    QCOMPARE(step, 250);
    QCOMPARE(offered, shown);
    // Saving without touching the box stores the clamped number: 123456 is shown as 99999 and
    // written back as 99999.
    QCOMPARE(storedGoal(), OrderedJson(shown));
}

void TestDailyGoal::savingStoresAndTheStatusBarFollows() {
    openBook(1);
    clickNode(m_scenes.at(0));
    auto *today = part<QLabel>(QStringLiteral("todayWordsLabel"));
    // Makes sure the goal is not already on the label, so its appearance further down is due to
    // the save.
    QVERIFY(!today->text().contains(QStringLiteral("1,000")));
    m_prompts.dialogHandler = [&](QDialog &dialog) {
        auto *goal = qobject_cast<DailyGoalDialog *>(&dialog);
        if (!goal)
            return int(QDialog::Rejected);
        // With the old number selected, the typed digits replace it instead of being added to it.
        goal->spinBox()->selectAll();
        QTest::keyClicks(goal->spinBox(), QStringLiteral("1000"));
        return test::clickDialogButton(dialog, QStringLiteral("Save"));
    };
    trigger();
    QCOMPARE(storedGoal(), OrderedJson(1000));
    // At once, without waiting for an edit.
    QVERIFY2(today->text().contains(QStringLiteral("1,000")), qPrintable(today->text()));
}

void TestDailyGoal::cancelChangesNothing() {
    openBook(1);
    // The starting goal differs from the 2000 set in the dialog, so a value that slipped through
    // Cancel would be seen.
    m_window->services().settings->setManuscript(QStringLiteral("daily_word_goal"), 500);
    m_prompts.dialogHandler = [&](QDialog &dialog) {
        if (auto *goal = qobject_cast<DailyGoalDialog *>(&dialog))
            goal->spinBox()->setValue(2000);
        return test::clickDialogButton(dialog, QStringLiteral("Cancel"));
    };
    trigger();
    QCOMPARE(storedGoal(), OrderedJson(500));
}

// Counting and the session's baseline follow the first paint of an opened
// book; once settled the status bar and the session are as if done at once.
void TestDailyGoal::openingSettlesIntoASessionAndCounts() {
    openBook(1);
    WritingSessionService &sessions = *m_window->services().writingSessions;
    // Polls until the session has begun, as it is not yet expected when openBook() returns.
    QTRY_COMPARE(sessions.openSessionManuscript(), std::optional<QString>(m_id));
    QVERIFY(sessions.getDailyBaseline(m_id) >= 0);
    auto *count = part<QLabel>(QStringLiteral("wordCountLabel"));
    QTRY_VERIFY2(count->text().startsWith(QStringLiteral("Manuscript: 0 words")), qPrintable(count->text()));
}

void TestDailyGoal::aBookClosedBeforeItSettlesBeginsNoSession() {
    openBook(1);
    // Closes the book before the event loop gets a turn here. The two rounds that follow give work
    // left over from opening its chance to run, and it must then start no session and write no
    // count.
    m_window->manuscriptFileCommands().closeManuscript();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    QVERIFY(!m_window->services().writingSessions->openSessionManuscript());
    QVERIFY(part<QLabel>(QStringLiteral("wordCountLabel"))->text().isEmpty());
}

// Words typed and saved, then the program is killed before the session ends:
// the next start finds the session in the file and records it.
void TestDailyGoal::aSessionCutShortIsRecordedAtTheNextStart() {
    openBook(1);
    WritingSessionService &sessions = *m_window->services().writingSessions;
    // The session has to be open before the text goes in, so that its baseline is taken without
    // the new words.
    QTRY_COMPARE(sessions.openSessionManuscript(), std::optional<QString>(m_id));
    m_window->tree()->expandAll();
    clickNode(m_scenes.at(0));
    m_window->contentEdit()->textCursor().insertText(QStringLiteral("The lamp burned all night long."));
    m_window->editorCommands().saveContentChange();
    // Nothing is in the history while the session is still open, so the record found later comes
    // from the next start.
    QVERIFY(sessions.getHistory(m_id).isEmpty());

    // What the next run's window does first with the same file.
    WritingSessionService nextRun(*m_db, *m_window->services().query);
    nextRun.beginSession(m_id);
    const QList<WritingSessionRecord> history = nextRun.getHistory(m_id);
    QCOMPARE(history.size(), 1);
    // The inserted sentence has six words, and they were all added after the baseline.
    QCOMPARE(history.first().delta, 6);
}

LARKSPAN_TEST_MAIN(TestDailyGoal)
#include "tst_dailygoal.moc"
