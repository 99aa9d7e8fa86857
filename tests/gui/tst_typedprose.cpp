/*
 * Works the main window as an author would, clicking nodes and typing, and compares what the
 * editor shows with what the database holds. The stored side is read straight from the content
 * columns; the shown side is judged by grey levels in a grab of the editor's viewport, as a colour
 * swapped only for drawing would not appear in the document. One test follows a run on into an
 * exported DOCX, and the last watches the message boxes while text moves between nodes. init and
 * cleanup set up and take down the window around each row.
 */
#include "database/dbhandler.h"
#include "export/docx/docxexporter.h"
#include "export/xmltree.h"
#include "gui/common/nodeselection.h"
#include "gui/common/openmanuscript.h"
#include "gui/common/themeservice.h"
#include "gui/editor/resizableimagetextedit.h"
#include "gui/outline/outlinecommands.h"
#include "support/outlinerows.h"
#include "gui/shell/mainwindow.h"
#include "gui/shell/manuscriptfilecommands.h"
#include "services/store/editservice.h"
#include "services/store/settingsservice.h"
#include "services/structure/structureservice.h"
#include "support/windowfixture.h"
#include "utils/zipreader.h"

#include <QApplication>
#include <QImage>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QtTest>

using namespace larkspan;
using test::XmlElement;

// What the author types is stored in the manuscript's default font, size and
// colour, is drawn readably in every theme, and a node that is only looked at
// is never written back.
class TestTypedProse : public QObject, protected test::WindowFixture {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void typedProseTakesTheDefaultFont_data();
    void typedProseTakesTheDefaultFont();
    void listNumbersFollowTheTheme();
    void viewingANodeLeavesItsStoredBytes_data();
    void viewingANodeLeavesItsStoredBytes();
    void addingAChapterToAFoldedRootAsksNothing();

private:
    QString stored(const QString &table, const QString &id) const;
    int boxesTitled(const QString &title) const;
};

namespace {

// The brightest and the darkest grey level among the pixels of a band.
std::pair<int, int> greyRange(const QImage &image, const QRect &band) {
    // Starts with the two limits the wrong way round, so the first pixel sets both. A band wholly
    // outside the image gives {0, 255}, which fails the brightness and darkness checks instead of
    // passing them by chance.
    int brightest = 0;
    int darkest = 255;
    const QRect inside = band.intersected(image.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x) {
            const int level = qGray(image.pixel(x, y));
            brightest = qMax(brightest, level);
            darkest = qMin(darkest, level);
        }
    return {brightest, darkest};
}

// The character format of the first fragment holding `text`.
QTextCharFormat formatOf(const QTextDocument &document, const QString &text) {
    // Each fragment is looked at alone, so words split by a change of format are not found. The
    // result is then an empty format, which has no font or colour set.
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it)
            if (it.fragment().text().contains(text))
                return it.fragment().charFormat();
    return {};
}

} // namespace

void TestTypedProse::init() {
    setUpWindowFixture();
    // Clicks and key presses need a window on screen. When a check fails in init, QtTest skips the
    // test function itself.
    QVERIFY(showWindow());
}

void TestTypedProse::cleanup() {
    // The theme belongs to the application, which outlives the window, so a dark run would
    // otherwise colour the next test.
    applyTheme(*qApp, Theme::LIGHT);
    tearDownWindowFixture();
}

QString TestTypedProse::stored(const QString &table, const QString &id) const {
    // A placeholder can stand for a value but not for a table name, so the table is put into the
    // statement as text and must be one of the tests' own literals. The id is bound.
    return m_db->execute(QStringLiteral("SELECT content FROM %1 WHERE id = ?").arg(table), {id}).scalar().toString();
}

int TestTypedProse::boxesTitled(const QString &title) const {
    int count = 0;
    // The comparison adds 1 for a matching title and 0 for another.
    for (const auto &record : m_prompts.asked())
        count += record.title == title;
    return count;
}

void TestTypedProse::typedProseTakesTheDefaultFont_data() {
    QTest::addColumn<Theme>("theme");
    QTest::newRow("light") << Theme::LIGHT;
    QTest::newRow("dark") << Theme::DARK;
}

void TestTypedProse::typedProseTakesTheDefaultFont() {
    QFETCH(Theme, theme);
    applyTheme(*qApp, theme);
    // The scene starts empty, so the typed words cannot take over the format of text already
    // there.
    const SceneBook book = createBookWithScene(QStringLiteral("Harbour Lights"), QString());
    clickNode(book.sceneId);
    ResizableImageTextEdit *edit = m_window->contentEdit();
    edit->setFocus();
    QTest::keyClicks(edit, QStringLiteral("Rain falls"));
    // Leaves the scene before its content is read from the database, so the check covers what was
    // stored and not what the editor still holds.
    clickNode(book.chapterId);

    // Stored in the formatting defaults: Liberation Sans, 11 pt, #000000.
    const QString markup = stored(QStringLiteral("scenes"), book.sceneId);
    // The markup is loaded into a plain document and the typed run's format is read there, which
    // also counts a size or font set on an outer tag.
    QTextDocument document;
    document.setHtml(markup);
    const QTextCharFormat typed = formatOf(document, QStringLiteral("Rain falls"));
    QCOMPARE(typed.font().family(), QStringLiteral("Liberation Sans"));
    QCOMPARE(typed.font().pointSizeF(), 11.0);
    QCOMPARE(typed.foreground().color().name(), QStringLiteral("#000000"));
    // Searches the whole markup, since a different size left on another part, such as the body or
    // an empty run, would not show in the typed run's format.
    QVERIFY2(!markup.contains(QStringLiteral("9pt")), qPrintable(markup));

    // Shown in the theme's text colour, at the default size.
    clickNode(book.sceneId);
    QTRY_COMPARE(edit->toPlainText(), QStringLiteral("Rain falls"));
    QTextCursor at(edit->document());
    // Position 2 lies within "Rain", so the format read here is that of a typed letter and not
    // that of the block's start.
    at.setPosition(2);
    QCOMPARE(at.charFormat().font().pointSizeF(), 11.0);
    edit->viewport()->repaint();
    const QImage shown = edit->viewport()->grab().toImage();
    QTextCursor end(edit->document());
    end.movePosition(QTextCursor::EndOfBlock);
    // Joins the cursor's place near the start with its place at the end of the block, which gives
    // a band over the typed line. Both are in viewport coordinates, as is the grabbed image.
    const QRect line = edit->cursorRect(at).united(edit->cursorRect(end));
    const auto [brightest, darkest] = greyRange(shown, line);
    if (theme == Theme::DARK) {
        // The run is stored as black. Only a brighter colour put in for drawing can bring pixels
        // above 170 onto the dark background.
        QVERIFY2(brightest > 170, qPrintable(QString::number(brightest)));
    } else {
        // On light the band must hold both dark letters and a pale background, so a line that is
        // all dark or all pale fails.
        QVERIFY2(darkest < 80, qPrintable(QString::number(darkest)));
        QVERIFY2(brightest > 200, qPrintable(QString::number(brightest)));
    }

    // The DOCX prints the run in the same font and size.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("book.docx"));
    DocxExporter exporter(*m_db, nullptr, m_window->services().settings.get(), book.manuscriptId, nullptr);
    exporter.exportTo(path);
    ZipReader zip(path);
    const auto tree = test::parseXml(zip.entry(QStringLiteral("word/document.xml")));
    QVERIFY(tree);
    const XmlElement *run = nullptr;
    for (const XmlElement *candidate : tree->all(QStringLiteral("w:r")))
        if (candidate->allText().contains(QStringLiteral("Rain falls")))
            run = candidate;
    QVERIFY(run);
    const XmlElement *fonts = run->first(QStringLiteral("w:rFonts"));
    const XmlElement *size = run->first(QStringLiteral("w:sz"));
    QVERIFY(fonts && size);
    QCOMPARE(fonts->attr(QStringLiteral("w:ascii")), QStringLiteral("Liberation Sans"));
    // Word counts font sizes in half points, so 11 points is written as 22.
    QCOMPARE(size->attr(QStringLiteral("w:val")), QStringLiteral("22"));
}

void TestTypedProse::listNumbersFollowTheTheme() {
    applyTheme(*qApp, Theme::DARK);
    // As the editor stores a list typed in the default colour.
    const SceneBook book = createBookWithScene(
        QStringLiteral("Harbour Lights"),
        QStringLiteral("<ol><li style=\"color:#000000;\"><span style=\"color:#000000;\">one</span></li>"
                       "<li style=\"color:#000000;\"><span style=\"color:#000000;\">two</span></li></ol>"));
    ResizableImageTextEdit *edit = m_window->contentEdit();
    // Two rounds, because the list has to be drawn rightly on the first load and again when the
    // scene is loaded once more. Each round goes to the chapter first, so the click on the scene
    // is a real change of node.
    for (const char *step : {"opened", "opened again"}) {
        clickNode(book.chapterId);
        clickNode(book.sceneId);
        QTRY_COMPARE(edit->toPlainText(), QStringLiteral("one\ntwo"));
        edit->viewport()->repaint();
        const QImage shown = edit->viewport()->grab().toImage();
        // The number stands left of the item's text, on its line.
        const QRect text = edit->cursorRect(QTextCursor(edit->document()->firstBlock()));
        // Runs from the viewport's left edge to where the first item's text starts, so the bright
        // pixels found in it come from the number and not from the words.
        const QRect number(0, text.top(), text.left(), text.height());
        const auto [brightest, darkest] = greyRange(shown, number);
        Q_UNUSED(darkest);
        QVERIFY2(brightest > 170, qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(step)).arg(brightest)));
    }
    // Typed text still takes the manuscript's colour.
    QTextCursor end(edit->document());
    end.movePosition(QTextCursor::End);
    edit->setTextCursor(end);
    edit->setFocus();
    QTest::keyClicks(edit, QStringLiteral("x"));
    QTextDocument document;
    document.setHtml(stored(QStringLiteral("scenes"), book.sceneId));
    QCOMPARE(formatOf(document, QStringLiteral("twox")).foreground().color().name(), QStringLiteral("#000000"));
}

void TestTypedProse::viewingANodeLeavesItsStoredBytes_data() {
    QTest::addColumn<QString>("markup");
    // These rows are short hand-written markup. QTextDocument::toHtml writes a whole page with a
    // head and inline styles, so storing the editor's version back would change the string.
    QTest::newRow("list") << QStringLiteral("<p>Before the list</p><ul><li>first</li><li>second</li></ul>");
    QTest::newRow("empty paragraph")
        << QStringLiteral("<p>One</p><p style=\"-qt-paragraph-type:empty;\"></p><p>Two</p>");
    QTest::newRow("numbered list and empty paragraph")
        << QStringLiteral("<ol><li>one</li></ol><p style=\"-qt-paragraph-type:empty;\"><br /></p><p>after</p>");
    QTest::newRow("only an empty paragraph after text") << QStringLiteral("<p>Alone</p><p></p>");
}

void TestTypedProse::viewingANodeLeavesItsStoredBytes() {
    QFETCH(QString, markup);
    const SceneBook book = createBookWithScene(QStringLiteral("Harbour Lights"), markup);
    // Compares with the value read back after the scene was made and not with the row's markup, so
    // only changes caused by viewing count.
    const QString before = stored(QStringLiteral("scenes"), book.sceneId);
    clickNode(book.sceneId);
    // Makes sure the scene really reached the editor; an empty editor would leave the bytes alone
    // and prove nothing.
    QVERIFY(!m_window->contentEdit()->toPlainText().isEmpty());
    clickNode(book.chapterId);
    // Opens and leaves the scene a second time, to catch a write that happens only when it is
    // loaded again.
    clickNode(book.sceneId);
    clickNode(book.chapterId);
    QCOMPARE(stored(QStringLiteral("scenes"), book.sceneId), before);
}

void TestTypedProse::addingAChapterToAFoldedRootAsksNothing() {
    createManuscriptThroughMenu(QStringLiteral("Harbour Lights"));
    const QString manuscriptId = *m_window->manuscript().id();
    StructureService &structure = *m_window->services().structure;
    const QString first = structure.createChapter(QStringLiteral("Arrival")).first();
    const QString second = structure.createChapter(QStringLiteral("Departure")).first();
    // The empty paragraph and the list are shapes that would read differently if the editor stored
    // its own version of them.
    m_window->services().edit->updateContent({NodeType::CHAPTER, first},
                                             QStringLiteral("<p>Rain at dawn.</p><p><br /></p><ul><li>nets</li></ul>"));
    // Removing the second chapter folds the first into the root.
    structure.deleteNode({NodeType::CHAPTER, second});
    // The service was called directly and not through the outline, so the window has to be told of
    // the change before the root is clicked.
    m_window->manuscript().session()->announceStructureChanged(manuscriptId);
    const QString root = stored(QStringLiteral("manuscript"), manuscriptId);
    // The rest of the test needs a root with text of its own, so the fold is checked here first.
    QVERIFY2(root.contains(QStringLiteral("Rain at dawn.")), qPrintable(root));

    clickNode(manuscriptId);
    QVERIFY(m_window->contentEdit()->toPlainText().contains(QStringLiteral("Rain at dawn.")));
    // Drops the boxes recorded so far, so the counts below cover only the adding of the chapter.
    m_prompts.clear();
    // "Add a new chapter here?" answered Yes.
    m_prompts.queueAnswer(int(QMessageBox::Yes));
    m_window->outlineCommands().addChildNode(NodeRef{NodeType::MANUSCRIPT, manuscriptId});
    // The outline is rebuilt on the next turn, leaving the root for the new chapter.
    QTRY_COMPARE(m_window->selection().nodeType(), std::optional<NodeType>(NodeType::CHAPTER));
    // Leaving the root while its text moves away must not look like a failed save, so neither of
    // these boxes may have come up.
    QCOMPARE(boxesTitled(QStringLiteral("Content Not Saved")), 0);
    QCOMPARE(boxesTitled(QStringLiteral("Error")), 0);
    // The new chapter took the root's text as it was stored.
    const QString chapter = m_db->execute(QStringLiteral("SELECT content FROM chapters WHERE manuscript_id = ? "
                                                         "AND content IS NOT NULL AND content != ''"),
                                          {manuscriptId})
                                .scalar()
                                .toString();
    // Holds in two cases: the new chapter has the root's text unchanged, or the root still has it
    // unchanged. Text that was lost or rewritten on the way fails both.
    QVERIFY2(chapter == root || stored(QStringLiteral("manuscript"), manuscriptId) == root, qPrintable(chapter));
}

QTEST_MAIN(TestTypedProse)
#include "tst_typedprose.moc"
