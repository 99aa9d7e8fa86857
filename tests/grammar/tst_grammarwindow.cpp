/*
 * Drives grammar checking end to end by typing, clicking and opening menus, and judges it by what
 * the editor shows and what the fake server received. Before each test, init shows the window and
 * builds a new server; openScene then stores the server's address and opens a scene, which sets
 * off a first check. Findings reach the highlighter, and greenUnderlines reads them back from the
 * editor. Edits are checked after a pause, so the tests that stall the server first wait for a
 * request count, to know which request will hang. Custom hits must be set before openScene.
 */
#include "gui/editor/editorarea.h"
#include "gui/editor/grammarrulesdialog.h"
#include "gui/analysis/grammartab.h"
#include "gui/analysis/reportdialog.h"
#include "gui/editor/editorcontextmenu.h"
#include "gui/editor/grammarcheckcommands.h"
#include "gui/editor/grammarhighlighter.h"
#include "gui/editor/resizableimagetextedit.h"
#include "gui/shell/mainwindow.h"
#include "services/analysis/grammarservice.h"
#include "services/spelling/spellcheckservice.h"
#include "services/store/queryservice.h"
#include "services/store/settingsservice.h"
#include "support/fakelanguagetool.h"
#include "support/windowfixture.h"
#include "support/windowtesting.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QtTest>

using namespace larkspan;
using larkspan::test::FakeLanguageTool;
using larkspan::test::menuEntry;

// Grammar in the running window against a fake LanguageTool on loopback:
// underlines after typing, suggestions from the context menu, the Grammar box
// and indicator, the report's Grammar tab, the rules dialog, and a GUI that
// never waits for the server.
class TestGrammarWindow : public QObject, protected test::WindowFixture {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void underlinesFollowTypingAndASuggestionReplacesTheText();
    void withoutAnAddressTheBoxIsOffAndTheStoredChoiceKept();
    void suppressedRulesNeverUnderline();
    void paragraphsWithTokensAndSentenceStarts();
    void reportGrammarTabShowsProgressAndSuppressesRules();
    void aDoubleClickInTheReportLandsOnTheHit();
    void failedRequestsAreToldNotTakenForCleanText();
    void theDebounceIsBackToItsLengthAfterARetry();
    void applyingASuggestionKeepsTheOtherUnderlines();
    void rulesDialogApplyWritesTheSortedList();
    void theGuiNeverWaitsForAStalledServer();
    void aBoxSwitchedOffSendsNoCheckThatWasDue();
    void aSlowAnswerForASceneLeftBehindIsDropped();

private:
    // Set the hits before calling this, because loading the scene already leads to a check. With
    // withServer false it stores an empty address and waits for nothing beyond settle().
    void openScene(const QString &markup, bool withServer = true);
    ResizableImageTextEdit &editor() const { return *m_window->contentEdit(); }
    // Each entry is a document position, a plus sign and a length, so "14+3" means three
    // characters from position 14. Positions run on across paragraphs, unlike the offsets in the
    // highlighter's entries, which start again in each one.
    QStringList greenUnderlines() const;
    // Returns the menu texts above the first editing entry, with separators as a dash. If choose
    // equals one of them, that action is triggered; a text that is not on offer triggers nothing,
    // and the caller can tell only from the result.
    QStringList menuAt(int position, const QString &choose = {});
    // Handles what is already queued, three times over, so that events posted by one round's
    // handlers get their turn in the next. It does not wait for timers or replies still to come;
    // those need the QTRY macros.
    void settle() {
        for (int i = 0; i < 3; ++i)
            QApplication::processEvents();
    }
    SettingsService &settings() const { return *m_window->services().settings; }

    std::unique_ptr<FakeLanguageTool> m_server;
    // Filled by openScene. Tests that switch scenes use its ids to add a second scene to the same
    // chapter and to click back to the first.
    SceneBook m_book;
};

// A skip in here skips every test of the class. The probe has its own temporary home, database and
// manuscript, because the spelling service is built from a database and a manuscript id; the tests
// themselves use none of them.
void TestGrammarWindow::initTestCase() {
    test::TestHome home;
    DBHandler db(home.path());
    ManuscriptService manuscripts(db, db.defaultProjectDir);
    const QString id = manuscripts.createManuscript(QStringLiteral("Probe"));
    SpellCheckService probe(db, id);
    if (!probe.available())
        QSKIP("grammar underlines need a spelling dictionary");
}

void TestGrammarWindow::init() {
    setUpWindowFixture();
    QVERIFY(showWindow());
    m_server = std::make_unique<FakeLanguageTool>();
    // Seven replacements are more than the context menu offers, which lets the first test see the
    // list being cut. A test that calls setHits again replaces this answer.
    m_server->setHits(FakeLanguageTool::hitsOnWord("teh", "TEH_RULE", {"the", "ten", "tea", "toe", "tee", "tech", "tel"}));
}

void TestGrammarWindow::cleanup() {
    // The window goes first, so the server still exists while anything in the window that talks to
    // it is being torn down.
    tearDownWindowFixture();
    m_server.reset();
}

void TestGrammarWindow::openScene(const QString &markup, bool withServer) {
    // Stored before the scene is created and clicked, so that the address is in place when loading
    // the scene leads to a check.
    settings().setGlobal("grammar_languagetool_server_url", withServer ? m_server->url().toStdString() : "");
    m_book = createBookWithScene(QStringLiteral("Harbour"), markup);
    clickNode(m_book.sceneId);
    settle();
    // Availability comes later than settle() can cover, so it is awaited. The pointer is tested
    // first in the same condition, which is evaluated again on each try.
    if (withServer)
        QTRY_VERIFY(m_window->editorArea().grammar().service() && m_window->editorArea().grammar().service()->available());
}

QStringList TestGrammarWindow::greenUnderlines() const {
    QStringList found;
    for (const QTextEdit::ExtraSelection &selection : editor().extraSelections())
        if (selection.format.underlineStyle() == QTextCharFormat::SpellCheckUnderline &&
            selection.format.underlineColor() == QColor(QStringLiteral("green")))
            found << QStringLiteral("%1+%2").arg(selection.cursor.selectionStart()).arg(selection.cursor.selectedText().size());
    return found;
}

QStringList TestGrammarWindow::menuAt(int position, const QString &choose) {
    QStringList offered;
    // The hook receives the finished menu and picks from it in code, so no popup has to be found
    // and clicked.
    m_window->editorArea().contextMenu().hooks.runMenu = [&](QMenu &menu, const QPoint &) {
        QAction *chosen = nullptr;
        for (QAction *action : menu.actions()) {
            // The first action whose object name starts with "edit-" ends the part of interest;
            // entries from there on are neither listed nor open to choose.
            if (action->objectName().startsWith(QStringLiteral("edit-")))
                break;
            offered << (action->isSeparator() ? QStringLiteral("\u2014") : action->text());
            if (!choose.isEmpty() && action->text() == choose)
                chosen = action;
        }
        // Triggered after the loop, so the list is complete and the menu's actions are not changed
        // while they are being walked.
        if (chosen)
            chosen->trigger();
    };
    QTextCursor at(editor().document());
    at.setPosition(position);
    // cursorRect gives the caret in front of the character at position, and one pixel to the right
    // lies on that character. Callers pass a word's start plus one, which keeps the point inside
    // the word.
    const QPoint point = editor().cursorRect(at).center() + QPoint(1, 0);
    QContextMenuEvent event(QContextMenuEvent::Mouse, point, editor().viewport()->mapToGlobal(point));
    // sendEvent delivers the event before it returns, so a choice made in the hook has already
    // been applied when settle() runs.
    QApplication::sendEvent(editor().viewport(), &event);
    settle();
    return offered;
}

void TestGrammarWindow::underlinesFollowTypingAndASuggestionReplacesTheText() {
    openScene(QStringLiteral("<p>The boat </p>"));
    auto *box = part<QCheckBox>(QStringLiteral("grammarCheckBox"));
    QVERIFY(box->isEnabled());
    QVERIFY(box->isChecked());
    QVERIFY(part<QLabel>(QStringLiteral("languageToolStatusLabel"))->text().contains(QStringLiteral("#4CAF50")));
    QTRY_COMPARE(m_server->checks().size(), 1); // the check after the node load
    QTextCursor end(editor().document());
    end.movePosition(QTextCursor::End);
    editor().setTextCursor(end);
    QElapsedTimer typing;
    typing.start();
    for (const QChar c : QStringLiteral("sank teh cat")) {
        QTest::keyClicks(&editor(), QString(c));
        QTest::qWait(100); // typing on: the check waits for a pause
    }
    // Twelve keys 100 ms apart have sent nothing new, since each key starts the pause again.
    QCOMPARE(m_server->checks().size(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(m_server->checks().size(), 2, 5000);
    const qint64 pause = typing.elapsed();
    // The last key follows eleven waits of 100 ms and the check must hold off for at least 1200 ms
    // more, so 2300 ms from the start is the least allowed. A pause counted from an earlier key
    // would fall short.
    QVERIFY2(pause >= 1200 + 11 * 100, qPrintable(QString::number(pause)));
    QCOMPARE(m_server->checks().last().field("text"), QStringLiteral("The boat sank teh cat"));
    // "The boat " has nine characters and "sank " five, so start is 14 and the expected underline
    // is "14+3".
    const int start = int(editor().toPlainText().indexOf(QStringLiteral("teh")));
    QTRY_COMPARE(greenUnderlines(), QStringList({QStringLiteral("%1+3").arg(start)}));

    const QStringList offered = menuAt(start + 1, QStringLiteral("\u2192 the"));
    // A header, five suggestions and a separator: the sixth and seventh replacements, "tech" and
    // "tel", are not offered.
    QCOMPARE(offered.mid(0, 7), QStringList({"Grammar: \"teh\"", "\u2192 the", "\u2192 ten", "\u2192 tea", "\u2192 toe",
                                             "\u2192 tee", "\u2014"}));
    QCOMPARE(editor().toPlainText(), QStringLiteral("The boat sank the cat"));
    // Compared without waiting, because the underline has to go with the replacement itself and
    // not with the next answer. The edit then leads to the third check awaited below.
    QCOMPARE(greenUnderlines(), QStringList());
    QVERIFY(m_window->editorArea().grammar().highlighter()->entries().isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(m_server->checks().size(), 3, 5000);
}

void TestGrammarWindow::withoutAnAddressTheBoxIsOffAndTheStoredChoiceKept() {
    openScene(QStringLiteral("<p>teh</p>"), false);
    auto *box = part<QCheckBox>(QStringLiteral("grammarCheckBox"));
    QVERIFY(!box->isEnabled());
    QVERIFY(!box->isChecked());
    QCOMPARE(box->toolTip(), QStringLiteral("Grammar checking unavailable \u2014 LanguageTool was not detected "
                                            "(configure it in Preferences \u2192 Grammar)."));
    QVERIFY(part<QLabel>(QStringLiteral("languageToolStatusLabel"))->text().contains(QStringLiteral("#9E9E9E")));
    // The box shows unchecked while the stored choice is still true. Writing the box's state back
    // to the setting whenever the server is missing would lose the user's choice.
    QCOMPARE(settings().get("grammar_check_enabled"), OrderedJson(true));
    QVERIFY(!m_window->editorArea().grammar().service()->available());

    // An address appears (as after Preferences): the service restarts, the box is usable.
    settings().setGlobal("grammar_languagetool_server_url", m_server->url().toStdString());
    m_window->editorArea().grammar().refreshGrammarAvailability();
    // The box must be usable straight after the refresh, ahead of the service's availability,
    // which is awaited next.
    QVERIFY(box->isEnabled());
    QTRY_VERIFY(m_window->editorArea().grammar().service()->available());
    // click() toggles, and the box has to be checked afterwards, so the returning server has not
    // checked it by itself even though the stored choice is true.
    box->click();
    QVERIFY(box->isChecked());
    QTRY_COMPARE_WITH_TIMEOUT(greenUnderlines().size(), 1, 5000);
    box->click();
    QCOMPARE(settings().get("grammar_check_enabled"), OrderedJson(false));
    QCOMPARE(greenUnderlines(), QStringList()); // off clears at once
}

void TestGrammarWindow::suppressedRulesNeverUnderline() {
    m_server->setHits([](const QString &text) {
        QList<FakeLanguageTool::Hit> hits = FakeLanguageTool::hitsOnWord("teh", "TEH_RULE", {"the"})(text);
        for (FakeLanguageTool::Hit hit : FakeLanguageTool::hitsOnWord("cat", "CAT_RULE", {"dog"})(text))
            hits << hit;
        return hits;
    });
    openScene(QStringLiteral("<p>A teh cat.</p>"));
    // Written after openScene because the list is stored for the manuscript, which openScene
    // provides. The check asked for next has to apply the new list.
    settings().setManuscript("grammar_suppressed_rules", OrderedJson::array({"CAT_RULE"}));
    m_window->editorArea().grammar().scheduleGrammarCheck();
    // In "A teh cat." the word teh starts at 2 and cat at 6. The server reports both, so an entry
    // "6+3" would mean that the suppressed rule got through.
    QTRY_COMPARE_WITH_TIMEOUT(greenUnderlines(), QStringList({"2+3"}), 5000);
}

void TestGrammarWindow::paragraphsWithTokensAndSentenceStarts() {
    m_server->setHits([](const QString &text) {
        QList<FakeLanguageTool::Hit> hits = FakeLanguageTool::hitsOnWord("teh", "TEH_RULE", {"the"})(text);
        hits << FakeLanguageTool::hitsOnWord("then", "UPPERCASE_SENTENCE_START", {"Then"})(text);
        return hits;
    });
    // In the first paragraph "then" stands at 11 and 28 and teh at 33. In the second, the twelve
    // characters of the image token, a space and "and " put teh at 17.
    openScene(QStringLiteral("<p>It rained. then it stopped, then teh end.</p><p>[[img:0000]] and teh dog.</p>"));
    QTRY_VERIFY_WITH_TIMEOUT(!m_window->editorArea().grammar().highlighter()->entries().isEmpty(), 5000);
    QStringList entries;
    // The first nine characters of the key are enough to tell the two paragraphs apart. The
    // expected order is that of the server's answer: both teh hits, then the sentence start.
    for (const GrammarHighlighter::Entry &entry : m_window->editorArea().grammar().highlighter()->entries())
        entries << QStringLiteral("%1@%2|%3").arg(entry.matchText).arg(entry.offset).arg(entry.paraKey.left(9));
    // "then" after ". " is kept, after ", " dropped; the image token's
    // paragraph is placed as the markup view shows it, token and all.
    QCOMPARE(entries, QStringList({"teh@33|It rained", "teh@17|[[img:000", "then@11|It rained"}));
    // Looked up in the editor's own text, because the entry's offset counts the token's characters
    // within its paragraph while an underline needs a document position.
    const int second = int(editor().toPlainText().indexOf(QStringLiteral("teh dog")));
    QTRY_VERIFY(greenUnderlines().contains(QStringLiteral("%1+3").arg(second)));
}

void TestGrammarWindow::reportGrammarTabShowsProgressAndSuppressesRules() {
    m_server->setHits([](const QString &text) {
        QList<FakeLanguageTool::Hit> hits = FakeLanguageTool::hitsOnWord("teh", "TEH_RULE", {"the"})(text);
        hits << FakeLanguageTool::hitsOnWord("cat", "CAT_RULE", {})(text);
        QThread::msleep(700); // slow enough for the 600 ms poll to see each chapter
        return hits;
    });
    openScene(QStringLiteral("<p>One teh cat.</p>"));
    const QString second = QStringLiteral("Second");
    // Neither rule occurs in the server's answers, yet both count in the status line as the "2
    // rule types suppressed".
    settings().setManuscript("grammar_suppressed_rules", OrderedJson::array({"OLD_A", "OLD_B"}));
    menuEntry(m_window->menuBar(), QStringLiteral("Reports>Manuscript Report..."))->trigger();
    settle();
    auto *dialog = m_window->findChild<ReportDialog *>();
    QVERIFY(dialog);
    QVERIFY(dialog->showTab(QStringLiteral("Grammar")));
    auto *tab = dialog->findChild<GrammarTab *>();
    QVERIFY(tab);
    QCOMPARE(tab->statusLabel()->text(), QStringLiteral("Ready \u2014 click 'Run Grammar Check' to scan."));
    tab->runButton()->click();
    QVERIFY(!tab->runButton()->isEnabled());
    QStringList seen;
    QElapsedTimer clock;
    clock.start();
    // Samples the status every 50 ms and keeps a text only when it differs from the last one kept,
    // so a passing progress message is caught. The 15 s limit ends the loop if the button never
    // comes back.
    while (!tab->runButton()->isEnabled() && clock.elapsed() < 15000) {
        QTest::qWait(50);
        if (seen.isEmpty() || seen.last() != tab->statusLabel()->text())
            seen << tab->statusLabel()->text();
    }
    QVERIFY2(seen.contains(QStringLiteral("Checking Arrival (1 of 1)\u2026")), qPrintable(seen.join(" | ")));
    QCOMPARE(tab->statusLabel()->text(),
             QStringLiteral("2 grammar issues found.  (2 rule types suppressed \u2014 right-click to manage)"));
    QTableWidget *table = tab->table();
    QCOMPARE(table->rowCount(), 2);
    QCOMPARE(table->item(0, 5)->text(), QStringLiteral("Arrival / Quay"));

    // Right-click a CAT_RULE row and suppress it.
    int catRow = table->item(0, 1)->text() == QStringLiteral("CAT_RULE") ? 0 : 1;
    // Armed before the event is sent, because sendEvent does not return while the menu is open.
    // The timer fires inside the menu's own event loop and acts on the popup from there.
    QTimer::singleShot(100, [] {
        if (auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())) {
            QCOMPARE(menu->actions().value(0)->text(), QStringLiteral("Suppress all 'CAT_RULE' issues"));
            menu->actions().value(0)->trigger();
            // Triggering an action from code does not close its menu, so the menu is closed here
            // to let the waiting sendEvent return.
            menu->close();
        }
    });
    const QRect rect = table->visualItemRect(table->item(catRow, 2));
    QContextMenuEvent event(QContextMenuEvent::Mouse, rect.center(), table->viewport()->mapToGlobal(rect.center()));
    QApplication::sendEvent(table->viewport(), &event);
    settle();
    // The row goes without a new run: suppressing filters the findings already shown, and the
    // status line counts one issue fewer and one rule more.
    QCOMPARE(table->rowCount(), 1);
    QCOMPARE(table->item(0, 1)->text(), QStringLiteral("TEH_RULE"));
    QCOMPARE(tab->statusLabel()->text(),
             QStringLiteral("1 grammar issue found.  (3 rule types suppressed \u2014 right-click to manage)"));
    // The new rule is stored in sorted place, ahead of OLD_A and OLD_B, not appended.
    QCOMPARE(settings().get("grammar_suppressed_rules"), OrderedJson::array({"CAT_RULE", "OLD_A", "OLD_B"}));
    Q_UNUSED(second);
}

// A scene whose first paragraph starts with a tab: the text sent is
// trimmed, the editor's block is not.
void TestGrammarWindow::aDoubleClickInTheReportLandsOnTheHit() {
    m_server->setHits([](const QString &text) {
        QList<FakeLanguageTool::Hit> hits;
        // Each search starts one character past the last match, so the loop moves on and ends when
        // indexOf returns -1. The hit covers just the "a", not the noun after it.
        for (qsizetype at = text.indexOf(QStringLiteral("a apple")); at >= 0;
             at = text.indexOf(QStringLiteral("a apple"), at + 1)) {
            FakeLanguageTool::Hit hit;
            hit.offset = int(at);
            hit.length = 1;
            hit.ruleId = QStringLiteral("EN_A_VS_AN");
            hit.replacements = {QStringLiteral("an")};
            hits << hit;
        }
        return hits;
    });
    openScene(QStringLiteral("<p style=\"white-space: pre-wrap;\">\tSpaced, a apple.</p>"));
    QVERIFY(editor().toPlainText().startsWith(QLatin1Char('\t')));
    // "a apple" is at 9 in the editor, after the tab and the eight characters of "Spaced, ". In
    // the trimmed text it is at 8, so an offset used without adding the tab back would mark the
    // space before it.
    const int hitAt = int(editor().toPlainText().indexOf(QStringLiteral("a apple")));
    QTRY_COMPARE_WITH_TIMEOUT(greenUnderlines(), QStringList({QStringLiteral("%1+1").arg(hitAt)}), 5000);
    menuEntry(m_window->menuBar(), QStringLiteral("Reports>Manuscript Report..."))->trigger();
    settle();
    auto *dialog = m_window->findChild<ReportDialog *>();
    QVERIFY(dialog && dialog->showTab(QStringLiteral("Grammar")));
    auto *tab = dialog->findChild<GrammarTab *>();
    tab->runButton()->click();
    QTRY_VERIFY_WITH_TIMEOUT(tab->runButton()->isEnabled(), 10000);
    QCOMPARE(tab->table()->rowCount(), 1);
    // Moves the cursor away from the hit, so that the selection checked below can only come from
    // the double click.
    editor().moveCursor(QTextCursor::End);
    // The signal is emitted directly, which spares working out where the cell lies on screen. Row
    // 0 is the only finding.
    emit tab->table()->cellDoubleClicked(0, 2);
    settle();
    QCOMPARE(editor().textCursor().selectionStart(), hitAt);
    QCOMPARE(editor().textCursor().selectedText(), QStringLiteral("a"));
}

// The server stops answering: the inline check greys the indicator and says
// why, and the report says how many passages went unchecked.
void TestGrammarWindow::failedRequestsAreToldNotTakenForCleanText() {
    openScene(QStringLiteral("<p>One teh cat.</p>"));
    auto *indicator = part<QLabel>(QStringLiteral("languageToolStatusLabel"));
    QTRY_COMPARE_WITH_TIMEOUT(greenUnderlines().size(), 1, 5000);
    QVERIFY(indicator->text().contains(QStringLiteral("#4CAF50")));
    m_server->setError(503, "Service Unavailable");
    // Errors show up with the next request, so an edit is needed to set off a check that fails.
    QTest::keyClicks(&editor(), QStringLiteral("x"));
    QTRY_VERIFY_WITH_TIMEOUT(indicator->text().contains(QStringLiteral("#9E9E9E")), 5000);
    QVERIFY2(indicator->toolTip().contains(QStringLiteral("1 of 1 passage could not be checked: Could not reach "
                                                          "LanguageTool server at ")),
             qPrintable(indicator->toolTip()));
    QVERIFY(indicator->toolTip().contains(QStringLiteral("Service Unavailable")));

    menuEntry(m_window->menuBar(), QStringLiteral("Reports>Manuscript Report..."))->trigger();
    settle();
    auto *dialog = m_window->findChild<ReportDialog *>();
    QVERIFY(dialog && dialog->showTab(QStringLiteral("Grammar")));
    auto *tab = dialog->findChild<GrammarTab *>();
    tab->runButton()->click();
    QTRY_VERIFY_WITH_TIMEOUT(tab->runButton()->isEnabled(), 10000);
    QCOMPARE(tab->statusLabel()->text(), QStringLiteral("1 of 1 passage could not be checked: Could not reach "
                                                        "LanguageTool server at %1: Service Unavailable")
                                             .arg(m_server->url()));
    // The message includes the reason given by the server, and plain text keeps any markup in it
    // from being interpreted.
    QCOMPARE(tab->statusLabel()->textFormat(), Qt::PlainText);
    dialog->close();

    // Answering again: the next check turns it green.
    m_server->setMode(FakeLanguageTool::Mode::Normal);
    QTest::keyClicks(&editor(), QStringLiteral("y"));
    QTRY_VERIFY_WITH_TIMEOUT(indicator->text().contains(QStringLiteral("#4CAF50")), 5000);
}

void TestGrammarWindow::theDebounceIsBackToItsLengthAfterARetry() {
    openScene(QStringLiteral("<p>Alpha.</p>"));
    QTRY_COMPARE_WITH_TIMEOUT(m_server->checks().size(), 1, 5000);
    QTRY_VERIFY(!m_window->editorArea().grammar().checkRunning());
    auto *timer = m_window->findChild<QTimer *>(QStringLiteral("grammarCheckTimer"));
    QVERIFY(timer);
    // Read while no check is running and before any retry, so this is the normal length that the
    // last step compares with.
    const int debounce = timer->interval();
    editor().moveCursor(QTextCursor::End);
    // One check hangs on the server; a second falls due meanwhile and is retried.
    m_server->setMode(FakeLanguageTool::Mode::Stall);
    m_server->setStallMs(3000);
    QTest::keyClicks(&editor(), QStringLiteral("x"));
    QTRY_COMPARE_WITH_TIMEOUT(m_server->checks().size(), 2, 5000);
    // Switched back only after the second request has arrived, so that this request is the one
    // that hangs and the retried third one gets a normal answer.
    m_server->setMode(FakeLanguageTool::Mode::Normal);
    QTest::keyClicks(&editor(), QStringLiteral("y"));
    QTRY_COMPARE_WITH_TIMEOUT(m_server->checks().size(), 3, 10000);
    QTRY_VERIFY(!m_window->editorArea().grammar().checkRunning());
    QElapsedTimer pause;
    pause.start();
    QTest::keyClicks(&editor(), QStringLiteral("z"));
    QTRY_COMPARE_WITH_TIMEOUT(m_server->checks().size(), 4, 5000);
    // A timer left at a shorter retry length would send the fourth check too early. The 100 ms are
    // slack for the timer's accuracy.
    QVERIFY2(pause.elapsed() >= debounce - 100, qPrintable(QString::number(pause.elapsed())));
}

void TestGrammarWindow::applyingASuggestionKeepsTheOtherUnderlines() {
    m_server->setHits([](const QString &text) {
        QList<FakeLanguageTool::Hit> hits = FakeLanguageTool::hitsOnWord("teh", "TEH_RULE", {"the"})(text);
        hits << FakeLanguageTool::hitsOnWord("a apple", "A_AN", {"an apple"})(text);
        return hits;
    });
    openScene(QStringLiteral("<p>One teh cat ate a apple.</p><p>Two teh dogs.</p>"));
    QTRY_COMPARE_WITH_TIMEOUT(greenUnderlines().size(), 3, 5000);
    // Remembered so that the test can show later that the underlines were moved locally and not
    // fetched anew.
    const int checks = int(m_server->checks().size());
    const int first = int(editor().toPlainText().indexOf(QStringLiteral("teh")));
    menuAt(first + 1, QStringLiteral("\u2192 the"));
    QVERIFY(editor().toPlainText().startsWith(QStringLiteral("One the cat ate a apple.")));
    // Only the replaced hit goes; the others, the one shifted along its
    // paragraph included, stay underlined until the next check answers.
    const QString text = editor().toPlainText();
    // "the" is as long as "teh", so nothing moves yet: "a apple" stays at 16, giving "16+7", and
    // the second paragraph's teh at 29, giving "29+3". Both lists are sorted because the order of
    // the selections does not matter here.
    const QStringList expected{QStringLiteral("%1+7").arg(text.indexOf(QStringLiteral("a apple"))),
                               QStringLiteral("%1+3").arg(text.indexOf(QStringLiteral("teh")))};
    QStringList now = greenUnderlines();
    now.sort();
    QStringList sortedExpected = expected;
    sortedExpected.sort();
    QCOMPARE(now, sortedExpected);
    QCOMPARE(int(m_server->checks().size()), checks);

    // A replacement of another length shifts what follows it in the paragraph.
    const int apple = int(text.indexOf(QStringLiteral("a apple")));
    menuAt(apple + 1, QStringLiteral("\u2192 an apple"));
    QVERIFY(editor().toPlainText().startsWith(QStringLiteral("One the cat ate an apple.")));
    // "an apple" is one character longer than "a apple", so the second paragraph's teh moves from
    // 29 to 30 in the document, while its offset within its own paragraph stays 4.
    QCOMPARE(greenUnderlines(), QStringList({QStringLiteral("%1+3").arg(editor().toPlainText().indexOf("teh"))}));
}

void TestGrammarWindow::rulesDialogApplyWritesTheSortedList() {
    openScene(QStringLiteral("<p>teh</p>"));
    settings().setManuscript("grammar_suppressed_rules", OrderedJson::array({"ZETA_RULE"}));
    // TEH_RULE becomes known through the first check's answer, so the dialog must not be opened
    // before that. ZETA_RULE has no hit and is listed because it is suppressed.
    QTRY_VERIFY(!m_window->editorArea().grammar().service()->getKnownRules().isEmpty());
    bool shown = false;
    QStringList rows;
    QString status;
    // Both flags start with the opposite of the expected value, so a handler that never gets to
    // set them makes the test fail.
    bool applyAfterToggle = false;
    bool applyAfterApply = true;
    m_prompts.dialogHandler = [&](QDialog &dialog) {
        auto *rules = qobject_cast<GrammarRulesDialog *>(&dialog);
        // The handler is called for other dialogs as well; those are turned down and leave shown
        // false.
        if (!rules)
            return int(QDialog::Rejected);
        shown = true;
        QTableWidget *table = rules->table();
        for (int row = 0; row < table->rowCount(); ++row)
            rows << table->item(row, 0)->text() + "|" + table->item(row, 1)->text();
        // Read before the toggle, so it describes the stored state: TEH_RULE active and ZETA_RULE
        // suppressed.
        status = rules->statusLabel()->text();
        // A click on TEH_RULE's row suppresses it.
        for (int row = 0; row < table->rowCount(); ++row)
            if (table->item(row, 1)->text() == "TEH_RULE")
                rules->toggleRow(row);
        applyAfterToggle = rules->applyButton()->isEnabled();
        rules->applyButton()->click();
        // Apply must be disabled again once its changes are written, until there is something new
        // to store.
        applyAfterApply = rules->applyButton()->isEnabled();
        return int(QDialog::Accepted);
    };
    menuEntry(m_window->menuBar(), QStringLiteral("Writing Tools>Grammar Rules\u2026"))->trigger();
    QVERIFY(shown);
    QCOMPARE(rows, QStringList({"\u25CF Active|TEH_RULE", "\u25CF Suppressed|ZETA_RULE"}));
    QCOMPARE(status, QStringLiteral("1 active \u00B7 1 user-suppressed \u00B7 0 built-in suppressed"));
    QVERIFY(applyAfterToggle);
    QVERIFY(!applyAfterApply);
    QCOMPARE(settings().get("grammar_suppressed_rules"), OrderedJson::array({"TEH_RULE", "ZETA_RULE"}));
}

void TestGrammarWindow::theGuiNeverWaitsForAStalledServer() {
    openScene(QStringLiteral("<p>Alpha teh.</p>"));
    const QString second = addScene(m_book.manuscriptId, m_book.chapterId, QStringLiteral("Dock"),
                                    QStringLiteral("<p>Beta teh.</p>"));
    clickNode(m_book.sceneId);
    QTRY_COMPARE_WITH_TIMEOUT(m_server->checks().size(), 1, 5000);
    m_server->setMode(FakeLanguageTool::Mode::Stall);
    m_server->setStallMs(30000);
    QTextCursor end(editor().document());
    end.movePosition(QTextCursor::End);
    editor().setTextCursor(end);
    QTest::keyClicks(&editor(), QStringLiteral(" more"));
    QTRY_COMPARE_WITH_TIMEOUT(m_server->checks().size(), 2, 5000); // a check now hangs on the server
    QVERIFY(m_window->editorArea().grammar().checkRunning());

    // A timer that should fire every 5 ms tells how long the GUI thread was busy.
    qint64 worst = 0;
    QElapsedTimer gap;
    gap.start();
    QTimer beat;
    beat.setInterval(5);
    // restart() returns the time since the previous beat, so worst ends up as the longest stretch
    // in which the event loop could not run this timer.
    QObject::connect(&beat, &QTimer::timeout, [&] {
        worst = std::max(worst, gap.restart());
    });
    beat.start();
    qint64 worstStep = 0;
    // Times the work alone; the 20 ms afterwards let timers and network events run between steps
    // and are not counted.
    auto step = [&](const std::function<void()> &work) {
        QElapsedTimer clock;
        clock.start();
        work();
        worstStep = std::max(worstStep, clock.elapsed());
        QTest::qWait(20);
    };
    // Each round types seven characters, opens the other scene, edits it and comes back, so edits
    // and scene changes both happen while the request is hanging.
    for (int round = 0; round < 3; ++round) {
        for (const QChar c : QStringLiteral(" and on"))
            step([&] { QTest::keyClicks(&editor(), QString(c)); });
        step([&] { clickNode(second); });
        step([&] { QTest::keyClicks(&editor(), QStringLiteral("x")); });
        step([&] { clickNode(m_book.sceneId); });
    }
    QTest::qWait(2000); // due checks wait for the running one, on timers
    beat.stop();
    // The server stalls for 30 s: a GUI thread that waited on it would stall
    // for seconds. The bound only tells that apart from a busy machine's
    // scheduling; how fast a step is belongs to the benchmarks.
    QVERIFY2(worst < 1000, qPrintable(QStringLiteral("the GUI thread stalled %1 ms").arg(worst)));
    QVERIFY2(worstStep < 1000, qPrintable(QStringLiteral("a step took %1 ms").arg(worstStep)));
    // The two seconds above outlast the typing pause, so further checks have fallen due by now,
    // and none may be sent while the second is unanswered.
    QCOMPARE(m_server->checks().size(), 2); // one check at a time
    m_server->setMode(FakeLanguageTool::Mode::Normal);
}

void TestGrammarWindow::aBoxSwitchedOffSendsNoCheckThatWasDue() {
    openScene(QStringLiteral("<p>Alpha teh.</p>"));
    QTRY_COMPARE_WITH_TIMEOUT(m_server->checks().size(), 1, 5000);
    m_server->setMode(FakeLanguageTool::Mode::Stall);
    m_server->setStallMs(2500);
    QTextCursor end(editor().document());
    end.movePosition(QTextCursor::End);
    editor().setTextCursor(end);
    QTest::keyClicks(&editor(), QStringLiteral(" more"));
    QTRY_COMPARE_WITH_TIMEOUT(m_server->checks().size(), 2, 5000);
    // This edit's check falls due while the last one still hangs, and waits.
    QTest::keyClicks(&editor(), QStringLiteral(" and"));
    auto *box = part<QCheckBox>(QStringLiteral("grammarCheckBox"));
    // Long enough for the edit's check to fall due, at about 1200 ms, and short enough that the
    // request stalled for 2500 ms is still hanging. The click therefore meets a check that is
    // waiting its turn.
    QTest::qWait(1700);
    box->click();
    QVERIFY(!box->isChecked());
    QTRY_VERIFY_WITH_TIMEOUT(!m_window->editorArea().grammar().checkRunning(), 8000);
    QTest::qWait(2500); // past the debounce and a retry
    // Still two requests: unchecking the box has to cancel the waiting check as well, not just
    // hide its result.
    QCOMPARE(m_server->checks().size(), 2);
    m_server->setMode(FakeLanguageTool::Mode::Normal);
}

void TestGrammarWindow::aSlowAnswerForASceneLeftBehindIsDropped() {
    // Each text's findings name a word of that text alone.
    m_server->setHits([](const QString &text) {
        QList<FakeLanguageTool::Hit> hits;
        FakeLanguageTool::Hit hit;
        // Both scenes begin with "Alpha", so a finding from the first would also fit the second's
        // text at offset 0. indexOf gives -1 when the word is missing, and then no hit is added.
        hit.offset = int(text.indexOf(QStringLiteral("Alpha")));
        hit.length = 5;
        hit.replacements = {QStringLiteral("Alfa")};
        if (hit.offset >= 0)
            hits << hit;
        return hits;
    });
    openScene(QStringLiteral("<p>Alpha boat.</p>"));
    const QString second = addScene(m_book.manuscriptId, m_book.chapterId, QStringLiteral("Dock"),
                                    QStringLiteral("<p>Alpha rope.</p><p>Beta.</p>"));
    clickNode(m_book.sceneId);
    QTRY_COMPARE_WITH_TIMEOUT(m_server->checks().size(), 1, 5000);
    QTRY_COMPARE(m_window->editorArea().grammar().highlighter()->entries().size(), 1);
    m_server->setMode(FakeLanguageTool::Mode::Stall);
    m_server->setStallMs(2000);
    QTextCursor end(editor().document());
    end.movePosition(QTextCursor::End);
    editor().setTextCursor(end);
    QTest::keyClicks(&editor(), QStringLiteral(" Gone"));
    QTRY_COMPARE_WITH_TIMEOUT(m_server->checks().size(), 2, 5000);
    // Changed once the second request has arrived, so that one keeps its 2 s stall and the longer
    // one applies to the request after it.
    m_server->setStallMs(60000); // the second scene's own check hangs on
    // Created before the scene is changed, so that it also counts a result shown early, while the
    // second scene is loading.
    QSignalSpy shown(&m_window->editorArea().grammar(), &GrammarCheckCommands::issuesShown);
    clickNode(second);
    // Checks run one at a time, so the third request means that the first scene's late answer is
    // over and done with. Without this wait the test could pass before that answer had come.
    QTRY_COMPARE_WITH_TIMEOUT(m_server->checks().size(), 3, 10000);
    // Confirms that the third request belongs to the second scene, whose paragraphs are sent with
    // an empty line between them.
    QCOMPARE(m_server->checks().at(2).field("text"), QStringLiteral("Alpha rope.\n\nBeta."));
    // The first scene's findings never reach the second's underlines.
    QCOMPARE(shown.size(), 0);
    // The second scene's own check is still hanging, so any entry here would have to be left over
    // from the first scene.
    QVERIFY(m_window->editorArea().grammar().highlighter()->entries().isEmpty());
    QCOMPARE(greenUnderlines(), QStringList());
    m_server->setMode(FakeLanguageTool::Mode::Normal);
}

LARKSPAN_TEST_MAIN(TestGrammarWindow)
#include "tst_grammarwindow.moc"
