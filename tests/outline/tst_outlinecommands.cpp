/*
 * Exercises the commands that add, remove, fold, split, merge and move the nodes of a manuscript
 * outline, checking both the stored rows and the wording of the questions put to the user. Most
 * tests build a test::OutlineBook, seed rows through it, call a method of its commands object and
 * then read back the database, the recorded prompts and the recorded rebuilds. Answers to
 * questions are queued, or a dialog handler set, before the command that asks. Adding or removing
 * a node leaves work for a later event loop turn, so those tests call nextTurns() before looking
 * at rebuilds or deleted rows. A few tests need no book and call static helpers of
 * OutlineStructureCommands directly.
 */
#include "outlinefixture.h"
#include "support/windowfixture.h"

#include <QMessageBox>
#include <QPushButton>
#include <QTextBlock>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QtTest>

using namespace larkspan;

namespace {
// Goes through a QTextDocument so that comparisons see only the text and not the markup Qt writes
// around it. Paragraphs come out separated by a newline: "<p>a</p><p>b</p>" gives "a\nb".
QString plain(const QString &html) {
    QTextDocument document;
    document.setHtml(html);
    return document.toPlainText();
}
// Writes the row straight into the table, so a reference exists without any command having run. A
// reference is a pair, the id of the node and its type, and both must name the same node. The
// bound values follow the column order, id before type, which is the reverse of this function's
// parameters.
QString entityOn(test::OutlineBook &book, const QString &nodeType, const QString &nodeId) {
    const QString entityId = newUuid();
    book.db.execute(QStringLiteral("INSERT INTO entities (id, manuscript_id, entity_type, primary_name, created_at, "
                                   "updated_at, introduction_node_id, introduction_node_type) VALUES (?, ?, "
                                   "'character', 'Ada', '2026-01-01T00:00:00+00:00', '2026-01-01T00:00:00+00:00', ?, ?)"),
                    {entityId, book.id, nodeId, nodeType});
    return entityId;
}
} // namespace

// Qt Test runs the private slots as test functions in the order declared, and a slot whose name
// ends in _data supplies the rows for the slot of the same name without the suffix. A new test has
// to be declared here to be run. No state is kept in the class: each test makes its own book or
// document, so none depends on another having run first.
class TestOutlineCommands : public QObject {
    Q_OBJECT
private slots:
    void firstChapterOfProseManuscriptMakesTwo();
    void siblingAfterRenumbersFollowers();
    void removingCurrentSceneReleasesAndSelectsParent();
    void removingWithReferencesAsksFirst();
    void removingTheSecondToLastChapterNamesTheFoldAndKeepsWhatItFolds();
    void aFoldIntoAChapterKeepsTheSceneStatus();
    void aFoldCarriesEachFieldInItsOwnForm_data();
    void aFoldCarriesEachFieldInItsOwnForm();
    void failuresShowErrorBoxes();
    void splitCuts_data();
    void splitCuts();
    void splitKeepsFirstLineIndent();
    void splitKeepsTokensOfStoredMarkup();
    void splitToChildrenStoresHalves();
    void splitToSiblingAsksAboutReferences_data();
    void splitToSiblingAsksAboutReferences();
    void rollUpMovesReferencesOntoNode();
    void moveSceneToChapterOffersOtherChapters();
    void moveSceneWithoutOtherChapter();
    void moveRelativeBounds();
    void specialChapterCommands();
    void referenceSummary();
};

// The manuscript has text of its own and no chapters. One addChildNode call then leaves two
// chapters, not one, and the rebuild is handed the id of the second. The titles are compared
// before nextTurns() to show that the rows are written at once, while only the rebuild waits.
void TestOutlineCommands::firstChapterOfProseManuscriptMakesTwo() {
    test::OutlineBook book;
    book.db.execute(QStringLiteral("UPDATE manuscript SET content = ? WHERE id = ?"),
                    {QStringLiteral("<p>Once upon a time.</p>"), book.id});
    QVERIFY(book.commands.addChildNode(NodeRef{NodeType::MANUSCRIPT, book.id}));
    QCOMPARE(book.chapterTitles(), (QStringList{QStringLiteral("Chapter 1"), QStringLiteral("Chapter 2")}));
    QVERIFY(book.rebuilds.isEmpty()); // deferred to the next turn
    book.nextTurns();
    const QString second = book.value(QStringLiteral("SELECT id FROM chapters WHERE manuscript_id = ? AND position = 2"),
                                      {book.id})
                               .toString();
    QCOMPARE(book.rebuilds, (QList<std::optional<QString>>{second}));
    QVERIFY(book.gate.isDirty());
}

// The new scene goes in at position 3, right after the second. The old "Scene 3" moves to position
// 4 and is retitled "Scene 4" because its title is a numbered default, whereas "The Storm" moves
// to position 5 and keeps the title it was given.
void TestOutlineCommands::siblingAfterRenumbersFollowers() {
    test::OutlineBook book;
    const QString chapter = book.chapter(1, QStringLiteral("One"));
    book.scene(chapter, 1, QStringLiteral("Scene 1"));
    const QString second = book.scene(chapter, 2, QStringLiteral("Scene 2"));
    book.scene(chapter, 3, QStringLiteral("Scene 3"));
    book.scene(chapter, 4, QStringLiteral("The Storm"));
    QVERIFY(book.commands.addSiblingAfter(NodeRef{NodeType::SCENE, second}));
    QCOMPARE(book.sceneTitles(chapter), (QStringList{QStringLiteral("Scene 1"), QStringLiteral("Scene 2"),
                                                     QStringLiteral("Scene 3"), QStringLiteral("Scene 4"),
                                                     QStringLiteral("The Storm")}));
    book.nextTurns();
    const QString added =
        book.value(QStringLiteral("SELECT id FROM scenes WHERE chapter_id = ? AND position = 3"), {chapter}).toString();
    QCOMPARE(book.rebuilds, (QList<std::optional<QString>>{added}));
}

// With two scenes, removing one leaves a single scene, which is folded into the chapter. That is
// why the chapter ends with no scenes at all, its content holds the text "kept", and the rebuild
// is handed the chapter's id and not that of the surviving scene.
void TestOutlineCommands::removingCurrentSceneReleasesAndSelectsParent() {
    test::OutlineBook book;
    const QString chapter = book.chapter(1, QStringLiteral("One"));
    const QString kept = book.scene(chapter, 1, QStringLiteral("Scene 1"), QStringLiteral("<p>kept</p>"));
    const QString doomed = book.scene(chapter, 2, QStringLiteral("Scene 2"), QStringLiteral("<p>gone</p>"));
    // The release counted below belongs to this case, where the node being removed is also the
    // current one.
    book.current = NodeRef{NodeType::SCENE, doomed};
    QVERIFY(book.commands.removeNode(NodeRef{NodeType::SCENE, doomed}, QStringLiteral("Scene 2")));
    // The editors let go at once; the deletion waits for the next turn.
    QCOMPARE(book.releases, 1);
    QCOMPARE(book.value(QStringLiteral("SELECT COUNT(*) FROM scenes WHERE id = ?"), {doomed}).toInt(), 1);
    book.nextTurns();
    QCOMPARE(book.value(QStringLiteral("SELECT COUNT(*) FROM scenes WHERE chapter_id = ?"), {chapter}).toInt(), 0);
    QVERIFY(plain(book.value(QStringLiteral("SELECT content FROM chapters WHERE id = ?"), {chapter}).toString())
                .contains(QStringLiteral("kept")));
    QCOMPARE(book.rebuilds, (QList<std::optional<QString>>{chapter}));
    Q_UNUSED(kept);
}

// A refusal makes removeNode return false, and the same call can then be repeated and accepted.
// The confirm_major_changes setting is not turned on here, and the question about references is
// still asked, as the only one.
void TestOutlineCommands::removingWithReferencesAsksFirst() {
    test::OutlineBook book;
    const QString chapter = book.chapter(1, QStringLiteral("One"));
    book.scene(chapter, 1, QStringLiteral("Scene 1"));
    const QString scene = book.scene(chapter, 2, QStringLiteral("Scene 2"));
    const QString entity = entityOn(book, QStringLiteral("scene"), scene);
    book.prompts.queueAnswer(int(QMessageBox::No));
    QVERIFY(!book.commands.removeNode(NodeRef{NodeType::SCENE, scene}, QStringLiteral("Scene 2")));
    QCOMPARE(book.prompts.asked().size(), 1);
    QCOMPARE(book.prompts.asked()[0].title, QStringLiteral("Remove Scene"));
    // Only the start and the end of the text are compared. What follows the entity's name, the
    // label of the referring field, is left open.
    QVERIFY(book.prompts.asked()[0].text.startsWith(
        QStringLiteral("1 entity reference(s) point to this scene or its contents:\n\n  \u2022 Ada: ")));
    QVERIFY(book.prompts.asked()[0].text.endsWith(QStringLiteral("\n\nThese references will be cleared. Continue?")));
    book.prompts.queueAnswer(int(QMessageBox::Yes));
    QVERIFY(book.commands.removeNode(NodeRef{NodeType::SCENE, scene}, QStringLiteral("Scene 2")));
    // The reference is cleared together with the deferred deletion, so the column can be read as
    // null only after this turn.
    book.nextTurns();
    QVERIFY(book.value(QStringLiteral("SELECT introduction_node_id FROM entities WHERE id = ?"), {entity}).isNull());
}

// Removing one of two chapters leaves a lone chapter, which the manuscript absorbs along with that
// chapter's own scenes. The test checks that the question announces this by the surviving
// chapter's title, and then that text, titles and descriptions all arrive in the manuscript.
void TestOutlineCommands::removingTheSecondToLastChapterNamesTheFoldAndKeepsWhatItFolds() {
    test::OutlineBook book;
    // With this setting on, removeNode asks its general question even though no entity refers to
    // the chapter.
    book.settings.setManuscript(QStringLiteral("confirm_major_changes"), true);
    book.db.execute(QStringLiteral("UPDATE manuscript SET synopsis = ? WHERE id = ?"),
                    {QStringLiteral("<p>A harbour town.</p>"), book.id});
    const QString doomed = book.chapter(1, QStringLiteral("One"));
    book.scene(doomed, 1, QStringLiteral("Scene 1"), QStringLiteral("<p>gone</p>"));
    const QString kept = book.chapter(2, QStringLiteral("Arrival"));
    book.db.execute(QStringLiteral("UPDATE chapters SET description = ? WHERE id = ?"),
                    {QStringLiteral("<p>They land.</p>"), kept});
    const QString quay = book.scene(kept, 1, QStringLiteral("Quay"), QStringLiteral("<p>Rain.</p>"));
    book.db.execute(QStringLiteral("UPDATE scenes SET description = ? WHERE id = ?"),
                    {QStringLiteral("<p>First sight of the mill.</p>"), quay});
    // This scene has no description, so that the expected synopsis below also covers a title with
    // nothing to follow it.
    book.scene(kept, 2, QStringLiteral("Mill"), QStringLiteral("<p>Dust.</p>"));

    book.prompts.queueAnswer(int(QMessageBox::Yes));
    QVERIFY(book.commands.removeNode(NodeRef{NodeType::CHAPTER, doomed}, QStringLiteral("One")));
    QCOMPARE(book.prompts.asked().size(), 1);
    QCOMPARE(book.prompts.asked()[0].text,
             QStringLiteral("Remove this chapter and all of its contents?\n\nThe manuscript is then left with one "
                            "chapter, and that chapter \u201cArrival\u201d is folded into the manuscript: its text "
                            "becomes the manuscript's own, and the titles and descriptions of what is folded are added "
                            "to the manuscript's synopsis.\n\nThis cannot be undone."));
    book.nextTurns();
    // The count is 0 because the removed chapter and the folded one are both gone. The text of the
    // folded chapter's two scenes must be found in the manuscript's content.
    QCOMPARE(book.value(QStringLiteral("SELECT COUNT(*) FROM chapters WHERE manuscript_id = ?"), {book.id}).toInt(), 0);
    const QString content = book.value(QStringLiteral("SELECT content FROM manuscript WHERE id = ?"), {book.id}).toString();
    QVERIFY2(content.contains(QStringLiteral("Rain.")) && content.contains(QStringLiteral("Dust.")), qPrintable(content));
    // The order is outline order: the manuscript's own synopsis first, then the chapter's title
    // and description, then each scene's title and description. "Mill" contributes its bold title
    // alone, with no empty paragraph after it. Nothing of the removed chapter "One" appears.
    QCOMPARE(book.value(QStringLiteral("SELECT synopsis FROM manuscript WHERE id = ?"), {book.id}).toString(),
             QStringLiteral("<p>A harbour town.</p><p><b>Arrival</b></p><p>They land.</p><p><b>Quay</b></p>"
                            "<p>First sight of the mill.</p><p><b>Mill</b></p>"));

    // Removing one of three folds nothing, and the question says nothing of a fold.
    const QString a = book.chapter(1, QStringLiteral("A"));
    book.chapter(2, QStringLiteral("B"));
    book.chapter(3, QStringLiteral("C"));
    // Forgets the earlier question, so that index 0 below is the one asked by the next call.
    book.prompts.clear();
    book.prompts.queueAnswer(int(QMessageBox::No));
    QVERIFY(!book.commands.removeNode(NodeRef{NodeType::CHAPTER, a}, QStringLiteral("A")));
    QCOMPARE(book.prompts.asked()[0].text,
             QStringLiteral("Remove this chapter and all of its contents?\n\nThis cannot be undone."));
}

// Checks the fold one level down, from scene into chapter, where a status has to be carried over
// as well. The chapter has no status row, so it takes "revised" from the scene that is folded into
// it.
void TestOutlineCommands::aFoldIntoAChapterKeepsTheSceneStatus() {
    test::OutlineBook book;
    const QString chapter = book.chapter(1, QStringLiteral("One"));
    const QString doomed = book.scene(chapter, 1, QStringLiteral("Scene 1"), QStringLiteral("<p>gone</p>"));
    const QString kept = book.scene(chapter, 2, QStringLiteral("Scene 2"), QStringLiteral("<p>kept</p>"));
    book.db.execute(QStringLiteral("INSERT INTO scene_settings (id, scene_id, key, value) VALUES (?, ?, ?, ?)"),
                    {newUuid(), kept, QStringLiteral("scene_status"), QStringLiteral("revised")});
    // The fold is worked out before anything is removed, while both scenes still exist. It names
    // the scene that will survive and be absorbed, not the one to be deleted.
    const auto fold = book.structure.foldOnDelete({NodeType::SCENE, doomed});
    QVERIFY(fold);
    QCOMPARE(fold->childId, kept);
    QVERIFY(fold->parentType == NodeType::CHAPTER);
    // The sentence begins with a blank line because it is appended to a question. The part about
    // status belongs to a fold into a chapter; the wording for a fold into the manuscript, checked
    // in the previous test, has no such part.
    QCOMPARE(OutlineStructureCommands::foldSentence(fold),
             QStringLiteral("\n\nThe chapter is then left with one scene, and that scene \u201cScene 2\u201d is folded "
                            "into the chapter: its text becomes the chapter's own, and the titles and descriptions of "
                            "what is folded are added to the chapter's description. The chapter keeps its own status, "
                            "or takes the scene's when it has none."));
    QVERIFY(book.commands.removeNode(NodeRef{NodeType::SCENE, doomed}, QStringLiteral("Scene 2")));
    book.nextTurns();
    // The value is unchanged but the key is not: it is stored under scene_status for a scene and
    // under chapter_status for a chapter.
    QCOMPARE(book.value(QStringLiteral("SELECT value FROM chapter_settings WHERE chapter_id = ? AND key = ?"),
                        {chapter, QStringLiteral("chapter_status")})
                 .toString(),
             QStringLiteral("revised"));
    // An empty field takes the plain form the corkboard writes.
    QCOMPARE(book.value(QStringLiteral("SELECT description FROM chapters WHERE id = ?"), {chapter}).toString(),
             QStringLiteral("Scene 2"));
}

// Each row gives the manuscript's synopsis, the surviving chapter's description and the synopsis
// expected after the fold. The chapter's title is "Arrival" throughout. The two inputs may be
// plain text or markup independently of each other, and the form of the result depends on both.
void TestOutlineCommands::aFoldCarriesEachFieldInItsOwnForm_data() {
    QTest::addColumn<QString>("synopsis");
    QTest::addColumn<QString>("description");
    QTest::addColumn<QString>("folded");
    // As the corkboard stores them: plain text stays plain, titles as lines.
    QTest::newRow("plain into plain") << "A harbour town." << "They land.\nAt night."
                                      << "A harbour town.\nArrival\nThey land.\nAt night.";
    // An empty synopsis adds no leading newline, so the title becomes the first line.
    QTest::newRow("plain into nothing") << "" << "They land." << "Arrival\nThey land.";
    // Markup anywhere makes the whole field markup, plain parts escaped.
    QTest::newRow("plain into markup") << "<p>A harbour town.</p>" << "Fish & chips"
                                       << "<p>A harbour town.</p><p><b>Arrival</b></p><p>Fish &amp; chips</p>";
    // Angle brackets alone do not make a field markup. "A <harbour>" counts as plain text, so once
    // the description forces the result into markup, its brackets must be escaped or the word
    // would be lost as an unknown tag.
    QTest::newRow("markup into plain") << "A <harbour>" << "<p>They land.</p>"
                                       << "<p>A &lt;harbour&gt;</p><p><b>Arrival</b></p><p>They land.</p>";
}

// The chapter titled "One" is removed only to leave "Arrival" alone and so trigger the fold. Since
// it has no description and is itself deleted, nothing of it may show in the result, and the
// comparison is exact so that a stray separator fails too.
void TestOutlineCommands::aFoldCarriesEachFieldInItsOwnForm() {
    QFETCH(QString, synopsis);
    QFETCH(QString, description);
    QFETCH(QString, folded);
    test::OutlineBook book;
    book.db.execute(QStringLiteral("UPDATE manuscript SET synopsis = ? WHERE id = ?"), {synopsis, book.id});
    const QString doomed = book.chapter(1, QStringLiteral("One"));
    const QString kept = book.chapter(2, QStringLiteral("Arrival"));
    book.db.execute(QStringLiteral("UPDATE chapters SET description = ? WHERE id = ?"), {description, kept});
    QVERIFY(book.commands.removeNode(NodeRef{NodeType::CHAPTER, doomed}, QStringLiteral("One")));
    book.nextTurns();
    QCOMPARE(book.value(QStringLiteral("SELECT synopsis FROM manuscript WHERE id = ?"), {book.id}).toString(), folded);
}

// A command that fails reports it twice: by returning false and by a box of kind "critical" whose
// text starts with what was attempted. Two failures are provoked, a sibling after a prologue and a
// second chapter of a type that already exists.
void TestOutlineCommands::failuresShowErrorBoxes() {
    test::OutlineBook book;
    const QString prologue = book.structure.createSpecialChapter(QStringLiteral("prologue"));
    QVERIFY(!book.commands.addSiblingAfter(NodeRef{NodeType::CHAPTER, prologue}));
    QCOMPARE(book.prompts.asked().size(), 1);
    QCOMPARE(book.prompts.asked()[0].kind, QStringLiteral("critical"));
    QCOMPARE(book.prompts.asked()[0].title, QStringLiteral("Error"));
    QVERIFY(book.prompts.asked()[0].text.startsWith(QStringLiteral("Failed to add node:\n")));
    book.prompts.clear();
    QVERIFY(book.commands.addSpecialChapter(QStringLiteral("contents")));
    QVERIFY(!book.commands.addSpecialChapter(QStringLiteral("contents")));
    // The list was cleared before both calls, so finding the failure at index 0 also shows that
    // the first, successful call put up no box.
    QVERIFY(book.prompts.asked()[0].text.startsWith(QStringLiteral("Failed to add contents:\n")));
    // Letting pending work run first means a deferred change to the gate would be caught by the
    // next check.
    book.nextTurns();
    QVERIFY(!book.gate.isDirty());
}

// Positions are cursor positions in the document. "First para." fills 0 to 10, the paragraph break
// sits at 11, "Second para." starts at 12 and the document ends at 24. Cutting at 11 or at 12 must
// give the same halves: the break belongs to neither, and no empty paragraph is left at the edge
// of one.
void TestOutlineCommands::splitCuts_data() {
    QTest::addColumn<QString>("html");
    QTest::addColumn<int>("position");
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");
    const QString two = QStringLiteral("<p>First para.</p><p>Second para.</p>");
    QTest::newRow("at start") << two << 0 << QString() << QStringLiteral("First para.\nSecond para.");
    QTest::newRow("at end") << two << 24 << QStringLiteral("First para.\nSecond para.") << QString();
    QTest::newRow("end of first paragraph") << two << 11 << QStringLiteral("First para.")
                                            << QStringLiteral("Second para.");
    QTest::newRow("start of second paragraph") << two << 12 << QStringLiteral("First para.")
                                               << QStringLiteral("Second para.");
    QTest::newRow("inside a word") << two << 3 << QStringLiteral("Fir") << QStringLiteral("st para.\nSecond para.");
}

void TestOutlineCommands::splitCuts() {
    QFETCH(QString, html);
    QFETCH(int, position);
    QFETCH(QString, before);
    QFETCH(QString, after);
    QTextDocument document;
    document.setHtml(html);
    const auto [first, second] = OutlineStructureCommands::splitDocumentHtmlAt(document, position);
    // Emptiness is compared on the raw strings because plain() would hide a difference. An HTML
    // shell around an empty paragraph also yields no text, but a half with nothing in it has to be
    // an empty string.
    QCOMPARE(first.isEmpty(), before.isEmpty());
    QCOMPARE(second.isEmpty(), after.isEmpty());
    QCOMPARE(plain(first), before);
    QCOMPARE(plain(second), after);
}

// The cut at 6 falls inside the only paragraph, just before "beta". The second half therefore
// starts with a block that was not a paragraph start in the source, and it must still carry the
// paragraph's indent of 24.
void TestOutlineCommands::splitKeepsFirstLineIndent() {
    QTextDocument document;
    document.setHtml(QStringLiteral("<p style=\"text-indent:24px;\">Alpha beta gamma</p>"));
    const auto [first, second] = OutlineStructureCommands::splitDocumentHtmlAt(document, 6);
    for (const QString &half : {first, second}) {
        QTextDocument copy;
        copy.setHtml(half);
        QCOMPARE(copy.firstBlock().blockFormat().textIndent(), 24.0);
    }
}

// Looks for the tokens in the raw HTML and not in its plain text. A tag or an escape placed inside
// a token would leave the visible text intact but break this search.
void TestOutlineCommands::splitKeepsTokensOfStoredMarkup() {
    QTextDocument document;
    document.setHtml(QStringLiteral("<p>Meet {{character:Ada:name}} here.</p><p>Cited [@smith2020, p. 4] there.</p>"));
    // An index into the plain text can serve as a cursor position here, since the paragraph break
    // takes up one character in both.
    const int cut = document.toPlainText().indexOf(QStringLiteral("Cited"));
    const auto [first, second] = OutlineStructureCommands::splitDocumentHtmlAt(document, cut);
    QVERIFY(first.contains(QStringLiteral("{{character:Ada:name}}")));
    QVERIFY(second.contains(QStringLiteral("[@smith2020, p. 4]")));
}

// The two halves become sections 1 and 2 under the scene, in reading order. They are read before
// nextTurns() because they are stored during the call; only the rebuild, which is handed the first
// section's id, comes later.
void TestOutlineCommands::splitToChildrenStoresHalves() {
    test::OutlineBook book;
    const QString chapter = book.chapter(1, QStringLiteral("One"));
    const QString scene = book.scene(chapter, 1, QStringLiteral("Scene 1"), QStringLiteral("<p>a</p><p>b</p>"));
    book.scene(chapter, 2, QStringLiteral("Scene 2"));
    book.current = NodeRef{NodeType::SCENE, scene};
    // The book supplies the cut halves directly, so this test covers storing them and not the
    // cutting, which splitCuts checks.
    book.halves = std::pair{QStringLiteral("<p>a</p>"), QStringLiteral("<p>b</p>")};
    QVERIFY(book.commands.splitToChildren());
    const QStringList contents = book.column(
        QStringLiteral("SELECT content FROM sections WHERE scene_id = ? ORDER BY position"), {scene});
    QCOMPARE(contents.size(), 2);
    QCOMPARE(plain(contents[0]), QStringLiteral("a"));
    QCOMPARE(plain(contents[1]), QStringLiteral("b"));
    book.nextTurns();
    const QString first =
        book.value(QStringLiteral("SELECT id FROM sections WHERE scene_id = ? AND position = 1"), {scene}).toString();
    QCOMPARE(book.rebuilds, (QList<std::optional<QString>>{first}));
    // Without a faithful cut nothing is asked or changed.
    book.halves.reset();
    // A new scene without sections becomes current, because the first one has already been split.
    book.current = NodeRef{NodeType::SCENE, book.scene(chapter, 3, QStringLiteral("Scene 3"))};
    book.prompts.clear();
    QVERIFY(!book.commands.splitToChildren());
    QVERIFY(book.prompts.asked().isEmpty());
}

// The third row leaves the answer empty, which stands for closing the box without pressing a
// button. It expects the same outcome as choosing to keep the references.
void TestOutlineCommands::splitToSiblingAsksAboutReferences_data() {
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("movesToNew");
    QTest::newRow("keep on original") << "Keep on Original" << false;
    QTest::newRow("move to new") << "Move to New" << true;
    QTest::newRow("box closed") << QString() << false;
}

// The split goes ahead whatever the answer; the answer decides only which scene the entity points
// to afterwards. Closing the box therefore does not cancel the split.
void TestOutlineCommands::splitToSiblingAsksAboutReferences() {
    QFETCH(QString, answer);
    QFETCH(bool, movesToNew);
    test::OutlineBook book;
    const QString chapter = book.chapter(1, QStringLiteral("One"));
    const QString scene = book.scene(chapter, 1, QStringLiteral("Scene 1"), QStringLiteral("<p>a b</p>"));
    book.scene(chapter, 2, QStringLiteral("Scene 2"));
    const QString entity = entityOn(book, QStringLiteral("scene"), scene);
    book.current = NodeRef{NodeType::SCENE, scene};
    book.halves = std::pair{QStringLiteral("<p>a</p>"), QStringLiteral("<p>b</p>")};
    QString keepDefault;
    book.prompts.dialogHandler = [&](QDialog &dialog) {
        // The cast relies on the one dialog shown in this test being a message box. The default
        // button is read before any click, while the box is still open, and must be the one that
        // changes no reference.
        keepDefault = static_cast<QMessageBox &>(dialog).defaultButton()->text();
        return answer.isEmpty() ? int(QDialog::Rejected) : test::clickDialogButton(dialog, answer);
    };
    QVERIFY(book.commands.splitToSibling());
    QCOMPARE(keepDefault, QStringLiteral("Keep on Original"));
    QCOMPARE(book.prompts.asked().size(), 1);
    QCOMPARE(book.prompts.asked()[0].title, QStringLiteral("Move Entity References?"));
    // The new scene is found by position: it is placed directly after the original at 1, which
    // pushes the existing "Scene 2" out of position 2.
    const QString added =
        book.value(QStringLiteral("SELECT id FROM scenes WHERE chapter_id = ? AND position = 2"), {chapter}).toString();
    QCOMPARE(book.value(QStringLiteral("SELECT introduction_node_id FROM entities WHERE id = ?"), {entity}).toString(),
             movesToNew ? added : scene);
    QCOMPARE(plain(book.value(QStringLiteral("SELECT content FROM scenes WHERE id = ?"), {added}).toString()),
             QStringLiteral("b"));
}

// Unlike a removal, which clears references, a merge keeps them and points them at the node that
// takes over the content. One question covers both the merge and the references that will move.
void TestOutlineCommands::rollUpMovesReferencesOntoNode() {
    test::OutlineBook book;
    book.settings.setManuscript(QStringLiteral("confirm_major_changes"), true);
    const QString chapter = book.chapter(1, QStringLiteral("One"));
    book.scene(chapter, 1, QStringLiteral("Scene 1"), QStringLiteral("<p>a</p>"));
    const QString scene = book.scene(chapter, 2, QStringLiteral("Scene 2"), QStringLiteral("<p>b</p>"));
    const QString entity = entityOn(book, QStringLiteral("scene"), scene);
    book.prompts.queueAnswer(int(QMessageBox::Yes));
    QVERIFY(book.commands.rollUpNode(NodeRef{NodeType::CHAPTER, chapter}));
    const QString question = book.prompts.asked()[0].text;
    QVERIFY(question.startsWith(QStringLiteral("Merge all scenes back into this chapter?\n\nAll scenes will be removed "
                                               "and their content combined into this node.\n\nThis cannot be undone."
                                               "\n\n1 entity reference(s) to the scenes will be moved onto this "
                                               "chapter:\n\n  \u2022 Ada: ")));
    // Id and type are checked separately because they are separate columns. Updating the id alone
    // would leave a chapter's id labelled as a scene.
    QCOMPARE(book.value(QStringLiteral("SELECT introduction_node_id FROM entities WHERE id = ?"), {entity}).toString(),
             chapter);
    QCOMPARE(book.value(QStringLiteral("SELECT introduction_node_type FROM entities WHERE id = ?"), {entity}).toString(),
             QStringLiteral("chapter"));
}

// Three dialogs come in a fixed order, the target chapter, the position and the confirmation, and
// the answers must be queued in that order. The third chapter has no title and is picked by the
// label "Chapter 3", made from its position.
void TestOutlineCommands::moveSceneToChapterOffersOtherChapters() {
    test::OutlineBook book;
    book.settings.setManuscript(QStringLiteral("confirm_major_changes"), true);
    const QString home = book.chapter(1, QStringLiteral("Same"));
    const QString twin = book.chapter(2, QStringLiteral("Same"));
    const QString third = book.chapter(3, QString(QLatin1String("")));
    const QString moving = book.scene(home, 1, QStringLiteral("Scene 1"));
    book.scene(home, 2, QStringLiteral("Scene 2"));
    for (int i = 1; i <= 3; ++i)
        book.scene(third, i, QStringLiteral("Scene %1").arg(i));
    book.prompts.queueAnswer(QStringLiteral("Chapter 3"));
    book.prompts.queueAnswer(QStringLiteral("2"));
    book.prompts.queueAnswer(int(QMessageBox::Yes));
    QVERIFY(book.commands.moveSceneToChapter(moving));
    const auto &asked = book.prompts.asked();
    QCOMPARE(asked.size(), 3);
    QCOMPARE(asked[0].text, QStringLiteral("Select target chapter:"));
    // The upper bound is one more than the target's three scenes, so that 4 means placing the
    // scene after the last.
    QCOMPARE(asked[1].text, QStringLiteral("Target position (1..4):"));
    // Its chapter keeps one scene, which folds into it: the question says so.
    QCOMPARE(asked[2].text,
             QStringLiteral("Move this scene into the selected chapter at position 2?\n\nThe chapter it comes from is "
                            "then left with one scene, and that scene \u201cScene 2\u201d is folded into the chapter: "
                            "its text becomes the chapter's own, and the titles and descriptions of what is folded are "
                            "added to the chapter's description. The chapter keeps its own status, or takes the "
                            "scene's when it has none.\n\nThis cannot be undone."));
    // The titles alone cannot show where the scene went, since default titles are renumbered. The
    // moved scene, once "Scene 1", is now "Scene 2", and the former second and third scenes are
    // "Scene 3" and "Scene 4". The check by id that follows settles its position.
    QCOMPARE(book.sceneTitles(third), (QStringList{QStringLiteral("Scene 1"), QStringLiteral("Scene 2"),
                                                   QStringLiteral("Scene 3"), QStringLiteral("Scene 4")}));
    QCOMPARE(book.value(QStringLiteral("SELECT position FROM scenes WHERE id = ?"), {moving}).toInt(), 2);
    Q_UNUSED(twin);
}

// With a single chapter there is nothing to choose from, so the command tells the user and returns
// false without going on to ask for a target or a position.
void TestOutlineCommands::moveSceneWithoutOtherChapter() {
    test::OutlineBook book;
    const QString only = book.chapter(1, QStringLiteral("Only"));
    const QString scene = book.scene(only, 1, QStringLiteral("Scene 1"));
    book.scene(only, 2, QStringLiteral("Scene 2"));
    QVERIFY(!book.commands.moveSceneToChapter(scene));
    QCOMPARE(book.prompts.asked().size(), 1);
    QCOMPARE(book.prompts.asked()[0].title, QStringLiteral("Move Scene"));
    QCOMPARE(book.prompts.asked()[0].text, QStringLiteral("No other normal chapter is available."));
}

// A step beyond either end is refused silently: from position 1 by -1, or from position 2 by 1
// when there are two chapters. The confirmation setting is on, so the empty prompt list shows that
// the bounds are checked before the question is asked.
void TestOutlineCommands::moveRelativeBounds() {
    test::OutlineBook book;
    book.settings.setManuscript(QStringLiteral("confirm_major_changes"), true);
    const QString first = book.chapter(1, QStringLiteral("Chapter 1"));
    const QString last = book.chapter(2, QStringLiteral("Chapter 2"));
    QVERIFY(!book.commands.moveNodeRelative(NodeRef{NodeType::CHAPTER, first}, -1));
    QVERIFY(!book.commands.moveNodeRelative(NodeRef{NodeType::CHAPTER, last}, 1));
    QVERIFY(book.prompts.asked().isEmpty());
    book.prompts.queueAnswer(int(QMessageBox::Yes));
    QVERIFY(book.commands.moveNodeRelative(NodeRef{NodeType::CHAPTER, last}, -1));
    // The question names the resulting position and not the step: 2 moved by -1 gives 1.
    QCOMPARE(book.prompts.asked()[0].text, QStringLiteral("Move this chapter to position 1?\n\nThis cannot be undone."));
    // Default titles follow the new order.
    QCOMPARE(book.value(QStringLiteral("SELECT title FROM chapters WHERE id = ?"), {last}).toString(),
             QStringLiteral("Chapter 1"));
}

// Moving the epigraph changes its type from front to back instead of adding a second one, so the
// set of existing types still has a single member. The confirmation setting is on to show that
// these commands do not ask.
void TestOutlineCommands::specialChapterCommands() {
    test::OutlineBook book;
    book.settings.setManuscript(QStringLiteral("confirm_major_changes"), true);
    QVERIFY(book.commands.addSpecialChapter(QStringLiteral("epigraph_front")));
    QVERIFY(book.prompts.asked().isEmpty()); // no gate
    QCOMPARE(book.commands.existingSpecialTypes(), QSet<QString>{QStringLiteral("epigraph_front")});
    QVERIFY(book.commands.moveEpigraphPosition());
    QCOMPARE(book.commands.existingSpecialTypes(), QSet<QString>{QStringLiteral("epigraph_back")});
    QCOMPARE(book.rebuilds.size(), 2); // at once, not deferred
    QVERIFY(!book.gate.isDirty());
}

// Each reference takes one indented bullet line, with a newline between lines but none after the
// last. A signature label is added in quotes after a dash, and an empty one leaves out the dash
// and quotes as well, so the first and third lines come out alike.
void TestOutlineCommands::referenceSummary() {
    NodeReferenceRecord plainRef;
    plainRef.entityName = QStringLiteral("Ada");
    plainRef.fieldLabel = QStringLiteral("Introduction");
    NodeReferenceRecord signedRef = plainRef;
    signedRef.fieldLabel = QStringLiteral("Signature start");
    signedRef.signatureLabel = QStringLiteral("Limp");
    NodeReferenceRecord emptySignature = plainRef;
    emptySignature.signatureLabel = QString();
    QCOMPARE(OutlineStructureCommands::summarizeReferences({plainRef, signedRef, emptySignature}),
             QStringLiteral("  \u2022 Ada: Introduction\n  \u2022 Ada: Signature start \u2014 \"Limp\"\n  \u2022 Ada: "
                            "Introduction"));
}

// The moc include after this line is needed because the Q_OBJECT class is defined in a .cpp file;
// without it the class's meta-object code would not be compiled in and linking would fail.
LARKSPAN_TEST_MAIN(TestOutlineCommands)
#include "tst_outlinecommands.moc"
