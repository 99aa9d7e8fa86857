/*
 * Drives the real editor with simulated key presses and checks after each group of edits that the
 * store holds the markup of the whole scene. Each data row supplies a starting scene; the test
 * creates a manuscript, a chapter and two scenes, opens the first and edits it by block number.
 * After every step the expected markup is computed again from the live editor and compared with
 * the stored content. The second scene exists only to be shown in between, so the last edits work
 * on a document that was loaded anew.
 */
#include "gui/common/contentmarkup.h"
#include "gui/editor/resizableimagetextedit.h"
#include "gui/shell/mainwindow.h"
#include "gui/shell/manuscriptfilecommands.h"
#include "gui/common/openmanuscript.h"
#include "gui/outline/outlineview.h"
#include "services/store/editservice.h"
#include "services/structure/structureservice.h"
#include "support/windowfixture.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QtTest>

using namespace larkspan;

// Each keystroke in a scene stores the markup of the whole scene as the
// editor holds it, however the paragraph it changed was exported, also after
// the scene was left and shown again.
class TestTypingSave : public QObject, protected test::WindowFixture {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void everyKeystrokeStoresTheWholeScene_data();
    void everyKeystrokeStoresTheWholeScene();

private:
    void compareStored(const QString &sceneId, const char *step);
    void typeInBlock(int block, int offset, const QString &text);
};

void TestTypingSave::init() {
    setUpWindowFixture();
    QVERIFY(showWindow());
}

void TestTypingSave::cleanup() { tearDownWindowFixture(); }

// Expects what contentToSave makes of the editor's full document, so a save that covered only the
// changed paragraph would differ. A scene with no stored content compares as an empty string, and
// step names the edit in the failure message.
void TestTypingSave::compareStored(const QString &sceneId, const char *step) {
    ResizableImageTextEdit &editor = *m_window->contentEdit();
    const QString expected = ContentMarkup::contentToSave(editor.toHtml(), editor.toPlainText());
    const QString stored = m_window->services().edit->storedContent({NodeType::SCENE, sceneId}).value_or(QString());
    QVERIFY2(stored == expected, step);
}

// The offset counts characters from the start of the block. With an empty text this only places
// the cursor, which the Backspace step relies on.
void TestTypingSave::typeInBlock(int block, int offset, const QString &text) {
    ResizableImageTextEdit &editor = *m_window->contentEdit();
    QTextCursor cursor(editor.document()->findBlockByNumber(block));
    cursor.movePosition(QTextCursor::NextCharacter, QTextCursor::MoveAnchor, offset);
    editor.setTextCursor(cursor);
    QTest::keyClicks(&editor, text);
}

void TestTypingSave::everyKeystrokeStoresTheWholeScene_data() {
    QTest::addColumn<QString>("content");
    QTest::newRow("paragraphs") << QStringLiteral("<p>The quay was wet.</p><p>Gulls.</p><p>Night came.</p>");
    QTest::newRow("bold, heading and an empty line")
        << QStringLiteral("<h2>Harbour</h2><p>The <b>quay</b> was wet.</p><p><br /></p><p>Night came.</p>");
    QTest::newRow("a list in the middle")
        << QStringLiteral("<p>The quay was wet.</p><ul><li>rope</li><li>nets</li></ul><p>Night came.</p>");
}

void TestTypingSave::everyKeystrokeStoresTheWholeScene() {
    QFETCH(QString, content);
    createManuscriptThroughMenu(QStringLiteral("Harbour Lights"));
    const QString chapterId = m_window->services().structure->createChapter(QStringLiteral("Arrival")).first();
    const QString sceneId = m_window->services().structure->createScene(chapterId, QStringLiteral("Quay")).first();
    const QString otherId = m_window->services().structure->createScene(chapterId, QStringLiteral("Pier")).first();
    m_window->services().edit->updateContent({NodeType::SCENE, sceneId}, content);
    m_window->manuscript().session()->announceStructureChanged(*m_window->manuscript().id());
    m_window->tree()->expandAll();
    clickNode(sceneId);
    ResizableImageTextEdit &editor = *m_window->contentEdit();
    editor.setFocus();

    typeInBlock(1, 3, QStringLiteral("ab"));
    compareStored(sceneId, "letters in the second paragraph");
    // These three characters have a meaning in HTML, so the stored markup matches only if they are
    // escaped the same way as in a full export.
    typeInBlock(0, 0, QStringLiteral("<&>"));
    compareStored(sceneId, "markup characters at the start");
    QTest::keyClick(&editor, Qt::Key_Return);
    QTest::keyClicks(&editor, QStringLiteral("new"));
    compareStored(sceneId, "a new paragraph");
    QTest::keyClick(&editor, Qt::Key_B, Qt::ControlModifier);
    QTest::keyClicks(&editor, QStringLiteral("bold"));
    compareStored(sceneId, "bold letters");
    // Return split the first block, so in the "paragraphs" row block 1 is now "newboldThe quay was
    // wet." and block 2 the old second paragraph. Backspace at its start joins the two.
    typeInBlock(2, 0, QString());
    QTest::keyClick(&editor, Qt::Key_Backspace);
    compareStored(sceneId, "two paragraphs joined");
    // Counted afresh, because Return and Backspace change the number of blocks.
    const int last = editor.document()->blockCount() - 1;
    typeInBlock(last, 2, QStringLiteral("x"));
    compareStored(sceneId, "the last paragraph");

    // Shown again, the scene is exported from what the load left.
    clickNode(otherId);
    clickNode(sceneId);
    typeInBlock(1, 1, QStringLiteral("yz"));
    compareStored(sceneId, "after the scene was shown again");
    typeInBlock(editor.document()->blockCount() - 1, 0, QStringLiteral("w"));
    compareStored(sceneId, "the last paragraph again");
}

QTEST_MAIN(TestTypingSave)
#include "tst_typingsave.moc"
