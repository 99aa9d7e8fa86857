/*
 * Drives a QTextEdit with key events and cursor edits, then compares the HTML that an
 * IncrementalHtml object keeps with what the document exports at that moment. Each test starts
 * from the same six paragraphs, loaded and exported once as the seed before its body runs. The
 * edits are functions in a data table; one test applies them and compares three times. The other
 * two tests look at which path gave the result and at a change that touches no paragraph. Both
 * sides of a comparison come from the same document, so the expected HTML is not written out by
 * hand.
 */
#include "gui/editor/incrementalhtml.h"

#include <QApplication>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextList>
#include <QtTest>
#include <functional>

using namespace larkspan;

// The HTML kept paragraph by paragraph is, after every kind of edit, the
// text the document exports whole, and typing inside a paragraph re-exports
// that paragraph only.
class TestIncrementalHtml : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void everyEditLeavesTheWholeExport_data();
    void everyEditLeavesTheWholeExport();
    void typingInsideAParagraphExportsItAlone();
    void aChangedDefaultFontIsNoticed();

private:
    QTextEdit *m_editor = nullptr;
    IncrementalHtml *m_html = nullptr;
};

using Edit = std::function<void(QTextEdit &)>;
// Lets a std::function travel inside a QVariant, which the data column and QFETCH need.
Q_DECLARE_METATYPE(Edit)

namespace {

// The edits rely on this order, numbered from 0: 0 has bold and italic runs, 1 is centred, 2 is
// the heading, 3 has indents, colour and a link, 4 holds just a break and 5 is plain. Offsets
// count the visible text, so the escaped ampersand is one character.
const char *const PROSE =
    "<p>The harbour <b>lights</b> came on &amp; the <i>tide</i> turned.</p>"
    "<p align=\"center\">A line in the middle.</p>"
    "<h2>Second part</h2>"
    "<p style=\"margin-left:20px; text-indent:12px\"><span style=\"color:#aa0000; font-size:14pt\">Red</span> "
    "words and <a href=\"https://example.org\">a link</a>.</p>"
    "<p><br /></p>"
    "<p>The last paragraph.</p>";

// Starts at the block's first position and steps forward without selecting. NextCharacter crosses
// paragraph boundaries, so an offset beyond the block's length lands in a later block. Block 1
// with offset 6 is the place just after "A line".
QTextCursor cursorInBlock(QTextEdit &editor, int block, int offset) {
    QTextCursor cursor(editor.document()->findBlockByNumber(block));
    cursor.movePosition(QTextCursor::NextCharacter, QTextCursor::MoveAnchor, offset);
    return cursor;
}

// Sends the text through the widget's own key handling instead of inserting it with a cursor, so
// the document changes as it does when someone types.
void typeAt(QTextEdit &editor, int block, int offset, const QString &text) {
    editor.setTextCursor(cursorInBlock(editor, block, offset));
    QTest::keyClicks(&editor, text);
}

} // namespace

void TestIncrementalHtml::init() {
    m_editor = new QTextEdit;
    m_editor->setHtml(QString::fromLatin1(PROSE));
    m_editor->show();
    m_html = new IncrementalHtml(*m_editor->document(), m_editor);
    // Seeding has to follow setHtml, so that the kept HTML starts out equal to the loaded text.
    m_html->seed(m_editor->document()->toHtml());
}

void TestIncrementalHtml::cleanup() {
    // m_html was given the editor as its owner, so it goes with it and is just cleared below.
    delete m_editor;
    m_editor = nullptr;
    m_html = nullptr;
}

void TestIncrementalHtml::everyEditLeavesTheWholeExport_data() {
    QTest::addColumn<Edit>("edit");
    // The lambdas are wrapped in Edit because the streamed type must match the column's type, and
    // a bare lambda has a type of its own.
    QTest::newRow("letters in a paragraph") << Edit([](QTextEdit &e) { typeAt(e, 0, 4, QStringLiteral("old ")); });
    QTest::newRow("markup characters") << Edit([](QTextEdit &e) { typeAt(e, 5, 0, QStringLiteral("<p>&amp; \"x\"")); });
    QTest::newRow("into the empty paragraph") << Edit([](QTextEdit &e) { typeAt(e, 4, 0, QStringLiteral("Now")); });
    // "lights" covers 12 to 18 of the paragraph, so offset 15 is in the middle of the bold run.
    QTest::newRow("inside bold") << Edit([](QTextEdit &e) { typeAt(e, 0, 15, QStringLiteral("xx")); });
    QTest::newRow("in the heading") << Edit([](QTextEdit &e) { typeAt(e, 2, 3, QStringLiteral("ish")); });
    QTest::newRow("backspace") << Edit([](QTextEdit &e) {
        e.setTextCursor(cursorInBlock(e, 1, 6));
        QTest::keyClick(&e, Qt::Key_Backspace);
    });
    QTest::newRow("a new paragraph") << Edit([](QTextEdit &e) {
        e.setTextCursor(cursorInBlock(e, 1, 6));
        QTest::keyClick(&e, Qt::Key_Return);
        QTest::keyClicks(&e, QStringLiteral("then"));
    });
    // Backspace at offset 0 removes the paragraph boundary, which leaves five blocks.
    QTest::newRow("two paragraphs joined") << Edit([](QTextEdit &e) {
        e.setTextCursor(cursorInBlock(e, 1, 0));
        QTest::keyClick(&e, Qt::Key_Backspace);
    });
    // Changes formatting without changing a character: the range from 4 covers "last " and the
    // weight is merged through a cursor, with no key event.
    QTest::newRow("a word made bold") << Edit([](QTextEdit &e) {
        QTextCursor cursor = cursorInBlock(e, 5, 4);
        cursor.movePosition(QTextCursor::NextWord, QTextCursor::KeepAnchor);
        QTextCharFormat bold;
        bold.setFontWeight(QFont::Bold);
        cursor.mergeCharFormat(bold);
    });
    QTest::newRow("alignment") << Edit([](QTextEdit &e) {
        e.setTextCursor(cursorInBlock(e, 5, 2));
        e.setAlignment(Qt::AlignRight);
        QTest::keyClicks(&e, QStringLiteral("r"));
    });
    QTest::newRow("a list") << Edit([](QTextEdit &e) {
        QTextCursor cursor = cursorInBlock(e, 5, 0);
        cursor.createList(QTextListFormat::ListDisc);
        typeAt(e, 5, 1, QStringLiteral("item"));
    });
    QTest::newRow("an image") << Edit([](QTextEdit &e) {
        QTextCursor cursor = cursorInBlock(e, 0, 3);
        QTextImageFormat image;
        image.setName(QStringLiteral("picture.png"));
        image.setWidth(20);
        cursor.insertImage(image);
        typeAt(e, 0, 1, QStringLiteral("y"));
    });
    // The range crosses three paragraph boundaries, so one typed letter turns six blocks into
    // three.
    QTest::newRow("a selection across paragraphs replaced") << Edit([](QTextEdit &e) {
        QTextCursor cursor = cursorInBlock(e, 0, 5);
        cursor.setPosition(e.document()->findBlockByNumber(3).position() + 2, QTextCursor::KeepAnchor);
        e.setTextCursor(cursor);
        QTest::keyClicks(&e, QStringLiteral("z"));
    });
    // No export is taken between the steps, so the kept HTML has to catch up with all four changes
    // at once.
    QTest::newRow("undo and redo") << Edit([](QTextEdit &e) {
        typeAt(e, 3, 1, QStringLiteral("abc"));
        e.undo();
        e.redo();
        e.undo();
    });
    QTest::newRow("everything replaced") << Edit([](QTextEdit &e) {
        e.setHtml(QStringLiteral("<p>fresh</p><p>text</p>"));
        typeAt(e, 1, 2, QStringLiteral("q"));
    });
}

void TestIncrementalHtml::everyEditLeavesTheWholeExport() {
    QFETCH(Edit, edit);
    edit(*m_editor);
    QCOMPARE(m_html->html(), m_editor->document()->toHtml());
    // And again after a letter more, kept from the state the edit left.
    typeAt(*m_editor, 0, 2, QStringLiteral("k"));
    QCOMPARE(m_html->html(), m_editor->document()->toHtml());
    // The last block is looked up after the edit because edits change the count: 7 after a new
    // paragraph, 5 after a join, 2 when everything is replaced.
    typeAt(*m_editor, m_editor->document()->blockCount() - 1, 1, QStringLiteral("e"));
    QCOMPARE(m_html->html(), m_editor->document()->toHtml());
}

void TestIncrementalHtml::typingInsideAParagraphExportsItAlone() {
    for (const QChar letter : QStringLiteral("quay")) {
        // The offset stays at 2, so a new letter goes in front of the previous one: "Red" becomes
        // "Reqd", then "Reuqd".
        typeAt(*m_editor, 3, 2, QString(letter));
        QCOMPARE(m_html->html(), m_editor->document()->toHtml());
        QVERIFY(m_html->lastWasIncremental());
    }
    // A new paragraph exports the whole once; typing in it is paragraph-sized again.
    m_editor->setTextCursor(cursorInBlock(*m_editor, 3, 2));
    QTest::keyClick(m_editor, Qt::Key_Return);
    QCOMPARE(m_html->html(), m_editor->document()->toHtml());
    QVERIFY(!m_html->lastWasIncremental());
    // Return leaves the caret at the start of the new paragraph, so this letter goes there without
    // placing a cursor.
    QTest::keyClicks(m_editor, QStringLiteral("w"));
    QCOMPARE(m_html->html(), m_editor->document()->toHtml());
    QVERIFY(m_html->lastWasIncremental());
}

void TestIncrementalHtml::aChangedDefaultFontIsNoticed() {
    typeAt(*m_editor, 0, 1, QStringLiteral("a"));
    QCOMPARE(m_html->html(), m_editor->document()->toHtml());
    QFont font = m_editor->document()->defaultFont();
    font.setPointSize(font.pointSize() + 5);
    // The export writes the default font into the body style, outside the paragraphs, so HTML kept
    // from the comparison above would be stale here although no paragraph was edited by this call.
    m_editor->document()->setDefaultFont(font);
    typeAt(*m_editor, 0, 1, QStringLiteral("b"));
    QCOMPARE(m_html->html(), m_editor->document()->toHtml());
}

// Widgets need the QApplication this macro creates. The .moc include is needed because the
// Q_OBJECT class is declared in a .cpp file.
QTEST_MAIN(TestIncrementalHtml)
#include "tst_incrementalhtml.moc"
