/*
 * Drives the main window as an author would and checks what spelling draws, offers and stores.
 * Most tests go through openScene, which makes a book with one scene and clicks it; they then
 * type, open menus or run the report, and read the result back with underlined, menuAt, stored and
 * setting. Spelling passes may run from the event loop, so settle comes between an action and the
 * look at its result. The window fixture is set up before each test and torn down after it. One
 * test starts a copy of the program that has no spelling plugin, and an environment variable
 * switches the helpers over in that copy.
 */
#include "gui/analysis/reportdialog.h"
#include "gui/common/openmanuscript.h"
#include "gui/editor/editorarea.h"
#include "gui/editor/editorcommands.h"
#include "gui/editor/editorcontextmenu.h"
#include "gui/editor/resizableimagetextedit.h"
#include "gui/editor/spellcheckcommands.h"
#include "gui/editor/spellcheckhighlighter.h"
#include "gui/shell/mainwindow.h"
#include "gui/shell/manuscriptfilecommands.h"
#include "gui/shell/navigationcommands.h"
#include "services/entities/entityservice.h"
#include "services/spelling/spellcheckservice.h"
#include "services/store/queryservice.h"
#include "services/store/settingsservice.h"
#include "support/copiedexecutable.h"
#include "support/windowfixture.h"
#include "support/windowtesting.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextLayout>
#include <QSignalSpy>
#include <QtTest>

using namespace larkspan;
using larkspan::test::menuEntry;

// Spelling in the running window: the red underlines while the author
// types, the context menu's entries, the Spell box, the language menu and
// the report window's Spelling tab.
class TestSpellingWindow : public QObject, protected test::WindowFixture {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void typingAMisspellingUnderlinesExactlyIt();
    void underlinesKeepTheTextsFormatting();
    void tokensAreNeverUnderlined_data();
    void tokensAreNeverUnderlined();
    void entityNamesAreNotUnderlined();
    void wordsBeyondAsciiAreJudgedWhole();
    void aMenuOnAWordBeyondAsciiActsOnTheWholeWord();
    void suggestionReplacesTheWordAndIsSaved();
    void noSuggestionsIsSaid();
    void wordsInsideTokensGetNoSpellingActions_data();
    void wordsInsideTokensGetNoSpellingActions();
    void addToDictionaryPersistsAndIgnoreLastsTheOpening();
    void theSpellBoxIsStoredAndSwitchesTheUnderlines();
    void languageMenuSwitchesAndIsStored();
    void otherLayersKeepSpellingDrawn();
    void spellingTabListsAddsIgnoresAndJumps();
    void spellingTabColumnsFitTheirContents();
    void theSpellingScanLeavesTheWindowLive();
    void aSpellingJumpSelectsTheWholeWord_data();
    void aSpellingJumpSelectsTheWholeWord();
    void aGrammarJumpPastAnEllipsisSelectsTheWord();
    void withoutADictionaryTheBoxSaysWhy();
    void theResolvedViewIsUnderlinedAndSavedAsTyped();

private:
    void openScene(const QString &markup);
    // Asked of the window at each call, so no pointer to an editor is kept from one test to the
    // next.
    ResizableImageTextEdit &editor() const { return *m_window->contentEdit(); }
    // The stretches drawn with the spelling underline, as "start+length" in the document.
    QStringList underlined() const;
    // Returns the entries above the ordinary editing ones. With a text in choose it also triggers
    // the entry of that name; without one the menu is only read.
    QStringList menuAt(int position, const QString &choose = {});
    // Reads the scene through the query service and not from the editor, so it shows what has been
    // saved. A scene without content gives an empty string.
    QString stored() const {
        return m_window->services().query->getNodeDetails({NodeType::SCENE, m_book.sceneId}).content.value_or(QString());
    }
    // The value comes as JSON text: a flag reads false, while a string keeps its quotes, as in
    // "en_US" with the quotation marks included.
    QString setting(const QString &key) const {
        return QString::fromStdString(m_window->services().settings->get(key).dump());
    }
    // Several rounds, because an event handled in one round may post work that only the next one
    // gets to.
    void settle() {
        for (int i = 0; i < 3; ++i)
            QApplication::processEvents();
    }

    // The ids of the book made for the running test, kept for clicking its scene again, adding
    // more scenes to its chapter and reopening it.
    SceneBook m_book;
};

namespace {

// Set in a copy of this program run from a folder without the spelling
// plugin, where no dictionary can open.
const char EXPECT_NO_SPELLING[] = "LARKSPAN_TEST_EXPECT_NO_SPELLING";

// Only the presence of the variable counts, not its value.
bool expectNoSpelling() { return qEnvironmentVariableIsSet(EXPECT_NO_SPELLING); }

} // namespace

void TestSpellingWindow::initTestCase() {
    // The copy must go on without a dictionary. Probing there would skip the whole class, and the
    // PASS line its parent waits for would never be printed.
    if (expectNoSpelling())
        return;
    // The probe has a home and a database of its own, since Qt Test calls this before the first
    // init, when the window fixture is not set up yet.
    test::TestHome home;
    DBHandler db(home.path());
    ManuscriptService manuscripts(db, db.defaultProjectDir);
    const QString id = manuscripts.createManuscript(QStringLiteral("Probe"));
    SpellCheckService probe(db, id);
    if (!probe.available())
        QSKIP(qPrintable(probe.unavailableReason()));
}

// Called before every test and every data row, so settings, taught words and open manuscripts
// start afresh.
void TestSpellingWindow::init() {
    setUpWindowFixture();
    QVERIFY(showWindow());
}

void TestSpellingWindow::cleanup() { tearDownWindowFixture(); }

void TestSpellingWindow::openScene(const QString &markup) {
    m_book = createBookWithScene(QStringLiteral("Harbour"), markup);
    clickNode(m_book.sceneId);
    settle();
    // Tests that need a dictionary end here when they run in the copy without the plugin.
    if (expectNoSpelling())
        QSKIP("this copy has no spelling plugin");
    // Many tests expect no underlines at all and would pass just as well with spelling switched
    // off. These checks make sure that it is running.
    QVERIFY(m_window->editorArea().spelling().service());
    QVERIFY(part<QCheckBox>(QStringLiteral("spellCheckBox"))->isEnabled());
    QVERIFY(part<QCheckBox>(QStringLiteral("spellCheckBox"))->isChecked());
}

// Spelling marks are formats laid over the text's layout and no part of the document's own
// formatting, so they have to be read from each block's layout. A range counts from the start of
// its block: one at 2 in a block that begins at 10 is reported as 12. A word that crosses a change
// of formatting gives one entry for each stretch.
QStringList TestSpellingWindow::underlined() const {
    QStringList found;
    for (QTextBlock block = editor().document()->firstBlock(); block.isValid(); block = block.next())
        for (const QTextLayout::FormatRange &range : block.layout()->formats())
            if (range.format.underlineStyle() == QTextCharFormat::SpellCheckUnderline)
                found << QStringLiteral("%1+%2").arg(block.position() + range.start).arg(range.length);
    return found;
}

// Opens the context menu with a real mouse event at a document position. The runMenu hook takes
// the place of showing the menu, which would otherwise wait for a click that no one makes.
QStringList TestSpellingWindow::menuAt(int position, const QString &choose) {
    QStringList offered;
    m_window->editorArea().contextMenu().hooks.runMenu = [&](QMenu &menu, const QPoint &) {
        QAction *chosen = nullptr;
        for (QAction *action : menu.actions()) {
            // The ordinary editing entries begin here. They are the same for any word, so the list
            // stops before them.
            if (action->objectName().startsWith(QStringLiteral("edit-")))
                break;
            // A separator is noted as a dash and a disabled entry gets " [off]", so one list of
            // strings can check order, grouping and state together. The text given in choose is
            // compared without that suffix.
            offered << (action->isSeparator() ? QStringLiteral("\u2014")
                                              : action->text() + (action->isEnabled() ? QString() : QStringLiteral(" [off]")));
            if (!choose.isEmpty() && action->text() == choose)
                chosen = action;
        }
        // Triggered only after the loop, so the returned list is complete whatever the action
        // does.
        if (chosen)
            chosen->trigger();
    };
    QTextCursor at(editor().document());
    at.setPosition(position);
    // The cursor's rectangle is the thin line before the character; one pixel to the right puts
    // the click on the character itself. The rectangle is in viewport coordinates, which is why
    // the event goes to the viewport.
    const QPoint point = editor().cursorRect(at).center() + QPoint(1, 0);
    QContextMenuEvent event(QContextMenuEvent::Mouse, point, editor().viewport()->mapToGlobal(point));
    // sendEvent delivers at once, so the hook has filled the list by the time it returns.
    QApplication::sendEvent(editor().viewport(), &event);
    settle();
    return offered;
}

void TestSpellingWindow::typingAMisspellingUnderlinesExactlyIt() {
    openScene(QStringLiteral("<p>The boat </p>"));
    // Nothing is marked before the typing, so a mark found later comes from the typed word.
    QCOMPARE(underlined(), QStringList());
    QTextCursor end(editor().document());
    end.movePosition(QTextCursor::End);
    editor().setTextCursor(end);
    QSignalSpy edits(&editor(), &QTextEdit::textChanged);
    QTest::keyClicks(&editor(), QStringLiteral("teh "));
    settle();
    // The paragraph's re-check is no edit of its own: one change per key.
    QCOMPARE(edits.count(), 4);
    // Looked up and not counted, so the test does not depend on whether the blank at the end of
    // the markup survived loading.
    const int start = int(editor().toPlainText().indexOf(QStringLiteral("teh")));
    QCOMPARE(underlined(), QStringList({QStringLiteral("%1+3").arg(start)}));
    // Mending the word takes the mark away on the same road.
    QTest::keyClick(&editor(), Qt::Key_Backspace);
    // The backspace above took the blank; these three take the letters of "teh".
    for (int i = 0; i < 3; ++i)
        QTest::keyClick(&editor(), Qt::Key_Backspace);
    QTest::keyClicks(&editor(), QStringLiteral("the "));
    settle();
    QCOMPARE(underlined(), QStringList());
}

void TestSpellingWindow::underlinesKeepTheTextsFormatting() {
    openScene(QStringLiteral("<p>A <b>te</b><i>h</i> <span style=\"color:#aa0000;\">wory</span>.</p>"));
    // The text reads "A teh wory.": "te" in bold at 2, "h" in italics at 4 and the coloured "wory"
    // at 6. The first word is misspelled only when read across both runs, yet it is drawn as two
    // stretches so that each keeps its own look.
    QCOMPARE(underlined(), QStringList({"2+2", "4+1", "6+4"}));
    const QTextBlock block = editor().document()->firstBlock();
    for (const QTextLayout::FormatRange &range : block.layout()->formats()) {
        // Asked of every range in the layout, so no format other than a spelling mark may be laid
        // over this paragraph.
        QCOMPARE(range.format.underlineColor(), QColor(Qt::red));
        if (range.start == 2)
            QCOMPARE(range.format.fontWeight(), int(QFont::Bold));
        if (range.start == 4)
            QVERIFY(range.format.fontItalic());
        if (range.start == 6)
            QCOMPARE(range.format.foreground().color(), QColor(QStringLiteral("#aa0000")));
    }
}

void TestSpellingWindow::tokensAreNeverUnderlined_data() {
    QTest::addColumn<QString>("markup");
    QTest::addColumn<QString>("flagged");
    QTest::newRow("merge token") << "<p>&lt;&lt;Character:Teh_Name&gt;&gt; wory</p>" << "wory";
    // The misspelling touches the closing brackets with no blank between: the token's end alone
    // must be enough to begin a new word.
    QTest::newRow("citation token") << "<p>[[cite:tehx, p. 4]]wory</p>" << "wory";
    // Too long to be a token, this is plain text, and so both "tehx" and the run of 200 letters
    // are to be marked.
    QTest::newRow("too long for a token") << QStringLiteral("<p>[[tehx ") + QString(200, QLatin1Char('a')) + "]]</p>"
                                          << "tehx";
}

void TestSpellingWindow::tokensAreNeverUnderlined() {
    QFETCH(QString, markup);
    QFETCH(QString, flagged);
    openScene(markup);
    const QString text = editor().toPlainText();
    QStringList expected;
    // The long run of letters exists only in the last row; elsewhere indexOf gives -1 and just the
    // flagged word is expected. "tehx" stands before the run in the text, so the list is already
    // in the order underlined returns.
    for (const QString &word : {flagged, QString(200, QLatin1Char('a'))})
        if (const qsizetype at = text.indexOf(word); at >= 0 && (word == flagged || markup.size() > 200))
            expected << QStringLiteral("%1+%2").arg(at).arg(word.size());
    QCOMPARE(underlined(), expected);
}

void TestSpellingWindow::entityNamesAreNotUnderlined() {
    openScene(QStringLiteral("<p>Captain Vossberg met Qarrin.</p>"));
    // Both names are unknown at first, which makes their later acceptance the work of the
    // vocabulary.
    QCOMPARE(underlined().size(), 2);
    // The two names come from different arguments, "Vossberg" from one and "Qarrin" from inside
    // the longer text of the other. Both marks have to go, so the words of both must be collected.
    m_window->services().entities->createEntity(QStringLiteral("character"), *m_window->manuscript().id(),
                                                QStringLiteral("Vossberg"), QStringLiteral("Qarrin the Elder"));
    // The entity was made directly through the service and not in the window, so the test itself
    // sends the request for a fresh vocabulary.
    emit m_window->editorArea().spelling().entityVocabularyWanted();
    settle();
    QCOMPARE(underlined(), QStringList());
}

void TestSpellingWindow::wordsBeyondAsciiAreJudgedWhole() {
    openScene(QStringLiteral("<p>Caf\u00e9s na\u00efve caf\u00e9 Garc\u00eda</p>"
                             "<p>On the 2nd and the 21st, Vossberg's and Vossberg\u2019s boats.</p>"));
    QCOMPARE(m_window->editorArea().spelling().service()->language(), QStringLiteral("en_GB"));
    // Only the name waits for the author to teach it.
    const int name = int(editor().toPlainText().indexOf(QStringLiteral("Vossberg")));
    // Each mark covers all 10 characters of the possessive, not just the 8 of the name. The second
    // starts 15 further on: 10 for the first word and 5 for " and ".
    QCOMPARE(underlined(), QStringList({QStringLiteral("%1+10").arg(name), QStringLiteral("%1+10").arg(name + 15)}));
    m_window->services().entities->createEntity(QStringLiteral("character"), *m_window->manuscript().id(),
                                                QStringLiteral("Vossberg"), QStringLiteral("a captain"));
    // The name alone was added, without the ending. Both possessives must follow from it, the
    // straight and the curly one.
    emit m_window->editorArea().spelling().entityVocabularyWanted();
    settle();
    QCOMPARE(underlined(), QStringList());
    // The entry quotes the word whole, though the position clicked lies before its accented
    // letter.
    QCOMPARE(menuAt(2).first(), QStringLiteral("\"Caf\u00e9s\" \u2014 spelled correctly [off]"));
    // A number's letters offer no spelling at all.
    QVERIFY(!menuAt(int(editor().toPlainText().indexOf(QStringLiteral("2nd"))) + 2).join('|').contains("spell"));
}

void TestSpellingWindow::aMenuOnAWordBeyondAsciiActsOnTheWholeWord() {
    openScene(QStringLiteral("<p>A na\u00efvve plan by \u00d8ster.</p>"));
    // In "A naïvve plan by Øster." the words start at 2 and 17, and are 6 and 5 characters long.
    QCOMPARE(underlined(), QStringList({QStringLiteral("2+6"), QStringLiteral("17+5")}));
    // Position 4 is the "ï" itself, the letter at which a rule for A to Z only would cut the word.
    const QStringList offered = menuAt(4);
    QVERIFY2(offered.contains(QStringLiteral("na\u00efve")), qPrintable(offered.join('|')));
    QVERIFY2(offered.contains(QStringLiteral("Add \"na\u00efvve\" to Dictionary")), qPrintable(offered.join('|')));
    // The replacement is one letter shorter, so "Øster" moves from 17 to 16 and position 18, used
    // below, is still inside it.
    menuAt(4, QStringLiteral("na\u00efve"));
    QCOMPARE(editor().toPlainText(), QStringLiteral("A na\u00efve plan by \u00d8ster."));
    menuAt(18, QStringLiteral("Add \"\u00d8ster\" to Dictionary"));
    // Lower case applies beyond A to Z as well: "Ø" is stored as "ø".
    QCOMPARE(m_window->editorArea().spelling().service()->getCustomWords(), QStringList({QStringLiteral("\u00f8ster")}));
    QCOMPARE(underlined(), QStringList());
}

void TestSpellingWindow::suggestionReplacesTheWordAndIsSaved() {
    openScene(QStringLiteral("<p>Over teh sea.</p>"));
    const QStringList offered = menuAt(6);
    // The first separator after the suggestion "the". Since the suggestions come first in the
    // menu, its index is also a limit on how many there are, at most eight.
    const int separator = int(offered.indexOf(QStringLiteral("\u2014"), offered.indexOf(QStringLiteral("the"))));
    QVERIFY2(offered.contains(QStringLiteral("the")), qPrintable(offered.join('|')));
    QVERIFY(separator > 0 && separator <= 8);
    QCOMPARE(offered.mid(separator + 1, 2),
             QStringList({QStringLiteral("Add \"teh\" to Dictionary"), QStringLiteral("Ignore \"teh\"")}));
    menuAt(6, QStringLiteral("the"));
    QCOMPARE(editor().toPlainText(), QStringLiteral("Over the sea."));
    // Read from the database: picking the suggestion saved the scene without any further step.
    QVERIFY2(stored().contains(QStringLiteral("Over the sea.")), qPrintable(stored()));
    QCOMPARE(underlined(), QStringList());
    // A word the dictionary takes says so, and offers nothing to do.
    QCOMPARE(menuAt(1).first(), QStringLiteral("\"Over\" \u2014 spelled correctly [off]"));
}

void TestSpellingWindow::noSuggestionsIsSaid() {
    openScene(QStringLiteral("<p>Qzxjvkwq.</p>"));
    const QStringList offered = menuAt(2);
    // The place of the suggestions is not left empty but filled with a disabled line, and the two
    // actions are offered all the same. Only the first four entries are compared.
    QCOMPARE(offered.mid(0, 4), QStringList({QStringLiteral("(No suggestions) [off]"), QStringLiteral("\u2014"),
                                             QStringLiteral("Add \"Qzxjvkwq\" to Dictionary"),
                                             QStringLiteral("Ignore \"Qzxjvkwq\"")}));
}

// All the words clicked are misspelled or unknown, so outside a token each of them would bring up
// spelling entries.
void TestSpellingWindow::wordsInsideTokensGetNoSpellingActions_data() {
    QTest::addColumn<QString>("markup");
    QTest::addColumn<QString>("clicked");
    QTest::newRow("merge token selector") << "<p>Hi &lt;&lt;Vosberg_Elias:name&gt;&gt; wory</p>" << "Vosberg";
    QTest::newRow("merge token field") << "<p>Hi &lt;&lt;Vosberg_Elias:nmae&gt;&gt; wory</p>" << "nmae";
    QTest::newRow("citation token") << "<p>Hi [[cite:vosberg, p. 4]] wory</p>" << "vosberg";
}

void TestSpellingWindow::wordsInsideTokensGetNoSpellingActions() {
    QFETCH(QString, markup);
    QFETCH(QString, clicked);
    openScene(markup);
    const QString before = editor().toPlainText();
    // Two characters in, so that the click falls inside the word and not on the token's edge.
    const int at = int(before.indexOf(clicked)) + 2;
    const QString offered = menuAt(at).join('|');
    // Both kinds of entry are ruled out: "Dictionary" appears for a refused word and "spelled" for
    // an accepted one.
    QVERIFY2(!offered.contains(QStringLiteral("Dictionary")) && !offered.contains(QStringLiteral("spelled")),
             qPrintable(offered));
    // The prose after the token still has its spelling entries.
    QVERIFY(menuAt(int(before.indexOf(QStringLiteral("wory"))) + 2).contains(QStringLiteral("Ignore \"wory\"")));
    // Opening the menus, without choosing anything, has left the text as it was.
    QCOMPARE(editor().toPlainText(), before);
}

void TestSpellingWindow::addToDictionaryPersistsAndIgnoreLastsTheOpening() {
    openScene(QStringLiteral("<p>Zorgon and Blimfle.</p>"));
    QCOMPARE(underlined().size(), 2);
    menuAt(2, QStringLiteral("Add \"Zorgon\" to Dictionary"));
    // Position 13 is inside "Blimfle", which fills 11 to 17.
    menuAt(13, QStringLiteral("Ignore \"Blimfle\""));
    QCOMPARE(underlined(), QStringList());
    // The ignored word must not slip into the stored list; only the added one belongs there.
    QCOMPARE(m_window->editorArea().spelling().service()->getCustomWords(), QStringList({QStringLiteral("zorgon")}));
    // Reopened: the dictionary word stays accepted, the ignored one is flagged again.
    m_window->manuscriptFileCommands().activateManuscript(m_book.manuscriptId, QStringLiteral("Harbour"));
    clickNode(m_book.sceneId);
    settle();
    // Exactly one mark, on "Blimfle": "Zorgon" came back from the database, while the ignored word
    // was held only for the earlier opening.
    QCOMPARE(underlined(), QStringList({QStringLiteral("11+7")}));
}

void TestSpellingWindow::theSpellBoxIsStoredAndSwitchesTheUnderlines() {
    openScene(QStringLiteral("<p>teh</p>"));
    auto *box = part<QCheckBox>(QStringLiteral("spellCheckBox"));
    QCOMPARE(box->toolTip(), QStringLiteral("Enable inline spell checking for this manuscript"));
    QCOMPARE(underlined().size(), 1);
    box->click();
    settle();
    QCOMPARE(underlined(), QStringList());
    // The marks and the stored setting have to change together, or the next opening would bring
    // the marks back.
    QCOMPARE(setting(QStringLiteral("spell_check_enabled")), QStringLiteral("false"));
    QTextCursor end(editor().document());
    end.movePosition(QTextCursor::End);
    editor().setTextCursor(end);
    // Typed while the box is off: the new misspelling must stay unmarked until spelling is
    // switched on again.
    QTest::keyClicks(&editor(), QStringLiteral(" wory"));
    settle();
    QCOMPARE(underlined(), QStringList());
    box->click();
    settle();
    // Switching on checks the whole text, so the word typed in the meantime is marked along with
    // the old one.
    QCOMPARE(underlined().size(), 2);
    QCOMPARE(setting(QStringLiteral("spell_check_enabled")), QStringLiteral("true"));
    // Closing the manuscript leaves the box off and disabled.
    m_window->manuscriptFileCommands().closeManuscript();
    QVERIFY(!box->isEnabled());
}

void TestSpellingWindow::languageMenuSwitchesAndIsStored() {
    openScene(QStringLiteral("<p>The colour of the color.</p>"));
    // Menu entries are found by their visible path, so a change to these labels has to be made
    // here as well.
    QAction *uk = menuEntry(m_window->menuBar(), QStringLiteral("Writing Tools>Spell Check Language>UK English (en_GB)"));
    QAction *us = menuEntry(m_window->menuBar(), QStringLiteral("Writing Tools>Spell Check Language>US English (en_US)"));
    QVERIFY(uk->isEnabled() && us->isEnabled());
    // Exactly one language is ticked, and it is the one in use.
    QVERIFY(uk->isChecked() && !us->isChecked());
    // UK English refuses "color", 5 letters at 18; after the switch US English refuses "colour"
    // instead, 6 letters at 4. The change must redraw the open scene without any typing.
    QCOMPARE(underlined(), QStringList({QStringLiteral("18+5")}));
    us->trigger();
    settle();
    QVERIFY(!uk->isChecked() && us->isChecked());
    QCOMPARE(underlined(), QStringList({QStringLiteral("4+6")}));
    // The quotation marks belong to the JSON text that setting returns.
    QCOMPARE(setting(QStringLiteral("spell_check_language")), QStringLiteral("\"en_US\""));
    QCOMPARE(m_window->editorArea().spelling().service()->language(), QStringLiteral("en_US"));
}

void TestSpellingWindow::otherLayersKeepSpellingDrawn() {
    openScene(QStringLiteral("<p>teh</p>"));
    QCOMPARE(underlined().size(), 1);
    // Another layer pushed through the one merge: spelling is still drawn after it.
    m_window->editorCommands().updateTokenExtraSelections();
    settle();
    QCOMPARE(underlined().size(), 1);
    // A pass changes how the text is drawn, never the text: nothing is saved
    // and no layer is pushed again, so passes cannot feed each other.
    QSignalSpy edits(&editor(), &QTextEdit::textChanged);
    m_window->editorArea().spelling().rehighlightNow();
    m_window->editorArea().spelling().rehighlightSpellIfActive();
    settle();
    // A textChanged signal would look like an edit by the author. The two passes above must not
    // send even one.
    QCOMPARE(edits.count(), 0);
    // A theme's palette redraws the default-coloured runs; the editor's one
    // highlighter draws both, so the marks survive it.
    QPalette dark = editor().palette();
    dark.setColor(QPalette::Text, Qt::white);
    editor().setPalette(dark);
    settle();
    // Counted again because a format that was redrawn without the spelling pass would have lost
    // its mark here.
    QCOMPARE(underlined().size(), 1);
}

void TestSpellingWindow::spellingTabListsAddsIgnoresAndJumps() {
    openScene(QStringLiteral("<p>Teh start and teh end. A wory, a blimfle, a zorgon.</p>"));
    const QString chapter = m_book.chapterId;
    // Each new scene adds one "wory", which makes 4 with the one in the first scene. Four
    // locations are more than a cell shows, so the row names two and adds "(+2 more)".
    for (const QString &title : {QStringLiteral("Two"), QStringLiteral("Three"), QStringLiteral("Four")})
        addScene(m_book.manuscriptId, chapter, title, QStringLiteral("<p>Still wory.</p>"));
    menuEntry(m_window->menuBar(), QStringLiteral("Reports>Manuscript Report..."))->trigger();
    settle();
    auto *dialog = m_window->findChild<ReportDialog *>();
    QVERIFY(dialog);
    QVERIFY(dialog->showTab(QStringLiteral("Spelling")));
    auto *table = dialog->findChild<QTableWidget *>(QStringLiteral("spellingTable"));
    auto *status = dialog->findChild<QLabel *>(QStringLiteral("spellingStatus"));
    QVERIFY(table && status);
    // There is no settle after showTab: the first scan must be complete when the tab has been
    // shown.
    QCOMPARE(status->text(), QStringLiteral("4 misspellings found."));
    QStringList rows;
    for (int row = 0; row < table->rowCount(); ++row)
        rows << table->item(row, 0)->text() + QLatin1Char('|') + table->item(row, 1)->text() + QLatin1Char('|') +
                    table->item(row, 2)->text();
    QCOMPARE(rows, QStringList({"blimfle|1|Arrival / Quay", "teh|2|Arrival / Quay",
                                "wory|4|Arrival / Quay, Arrival / Two (+2 more)", "zorgon|1|Arrival / Quay"}));
    QVERIFY(table->item(1, 3)->text().contains(QStringLiteral("the")));

    QPushButton *addButton = nullptr;
    QPushButton *ignoreButton = nullptr;
    QPushButton *rescan = nullptr;
    // The buttons are found by their labels, and only near the table, so that a button of the same
    // name on another tab is not taken.
    for (QPushButton *button : table->parentWidget()->findChildren<QPushButton *>()) {
        if (button->text() == QStringLiteral("Add to Dictionary"))
            addButton = button;
        if (button->text() == QStringLiteral("Ignore Word"))
            ignoreButton = button;
        if (button->text() == QStringLiteral("Rescan"))
            rescan = button;
    }
    QVERIFY(addButton && ignoreButton && rescan);
    // With no row selected there is no word to add, so the button is off until one is.
    QVERIFY(!addButton->isEnabled());
    // The rows move up as words go, so the order matters. Row 3 is "zorgon"; then row 0 is
    // "blimfle", which leaves "teh" and "wory"; row 1 is now "wory". One word remains, and the
    // status changes to the singular.
    table->selectRow(3);
    QVERIFY(addButton->isEnabled());
    addButton->click();
    QCOMPARE(status->text(), QStringLiteral("3 misspellings remaining."));
    table->selectRow(0);
    ignoreButton->click();
    table->selectRow(1);
    ignoreButton->click();
    QCOMPARE(status->text(), QStringLiteral("1 misspelling remaining."));
    // A new scan asks the service again. Had the buttons only taken rows out of the table, the
    // words would come back now.
    rescan->click();
    QCOMPARE(table->rowCount(), 1);
    QCOMPARE(table->item(0, 0)->text(), QStringLiteral("teh"));

    // A double-click goes to the word's first whole-word occurrence.
    table->selectRow(0);
    // The signal is sent directly, which spares the test from working out where the cell lies on
    // the screen.
    emit table->itemDoubleClicked(table->item(0, 0));
    settle();
    // The table shows "teh" in lower case and the text begins with "Teh": the jump has to find the
    // word in either case.
    QCOMPARE(editor().textCursor().selectedText(), QStringLiteral("Teh"));
    QCOMPARE(editor().textCursor().selectionStart(), 0);

    // Closing the report draws the editor's marks again: the ignored and added words went.
    dialog->close();
    settle();
    // Only the two spellings of "teh" remain, at 0 and 14.
    QCOMPARE(underlined(), QStringList({QStringLiteral("0+3"), QStringLiteral("14+3")}));
}

void TestSpellingWindow::spellingTabColumnsFitTheirContents() {
    openScene(QStringLiteral("<p>A misspelledwordthatislong, teh and wory.</p>"));
    // A long scene title, so that the column of locations has something wide to fit.
    addScene(m_book.manuscriptId, m_book.chapterId, QStringLiteral("The Long Night at the Harbour Wall"),
             QStringLiteral("<p>Still wory.</p>"));
    menuEntry(m_window->menuBar(), QStringLiteral("Reports>Manuscript Report..."))->trigger();
    settle();
    auto *dialog = m_window->findChild<ReportDialog *>();
    QVERIFY(dialog);
    // The window is resized while the Spelling page is still hidden.
    dialog->resize(1200, 800);
    settle();
    QVERIFY(dialog->showTab(QStringLiteral("Spelling")));
    settle();
    auto *table = dialog->findChild<QTableWidget *>(QStringLiteral("spellingTable"));
    QVERIFY(table && table->isVisible());
    // Three words, one for each row; "wory" stands in both scenes and is still a single row.
    QCOMPARE(table->rowCount(), 3);
    QHeaderView *header = table->horizontalHeader();
    // The first three columns have to show their contents in full. The fourth, with the
    // suggestions, is left out as it takes the remaining width.
    for (int column = 0; column < 3; ++column) {
        // Each cell's text, in its own font, with room for the cell's margins.
        int needed = header->sectionSizeHint(column);
        for (int row = 0; row < table->rowCount(); ++row) {
            const QTableWidgetItem *item = table->item(row, column);
            needed = std::max(needed, QFontMetrics(item->font()).horizontalAdvance(item->text()) + 6);
        }
        // At least as wide as needed, not exactly: the message gives both numbers when a column is
        // too narrow.
        QVERIFY2(header->sectionSize(column) >= needed,
                 qPrintable(QStringLiteral("column %1: %2 px for %3 px of contents")
                                .arg(column)
                                .arg(header->sectionSize(column))
                                .arg(needed)));
    }
    // The last column takes what is left, and the author may still resize.
    QVERIFY(header->stretchLastSection());
    QCOMPARE(header->sectionResizeMode(0), QHeaderView::Interactive);
}

void TestSpellingWindow::theSpellingScanLeavesTheWindowLive() {
    openScene(QStringLiteral("<p>Teh start and a wory end.</p>"));
    menuEntry(m_window->menuBar(), QStringLiteral("Reports>Manuscript Report..."))->trigger();
    settle();
    auto *dialog = m_window->findChild<ReportDialog *>();
    QVERIFY(dialog);
    QVERIFY(dialog->showTab(QStringLiteral("Spelling")));
    auto *table = dialog->findChild<QTableWidget *>(QStringLiteral("spellingTable"));
    auto *status = dialog->findChild<QLabel *>(QStringLiteral("spellingStatus"));
    QVERIFY(table && status);
    QPushButton *rescan = nullptr;
    for (QPushButton *button : table->parentWidget()->findChildren<QPushButton *>())
        if (button->text() == QStringLiteral("Rescan"))
            rescan = button;
    QVERIFY(rescan);
    // A lambda, because the rows are read three times: before, after a full rescan and after a
    // cancelled one.
    auto rows = [table] {
        QStringList shown;
        for (int row = 0; row < table->rowCount(); ++row)
            shown << table->item(row, 0)->text() + QLatin1Char('|') + table->item(row, 1)->text();
        return shown;
    };
    const QStringList scanned = rows();
    QCOMPARE(scanned, QStringList({"teh|1", "wory|1"}));

    // Scanned to the end, the window's timers going on meanwhile: the same rows.
    int ticks = 0;
    QTimer tick;
    tick.setInterval(0);
    // A timer with interval 0 fires on every turn of the event loop, so the number of ticks tells
    // whether the loop was running.
    connect(&tick, &QTimer::timeout, [&] { ++ticks; });
    tick.start();
    rescan->click();
    // Taken as soon as click returns. The scan runs inside that call, so ticks above 0 mean that
    // events were handled while it was scanning.
    const int during = ticks;
    tick.stop();
    QVERIFY(during > 0);
    QCOMPARE(rows(), scanned);
    QCOMPARE(status->text(), QStringLiteral("2 misspellings found."));

    // Cancelled while it reads: the rows stay, and Rescan is offered again.
    auto *cancel = dialog->findChild<QPushButton *>(QStringLiteral("spellingCancel"));
    // Cancel is to be seen only during a scan.
    QVERIFY(cancel && cancel->isHidden());
    QTimer clicker;
    clicker.setInterval(0);
    bool offered = false;
    bool rescanHeld = false;
    QString statusDuring;
    // This runs from within the click on Rescan below. The state is noted before Cancel is
    // pressed, because pressing it changes the status text and the buttons.
    connect(&clicker, &QTimer::timeout, [&] {
        if (!cancel->isHidden()) {
            offered = true;
            rescanHeld = !rescan->isEnabled();
            statusDuring = status->text();
            cancel->click();
        }
    });
    // Started before the click, since the click does not return until the scan is over and nothing
    // after it could still cancel.
    clicker.start();
    rescan->click();
    clicker.stop();
    // Without this check a scan that never offered Cancel would only show up as puzzling values
    // further down.
    QVERIFY(offered);
    QVERIFY(rescanHeld);
    QCOMPARE(statusDuring, QStringLiteral("Scanning\u2026"));
    QCOMPARE(status->text(), QStringLiteral("Scan cancelled."));
    // A cancelled scan must not leave a half-filled table: the rows of the last complete one stay.
    QCOMPARE(rows(), scanned);
    QVERIFY(cancel->isHidden());
    QVERIFY(rescan->isEnabled());
}

void TestSpellingWindow::aSpellingJumpSelectsTheWholeWord_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("word");
    // A start of -1 means that nothing is to be found, and the position is then not compared.
    QTest::addColumn<int>("start");
    QTest::addColumn<QString>("selected");
    // "ve" was once reported for "naïve": no word of the text is it.
    QTest::newRow("never inside a longer word") << "Over the sea." << "ve" << -1 << "";
    // "teh" also stands at 2, as a piece of "teh-like". The compound counts as one word, so the
    // jump goes on to 17.
    QTest::newRow("not the piece of a compound") << "A teh-like boat, teh." << "teh" << 17 << "teh";
    // The report gives words in lower case with a straight apostrophe; the text has a capital and
    // a curly one. The selection must show the text's own form.
    QTest::newRow("typographic apostrophe") << QStringLiteral("Over Vossbergg\u2019s boat.") << "vossbergg's" << 5
                                            << QStringLiteral("Vossbergg\u2019s");
    QTest::newRow("a word beyond ASCII") << QStringLiteral("Over the na\u00efvve plan.") << QStringLiteral("na\u00efvve")
                                         << 9 << QStringLiteral("na\u00efvve");
    // The name stands at 6 inside the token and at 31 in the prose. The prose is preferred.
    QTest::newRow("not inside a token") << "The &lt;&lt;Vosberg_Elias:name&gt;&gt; and Vosberg." << "vosberg" << 31
                                        << "Vosberg";
    // With no such word in the prose, the one in the token at 6 is selected: the report read the
    // name there, so the jump must lead somewhere.
    QTest::newRow("a name read from a token") << "The &lt;&lt;Vosberg_Elias:name&gt;&gt; sailed." << "vosberg" << 6
                                              << "Vosberg";
}

void TestSpellingWindow::aSpellingJumpSelectsTheWholeWord() {
    QFETCH(QString, text);
    QFETCH(QString, word);
    QFETCH(int, start);
    QFETCH(QString, selected);
    openScene(QStringLiteral("<p>") + text + QStringLiteral("</p>"));
    m_window->navigationCommands().navigateToSpellingWord(m_book.sceneId, word);
    // For a word that is not found, the expected text is empty: the jump must leave nothing
    // selected.
    QCOMPARE(editor().textCursor().selectedText(), selected);
    if (start >= 0)
        QCOMPARE(editor().textCursor().selectionStart(), start);
}

void TestSpellingWindow::aGrammarJumpPastAnEllipsisSelectsTheWord() {
    openScene(QStringLiteral("<p>the end. Wait\u2026 wait\u2026 the end.</p>"));
    // The checker read each ellipsis as three full stops: its offset counts them so.
    const QString checked = QStringLiteral("the end. Wait... wait... the end.");
    // Searching from 1 passes over the "the end" at 0 and gives 25. Each ellipsis is one character
    // in the editor and three in the checked text, so two of them make up the difference of 4 to
    // the real position, 21.
    const int offset = int(checked.indexOf(QStringLiteral("the end"), 1));
    // The words occur twice, so the text alone cannot decide. The offset and the length, 7, say
    // which one is meant, and the first 20 characters of the checked text go along with them.
    m_window->navigationCommands().navigateToSpellingWord(m_book.sceneId, QStringLiteral("the end"), offset, 7,
                                                          checked.left(20));
    QCOMPARE(editor().textCursor().selectedText(), QStringLiteral("the end"));
    QCOMPARE(editor().textCursor().selectionStart(), 21);
}

// Runs in two processes: the first copies the program and starts this same function in the copy,
// and the copy does the checking below.
void TestSpellingWindow::withoutADictionaryTheBoxSaysWhy() {
    if (!expectNoSpelling()) {
        QTemporaryDir folder;
        // Only the program is copied. The spelling plugin stays behind, and that is what leaves
        // the copy without a dictionary.
        const QString copy = test::copyRunningTest(folder.path());
        QVERIFY(!copy.isEmpty());
        QProcessEnvironment env;
        env.insert(QString::fromLatin1(EXPECT_NO_SPELLING), QStringLiteral("1"));
        const test::ExecutableRun run = test::runTestFunction(copy, "withoutADictionaryTheBoxSaysWhy", env);
        QVERIFY(run.started && run.finished);
        QVERIFY2(run.status == QProcess::NormalExit && run.exitCode == 0, qPrintable(run.errors));
        // A run that skipped everything would also end with 0, so the PASS line is looked for as
        // well. It contains the function's name and has to follow a renaming.
        QVERIFY2(run.errors.contains("PASS   : TestSpellingWindow::withoutADictionaryTheBoxSaysWhy()"),
                 qPrintable(run.errors));
        return;
    }
    // The scene is opened by hand here, because openScene would skip the test in this copy.
    m_book = createBookWithScene(QStringLiteral("Harbour"), QStringLiteral("<p>Over teh sea.</p>"));
    clickNode(m_book.sceneId);
    settle();
    // There is no service object at all in this state, so code that uses it has to check for null
    // first.
    QVERIFY(!m_window->editorArea().spelling().service());
    auto *box = part<QCheckBox>(QStringLiteral("spellCheckBox"));
    QVERIFY(!box->isEnabled());
    // Only the beginning is compared; what may follow it is left open.
    QVERIFY2(box->toolTip().startsWith(QStringLiteral("Spell checking is unavailable: the spelling library could "
                                                      "not be loaded")),
             qPrintable(box->toolTip()));
    // The languages cannot be chosen either, as there is no dictionary to switch.
    QVERIFY(!menuEntry(m_window->menuBar(), QStringLiteral("Writing Tools>Spell Check Language>UK English (en_GB)"))
                 ->isEnabled());
    QCOMPARE(underlined(), QStringList());
    // Typing and the context menu go on without spelling.
    QTest::keyClicks(&editor(), QStringLiteral("wory "));
    settle();
    QCOMPARE(underlined(), QStringList());
    QVERIFY(!menuAt(6).join('|').contains(QStringLiteral("Dictionary")));
}

void TestSpellingWindow::theResolvedViewIsUnderlinedAndSavedAsTyped() {
    // This test does not go through openScene, so it needs its own skip for the copy without the
    // plugin.
    if (expectNoSpelling())
        QSKIP("this copy has no spelling plugin");
    const HeroBook book = createBookWithHero();
    const QString scene = addScene(book.manuscriptId, book.chapterId, QStringLiteral("Quay"),
                                   QStringLiteral("<p>&lt;&lt;hero:primary_name&gt;&gt; waved.</p>"));
    // Switched before the scene is clicked, so it opens with its tokens already resolved.
    showTextAndImages(true);
    clickNode(scene);
    settle();
    // The chip reads "Karl Voss", an entity's name: nothing is underlined.
    QVERIFY2(editor().toPlainText().startsWith(QStringLiteral("Karl Voss")), qPrintable(editor().toPlainText()));
    // Unlike the tests that add an entity later, nothing is asked for here: the name was there
    // before the scene opened and must already be in the vocabulary.
    QCOMPARE(underlined(), QStringList());
    QTextCursor end(editor().document());
    end.movePosition(QTextCursor::End);
    editor().setTextCursor(end);
    // Typed behind the resolved name, so the check and the saving both have to cope with a text
    // that differs from the stored markup.
    QTest::keyClicks(&editor(), QStringLiteral(" teh"));
    settle();
    const int at = int(editor().toPlainText().indexOf(QStringLiteral("teh")));
    // The position is that of the text on screen, where the name takes up a different number of
    // characters from the token.
    QCOMPARE(underlined(), QStringList({QStringLiteral("%1+3").arg(at)}));
    // The passes wrote nothing of their own through to the markup.
    const QString markup =
        m_window->services().query->getNodeDetails({NodeType::SCENE, scene}).content.value_or(QString());
    // Exactly one, the word as typed: a pass that wrote text of its own would leave a second copy.
    QCOMPARE(markup.count(QStringLiteral("teh")), 1);
    // The token is stored unchanged, with the typed word after it. If "Karl Voss" were saved in
    // its place, the link to the entity would be lost.
    QVERIFY2(markup.contains(QStringLiteral("&lt;&lt;hero:primary_name&gt;&gt; waved. teh")), qPrintable(markup));
}

LARKSPAN_TEST_MAIN(TestSpellingWindow)
#include "tst_spellingwindow.moc"
