/*
 * Opens a small book in a running window for each test, sends keys or calls NavigationCommands
 * directly, then reads back the selected node and the caret. The book is a root, m_id, holding a
 * chapter m_one with three scenes and then m_two, and the walks follow that outline order. A walk
 * starts at the caret of the current node and may change the selection, so a test first clicks a
 * node and only then sets the caret. Highlighted entity kinds, stored notes and text formats
 * decide what a walk stops at, so they too are set before the key is pressed.
 */
#include "gui/common/nodeselection.h"
#include "gui/common/openmanuscript.h"
#include "gui/editor/editorarea.h"
#include "gui/editor/entitymentionhighlighter.h"
#include "gui/entities/entitymanagementdialog.h"
#include "gui/shell/navigationcommands.h"
#include "services/entities/entityservice.h"
#include "services/structure/annotationservice.h"
#include "shellbook.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>

using namespace larkspan;

// Moving by keyboard in the running window: through the outline, to
// headings, entity mentions, span notes and spelling marks, and the jumps
// the report window asks for, each placing the caret where it belongs.
class TestKeyboardNavigation : public QObject, protected test::ShellBook {
    Q_OBJECT
private slots:
    // Qt Test runs this after each test function and after each data row, so every row starts with
    // a window and book of its own.
    void cleanup() { tearDownWindowFixture(); }

    void outlineStepsCoverCollapsedBranchesAndStopAtTheEnds();
    void headingTest_data();
    void headingTest();
    void headingWalkGoesOnIntoLaterNodes();
    void headingWalkThatFindsNothingStaysOnTheLastNode();
    void mentionsPreferTheLongestName();
    void mentionWalkFollowsHighlightedKindsAcrossNodes();
    void walksLoadOnlyTheNodeThatHoldsTheHit_data();
    void walksLoadOnlyTheNodeThatHoldsTheHit();
    void spanNotesInOutlineOrder();
    void spanNotesMessages();
    void spellingMarksAreVisitedInTheNodeOnly();
    void reportJumpsPlaceTheCaret();
    void researchBindingsOpenTheirTarget_data();
    void researchBindingsOpenTheirTarget();
    void reportEntityJumpsOpenTheKindsManager_data();
    void reportEntityJumpsOpenTheKindsManager();

private:
    QTextEdit &editor() { return *m_window->contentEdit(); }
    NavigationCommands &navigation() { return m_window->navigationCommands(); }
    int caret() { return editor().textCursor().position(); }
    // textCursor() hands out a copy, so the moved cursor has to be set back on the editor to take
    // effect. The position counts from the start of the document, with one place for each
    // paragraph break.
    void putCaret(int position) {
        QTextCursor cursor = editor().textCursor();
        cursor.setPosition(position);
        editor().setTextCursor(cursor);
    }
    // With nothing selected this gives an empty string, so a comparison with a real id fails
    // cleanly instead of reading an empty optional.
    QString current() {
        const std::optional<QString> id = m_window->selection().nodeId();
        return id.value_or(QString());
    }
    // The editors use an 11 pt body, which heading sizes are measured against.
    void elevenPoint() {
        QFont font = editor().document()->defaultFont();
        font.setPointSizeF(11);
        editor().document()->setDefaultFont(font);
    }
};

// Walks the whole outline with Ctrl+PageDown and back with Ctrl+PageUp. With nothing selected, the
// first step down lands on the root and the first step up on the last node. At either end a
// further step leaves the selection where it is.
void TestKeyboardNavigation::outlineStepsCoverCollapsedBranchesAndStopAtTheEnds() {
    openBook();
    m_window->tree()->collapseAll();
    // No node is current.
    m_window->selection().clear();
    // No node is selected here, so this step takes the first row, the root. The loop below then
    // needs one press for each remaining node, starting with the chapter.
    press(Qt::Key_PageDown, Qt::ControlModifier);
    QCOMPARE(current(), m_id);
    const QStringList order = {m_one, m_scenes.at(0), m_scenes.at(1), m_scenes.at(2), m_two};
    for (const QString &id : order) {
        press(Qt::Key_PageDown, Qt::ControlModifier);
        QCOMPARE(current(), id);
    }
    // The collapsed chapter was opened to show its scenes.
    QVERIFY(m_window->tree()->isExpanded(test::outlineRow(*m_window->tree(), m_one)));
    press(Qt::Key_PageDown, Qt::ControlModifier);
    QCOMPARE(current(), m_two);
    press(Qt::Key_PageUp, Qt::ControlModifier);
    QCOMPARE(current(), m_scenes.at(2));
    // No node is current.
    m_window->selection().clear();
    press(Qt::Key_PageUp, Qt::ControlModifier);
    QCOMPARE(current(), m_two);
    clickNode(m_id);
    press(Qt::Key_PageUp, Qt::ControlModifier);
    QCOMPARE(current(), m_id);
}

// The rows close in on the size limit from both sides: against an 11 pt body, bold text of 14 pt
// counts as a heading and bold text of 13 pt does not. An h3 tag counts without any size given.
void TestKeyboardNavigation::headingTest_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("heading");
    QTest::newRow("14 pt bold") << "<p><span style=\"font-size:14pt; font-weight:700;\">Harbour</span></p>" << true;
    QTest::newRow("13 pt bold") << "<p><span style=\"font-size:13pt; font-weight:700;\">Harbour</span></p>" << false;
    QTest::newRow("heading level") << "<h3>Harbour</h3>" << true;
    // Only the first sized run decides.
    QTest::newRow("small first run")
        << "<p><span style=\"font-size:10pt;\">a </span><span style=\"font-size:20pt;\">Harbour</span></p>" << false;
    QTest::newRow("plain") << "<p>Harbour</p>" << false;
}

// Puts the tested line between two plain paragraphs, so it is block 1 and the caret starts in
// block 0 above it. Alt+Down then either stops at the start of block 1 or finds no heading and
// leaves the scene.
void TestKeyboardNavigation::headingTest() {
    QFETCH(QString, line);
    QFETCH(bool, heading);
    openBook({QStringLiteral("<p>Before the storm.</p>") + line + QStringLiteral("<p>After.</p>")});
    clickNode(m_scenes.at(0));
    // The size is set after the scene is selected and before the walk, because the 13 and 14 pt
    // rows only mean something against an 11 pt body.
    elevenPoint();
    putCaret(0);
    press(Qt::Key_Down, Qt::AltModifier);
    const int start = editor().document()->findBlockByNumber(1).position();
    if (heading) {
        QCOMPARE(current(), m_scenes.at(0));
        QCOMPARE(caret(), start);
        QVERIFY(NavigationCommands::isHeadingBlock(editor().document()->findBlockByNumber(1)));
    } else {
        QVERIFY(!NavigationCommands::isHeadingBlock(editor().document()->findBlockByNumber(1)));
        // Nothing in this node or the next ones: the walk ends on the last node.
        QCOMPARE(current(), m_two);
    }
}

// Crosses scene borders in both directions. Scene B has no heading, so the walk passes from A to C
// in one key press. A hit puts the caret at the start of the heading's block.
void TestKeyboardNavigation::headingWalkGoesOnIntoLaterNodes() {
    openBook({QStringLiteral("<h2>Opening</h2><p>Plain.</p>"), QStringLiteral("<p>None here.</p>"),
              QStringLiteral("<p>Lead in.</p><h2>Found</h2><p>More.</p><h2>Second</h2>")});
    clickNode(m_scenes.at(0));
    // The caret goes into the last paragraph, below the heading "Opening", so the only headings
    // left ahead are those in scene C.
    putCaret(editor().document()->lastBlock().position());
    press(Qt::Key_Down, Qt::AltModifier);
    QCOMPARE(current(), m_scenes.at(2));
    QCOMPARE(editor().textCursor().block().text(), QString("Found"));
    QCOMPARE(caret(), editor().textCursor().block().position());
    press(Qt::Key_Down, Qt::AltModifier);
    QCOMPARE(editor().textCursor().block().text(), QString("Second"));
    // Backwards from the first heading of scene C: back through B into A.
    press(Qt::Key_Up, Qt::AltModifier);
    QCOMPARE(editor().textCursor().block().text(), QString("Found"));
    press(Qt::Key_Up, Qt::AltModifier);
    QCOMPARE(current(), m_scenes.at(0));
    QCOMPARE(editor().textCursor().block().text(), QString("Opening"));
}

// A walk without a hit does not return to its starting point: going up from scene B it passes
// scene A and the chapter and leaves the root selected. The downward case, which ends on m_two, is
// covered by headingTest.
void TestKeyboardNavigation::headingWalkThatFindsNothingStaysOnTheLastNode() {
    openBook({QStringLiteral("<p>One.</p>"), QStringLiteral("<p>Two.</p>")});
    clickNode(m_scenes.at(1));
    putCaret(2);
    press(Qt::Key_Up, Qt::AltModifier);
    // Scene A, chapter One and the manuscript have no heading: the walk ends at the top.
    QCOMPARE(current(), m_id);
}

// Matches are pairs of start and end, with the end just past the last character. "Anna  Lee"
// begins at 5 and has nine characters, so it gives {5, 14}, although the name is passed with a
// single space. The shorter "Anna" is not reported again inside it, and "Annabel" is no match
// because the name must be a whole word. Empty text or an empty list of names gives an empty
// result.
void TestKeyboardNavigation::mentionsPreferTheLongestName() {
    const QString text = QStringLiteral("Then Anna  Lee went out. Annabel waved. Anna stayed.");
    const QList<std::pair<int, int>> found =
        NavigationCommands::findEntityMentions(text, {QStringLiteral("Anna Lee"), QStringLiteral("Anna")});
    const int lone = int(text.indexOf(QStringLiteral("Anna stayed")));
    QCOMPARE(found, (QList<std::pair<int, int>>{{5, 14}, {lone, lone + 4}}));
    QVERIFY(NavigationCommands::findEntityMentions(QString(), {QStringLiteral("Anna")}).isEmpty());
    QVERIFY(NavigationCommands::findEntityMentions(text, {}).isEmpty());
}

// Both entities are in the text, but only characters get highlighted, so the walk has to pass over
// "quay" in scene C. The first press checks that with no kind enabled the key moves neither caret
// nor selection.
void TestKeyboardNavigation::mentionWalkFollowsHighlightedKindsAcrossNodes() {
    openBook({QStringLiteral("<p>Then Anna  Lee went out. Annabel waved.</p>"), QStringLiteral("<p>Rain.</p>"),
              QStringLiteral("<p>At the quay, Anna waited.</p>")});
    EntityService &entities = *m_window->services().entities;
    // The character can be found by its name or by its alias: scene A holds the full name and
    // scene C only "Anna".
    entities.createCharacter(m_id, QStringLiteral("Anna Lee"), QStringList{QStringLiteral("Anna")});
    entities.createLocation(m_id, QStringLiteral("quay"), QStringList{QStringLiteral("harbour")});
    clickNode(m_scenes.at(0));
    putCaret(0);
    // No kind highlighted: nothing moves.
    press(Qt::Key_Right, Qt::ControlModifier | Qt::AltModifier);
    QCOMPARE(caret(), 0);

    m_window->editorArea().mentionHighlighter().setEnabled(QStringLiteral("character"), true);
    press(Qt::Key_Right, Qt::ControlModifier | Qt::AltModifier);
    QCOMPARE(current(), m_scenes.at(0));
    QCOMPARE(caret(), 5);
    // Annabel is no mention; scene B has none; scene C's Anna is next (the quay is not highlighted).
    press(Qt::Key_Right, Qt::ControlModifier | Qt::AltModifier);
    QCOMPARE(current(), m_scenes.at(2));
    // "At the quay, " has 13 characters, so the caret belongs at 13, directly before "Anna".
    QCOMPARE(caret(), int(QString("At the quay, ").size()));
    press(Qt::Key_Left, Qt::ControlModifier | Qt::AltModifier);
    QCOMPARE(current(), m_scenes.at(0));
    QCOMPARE(caret(), 5);
}

// Each caret value is the offset of the hit in the text as shown, not in the stored HTML. "Lead
// in." has 8 characters and the paragraph break takes one more, which gives 9. "Rain on " gives 8,
// and "At the quay, " gives 13 whether the name is plain, split by a tag or written with a
// character reference.
void TestKeyboardNavigation::walksLoadOnlyTheNodeThatHoldsTheHit_data() {
    QTest::addColumn<bool>("mentions");
    QTest::addColumn<QString>("sceneC");
    QTest::addColumn<int>("caretInC");
    QTest::newRow("heading tag") << false << "<p>Lead in.</p><h2>Found</h2>" << 9;
    QTest::newRow("sized run") << false << "<p>Lead in.</p><p><span style=\"font-size:18pt;\">Found</span></p>" << 9;
    QTest::newRow("mention") << true << "<p>At the quay, Anna waited.</p>" << 13;
    // The stored name is cut by formatting; the editor shows it whole.
    QTest::newRow("mention across runs") << true << "<p>At the quay, An<b>na</b> waited.</p>" << 13;
    // The full name runs over a paragraph break here. Its start is also the start of the alias
    // "Anna", so the caret is at 8 whichever of the two names matches.
    QTest::newRow("mention across lines") << true << "<p>Rain on Anna</p><p>Lee at dusk.</p>" << 8;
    QTest::newRow("mention as an entity") << true << "<p>At the quay, &#65;nna waited.</p>" << 13;
}

// Checks that a walk finds its target without selecting the nodes on the way. Each change of
// selection is recorded, and the list must hold scene C alone. Scene B tempts both walks with
// formatted text and with "Annabel", which contains the alias but is a different word.
void TestKeyboardNavigation::walksLoadOnlyTheNodeThatHoldsTheHit() {
    QFETCH(bool, mentions);
    QFETCH(QString, sceneC);
    QFETCH(int, caretInC);
    // Scene B and its neighbours hold nothing to find: only scene C is loaded.
    openBook({QStringLiteral("<p>Start.</p>"), QStringLiteral("<p>Rain <i>and</i> wind, Annabel.</p>"), sceneC});
    m_window->services().entities->createCharacter(m_id, QStringLiteral("Anna Lee"),
                                                   QStringList{QStringLiteral("Anna")});
    m_window->editorArea().mentionHighlighter().setEnabled(QStringLiteral("character"), true);
    clickNode(m_scenes.at(0));
    elevenPoint();
    // characterCount() includes the final paragraph separator, so the last valid caret position is
    // one less. From there nothing in scene A lies ahead of the caret.
    putCaret(editor().document()->characterCount() - 1);
    QStringList loaded;
    // Connected only after scene A has been clicked, so that the click itself is not recorded.
    const QMetaObject::Connection counting = connect(&m_window->selection(), &NodeSelection::changed, this,
                                                     [&] { loaded << current(); });
    if (mentions)
        press(Qt::Key_Right, Qt::ControlModifier | Qt::AltModifier);
    else
        press(Qt::Key_Down, Qt::AltModifier);
    // The lambda holds a reference to the local list. Without this, a selection change during
    // cleanup would write to a list that no longer exists.
    disconnect(counting);
    QCOMPARE(loaded, QStringList{m_scenes.at(2)});
    QCOMPARE(current(), m_scenes.at(2));
    QCOMPARE(caret(), caretInC);
}

// Ctrl+F3 goes through the open notes by outline order and offset, not by creation: the note in
// scene C is created first but visited last. The resolved note in scene B is passed over. Two
// notes share offset 12 in scene A, and one press leads past both of them.
void TestKeyboardNavigation::spanNotesInOutlineOrder() {
    openBook({QStringLiteral("<p>The harbour light burned low.</p>"), QStringLiteral("<p>Gulls.</p>"),
              QStringLiteral("<p>Morning came grey and cold.</p>")});
    AnnotationService notes(m_window->dbHandler(), *m_window->manuscript().id());
    // Created out of reading order; equal offsets keep the order of creation.
    const QString inC = notes.addSpanAnnotation(NodeRef{NodeType::SCENE, m_scenes.at(2)}, "grey", 12, 16, "grey");
    const QString firstInA =
        notes.addSpanAnnotation(NodeRef{NodeType::SCENE, m_scenes.at(0)}, "light", 12, 17, "light");
    const QString secondInA =
        notes.addSpanAnnotation(NodeRef{NodeType::SCENE, m_scenes.at(0)}, "light again", 12, 17, "light");
    const QString resolved = notes.addSpanAnnotation(NodeRef{NodeType::SCENE, m_scenes.at(1)}, "gulls", 0, 5, "Gulls");
    notes.resolveAnnotation(resolved);
    Q_UNUSED(firstInA);
    Q_UNUSED(secondInA);
    Q_UNUSED(inC);
    // The notes were written through a separate AnnotationService, so the book is opened again
    // before the window is asked to walk them.
    reopen();
    clickNode(m_scenes.at(0));
    putCaret(0);
    press(Qt::Key_F3, Qt::ControlModifier);
    QCOMPARE(caret(), 12);
    // The caret already stands on the offset of both notes in scene A, so the next stop is in
    // scene C.
    press(Qt::Key_F3, Qt::ControlModifier);
    QCOMPARE(current(), m_scenes.at(2));
    // The wait gives the event loop time, since the caret may be set only after the new node has
    // been selected.
    QTRY_COMPARE(caret(), 12);
    QVERIFY(editor().hasFocus());
    // No note follows in the outline. The walk does not wrap round; it reports this in the status
    // bar and leaves node and caret alone.
    press(Qt::Key_F3, Qt::ControlModifier);
    QCOMPARE(m_window->statusBar()->currentMessage(), QString("No next span-anchored comment."));
    QCOMPARE(current(), m_scenes.at(2));
    QCOMPARE(caret(), 12);
    press(Qt::Key_F3, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(current(), m_scenes.at(0));
    QTRY_COMPARE(caret(), 12);
    press(Qt::Key_F3, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(m_window->statusBar()->currentMessage(), QString("No previous span-anchored comment."));
}

// A manuscript without a single note has a message of its own, the same in both directions. It
// differs from the message at the end of a walk, which speaks of the next or previous note.
void TestKeyboardNavigation::spanNotesMessages() {
    openBook({QStringLiteral("<p>Quiet.</p>")});
    clickNode(m_scenes.at(0));
    press(Qt::Key_F3, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(m_window->statusBar()->currentMessage(), QString("No span-anchored comments in this manuscript."));
    press(Qt::Key_F3, Qt::ControlModifier);
    QCOMPARE(m_window->statusBar()->currentMessage(), QString("No span-anchored comments in this manuscript."));
}

// Marks are found by their wavy underline, whether it is in the document's character formats or in
// a block's layout, which is where a syntax highlighter puts it. The marks start at 0, 12 and 34.
// F3 looks only beyond the caret, so from 0 it goes to 12 and not to the mark at 0. Scene B is
// never entered.
void TestKeyboardNavigation::spellingMarksAreVisitedInTheNodeOnly() {
    openBook({QStringLiteral("<p>Teh boat and teh sea.</p><p>Second line wrnog.</p>"),
              QStringLiteral("<p>Wrnog again.</p>")});
    clickNode(m_scenes.at(0));
    QTextDocument &document = *editor().document();
    // One mark in the document's own formats, two where a highlighter puts them.
    QTextCursor mark(&document);
    mark.setPosition(12);
    mark.setPosition(15, QTextCursor::KeepAnchor);
    QTextCharFormat wavy;
    wavy.setUnderlineStyle(QTextCharFormat::SpellCheckUnderline);
    // Merging adds the underline to the stored format of positions 12 to 15 and leaves their other
    // properties as they are.
    mark.mergeCharFormat(wavy);
    QTextLayout::FormatRange first{0, 3, wavy};
    // setFormats replaces the layout's list of extra formats and does not touch the document's
    // own, so the mark at 12 stays.
    document.firstBlock().layout()->setFormats({first});
    QTextBlock second = document.firstBlock().next();
    QTextLayout::FormatRange last{12, 5, wavy};
    second.layout()->setFormats({last});
    // Layout ranges count from the start of their block, while the caret counts from the start of
    // the document. The first paragraph has 21 characters and a break, so the second starts at 22
    // and its mark at 34.
    const int secondStart = second.position() + 12;

    putCaret(0);
    press(Qt::Key_F3);
    QCOMPARE(caret(), 12);
    press(Qt::Key_F3);
    QCOMPARE(caret(), secondStart);
    press(Qt::Key_F3);
    // After the last mark nothing moves, and the node stays.
    QCOMPARE(caret(), secondStart);
    QCOMPARE(current(), m_scenes.at(0));
    press(Qt::Key_F3, Qt::ShiftModifier);
    QCOMPARE(caret(), 12);
    press(Qt::Key_F3, Qt::ShiftModifier);
    QCOMPARE(caret(), 0);
    // The caret is on the first mark, so a further step back has nowhere to go and must not leave
    // the scene.
    press(Qt::Key_F3, Qt::ShiftModifier);
    QCOMPARE(caret(), 0);
}

// Calls the jumps directly, as no key leads to them. An empty node id is ignored, and a word jump
// selects the text it found instead of only placing the caret.
void TestKeyboardNavigation::reportJumpsPlaceTheCaret() {
    openBook({QStringLiteral("<p>The teh boat. Tehran is far.</p>"),
              QStringLiteral("<p>Intro line.</p><p>\u201CHello,\u201D she said \u2013 twice.</p>")});
    navigation().jumpToNodeFromReport(m_scenes.at(2));
    QCOMPARE(current(), m_scenes.at(2));
    navigation().jumpToNodeFromReport(QString());
    QCOMPARE(current(), m_scenes.at(2));

    // A spelling hit: the whole word, never inside a longer one.
    navigation().navigateToSpellingWord(m_scenes.at(0), QStringLiteral("Teh"));
    QCOMPARE(current(), m_scenes.at(0));
    QCOMPARE(editor().textCursor().selectedText(), QString("teh"));
    QCOMPARE(editor().textCursor().selectionStart(), 4);

    // A grammar hit reported with plain quotes and dashes finds the curly ones.
    const QString reported = QStringLiteral("\"Hello,\" she said - twice");
    navigation().navigateToSpellingWord(m_scenes.at(1), reported, 0, int(reported.size()),
                                        QStringLiteral("\"Hello,\" she said - twice."));
    QCOMPARE(current(), m_scenes.at(1));
    const QTextBlock block = editor().document()->findBlockByNumber(1);
    QCOMPARE(editor().textCursor().selectionStart(), block.position());
    QCOMPARE(editor().textCursor().selectedText().size(), reported.size());

    // Positions outside the document are pulled to the nearest end: a value that is too large goes
    // to the last caret position, and a negative one to 0.
    navigation().placeCursorAt(100000);
    QCOMPARE(caret(), editor().document()->characterCount() - 1);
    navigation().placeCursorAt(-4);
    QCOMPARE(caret(), 0);
}

// An empty title marks a kind for which the jump opens no dialog at all.
void TestKeyboardNavigation::reportEntityJumpsOpenTheKindsManager_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("title");
    QTest::newRow("character") << "character" << "Manage Characters";
    QTest::newRow("location") << "location" << "Manage Locations";
    QTest::newRow("concept") << "concept" << QString();
}

void TestKeyboardNavigation::reportEntityJumpsOpenTheKindsManager() {
    QFETCH(QString, kind);
    QFETCH(QString, title);
    openBook();
    const QString entity = m_window->services().entities->createEntity(kind, m_id, QStringLiteral("Mara"), QStringList{QStringLiteral("Mara")});
    std::optional<QString> selected;
    // The selected entity has to be read before the dialog is closed. The variable stays empty
    // unless an EntityManagementDialog was shown, so another dialog with the same title would not
    // pass.
    m_prompts.shownDialogHandler = [&selected](QDialog &dialog) {
        if (auto *manager = qobject_cast<EntityManagementDialog *>(&dialog))
            selected = manager->currentEntityId();
        dialog.close();
    };
    // An unknown id and an empty id are both ignored without a dialog. They come first, so the
    // later count of one belongs to the real entity alone.
    navigation().jumpToEntityFromReport(QStringLiteral("no-such-entity"));
    navigation().jumpToEntityFromReport(QString());
    QVERIFY(m_prompts.asked().isEmpty());
    navigation().jumpToEntityFromReport(entity);
    if (title.isEmpty()) {
        QVERIFY(m_prompts.asked().isEmpty());
        return;
    }
    QCOMPARE(m_prompts.asked().size(), 1);
    QCOMPARE(m_prompts.asked().first().kind, QString("shown"));
    QCOMPARE(m_prompts.asked().first().title, title);
    QCOMPARE(selected, std::optional<QString>(entity));
}

// The rows use labels in place of ids, because ids exist only once openBook has run, and that
// happens after the rows are built. The test turns the labels into ids. An empty "shown" means
// that no dialog may appear.
void TestKeyboardNavigation::researchBindingsOpenTheirTarget_data() {
    QTest::addColumn<QString>("type");
    // What the binding names: a node of the book, an entity, or something else.
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("selected");
    QTest::addColumn<QString>("shown");
    QTest::newRow("scene") << "scene" << "scene B" << "scene B" << QString();
    QTest::newRow("chapter") << "chapter" << "chapter Two" << "chapter Two" << QString();
    QTest::newRow("entity") << "entity" << "entity" << "scene A" << "Mara";
    QTest::newRow("image") << "image" << "scene B" << "scene A" << QString();
    QTest::newRow("no type") << "" << "scene B" << "scene A" << QString();
    QTest::newRow("no id") << "scene" << "" << "scene A" << QString();
}

// A binding to a node selects it, and a binding to an entity opens a dialog titled with the
// entity's name while scene A stays selected. With an unknown type, an empty type or an empty id,
// nothing happens.
void TestKeyboardNavigation::researchBindingsOpenTheirTarget() {
    QFETCH(QString, type);
    QFETCH(QString, target);
    QFETCH(QString, selected);
    QFETCH(QString, shown);
    openBook();
    const QString entity =
        m_window->services().entities->createEntity("location", m_id, QStringLiteral("Mara"), QStringList{"Mara"});
    const QHash<QString, QString> ids = {{"scene A", m_scenes.at(0)}, {"scene B", m_scenes.at(1)},
                                         {"chapter Two", m_two}, {"entity", entity}, {"", QString()}};
    m_prompts.shownDialogHandler = [](QDialog &dialog) { dialog.close(); };
    clickNode(m_scenes.at(0));
    navigation().onResearchBindingActivated(type, ids.value(target));
    QCOMPARE(current(), ids.value(selected));
    if (shown.isEmpty()) {
        QVERIFY(m_prompts.asked().isEmpty());
    } else {
        QCOMPARE(m_prompts.asked().size(), 1);
        QCOMPARE(m_prompts.asked().first().title, shown);
    }
}

// The class is declared in a .cpp file, so its generated meta-object code has to be included here,
// after the declaration.
LARKSPAN_TEST_MAIN(TestKeyboardNavigation)
#include "tst_keyboardnavigation.moc"
