/*
 * Drives the Search and Replace window as a user would and checks where each step lands and what
 * is stored afterwards. Every test builds the same small book with buildBook(), opens the dialog
 * from the menu, fills it with setFind() and presses buttons by their text. Searches are judged by
 * the editor's selection and the selected node, replacements by reading the content back through
 * the query service. The dialog must be open before setFind() or click(), and the answer to
 * Replace All's question must be queued before the button is pressed, as the question is asked
 * during the click.
 */
#include "gui/common/nodeselection.h"
#include "gui/common/openmanuscript.h"
#include "gui/editor/editorcommands.h"
#include "gui/editor/findreplacecommands.h"
#include "gui/editor/findreplacedialog.h"
#include "gui/editor/resizableimagetextedit.h"
#include "gui/editor/resolvedviewcontroller.h"
#include "support/outlinerows.h"
#include "gui/common/changegate.h"
#include "gui/settings/restorepointcommands.h"
#include "gui/shell/mainwindow.h"
#include "gui/shell/manuscriptfilecommands.h"
#include "services/entities/entityservice.h"
#include "services/history/restorepointservice.h"
#include "services/store/editservice.h"
#include "services/store/manuscriptservice.h"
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
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTextCursor>
#include <QTextDocument>
#include <QtTest>

using namespace larkspan;
using larkspan::test::menuEntry;

namespace {

// Turns stored HTML into bare text so that tests compare words and not markup: paragraphs are
// joined by a line break, and an escaped token comes out as <<...>>.
QString plain(const QString &html) {
    QTextDocument document;
    document.setHtml(html);
    return document.toPlainText();
}

} // namespace

// Find and replace through the running window: a small book of two
// chapters, searched with the Search and Replace window's own fields and
// buttons, and what the manuscript holds read back afterwards.
class TestFindReplace : public QObject, protected test::WindowFixture {
    Q_OBJECT
private slots:
    // Runs before each test and each data row. It only shows the window; the book is left to
    // buildBook(), so a test can change content before the dialog is opened.
    void init();
    void cleanup();

    void theDialog();
    void allContentVisitsNodesInOutlineOrderAndWraps();
    void allContentFollowsTheOutlineAsItChanges();
    void noMatchesAndEmptyQueries_data();
    void noMatchesAndEmptyQueries();
    void wholeWordsAndLetterCase_data();
    void wholeWordsAndLetterCase();
    void currentContentStartsAtTheNewNodesFirstHit();
    void replaceTakesASelectionDifferingInCaseThenSteps();
    void findNextKeepsItsHitsUntilTheTextChanges();
    void replaceAllPassesTheGateAndChangesTheWholeScope();
    void replaceAllThatFindsNothingMarksNothingDirty();
    void aRefusedGateChangesNothing();
    void replaceAllInTheResolvedViewLeavesTokensAlone();
    void replaceAllInTheMarkupViewLeavesRawTokensAlone();
    void replaceAllOverAllContentReachesNodesNotOpen();

private:
    void buildBook();
    void openDialog();
    // Each call sets all the search options, so an option left ticked by an earlier call falls
    // back to its default here. The replacement field is not touched.
    void setFind(const QString &text, bool caseSensitive = false, bool wholeWords = false,
                 const QString &scope = QStringLiteral("Current Content"));
    void click(const QString &button);
    // Find Next, then the turn on which the hit is selected.
    void findNext();
    QString storedContent(NodeType type, const QString &id) const;
    // Empty when no node is selected, so a comparison with a real id then fails instead of reading
    // a missing value.
    QString currentNode() const { return m_window->selection().nodeId().value_or(QString()); }
    QString selected() const { return m_window->contentEdit()->textCursor().selectedText(); }
    // Dereferences the pointer, so it may be used only between openDialog() and the dialog's
    // removal; theDialog() asks the commands for the pointer itself to see that it is gone.
    FindReplaceDialog &dialog() const { return *m_window->findReplaceCommands().dialog(); }
    QString status() const { return m_window->statusBar()->currentMessage(); }

    // Ids of the book's nodes. In outline order they are chapter one with the quay and the dock
    // below it, then the storm.
    QString m_manuscriptId;
    QString m_chapterOne;
    QString m_quay;
    QString m_dock;
    QString m_storm;
};

void TestFindReplace::init() {
    setUpWindowFixture();
    QVERIFY(showWindow());
}

void TestFindReplace::cleanup() { tearDownWindowFixture(); }

// Builds a book whose hits are easy to count by position. In the quay "lantern" stands at 4 and,
// after the 18 characters of the first paragraph and a break, at 21; in the storm it stands at 12;
// the dock has none. Tests rely on these numbers, so a changed sentence here means changed
// expectations there.
void TestFindReplace::buildBook() {
    createManuscriptThroughMenu(QStringLiteral("Harbour Lights"));
    m_prompts.dialogHandler = {};
    m_manuscriptId = m_window->manuscript().id().value_or(QString());
    // Gives the tag "hero" a name, so that the token hero:primary_name reads "Karl Voss" in the
    // resolved view.
    m_window->services().entities->createEntity(QStringLiteral("character"), m_manuscriptId,
                                                QStringLiteral("Karl Voss"), QStringList{QStringLiteral("hero")});
    StructureService &structure = *m_window->services().structure;
    m_chapterOne = structure.createChapter(QStringLiteral("Arrival")).first();
    m_quay = structure.createScene(m_chapterOne, QStringLiteral("Quay")).first();
    m_dock = structure.createScene(m_chapterOne, QStringLiteral("Dock")).first();
    // A chapter without scenes is a document of its own.
    m_storm = structure.createChapter(QStringLiteral("Storm")).first();
    EditService &edit = *m_window->services().edit;
    edit.updateContent({NodeType::SCENE, m_quay}, QStringLiteral("<p>The lantern swung.</p><p>A Lantern fell.</p>"));
    edit.updateContent({NodeType::SCENE, m_dock}, QStringLiteral("<p>No light at the dock.</p>"));
    edit.updateContent({NodeType::CHAPTER, m_storm}, QStringLiteral("<p>Rain on the lantern glass.</p>"));
    // The services write without going through the window, so the outline is told first, then
    // expanded, so that the quay's row is there to be clicked.
    m_window->manuscript().session()->announceStructureChanged(m_manuscriptId);
    m_window->tree()->expandAll();
    clickNode(m_quay);
}

void TestFindReplace::openDialog() {
    QAction *entry = menuEntry(m_window->menuBar(), QStringLiteral("Edit>Find and Replace\u2026"));
    // The entry has to be enabled as well: triggering a disabled action does nothing, and the
    // failure would only show later.
    QVERIFY(entry && entry->isEnabled());
    entry->trigger();
    QVERIFY(m_window->findReplaceCommands().dialog());
    QVERIFY(dialog().isVisible());
}

void TestFindReplace::setFind(const QString &text, bool caseSensitive, bool wholeWords, const QString &scope) {
    auto *field = dialog().findChild<QLineEdit *>(QStringLiteral("findField"));
    field->clear();
    // Typed key by key, so the field reports its changes as it does for a user. The options and
    // the scope are set directly.
    QTest::keyClicks(field, text);
    dialog().findChild<QCheckBox *>(QStringLiteral("caseSensitiveBox"))->setChecked(caseSensitive);
    dialog().findChild<QCheckBox *>(QStringLiteral("wholeWordsBox"))->setChecked(wholeWords);
    auto *combo = dialog().findChild<QComboBox *>(QStringLiteral("scopeCombo"));
    // A scope that is not in the list gives index -1, which leaves the combo box with nothing
    // chosen, so the text must match an entry exactly.
    combo->setCurrentIndex(combo->findText(scope));
}

// Finds the button by the text it shows, so a renamed button fails here with its name and not
// later with a puzzling result.
void TestFindReplace::click(const QString &button) {
    for (QPushButton *candidate : dialog().findChildren<QPushButton *>())
        if (candidate->text() == button) {
            QTest::mouseClick(candidate, Qt::LeftButton);
            return;
        }
    QFAIL(qPrintable(QStringLiteral("no button ") + button));
}

void TestFindReplace::findNext() {
    click(QStringLiteral("Find Next"));
    // The hit is not selected during the click itself but on a later turn of the event loop, so
    // the selection must not be read before this.
    QCoreApplication::processEvents();
}

QString TestFindReplace::storedContent(NodeType type, const QString &id) const {
    return m_window->services().query->getNodeDetails({type, id}).content.value_or(QString());
}

// Follows the window through opening, reopening and closing, and checks what it takes from the
// editor when it opens.
void TestFindReplace::theDialog() {
    buildBook();
    // The selected words fill the Find field.
    QTextCursor cursor = m_window->contentEdit()->textCursor();
    // Positions 4 to 11 of "The lantern swung." are the word "lantern".
    cursor.setPosition(4);
    cursor.setPosition(11, QTextCursor::KeepAnchor);
    m_window->contentEdit()->setTextCursor(cursor);
    openDialog();
    QCOMPARE(dialog().windowTitle(), QStringLiteral("Search and Replace"));
    QVERIFY(dialog().minimumWidth() >= 440);
    QVERIFY(dialog().windowFlags() & Qt::Tool);
    QVERIFY(!dialog().isModal());
    QCOMPARE(dialog().findText(), QStringLiteral("lantern"));
    QStringList buttons;
    for (QPushButton *button : dialog().findChildren<QPushButton *>())
        buttons << button->text();
    QCOMPARE(buttons, (QStringList{"Find Next", "Replace", "Replace All", "Close"}));
    // Opening again raises the same window; closing forgets it.
    FindReplaceDialog *first = &dialog();
    openDialog();
    QCOMPARE(&dialog(), first);
    click(QStringLiteral("Close"));
    // The dialog is deleted through a deferred delete event, which plain event processing in a
    // test may leave waiting, so it is sent by hand before the pointer is checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!m_window->findReplaceCommands().dialog());
    openDialog();
    // Either start is accepted, an empty field or the words still selected in the editor; the next
    // step sets the field anyway.
    QVERIFY(dialog().findText().isEmpty() || dialog().findText() == QStringLiteral("lantern"));
    // Return in the Find field steps once.
    setFind(QStringLiteral("lantern"));
    QTest::keyClick(dialog().findChild<QLineEdit *>(QStringLiteral("findField")), Qt::Key_Return);
    QCoreApplication::processEvents();
    // Index 0 is the first hit. Had Return been handled by the field and by a default button as
    // well, the search would have moved on to the second.
    QCOMPARE(m_window->findReplaceCommands().navigationIndex(), 0);
}

void TestFindReplace::allContentVisitsNodesInOutlineOrderAndWraps() {
    buildBook();
    openDialog();
    setFind(QStringLiteral("lantern"), false, false, QStringLiteral("All Content"));
    // The dock is passed over because it holds no hit. The fourth step wraps from the storm to the
    // start of the book, and the fifth shows that the second round goes on like the first.
    const QList<std::pair<QString, int>> expected = {
        {m_quay, 4}, {m_quay, 21}, {m_storm, 12}, {m_quay, 4}, {m_quay, 21}};
    for (const auto &[node, start] : expected) {
        findNext();
        QCOMPARE(currentNode(), node);
        QCOMPARE(m_window->contentEdit()->textCursor().selectionStart(), start);
        QCOMPARE(selected().toLower(), QStringLiteral("lantern"));
        QCOMPARE(m_window->activeEditor(), m_window->contentEdit());
        // A widget has the focus only while its window is active, which some platforms never grant
        // a test window, so focus is demanded only when the window is active.
        QVERIFY(m_window->contentEdit()->hasFocus() || !m_window->isActiveWindow());
    }
}

// Begins a search, adds a scene in the middle of the book and checks that the steps already made
// are kept while the new scene joins the round.
void TestFindReplace::allContentFollowsTheOutlineAsItChanges() {
    buildBook();
    openDialog();
    setFind(QStringLiteral("lantern"), false, false, QStringLiteral("All Content"));
    findNext();
    QCOMPARE(currentNode(), m_quay);
    // A scene added after the search began is stepped through in its place.
    StructureService &structure = *m_window->services().structure;
    // Added to chapter one, so its hit at 4 of "One lantern more." comes after the quay's and
    // before the storm's.
    const QString beacon = structure.createScene(m_chapterOne, QStringLiteral("Beacon")).first();
    m_window->services().edit->updateContent({NodeType::SCENE, beacon}, QStringLiteral("<p>One lantern more.</p>"));
    m_window->manuscript().session()->announceStructureChanged(m_manuscriptId);
    m_window->tree()->expandAll();
    QCoreApplication::processEvents();
    // Starts with the quay's second hit, 21: the first step stood on 4, and neither the new scene
    // nor the click on the quay sends the search back to the beginning.
    const QList<std::pair<QString, int>> expected = {{m_quay, 21}, {beacon, 4}, {m_storm, 12}, {m_quay, 4}};
    // The search goes on from the hit it stands on.
    clickNode(m_quay);
    for (const auto &[node, start] : expected) {
        findNext();
        QCOMPARE(currentNode(), node);
        QCOMPARE(m_window->contentEdit()->textCursor().selectionStart(), start);
    }
}

void TestFindReplace::noMatchesAndEmptyQueries_data() {
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("scope");
    QTest::addColumn<QString>("message");
    QTest::newRow("none in the book") << "zebra" << "All Content" << "No matches for \"zebra\".";
    // "glass" does occur in the book, but only in the storm, so this row fails if the search looks
    // beyond the open node.
    QTest::newRow("none here") << "glass" << "Current Content" << "No matches for \"glass\".";
    // Blanks count as no query at all: the message asks for text instead of reporting that nothing
    // matched.
    QTest::newRow("blanks only") << "   " << "All Content" << "Enter text to search.";
}

void TestFindReplace::noMatchesAndEmptyQueries() {
    QFETCH(QString, query);
    QFETCH(QString, scope);
    QFETCH(QString, message);
    buildBook();
    openDialog();
    setFind(query, false, false, scope);
    findNext();
    QCOMPARE(status(), message);
    // A search without a result must leave the author where they were, on the same node and with
    // nothing selected.
    QCOMPARE(currentNode(), m_quay);
    QVERIFY(!m_window->contentEdit()->textCursor().hasSelection());
}

void TestFindReplace::wholeWordsAndLetterCase_data() {
    QTest::addColumn<QString>("query");
    QTest::addColumn<bool>("caseSensitive");
    QTest::addColumn<bool>("wholeWords");
    // Starts of the hits in "an and an_x An.": the four words begin at 0, 3, 7 and 12. "and" and
    // "an_x" contain the query but are not it, as the underscore counts as part of a word.
    QTest::addColumn<QList<int>>("starts");
    // "an and an_x an." : only whole words count with the box ticked.
    QTest::newRow("whole words") << "an" << false << true << QList<int>{0, 12};
    QTest::newRow("any part") << "an" << false << false << QList<int>{0, 3, 7, 12};
    QTest::newRow("case sensitive") << "An" << true << false << QList<int>{12};
    QTest::newRow("case ignored") << "AN" << false << true << QList<int>{0, 12};
}

void TestFindReplace::wholeWordsAndLetterCase() {
    QFETCH(QString, query);
    QFETCH(bool, caseSensitive);
    QFETCH(bool, wholeWords);
    QFETCH(QList<int>, starts);
    buildBook();
    m_window->services().edit->updateContent({NodeType::SCENE, m_dock}, QStringLiteral("<p>an and an_x An.</p>"));
    m_window->manuscript().session()->announceStructureChanged(m_manuscriptId);
    m_window->tree()->expandAll();
    // The dock is opened only now, after its new text is stored, so the editor loads that text.
    clickNode(m_dock);
    openDialog();
    setFind(query, caseSensitive, wholeWords);
    QList<int> found;
    // Steps exactly as often as hits are expected. The further step below must wrap to the first
    // one, which would not happen if there were a hit too many.
    for (int i = 0; i < starts.size(); ++i) {
        findNext();
        found << m_window->contentEdit()->textCursor().selectionStart();
    }
    QCOMPARE(found, starts);
    findNext();
    QCOMPARE(m_window->contentEdit()->textCursor().selectionStart(), starts.first());
}

void TestFindReplace::currentContentStartsAtTheNewNodesFirstHit() {
    buildBook();
    openDialog();
    // "The" opens the quay's text and is its one hit, at 0, as case is ignored. Moving to another
    // node then has to begin a fresh list of hits.
    setFind(QStringLiteral("the"));
    findNext();
    QCOMPARE(m_window->contentEdit()->textCursor().selectionStart(), 0);
    clickNode(m_dock);
    findNext();
    QCOMPARE(currentNode(), m_dock);
    // "No light at the dock.": its first hit, not its second of a list of the quay.
    QCOMPARE(m_window->contentEdit()->textCursor().selectionStart(), 12);
}

void TestFindReplace::replaceTakesASelectionDifferingInCaseThenSteps() {
    buildBook();
    openDialog();
    setFind(QStringLiteral("LANTERN"));
    // The blank at the end is part of the replacement and is kept, which is why the stored text
    // shows two spaces before "swung".
    dialog().findChild<QLineEdit *>(QStringLiteral("replaceField"))->setText(QStringLiteral("lamp "));
    findNext();
    // The query is in capitals and the selection is not. Replace still takes the selection for a
    // hit, because case is ignored here.
    QCOMPARE(selected(), QStringLiteral("lantern"));
    click(QStringLiteral("Replace"));
    QCoreApplication::processEvents();
    // The replaced hit is gone: the step starts again at the first one left.
    QCOMPARE(selected(), QStringLiteral("Lantern"));
    QCOMPARE(plain(storedContent(NodeType::SCENE, m_quay)), QStringLiteral("The lamp  swung.\nA Lantern fell."));
    // Case sensitive: the selection no longer equals the find text.
    dialog().findChild<QCheckBox *>(QStringLiteral("caseSensitiveBox"))->setChecked(true);
    dialog().findChild<QLineEdit *>(QStringLiteral("findField"))->setText(QStringLiteral("lantern"));
    // "Lantern" is still selected, but with case minded it no longer matches, so it must not be
    // replaced. The step that follows finds nothing, as the lower-case word was replaced before.
    click(QStringLiteral("Replace"));
    QCoreApplication::processEvents();
    QCOMPARE(plain(storedContent(NodeType::SCENE, m_quay)), QStringLiteral("The lamp  swung.\nA Lantern fell."));
    QCOMPARE(status(), QStringLiteral("No matches for \"lantern\"."));
}

// Guards the cost of stepping through a long book: storedReads() counts the reads of stored text,
// and it must stand still while nothing changes.
void TestFindReplace::findNextKeepsItsHitsUntilTheTextChanges() {
    buildBook();
    openDialog();
    setFind(QStringLiteral("lantern"), false, false, QStringLiteral("All Content"));
    FindReplaceCommands &commands = m_window->findReplaceCommands();
    // One round reads each other node once, and the quay once it is left.
    for (int i = 0; i < 4; ++i)
        findNext();
    // Three hits make a round, so the fourth step is back at the quay's first. The four reads are
    // the three nodes besides the quay, chapter one among them, and the quay itself.
    const int afterFirstRound = commands.storedReads();
    QVERIFY(afterFirstRound > 0);
    QCOMPARE(afterFirstRound, 4);
    // Eight more steps make twelve, four full rounds of three, which ends on the storm, the last
    // hit of a round.
    for (int i = 0; i < 8; ++i)
        findNext();
    QCOMPARE(commands.storedReads(), afterFirstRound);
    QCOMPARE(currentNode(), m_storm);

    // An edit of the dock is seen at once: its text is read again, and only it.
    clickNode(m_dock);
    QTextCursor end = m_window->contentEdit()->textCursor();
    end.movePosition(QTextCursor::End);
    m_window->contentEdit()->setTextCursor(end);
    // Typed into the editor rather than stored through the service, as this is about an author's
    // edit and not a change made elsewhere.
    QTest::keyClicks(m_window->contentEdit(), QStringLiteral(" A lantern"));
    clickNode(m_quay);
    // Taken after the typing and the return to the quay, so the difference below counts just the
    // reads made by the four steps.
    const int beforeEdit = commands.storedReads();
    QList<QString> visited;
    for (int i = 0; i < 4; ++i) {
        findNext();
        visited << currentNode();
    }
    // The dock now has a hit and takes its place between the quay and the storm.
    QCOMPARE(visited, (QList<QString>{m_quay, m_quay, m_dock, m_storm}));
    // Leaves room for one read besides the dock's, but fails if the whole book is read again.
    QVERIFY(commands.storedReads() - beforeEdit <= 2);
}

// Covers one accepted Replace All from the question to the restore point, with hits in a title, a
// planning text and the content of two nodes.
void TestFindReplace::replaceAllPassesTheGateAndChangesTheWholeScope() {
    buildBook();
    m_window->services().edit->updateTitle({NodeType::SCENE, m_quay}, QStringLiteral("The lantern quay"));
    m_window->services().edit->updatePlanningText({NodeType::SCENE, m_quay}, QStringLiteral("<p>lantern notes</p>"));
    m_window->manuscript().session()->announceStructureChanged(m_manuscriptId);
    m_window->tree()->expandAll();
    clickNode(m_quay);
    // Cleaned after the set-up edits, so that a dirty gate at the end can only come from what
    // follows.
    m_window->restorePointCommands().gate().clearDirty();
    openDialog();
    // The blanks around the word are dropped from the query: the question names 'lantern', and
    // "lantern notes", which has no blank in front, is still changed. The replaced title keeps its
    // own spaces.
    setFind(QStringLiteral(" lantern "), false, false, QStringLiteral("All Content"));
    dialog().findChild<QLineEdit *>(QStringLiteral("replaceField"))->setText(QStringLiteral("lamp"));
    // Forgets the questions asked so far, so the count of one below belongs to this replacement
    // alone. The answer is queued after that.
    m_prompts.clear();
    m_prompts.queueAnswer(int(QMessageBox::Yes));
    click(QStringLiteral("Replace All"));

    QCOMPARE(m_prompts.asked().size(), 1);
    QCOMPARE(m_prompts.asked().first().title, QStringLiteral("Replace All"));
    QCOMPARE(m_prompts.asked().first().text,
             QStringLiteral("Replace all occurrences of 'lantern' within All Content?\n\nThis will update every "
                            "matching text occurrence in the selected scope."));
    // The open node's title, planning text and content, and every other node's content.
    QCOMPARE(status(), QStringLiteral("Replaced 5 occurrence(s)."));
    // Five in all: one in the title, one in the planning text, two in the quay's content and one
    // in the storm. The capital of "Lantern" is not carried over to the replacement.
    const NodeDetails quay = m_window->services().query->getNodeDetails({NodeType::SCENE, m_quay});
    QCOMPARE(quay.title.value_or(QString()), QStringLiteral("The lamp quay"));
    QCOMPARE(plain(quay.description.value_or(QString())), QStringLiteral("lamp notes"));
    QCOMPARE(plain(quay.content.value_or(QString())), QStringLiteral("The lamp swung.\nA lamp fell."));
    QCOMPARE(plain(storedContent(NodeType::CHAPTER, m_storm)), QStringLiteral("Rain on the lamp glass."));
    QVERIFY(m_window->restorePointCommands().gate().isDirty());
    const auto points =
        m_window->services().restorePoints->listRestorePoints(*m_manuscripts->manuscriptPath);
    // The label goes into the file name in a cleaned form, so the test derives that form the same
    // way instead of spelling it out. Exactly one restore point may carry it, however many nodes
    // were changed.
    const QString slug = RestorePointService::sanitizeLabel(QStringLiteral("replace_all"));
    QCOMPARE(std::count_if(points.begin(), points.end(),
                           [&](const RestorePointRecord &point) { return point.filename.contains(slug); }),
             1);
    // One undo step takes the content editor's replacements back.
    m_window->contentEdit()->undo();
    QCOMPARE(m_window->contentEdit()->toPlainText(), QStringLiteral("The lantern swung.\nA Lantern fell."));
}

// Yes is answered, yet nothing matches: the count is reported as 0, the gate stays undirtied and
// the stored text is the same to the letter.
void TestFindReplace::replaceAllThatFindsNothingMarksNothingDirty() {
    buildBook();
    m_window->restorePointCommands().gate().clearDirty();
    openDialog();
    setFind(QStringLiteral("zebra"), false, false, QStringLiteral("All Content"));
    m_prompts.queueAnswer(int(QMessageBox::Yes));
    const QString before = storedContent(NodeType::SCENE, m_quay);
    click(QStringLiteral("Replace All"));
    QCOMPARE(status(), QStringLiteral("Replaced 0 occurrence(s)."));
    QVERIFY(!m_window->restorePointCommands().gate().isDirty());
    QCOMPARE(storedContent(NodeType::SCENE, m_quay), before);
    // With blanks only there is no query to run. No answer is queued for this second attempt.
    setFind(QStringLiteral("  "));
    click(QStringLiteral("Replace All"));
    QCOMPARE(status(), QStringLiteral("Enter text to replace."));
}

// Answering No must stop the replacement before anything is written: the stored text, the text in
// the editor and the status line are all checked.
void TestFindReplace::aRefusedGateChangesNothing() {
    buildBook();
    openDialog();
    setFind(QStringLiteral("lantern"));
    dialog().findChild<QLineEdit *>(QStringLiteral("replaceField"))->setText(QStringLiteral("lamp"));
    m_prompts.queueAnswer(int(QMessageBox::No));
    const QString before = storedContent(NodeType::SCENE, m_quay);
    click(QStringLiteral("Replace All"));
    QCOMPARE(storedContent(NodeType::SCENE, m_quay), before);
    QVERIFY(m_window->contentEdit()->toPlainText().contains(QStringLiteral("lantern")));
    // Even a count of 0 would be wrong here, as no replacement was run.
    QVERIFY(!status().startsWith(QStringLiteral("Replaced")));
}

void TestFindReplace::replaceAllInTheResolvedViewLeavesTokensAlone() {
    buildBook();
    // Stored while the quay is open, so the dock is first shown with this text and needs no
    // refresh.
    m_window->services().edit->updateContent({NodeType::SCENE, m_dock},
        QStringLiteral("<p>Karl said lantern to &lt;&lt;hero:primary_name&gt;&gt; by the lantern.</p>"));
    auto *box = part<QCheckBox>(QStringLiteral("tokensCheckBox"));
    if (!box->isChecked())
        box->click();
    clickNode(m_dock);
    QVERIFY(m_window->editorCommands().resolvedView()->inResolvedView());
    QCOMPARE(m_window->contentEdit()->toPlainText(), QStringLiteral("Karl said lantern to Karl Voss by the lantern."));
    openDialog();
    // The name that the token shows also contains "Karl", but only the prose "Karl" may count,
    // hence 1 and not 2. Replacing inside the chip would part the shown name from its token.
    for (const auto &[find, replacement, count] :
         QList<std::tuple<QString, QString, int>>{{"lantern", "lamp", 2}, {"Karl", "Carl", 1}}) {
        setFind(find);
        dialog().findChild<QLineEdit *>(QStringLiteral("replaceField"))->setText(replacement);
        m_prompts.queueAnswer(int(QMessageBox::Yes));
        click(QStringLiteral("Replace All"));
        QCOMPARE(status(), QStringLiteral("Replaced %1 occurrence(s).").arg(count));
    }
    // Stored and shown text are compared separately: the store must still hold the token itself,
    // the editor the name it stands for.
    QCOMPARE(plain(storedContent(NodeType::SCENE, m_dock)),
             QStringLiteral("Carl said lamp to <<hero:primary_name>> by the lamp."));
    QCOMPARE(m_window->contentEdit()->toPlainText(), QStringLiteral("Carl said lamp to Karl Voss by the lamp."));
    QVERIFY(m_window->editorCommands().resolvedView()->inResolvedView());
}

void TestFindReplace::replaceAllInTheMarkupViewLeavesRawTokensAlone() {
    buildBook();
    m_window->services().edit->updateContent({NodeType::SCENE, m_dock}, QStringLiteral("<p>hero by &lt;&lt;hero:primary_name&gt;&gt; and hero.</p>"));
    // The opposite of the resolved case: the box has to be off, so that the token's own characters
    // stand in the editor and could be matched.
    auto *box = part<QCheckBox>(QStringLiteral("tokensCheckBox"));
    if (box->isChecked())
        box->click();
    clickNode(m_dock);
    openDialog();
    m_prompts.clear();
    setFind(QStringLiteral("hero"));
    dialog().findChild<QLineEdit *>(QStringLiteral("replaceField"))->setText(QStringLiteral("Karl"));
    m_prompts.queueAnswer(int(QMessageBox::Yes));
    click(QStringLiteral("Replace All"));
    // "hero" occurs three times in the raw text, but the one inside the token does not count and
    // stays.
    QCOMPARE(status(), QStringLiteral("Replaced 2 occurrence(s)."));
    QCOMPARE(plain(storedContent(NodeType::SCENE, m_dock)), QStringLiteral("Karl by <<hero:primary_name>> and Karl."));
    // No token notice: nothing the author typed was refused.
    for (const auto &record : m_prompts.asked())
        QVERIFY2(record.kind == QStringLiteral("question"), qPrintable(record.title));
    // Typing goes on normally afterwards.
    QTest::keyClicks(m_window->contentEdit(), QStringLiteral("x"));
    // Neither the sentence nor the token contains an x, so finding one proves that the key press
    // reached the store.
    QVERIFY(plain(storedContent(NodeType::SCENE, m_dock)).contains(QStringLiteral("x")));
}

// Nodes that no editor shows are changed in the store itself. The set-up opens the one node
// without a hit, so every replacement has to happen there.
void TestFindReplace::replaceAllOverAllContentReachesNodesNotOpen() {
    buildBook();
    m_window->services().edit->updateContent({NodeType::CHAPTER, m_storm}, QStringLiteral("<p>Rain on the lantern glass, &lt;&lt;lantern&gt;&gt;.</p>"));
    // The open node holds no hit.
    clickNode(m_dock);
    const QString dockBefore = storedContent(NodeType::SCENE, m_dock);
    openDialog();
    setFind(QStringLiteral("lantern"), false, false, QStringLiteral("All Content"));
    dialog().findChild<QLineEdit *>(QStringLiteral("replaceField"))->setText(QStringLiteral("lamp"));
    m_prompts.clear();
    m_prompts.queueAnswer(int(QMessageBox::Yes));
    click(QStringLiteral("Replace All"));
    // Two in the quay and one in the storm; the "lantern" between the token's brackets is not
    // counted.
    QCOMPARE(status(), QStringLiteral("Replaced 3 occurrence(s)."));
    QCOMPARE(plain(storedContent(NodeType::SCENE, m_quay)), QStringLiteral("The lamp swung.\nA lamp fell."));
    // A token keeps its characters.
    QCOMPARE(plain(storedContent(NodeType::CHAPTER, m_storm)), QStringLiteral("Rain on the lamp glass, <<lantern>>."));
    // Compared as raw markup, not as text: a node without a hit must not even be written back in
    // another form.
    QCOMPARE(storedContent(NodeType::SCENE, m_dock), dockBefore);
    // Find Next finds nothing more to replace but the token.
    setFind(QStringLiteral("lantern"), false, true, QStringLiteral("All Content"));
    findNext();
    // Searching and replacing differ on purpose of the scope shown here: Find Next stops at the
    // word inside the token, which Replace All has just left alone.
    QCOMPARE(m_window->selection().nodeId().value_or(QString()), m_storm);
    // The node shown next shows the new text.
    clickNode(m_quay);
    QCOMPARE(m_window->contentEdit()->toPlainText(), QStringLiteral("The lamp swung.\nA lamp fell."));
}

// As the test class lives in this .cpp file, the moc output that follows must be included after
// its declaration.
LARKSPAN_TEST_MAIN(TestFindReplace)
#include "tst_findreplace.moc"
