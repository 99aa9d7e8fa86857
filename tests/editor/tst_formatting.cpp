/*
 * Checks rich-text formatting end to end with Qt Test, from a toolbar control to the saved markup.
 * A typical test calls sceneWith() to build a manuscript, openScene() to choose the view and load
 * the scene, and a caret helper to say where the command acts. That order matters, because
 * commands work on the focused editor and its caret. Results are often compared in two documents,
 * the live one from shown() and a scratch QTextDocument parsed from stored(), so a format that is
 * visible but not saved, or saved but not shown, makes the test fail.
 */
#include "export/paragraphstyles.h"
#include "gui/common/nodeselection.h"
#include "gui/common/openmanuscript.h"
#include "gui/editor/editorcommands.h"
#include "gui/editor/formattingcommands.h"
#include "gui/editor/formattingtoolbar.h"
#include "gui/editor/resizableimagetextedit.h"
#include "gui/editor/resolvedviewcontroller.h"
#include "support/outlinerows.h"
#include "gui/shell/mainwindow.h"
#include "gui/shell/manuscriptfilecommands.h"
#include "services/entities/entityservice.h"
#include "services/store/editservice.h"
#include "services/store/queryservice.h"
#include "services/store/settingsservice.h"
#include "services/structure/structureservice.h"
#include "support/windowfixture.h"
#include "support/windowtesting.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontComboBox>
#include <QSpinBox>
#include <QToolBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextList>
#include <QtTest>

using namespace larkspan;
using larkspan::test::menuEntry;

namespace {

// The angle brackets are escaped because this goes into HTML. Once parsed, the token is the 21
// characters <<hero:primary_name>>, a length the character positions in the tests depend on.
const QString HERO = QStringLiteral("&lt;&lt;hero:primary_name&gt;&gt;");

// The texts go in unescaped, so a caller can pass inline markup such as <b>, and must escape
// literal angle brackets as HERO does.
QString paragraphs(const QStringList &texts) {
    QString html;
    for (const QString &text : texts)
        html += QStringLiteral("<p>") + text + QStringLiteral("</p>");
    return html;
}

// The character format of the character at a position.
QTextCharFormat formatAt(QTextDocument &document, int position) {
    // QTextCursor::charFormat() describes the character before the cursor, so the cursor goes one
    // past the wanted character. Position 3 sets the cursor to 4 and reads character 3. The
    // position must be that of a real character; at the end of a block the cursor would move into
    // the next one.
    QTextCursor cursor(&document);
    cursor.setPosition(position + 1);
    return cursor.charFormat();
}

// A stored paragraph's lists as the document shows them: for each
// paragraph its list's number among the document's lists (0 for none).
QList<int> listGroups(QTextDocument &document) {
    // Lists are told apart by object, not by look, and numbered in order of first appearance. Two
    // adjacent numbered lists thus give 1, 1, 2, 2, while one joined list gives 1, 1, 1, 1, which
    // is how the list tests tell joining from starting anew.
    QList<QTextList *> seen;
    QList<int> groups;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        QTextList *list = block.textList();
        if (!list) {
            groups << 0;
            continue;
        }
        if (!seen.contains(list))
            seen << list;
        groups << int(seen.indexOf(list)) + 1;
    }
    return groups;
}

} // namespace

// The formatting toolbar through the running window: a scene is stored,
// opened in either view, formatted with the toolbar's controls, and what
// the manuscript then holds is read back at once, without any further edit.
class TestFormatting : public QObject, protected test::WindowFixture {
    Q_OBJECT
private slots:
    // Qt Test runs init() before and cleanup() after each test function, and once per row where a
    // _data function supplies a table, so no row sees the text or window state left by another.
    void init();
    void cleanup();

    void toolbarAndWindowActions();
    void helpKeyGivesAMessageAndNothingElse();
    void paragraphStylesAtBaseEleven_data();
    void paragraphStylesAtBaseEleven();
    void bodyToBodyKeepsCharactersAndHeadingToBodyResetsThem_data();
    void bodyToBodyKeepsCharactersAndHeadingToBodyResetsThem();
    void theStyleIsInferredAfterAReload_data();
    void theStyleIsInferredAfterAReload();
    void leavingAnInferredHeadingResetsTheSizes();
    void aGuardedChangeIsStoredAtOnce_data();
    void aGuardedChangeIsStoredAtOnce();
    void titleCaseInTheMarkupView();
    void titleCaseInTheResolvedViewRewritesAroundTheToken();
    void titleCaseKeepsWordFormatsAndImages();
    void thePlanningEditorKeepsItsLetterCase();
    void boldWithoutSelectionOnlyTouchesWhatIsTypedNext();
    void boldOverAChipMakesTheWholeTokenBold();
    void centringTakesTheCaretParagraphsLayout();
    void lists_data();
    void lists();
    void continueNumberingNeedsTheSameStyle();
    void theParagraphAfterAHeadingIsBody_data();
    void theParagraphAfterAHeadingIsBody();

private:
    // These helpers stand outside the slots section because Qt Test would run a private slot
    // without arguments as a test.
    QString sceneWith(const QString &markup);
    QString stored(const QString &sceneId) const;
    void openScene(const QString &sceneId, bool resolved);
    // A negative anchor means a bare caret. Otherwise the selection runs from anchor to position,
    // and position is the end that holds the caret.
    void placeCaret(int position, int anchor = -1);
    void placeCaretInBlock(int blockNumber);
    void chooseStyle(const QString &name);
    FormattingToolbar &toolbar() const { return *m_window->formattingCommands().toolbar(); }
    QTextDocument *shown() const { return m_window->contentEdit()->document(); }

    QString m_manuscriptId;
    // Filled by sceneWith(), so it is empty until a test has built its book. It lets a test click
    // away from the scene and back again to have it loaded anew.
    QString m_chapterId;
};

void TestFormatting::init() {
    setUpWindowFixture();
    // A failed check in init() makes Qt Test skip the test function, so no test goes on without a
    // shown window.
    QVERIFY(showWindow());
}

void TestFormatting::cleanup() { tearDownWindowFixture(); }

QString TestFormatting::sceneWith(const QString &markup) {
    // The callback creates the character Karl Voss with the name "hero", which is what the hero
    // token resolves to: the resolved view shows "Karl Voss" where the markup has the token.
    const SceneBook book = createBookWithScene(QStringLiteral("Harbour Lights"), markup, [this](const QString &manuscriptId) {
        m_window->services().entities->createEntity(QStringLiteral("character"), manuscriptId,
                                                    QStringLiteral("Karl Voss"), QStringList{QStringLiteral("hero")});
    });
    m_manuscriptId = book.manuscriptId;
    m_chapterId = book.chapterId;
    return book.sceneId;
}

QString TestFormatting::stored(const QString &sceneId) const {
    // A scene without content reads as an empty string, so a test that expects text fails on its
    // comparison and not on an empty optional.
    return m_window->services().query->getNodeDetails({NodeType::SCENE, sceneId}).content.value_or(QString());
}

void TestFormatting::openScene(const QString &sceneId, bool resolved) {
    // The view is chosen before the node is clicked, so the scene is loaded straight into the view
    // under test. The check that follows confirms that the switch held.
    showTextAndImages(resolved);
    clickNode(sceneId);
    QCOMPARE(m_window->editorCommands().resolvedView()->inResolvedView(), resolved);
    // Focus decides which editor the toolbar formats, so it is set and checked here. A failed
    // QCOMPARE leaves only this helper: the failure is recorded, but the calling test runs on.
    m_window->contentEdit()->setFocus();
    QCOMPARE(m_window->activeEditor(), m_window->contentEdit());
}

void TestFormatting::placeCaret(int position, int anchor) {
    QTextCursor cursor = m_window->contentEdit()->textCursor();
    // The anchor is set first and the caret then moved with KeepAnchor, since a plain
    // setPosition() drops the selection. placeCaret(15, 2) selects characters 2 to 14 and leaves
    // the caret at 15.
    cursor.setPosition(anchor < 0 ? position : anchor);
    if (anchor >= 0)
        cursor.setPosition(position, QTextCursor::KeepAnchor);
    m_window->contentEdit()->setTextCursor(cursor);
    m_window->contentEdit()->setFocus();
}

void TestFormatting::placeCaretInBlock(int blockNumber) {
    // One character into the block, so that the format at the caret is that of the block's own
    // first character. The block must not be empty, or the caret would land in the next one.
    placeCaret(shown()->findBlockByNumber(blockNumber).position() + 1);
}

void TestFormatting::chooseStyle(const QString &name) {
    QComboBox *combo = toolbar().styleCombo();
    const int index = combo->findText(name);
    QVERIFY2(index >= 0, qPrintable(name));
    // QComboBox signals a change only when the index differs from the current one. A style the box
    // already shows can't be applied again this way; the box must first have followed the caret to
    // a paragraph of another style.
    combo->setCurrentIndex(index);
}

void TestFormatting::toolbarAndWindowActions() {
    auto *bar = part<QToolBar>(QStringLiteral("FormatToolbar"));
    QCOMPARE(bar->windowTitle(), QStringLiteral("Format"));
    // Separators and actions without text are left out, so the list compared is that of the named
    // commands, in toolbar order.
    QStringList texts;
    for (QAction *action : bar->actions())
        if (!action->isSeparator() && !action->text().isEmpty())
            texts << action->text();
    QCOMPARE(texts, (QStringList{"Bold", "Italic", "Underline", "Text Color", "Bg Color", "Bullet List",
                                 "Numbered List", "Align Left", "Align Center", "Align Right"}));
    QStringList styles;
    for (int i = 0; i < toolbar().styleCombo()->count(); ++i)
        styles << toolbar().styleCombo()->itemText(i);
    QCOMPARE(styles, (QStringList{"Paragraph", "Title", "Heading 1", "Heading 2", "Heading 3", "Heading 4",
                                  "Heading 5", "Heading 6", "Quote", "First Line Indent", "Hanging Indent",
                                  "Author's Note"}));
    QCOMPARE(toolbar().sizeBox()->minimum(), 8);
    QCOMPARE(toolbar().sizeBox()->maximum(), 72);
    // With keyboard tracking off, the box reports a typed size when the entry is finished and not
    // after each digit, so half-typed numbers are not applied to the text.
    QVERIFY(!toolbar().sizeBox()->keyboardTracking());
    // Without a focus policy the font box can't take the keyboard focus from the editor that is to
    // be formatted.
    QCOMPARE(toolbar().fontCombo()->focusPolicy(), Qt::NoFocus);
    // One owner per key: the window actions the toolbar adds.
    const QList<std::pair<QKeySequence, QString>> keys = {{QKeySequence(Qt::Key_F9), "Toggle Show Text / Show Tokens"},
                                                          {QKeySequence(Qt::Key_F4), "Cycle Token Style"},
                                                          {QKeySequence(Qt::Key_F1), "Help Contents"},
                                                          {QKeySequence(QKeySequence::Replace), "Replace"}};
    for (const auto &[sequence, label] : keys) {
        // Qt treats a shortcut held by two enabled actions in one window as ambiguous and triggers
        // neither, hence the demand for a single owner. The action must also be among the window's
        // own actions for the key to work wherever the focus is in the window.
        QList<QAction *> owners;
        for (QAction *action : m_window->findChildren<QAction *>())
            if (action->shortcut() == sequence)
                owners << action;
        QCOMPARE(owners.size(), 1);
        QCOMPARE(owners.first()->text(), label);
        QVERIFY(owners.first()->isEnabled());
        QVERIFY(m_window->actions().contains(owners.first()));
    }
}

void TestFormatting::helpKeyGivesAMessageAndNothingElse() {
    // The widget count is taken before the dialog opens and compared after it has closed. A help
    // window that stayed alive as a hidden child would raise it.
    const int before = int(m_window->findChildren<QWidget *>().size());
    part<QAction>(QStringLiteral("helpContentsAction"))->trigger();
    QCOMPARE(m_prompts.asked().size(), 1);
    // F1 now opens the help window, and leaves nothing behind once it closes.
    QCOMPARE(m_prompts.asked().first().kind, QStringLiteral("dialog"));
    QCOMPARE(m_prompts.asked().first().title, QStringLiteral("Larkspan Help"));
    QCOMPARE(int(m_window->findChildren<QWidget *>().size()), before);
}

void TestFormatting::paragraphStylesAtBaseEleven_data() {
    QTest::addColumn<bool>("resolved");
    QTest::addColumn<QString>("style");
    QTest::addColumn<double>("points");
    QTest::addColumn<int>("weight");
    QTest::addColumn<bool>("italic");
    QTest::addColumn<bool>("centred");
    QTest::addColumn<double>("top");
    QTest::addColumn<double>("bottom");
    // Sizes are multiples of the 11 point base: Title is 3 times 11, or 33, and Heading 2 is 1.75
    // times 11, or 19.25. Headings 5 and 6 both stay at 11 and differ in weight alone, 700 against
    // 400, so size can't tell them apart.
    for (bool resolved : {false, true}) {
        const char *view = resolved ? "resolved" : "markup";
        QTest::addRow("Title, %s", view) << resolved << "Title" << 33.0 << 700 << false << true << 12.0 << 24.0;
        QTest::addRow("Heading 2, %s", view) << resolved << "Heading 2" << 19.25 << 700 << false << false << 6.0 << 6.0;
        QTest::addRow("Heading 5, %s", view) << resolved << "Heading 5" << 11.0 << 700 << true << false << 6.0 << 6.0;
        QTest::addRow("Heading 6, %s", view) << resolved << "Heading 6" << 11.0 << 400 << true << false << 6.0 << 6.0;
    }
}

void TestFormatting::paragraphStylesAtBaseEleven() {
    QFETCH(bool, resolved);
    QFETCH(QString, style);
    QFETCH(double, points);
    QFETCH(int, weight);
    QFETCH(bool, italic);
    QFETCH(bool, centred);
    QFETCH(double, top);
    QFETCH(double, bottom);
    // The middle paragraph covers three cases of casing at once: a word already in capitals, a
    // lower-case word and a token. The paragraphs around it show whether the style spills over.
    const QString sceneId = sceneWith(paragraphs({"before", "THE harbour " + HERO, "after"}));
    openScene(sceneId, resolved);
    placeCaretInBlock(1);
    chooseStyle(style);

    // What the editor shows, and what the manuscript holds right away.
    QTextDocument markup;
    // Parsing the stored markup with setHtml() gives a document that can be asked the same
    // questions as the editor's, so one loop checks both and neither depends on how the HTML
    // happens to be written.
    markup.setHtml(stored(sceneId));
    for (QTextDocument *document : {shown(), &markup}) {
        const QTextBlock block = document->findBlockByNumber(1);
        const QTextCharFormat chars = formatAt(*document, block.position() + 1);
        QCOMPARE(chars.fontPointSize(), points);
        QCOMPARE(chars.fontWeight(), weight);
        QCOMPARE(chars.fontItalic(), italic);
        QCOMPARE(bool(block.blockFormat().alignment() & Qt::AlignHCenter), centred);
        QCOMPARE(block.blockFormat().topMargin(), top);
        QCOMPARE(block.blockFormat().bottomMargin(), bottom);
        // A heading is held as character and block formats alone. Level 0 here and the absence of
        // <h1> to <h6> tags below are two sides of that rule, and it is why the style has to be
        // inferred when a scene is loaded.
        QCOMPARE(block.blockFormat().headingLevel(), 0);
        // The paragraphs around it keep their formats.
        QVERIFY(formatAt(*document, document->findBlockByNumber(0).position()).fontPointSize() != points ||
                points == 11.0);
    }
    QVERIFY(!stored(sceneId).contains(QRegularExpression(QStringLiteral("<h[1-6]"))));
    // Headings are title-cased; the token keeps its characters.
    QVERIFY2(stored(sceneId).contains(QStringLiteral("THE Harbour ") + HERO), qPrintable(stored(sceneId)));
    QCOMPARE(toolbar().styleCombo()->currentText(), style);
}

void TestFormatting::bodyToBodyKeepsCharactersAndHeadingToBodyResetsThem_data() {
    QTest::addColumn<bool>("resolved");
    QTest::newRow("markup view") << false;
    QTest::newRow("resolved view") << true;
}

void TestFormatting::bodyToBodyKeepsCharactersAndHeadingToBodyResetsThem() {
    QFETCH(bool, resolved);
    const QString sceneId = sceneWith(paragraphs({"a <b>bold</b> word", "a heading here"}));
    openScene(sceneId, resolved);
    placeCaretInBlock(0);
    // Two body styles in a row. The second must replace the paragraph layout of the first, giving
    // a text indent of 24 and a left margin of 0, while the bold word stays bold: in "a bold word"
    // character 3 is the "o" of "bold" and character 0 the plain "a".
    chooseStyle(QStringLiteral("Quote"));
    chooseStyle(QStringLiteral("First Line Indent"));
    QTextDocument markup;
    markup.setHtml(stored(sceneId));
    for (QTextDocument *document : {shown(), &markup}) {
        QCOMPARE(formatAt(*document, 3).fontWeight(), int(QFont::Bold));
        QCOMPARE(formatAt(*document, 0).fontWeight(), int(QFont::Normal));
        QCOMPARE(document->firstBlock().blockFormat().textIndent(), 24.0);
        QCOMPARE(document->firstBlock().blockFormat().leftMargin(), 0.0);
    }

    placeCaretInBlock(1);
    chooseStyle(QStringLiteral("Heading 1"));
    // The underline is merged through a separate cursor, past the toolbar, so the heading carries
    // a character format that its style did not set. Going back to Paragraph must clear that as
    // well, not just the size and weight.
    QTextCursor underline(shown()->findBlockByNumber(1));
    underline.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    QTextCharFormat underlined;
    underlined.setFontUnderline(true);
    underline.mergeCharFormat(underlined);
    placeCaretInBlock(1);
    chooseStyle(QStringLiteral("Paragraph"));
    // The scratch document is a snapshot, so it has to be parsed again after each change.
    markup.setHtml(stored(sceneId));
    for (QTextDocument *document : {shown(), &markup}) {
        const int start = document->findBlockByNumber(1).position();
        const QTextCharFormat chars = formatAt(*document, start + 2);
        QCOMPARE(chars.fontPointSize(), 11.0);
        QCOMPARE(chars.fontWeight(), int(QFont::Normal));
        QVERIFY(!chars.fontItalic());
        QVERIFY(!chars.fontUnderline());
        QVERIFY(!(document->findBlockByNumber(1).blockFormat().alignment() & Qt::AlignHCenter));
    }
}

void TestFormatting::theStyleIsInferredAfterAReload_data() {
    QTest::addColumn<QString>("markup");
    QTest::addColumn<QString>("style");
    // 27.5 is 2.5 times the base of 11. Title is applied at 33, so inference accepts sizes below
    // the one the style itself sets.
    QTest::newRow("centred bold at 2.5 times") << R"(<p align="center"><span style="font-size:27.5pt; font-weight:700;">Arrival</span></p>)"
                                               << "Title";
    // 22 is twice the base. Centring counts here: the same size and weight without it is read as
    // Heading 2 in leavingAnInferredHeadingResetsTheSizes().
    QTest::newRow("centred bold at twice") << R"(<p align="center"><span style="font-size:22pt; font-weight:700;">Arrival</span></p>)"
                                           << "Heading 1";
    // Only "Arrival" is italic; the rest of the paragraph is plain. The caret is placed inside
    // "Arrival", and the style named is expected to follow that text.
    QTest::newRow("italic at the base size") << R"(<p><span style="font-size:11pt; font-style:italic;">Arrival</span> and more</p>)"
                                             << "Heading 6";
    QTest::newRow("a background") << R"(<p style="background-color:#fff3cd;">Remember the tide</p>)"
                                  << "Author's Note";
    QTest::newRow("plain") << "<p>Arrival</p>" << "Paragraph";
    // Heading 5 is bold and italic at the base size. Bold without italic at 11 points must stay
    // Paragraph, or ordinary emphasised text would be shown as a heading.
    QTest::newRow("bold alone is no heading") << R"(<p><span style="font-size:11pt; font-weight:700;">Arrival</span></p>)"
                                              << "Paragraph";
}

void TestFormatting::theStyleIsInferredAfterAReload() {
    QFETCH(QString, markup);
    QFETCH(QString, style);
    const QString sceneId = sceneWith(markup);
    openScene(sceneId, false);
    // Position 2 lies inside the first word of each row, within the formatted span where there is
    // one.
    placeCaret(2);
    QCOMPARE(toolbar().styleCombo()->currentText(), style);
}

// No style index survives a reload: larger text is what marks the heading being left.
void TestFormatting::leavingAnInferredHeadingResetsTheSizes() {
    const QString sceneId = sceneWith(
        QStringLiteral(R"(<p><span style="font-size:22pt; font-weight:700;">Arrival</span> at <b>dawn</b></p>)"));
    openScene(sceneId, false);
    placeCaret(2);
    QCOMPARE(toolbar().styleCombo()->currentText(), QStringLiteral("Heading 2"));
    chooseStyle(QStringLiteral("Paragraph"));
    QTextDocument markup;
    markup.setHtml(stored(sceneId));
    for (QTextDocument *document : {shown(), &markup})
        for (int position : {1, 9, 12}) {
            QCOMPARE(formatAt(*document, position).fontPointSize(), 11.0);
            QCOMPARE(formatAt(*document, position).fontWeight(), int(QFont::Normal));
        }
}

void TestFormatting::aGuardedChangeIsStoredAtOnce_data() {
    QTest::addColumn<QString>("command");
    QTest::newRow("paragraph style") << "Heading 3";
    QTest::newRow("title case only") << "Heading 5";
    QTest::newRow("alignment") << "Align Right";
}

// The change is the last thing done before the manuscript closes: it must
// already be in the file, not wait for another edit.
void TestFormatting::aGuardedChangeIsStoredAtOnce() {
    QFETCH(QString, command);
    // The text is bold from the start and in lower case, so the new capitals show that the
    // re-cased text itself reached the store, not just its formats.
    const QString sceneId = sceneWith(paragraphs({"<b>the quay at night</b>"}));
    openScene(sceneId, false);
    placeCaret(2);
    if (command.startsWith(QStringLiteral("Align")))
        toolbar().alignRightAction()->trigger();
    else
        chooseStyle(command);
    // Read straight after the command, with no event processing or further edit between. A save
    // that waited for a timer or for the next keystroke would still give the old text here.
    const QString now = stored(sceneId);
    QTextDocument markup;
    markup.setHtml(now);
    if (command == QStringLiteral("Align Right")) {
        QVERIFY(markup.firstBlock().blockFormat().alignment() & Qt::AlignRight);
    } else {
        // Small words inside the title stay small: "the quay at night" becomes "The Quay at
        // Night".
        QVERIFY2(now.contains(QStringLiteral("The Quay at Night")), qPrintable(now));
        QCOMPARE(markup.firstBlock().blockFormat().topMargin(), 6.0);
    }
    // Closing finds nothing left to write.
    m_prompts.clear();
    menuEntry(m_window->menuBar(), QStringLiteral("File>Close Manuscript"))->trigger();
    QVERIFY(m_prompts.asked().isEmpty());
    QVERIFY(!m_window->manuscript().isOpen());
}

void TestFormatting::titleCaseInTheMarkupView() {
    const QString sceneId = sceneWith(paragraphs({"the tale of " + HERO, "the tale of the sea"}));
    openScene(sceneId, false);
    // The selection begins at the start of the first paragraph and ends three characters into the
    // second. Both must be changed as a whole, as a paragraph style does not stop at the
    // selection's edge.
    placeCaret(shown()->findBlockByNumber(1).position() + 3, 0);
    chooseStyle(QStringLiteral("Heading 1"));
    QCOMPARE(shown()->findBlockByNumber(0).text(), QStringLiteral("The Tale of <<hero:primary_name>>"));
    QCOMPARE(shown()->findBlockByNumber(1).text(), QStringLiteral("The Tale of the Sea"));
    const QString now = stored(sceneId);
    QVERIFY2(now.contains(QStringLiteral("The Tale of ") + HERO), qPrintable(now));
    // The re-casing is no edit of the token: typing next to it is accepted.
    m_prompts.clear();
    // The caret goes right behind "The" in the second paragraph, so the typed "x" gives "Thex".
    // Seeing it in the stored text shows that ordinary typing still gets through after the casing
    // has rewritten the paragraph.
    placeCaret(shown()->findBlockByNumber(1).position() + 3);
    QTest::keyClicks(m_window->contentEdit(), QStringLiteral("x"));
    QVERIFY(m_prompts.asked().isEmpty());
    QTextDocument markup;
    markup.setHtml(stored(sceneId));
    QCOMPARE(markup.findBlockByNumber(1).text(), QStringLiteral("Thex Tale of the Sea"));
}

void TestFormatting::titleCaseInTheResolvedViewRewritesAroundTheToken() {
    // The citation holds lower-case letters and would show at once if casing reached inside it.
    // "of" stays small, while "old" is capitalised as the last word.
    const QString sceneId = sceneWith(paragraphs({"the tale of " + HERO + " and [[cite:smith2020]] of old"}));
    openScene(sceneId, true);
    placeCaret(1);
    chooseStyle(QStringLiteral("Heading 1"));
    const QString now = stored(sceneId);
    QVERIFY2(now.contains(QStringLiteral("The Tale of ") + HERO + QStringLiteral(" and [[cite:smith2020]] of Old")),
             qPrintable(now));
    // The editor shows the resolved name while the store keeps the token. Writing the shown text
    // back would replace the token with "Karl Voss" and cut its link to the character.
    QVERIFY(m_window->contentEdit()->toPlainText().startsWith(QStringLiteral("The Tale of Karl Voss")));
    QCOMPARE(formatAt(*shown(), 1).fontPointSize(), 22.0);
}

void TestFormatting::titleCaseKeepsWordFormatsAndImages() {
    const QString sceneId =
        sceneWith(paragraphs({R"(the <u>sea</u> and <span style="color:#ff0000;">sky</span> over <span style="font-family:'Courier New';">stone</span> walls)"}));
    openScene(sceneId, false);
    // The picture is put in through a cursor at the end of the document. It takes up one character
    // there, so it counts in the text length like a letter.
    QTextCursor image(shown());
    image.movePosition(QTextCursor::End);
    QTextImageFormat picture;
    picture.setName(QStringLiteral("harbour-picture"));
    image.insertImage(picture);
    const QString before = shown()->firstBlock().text();
    placeCaret(1);
    chooseStyle(QStringLiteral("Heading 2"));
    const QString after = shown()->firstBlock().text();
    // Casing swaps letters one for one. An equal length shows that nothing was added or lost, the
    // picture's character included, and that positions taken before still hold.
    QCOMPARE(after.size(), before.size());
    QVERIFY2(after.startsWith(QStringLiteral("The Sea and Sky Over Stone Walls")), qPrintable(after));
    // In "The Sea and Sky Over Stone Walls" characters 4, 12 and 21 are the capitals of "Sea",
    // "Sky" and "Stone", the very letters that were replaced. Each must keep its word's underline,
    // colour or font, and the space at 3 must not pick up the underline beside it.
    QVERIFY(formatAt(*shown(), 4).fontUnderline());
    QVERIFY(!formatAt(*shown(), 3).fontUnderline());
    QCOMPARE(formatAt(*shown(), 12).foreground().color(), QColor(QStringLiteral("#ff0000")));
    QVERIFY(formatAt(*shown(), 21).fontFamilies().toStringList().contains(QStringLiteral("Courier New")));
    const QTextCharFormat last = formatAt(*shown(), int(after.size()) - 1);
    QVERIFY(last.isImageFormat());
    QCOMPARE(last.toImageFormat().name(), QStringLiteral("harbour-picture"));
    // Every character took the heading size, the image aside.
    QCOMPARE(formatAt(*shown(), 4).fontPointSize(), 19.25);
}

void TestFormatting::thePlanningEditorKeepsItsLetterCase() {
    const QString sceneId = sceneWith(paragraphs({"prose"}));
    // The planning text is stored before the scene is opened, so that it is there when the editors
    // are filled.
    m_window->services().edit->updatePlanningText({NodeType::SCENE, sceneId}, QStringLiteral("<p>the plan of it</p>"));
    openScene(sceneId, false);
    QTextEdit *planning = m_window->synopsisEdit();
    planning->setFocus();
    QCOMPARE(m_window->activeEditor(), planning);
    // With the focus in the planning editor the same toolbar acts there. The text takes Title's 33
    // points but keeps its letters, since title casing is for the manuscript's prose, and the
    // scene text must stay untouched.
    chooseStyle(QStringLiteral("Title"));
    QCOMPARE(planning->document()->firstBlock().text(), QStringLiteral("the plan of it"));
    QCOMPARE(formatAt(*planning->document(), 1).fontPointSize(), 33.0);
    const QString storedPlan =
        m_window->services().query->getNodeDetails({NodeType::SCENE, sceneId}).description.value_or(QString());
    QVERIFY2(storedPlan.contains(QStringLiteral("33pt")), qPrintable(storedPlan));
    QCOMPARE(shown()->firstBlock().text(), QStringLiteral("prose"));
}

void TestFormatting::boldWithoutSelectionOnlyTouchesWhatIsTypedNext() {
    const QString sceneId = sceneWith(paragraphs({"calm water"}));
    openScene(sceneId, false);
    placeCaret(4);
    // Bold on a bare caret changes only the format for what is typed next. The HTML before and
    // after must therefore be identical.
    const QString html = shown()->toHtml();
    toolbar().boldAction()->trigger();
    QCOMPARE(shown()->toHtml(), html);
    // Typed at position 4, the letters give "calmXY water": X is character 4, Y is 5 and the old
    // "w" has moved to 7. The new letters are bold and the old text stays normal.
    QTest::keyClicks(m_window->contentEdit(), QStringLiteral("XY"));
    QCOMPARE(formatAt(*shown(), 4).fontWeight(), int(QFont::Bold));
    QCOMPARE(formatAt(*shown(), 7).fontWeight(), int(QFont::Normal));
    QTextDocument markup;
    markup.setHtml(stored(sceneId));
    QCOMPARE(markup.toPlainText(), QStringLiteral("calmXY water"));
    QCOMPARE(formatAt(markup, 5).fontWeight(), int(QFont::Bold));
}

void TestFormatting::boldOverAChipMakesTheWholeTokenBold() {
    const QString sceneId = sceneWith(paragraphs({"met " + HERO + " today"}));
    openScene(sceneId, true);
    // "met Karl Voss today": the selection holds the chip.
    placeCaret(15, 2);
    QVERIFY(!toolbar().boldAction()->isChecked());
    toolbar().boldAction()->trigger();
    QTextDocument markup;
    markup.setHtml(stored(sceneId));
    QCOMPARE(markup.toPlainText(), QStringLiteral("met <<hero:primary_name>> today"));
    // In the markup the token fills characters 4 to 24, although the chip shows just nine letters.
    // Each one must be bold, as a token bold in part would be split by tags in the stored markup.
    // Character 27, the "o" of "today", is the first one past the selection.
    for (int i = 4; i < 25; ++i)
        QVERIFY2(formatAt(markup, i).fontWeight() == QFont::Bold, qPrintable(QString::number(i)));
    QCOMPARE(formatAt(markup, 0).fontWeight(), int(QFont::Normal));
    QCOMPARE(formatAt(markup, 27).fontWeight(), int(QFont::Normal));
}

void TestFormatting::centringTakesTheCaretParagraphsLayout() {
    const QString sceneId = sceneWith(paragraphs({"one", "two", "three"}));
    openScene(sceneId, false);
    placeCaretInBlock(0);
    chooseStyle(QStringLiteral("Quote"));
    placeCaretInBlock(1);
    chooseStyle(QStringLiteral("Quote"));
    // From the first quote to inside the plain third paragraph.
    placeCaret(shown()->findBlockByNumber(2).position() + 2, 0);
    toolbar().alignCenterAction()->trigger();
    QTextDocument markup;
    markup.setHtml(stored(sceneId));
    for (QTextDocument *document : {shown(), &markup})
        for (int number = 0; number < 3; ++number) {
            const QTextBlockFormat format = document->findBlockByNumber(number).blockFormat();
            QVERIFY(format.alignment() & Qt::AlignHCenter);
            QCOMPARE(format.leftMargin(), 0.0);
            QCOMPARE(format.rightMargin(), 0.0);
        }
    QVERIFY(toolbar().alignCenterAction()->isChecked());
}

void TestFormatting::lists_data() {
    QTest::addColumn<bool>("resolved");
    QTest::addColumn<QString>("markup");
    QTest::addColumn<QString>("action");
    QTest::addColumn<int>("fromBlock");
    QTest::addColumn<int>("toBlock");
    QTest::addColumn<QList<int>>("groups");
    const QString numbered = QStringLiteral("<ol><li>one</li><li>two</li></ol><p>three</p>");
    const QString bulleted = QStringLiteral("<ul><li>one</li><li>two</li></ul><p>three</p>");
    const QString threeBullets = QStringLiteral("<ul><li>one</li><li>two</li><li>three</li></ul>");
    // The groups are those listGroups() should return afterwards. {1, 1, 2} means that the third
    // paragraph began a list of its own, {1, 1, 1} that it joined the one above, and {1, 1, 0}
    // that it stayed outside.
    for (bool resolved : {false, true}) {
        const char *view = resolved ? "resolved" : "markup";
        QTest::addRow("numbered after numbered continues, %s", view)
            << resolved << numbered << "Numbered List" << 2 << 2 << QList<int>{1, 1, 1};
        QTest::addRow("numbered after bullets starts anew, %s", view)
            << resolved << bulleted << "Numbered List" << 2 << 2 << QList<int>{1, 1, 2};
        QTest::addRow("bullets on three bulleted removes them, %s", view)
            << resolved << threeBullets << "Bullet List" << 0 << 2 << QList<int>{0, 0, 0};
        QTest::addRow("bullets on plain paragraphs, %s", view)
            << resolved << paragraphs({"a " + HERO, "b", "c"}) << "Bullet List" << 0 << 1 << QList<int>{1, 1, 0};
    }
}

void TestFormatting::lists() {
    QFETCH(bool, resolved);
    QFETCH(QString, markup);
    QFETCH(QString, action);
    QFETCH(int, fromBlock);
    QFETCH(int, toBlock);
    QFETCH(QList<int>, groups);
    const QString sceneId = sceneWith(markup);
    openScene(sceneId, resolved);
    // The anchor is at the start of the first block and the caret one character into the last, so
    // the selection touches each block from one to the other. With equal blocks it is a single
    // character.
    placeCaret(shown()->findBlockByNumber(toBlock).position() + 1, shown()->findBlockByNumber(fromBlock).position());
    QAction *command = action == QStringLiteral("Bullet List") ? toolbar().bulletListAction()
                                                               : toolbar().numberedListAction();
    command->trigger();
    QCOMPARE(listGroups(*shown()), groups);
    QTextDocument storedDocument;
    storedDocument.setHtml(stored(sceneId));
    QCOMPARE(listGroups(storedDocument), groups);
    // A paragraph outside a list must not keep an indent in the stored markup, or an item taken
    // out of its list would still look set in.
    for (QTextBlock block = storedDocument.begin(); block.isValid(); block = block.next())
        if (!block.textList())
            QCOMPARE(block.blockFormat().indent(), 0);
    const bool bullet = action == QStringLiteral("Bullet List");
    // The buttons follow the caret's paragraph, which is toBlock. After the bullets are removed it
    // is in no list, so both must be unchecked.
    const bool inList = groups.at(toBlock) != 0;
    QCOMPARE(toolbar().bulletListAction()->isChecked(), inList && bullet);
    QCOMPARE(toolbar().numberedListAction()->isChecked(), inList && !bullet);
}

void TestFormatting::continueNumberingNeedsTheSameStyle() {
    const QString sceneId =
        sceneWith(QStringLiteral("<ol><li>a</li><li>b</li><li>c</li><li>d</li><li>e</li></ol>"));
    openScene(sceneId, false);
    FormattingCommands &commands = m_window->formattingCommands();
    // Reset to 1 on item 3 of 5: lists of two and three.
    commands.resetListNumbering(shown()->findBlockByNumber(2));
    QCOMPARE(listGroups(*shown()), (QList<int>{1, 1, 2, 2, 2}));
    QTextDocument storedDocument;
    storedDocument.setHtml(stored(sceneId));
    QCOMPARE(listGroups(storedDocument), (QList<int>{1, 1, 2, 2, 2}));
    // Continue numbering joins them again.
    commands.continueListNumbering(shown()->findBlockByNumber(2));
    QCOMPARE(listGroups(*shown()), (QList<int>{1, 1, 1, 1, 1}));
    storedDocument.setHtml(stored(sceneId));
    QCOMPARE(listGroups(storedDocument), (QList<int>{1, 1, 1, 1, 1}));

    // Against a bulleted list before it, nothing happens.
    const QString other = stored(sceneId);
    // Turning the last two items into bullets gives a numbered list directly followed by a
    // bulleted one. The stored text must differ from before, which shows that this change was
    // saved too.
    placeCaret(shown()->findBlockByNumber(4).position() + 1, shown()->findBlockByNumber(3).position());
    toolbar().bulletListAction()->trigger();
    QCOMPARE(listGroups(*shown()), (QList<int>{1, 1, 1, 2, 2}));
    const QString bulleted = stored(sceneId);
    QVERIFY(bulleted != other);
    commands.resetListNumbering(shown()->findBlockByNumber(4));
    QCOMPARE(listGroups(*shown()), (QList<int>{1, 1, 1, 2, 3}));
    // Block 3 is a bullet and the item above it is numbered, so there is no list of the same style
    // to join and the groups must stay as they were.
    commands.continueListNumbering(shown()->findBlockByNumber(3));
    QCOMPARE(listGroups(*shown()), (QList<int>{1, 1, 1, 2, 3}));
}

void TestFormatting::theParagraphAfterAHeadingIsBody_data() {
    QTest::addColumn<bool>("resolved");
    QTest::newRow("markup view") << false;
    QTest::newRow("resolved view") << true;
}

void TestFormatting::theParagraphAfterAHeadingIsBody() {
    QFETCH(bool, resolved);
    const QString sceneId = sceneWith(QStringLiteral("<p>harbour lights</p>"));
    openScene(sceneId, resolved);
    placeCaretInBlock(0);
    chooseStyle(QStringLiteral("Heading 2"));
    QCOMPARE(toolbar().styleCombo()->currentText(), QStringLiteral("Heading 2"));
    // The caret goes behind the last letter, so Return opens a new paragraph and does not split
    // the heading. The text typed there must be body text, not a second heading.
    QTextCursor end(shown());
    end.movePosition(QTextCursor::End);
    m_window->contentEdit()->setTextCursor(end);
    m_window->contentEdit()->setFocus();
    QTest::keyClick(m_window->contentEdit(), Qt::Key_Return);
    QTest::keyClicks(m_window->contentEdit(), QStringLiteral("Rain fell."));
    QCOMPARE(toolbar().styleCombo()->currentText(), QStringLiteral("Paragraph"));
    // Shown again, the style is read from what the markup kept.
    clickNode(m_chapterId);
    // Going to the chapter and back has the scene loaded from the store, so the styles checked
    // next can't come from anything the editor remembered. Both paragraphs are checked, since a
    // lost heading would be as wrong as one that spread.
    clickNode(sceneId);
    placeCaretInBlock(1);
    QCOMPARE(toolbar().styleCombo()->currentText(), QStringLiteral("Paragraph"));
    placeCaretInBlock(0);
    QCOMPARE(toolbar().styleCombo()->currentText(), QStringLiteral("Heading 2"));
}

// Q_OBJECT is used in a source file here, so moc's output has to be included below the class.
// Without it the meta-object, through which Qt Test finds the test slots, would be missing at link
// time.
LARKSPAN_TEST_MAIN(TestFormatting)
#include "tst_formatting.moc"
