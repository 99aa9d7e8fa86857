/*
 * Checks the PDF exporter at three levels. PdfMarkupConverter is run into a bare QTextDocument to
 * inspect its blocks and formats, buildPreviewDocument is checked on the document it returns, and
 * whole exports are judged from the finished file. For the last, exportPdf() writes into the
 * book's own folder and command-line tools read the file: pdftotext for words and their positions,
 * pdfinfo for page size and metadata, qpdf for its structure, and pdftoppm for pixels. Every test
 * sets up its own book or document, and the one that changes the application's palette puts it
 * back.
 */
#include <QScopeGuard>
#include <QtTest>

#include "export/pdf/pdfexporter.h"
#include "export/pdf/pdfmarkupconverter.h"
#include "referencebook.h"
#include "support/fixturebook.h"
#include "support/validators.h"
#include "utils/imagetokens.h"
#include "utils/version.h"

#include <QPdfWriter>
#include <QTextBlock>
#include <QTextDocument>

using namespace larkspan;
using test::FixtureBook;
using test::RichFixtureBook;
using test::qtRichText;

namespace {

// Writes into the book's own folder and returns the path for the tools to read. A second export of
// the same book replaces the first unless it is given another name.
QString exportPdf(FixtureBook &book, const PdfExportOptions &options = {}, QStringList *warnings = nullptr,
                  const QString &name = QStringLiteral("book.pdf")) {
    const QString path = book.home.path() + QLatin1Char('/') + name;
    const ExportSources sources = book.sources();
    PdfExporter exporter(sources.dbHandler, sources.settingsService, sources.manuscriptId, sources.imageService);
    const QStringList found = exporter.exportTo(path, options);
    if (warnings)
        *warnings = found;
    return path;
}

// For a missing tool the answer is a sentence saying so. It then appears in the failure messages
// that print this text, in place of an unexplained blank.
QString toolText(const QString &program, const QStringList &arguments) {
    const test::ToolRun run = test::runTool(program, arguments);
    if (!run.found)
        return QStringLiteral("(%1 is not installed)").arg(program);
    return QString::fromUtf8(run.output);
}

QString pdfText(const QString &path) { return toolText(QStringLiteral("pdftotext"), {path, QStringLiteral("-")}); }

// Page `page` (from 1) drawn at 36 dpi.
QImage pageImage(const QString &pdf, int page) {
    // The page number in the name keeps the pictures of several pages apart. With -singlefile
    // pdftoppm adds just ".png" and no number of its own, so the name is known beforehand.
    const QString prefix = QFileInfo(pdf).absolutePath() + QStringLiteral("/page%1").arg(page);
    const test::ToolRun run = test::runTool(QStringLiteral("pdftoppm"),
                                            {QStringLiteral("-r"), QStringLiteral("36"), QStringLiteral("-f"),
                                             QString::number(page), QStringLiteral("-l"), QString::number(page),
                                             QStringLiteral("-singlefile"), QStringLiteral("-png"), pdf, prefix});
    if (!run.ok())
        return {};
    return QImage(prefix + QStringLiteral(".png"));
}

// The tolerance holds for each channel by itself: with 6, a green of 171 passes for 166 and one of
// 173 does not. It leaves room for rounding when the page is drawn.
bool near(const QColor &colour, int r, int g, int b, int tolerance = 6) {
    return std::abs(colour.red() - r) <= tolerance && std::abs(colour.green() - g) <= tolerance &&
           std::abs(colour.blue() - b) <= tolerance;
}

QString describe(const QColor &c) { return QStringLiteral("(%1, %2, %3)").arg(c.red()).arg(c.green()).arg(c.blue()); }

// Goes straight to the table, with a fresh id on each call. The node is named by type and id
// together, and the caller sets the time so that it does not depend on the clock.
void addAnnotation(FixtureBook &book, const QString &nodeType, const QString &nodeId, const QString &author,
                   const QString &body, const QString &createdAt) {
    book.db.execute(QStringLiteral("INSERT INTO annotations (id, manuscript_id, node_type, node_id, body, author, "
                                   "created_at) VALUES (?, ?, ?, ?, ?, ?, ?)"),
                    {QUuid::createUuid().toString(QUuid::WithoutBraces), book.id, nodeType, nodeId, body, author,
                     createdAt});
}

} // namespace

// Slots ending in _data fill the table for the test of the same name. The converter tests need no
// PDF file, which makes them the quickest place to look when a whole export goes wrong.
class TestPdfExporter : public QObject {
    Q_OBJECT
private slots:
    void referenceListInEveryStyle_data();
    void referenceListInEveryStyle();
    void pageSizes_data();
    void pageSizes();
    void pageSizeSetting_data();
    void pageSizeSetting();
    void converterBlocks();
    void converterLists();
    void converterNotesAndBreaks();
    void converterImages();
    void richBook();
    void reviewNotes();
    void backgroundOpacityAndContain();
    void backgroundFollowsItsChapter();
    void oneRenderingPath();
    void marginSetting();
    void coverNoteAndChapterSelection();
    void previewDocument();
    void paperNeverTakesTheScreenTheme_data();
    void paperNeverTakesTheScreenTheme();
};

void TestPdfExporter::referenceListInEveryStyle_data() { test::addShippedStyleRows(); }

void TestPdfExporter::referenceListInEveryStyle() {
    QFETCH(QString, style);
    QFETCH(bool, numeric);
    // Declared before the book, so it is still there while the book is exported and destroyed.
    const test::CslProcessorScope processor;
    FixtureBook book;
    test::citeTwoWorks(book, style);
    QStringList warnings;
    const QString path = exportPdf(book, {}, &warnings);
    QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(QLatin1Char('\n'))));
    // The check covers the structure of the file, which pdftotext may tolerate being damaged.
    const test::ToolRun check = test::runTool(QStringLiteral("qpdf"), {QStringLiteral("--check"), path});
    QVERIFY2(check.ok(), qPrintable(check.describe(QStringLiteral("qpdf"))));
    const QString text = pdfText(path);
    // Starts after the prose that cites the works, so the citations in it are not taken for
    // entries of the list. An empty answer means no problem was found.
    const QString problem = test::referenceListProblem(text.mid(text.indexOf(QLatin1String(" say."))), numeric);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
}

// The ids of QPageSize are not negative, so -1 and -2 are free to stand for "no size" and for 6 by
// 9 inches.
void TestPdfExporter::pageSizes_data() {
    QTest::addColumn<QString>("setting");
    QTest::addColumn<int>("expected"); // QPageSize::PageSizeId, -1 for none, -2 for 6x9
    // Case and surrounding spaces must not matter, and "US Letter" means the same as "letter".
    QTest::newRow("us letter") << "  US Letter " << int(QPageSize::Letter);
    QTest::newRow("letter") << "letter" << int(QPageSize::Letter);
    QTest::newRow("a4") << "A4" << int(QPageSize::A4);
    QTest::newRow("paperback") << "Paperback" << -2;
    QTest::newRow("times sign") << "6\u00d79" << -2;
    QTest::newRow("trade") << "trade" << -2;
    // A name that is not known gives no size at all, which leaves the choice of a default to the
    // caller.
    QTest::newRow("legal keeps the default") << "Legal" << -1;
    QTest::newRow("empty") << "" << -1;
}

void TestPdfExporter::pageSizes() {
    QFETCH(QString, setting);
    QFETCH(int, expected);
    const std::optional<QPageSize> size = PdfExporter::pageSizeFor(setting);
    if (expected == -1) {
        QVERIFY(!size);
    } else if (expected == -2) {
        QVERIFY(size);
        // Compared by its measures, since the row has no page size id to compare with.
        QCOMPARE(size->size(QPageSize::Inch), QSizeF(6.0, 9.0));
    } else {
        QVERIFY(size);
        QCOMPARE(int(size->id()), expected);
    }
}

// A point is 1/72 inch: 6 x 72 = 432 and 9 x 72 = 648 for the paperback, 8.5 x 72 = 612 and 11 x
// 72 = 792 for Letter. A4 comes to fractions of a point, shown here rounded.
void TestPdfExporter::pageSizeSetting_data() {
    QTest::addColumn<QString>("setting");
    QTest::addColumn<QString>("pageSize");
    QTest::newRow("6x9") << "6x9" << "432 x 648 pts";
    QTest::newRow("letter") << "Letter" << "612 x 792 pts";
    QTest::newRow("a4") << "A4" << "595 x 842 pts";
}

void TestPdfExporter::pageSizeSetting() {
    QFETCH(QString, setting);
    QFETCH(QString, pageSize);
    FixtureBook book(QStringLiteral("My Book"));
    book.settings->setManuscript(QStringLiteral("pdf_page_size"), OrderedJson(setting.toStdString()));
    book.chapter(QStringLiteral("One"), 1, QStringLiteral("normal"), {}, qtRichText(QStringLiteral("<p>Words.</p>")));
    const QString pdf = exportPdf(book);
    const QString info = toolText(QStringLiteral("pdfinfo"), {pdf});
    QVERIFY2(info.contains(QStringLiteral("Page size:") ) && info.contains(pageSize), qPrintable(info));
    // The version is escaped because its full stops would otherwise match any character.
    QVERIFY2(info.contains(QRegularExpression(QStringLiteral("Creator:\\s+Larkspan v") +
                                              QRegularExpression::escape(QString::fromLatin1(VERSION)))),
             qPrintable(info));
    QVERIFY2(info.contains(QRegularExpression(QStringLiteral("Title:\\s+My Book"))), qPrintable(info));
    // The message adds qpdf's own output, since the page may look right while the structure is
    // broken.
    const test::ToolRun check = test::runTool(QStringLiteral("qpdf"), {QStringLiteral("--check"), pdf});
    QVERIFY2(check.found, "qpdf is not installed (scripts/install-deps installs it)");
    QVERIFY2(check.ok(), qPrintable(check.describe(QStringLiteral("qpdf")) + QString::fromUtf8(check.output)));
}

// Lengths in px are multiplied by the scale, so 6 becomes 75 and 24 becomes 300 at 12.5. Font
// sizes in pt are not: 12 stays 12.
void TestPdfExporter::converterBlocks() {
    QTextDocument document;
    QTextCursor cursor(&document);
    PdfMarkupConverter::Options options;
    options.scale = 12.5;
    PdfMarkupConverter converter(cursor, options);
    converter.convert(QStringLiteral(
        "<body style=\"font-size:12pt\"><p style=\"margin-top:6px; margin-left:24px; text-indent:24px\">Indented</p>"
        "\n<p align=\"right\"><span style=\"background-color:#ff0000\">plain</span> "
        "<span style=\"color:#00ff00; font-weight:700\">green</span></p></body>"));
    // The line break between the two paragraphs is layout of the markup and must not become a
    // block.
    QCOMPARE(document.blockCount(), 2);
    const QTextBlock first = document.firstBlock();
    QCOMPARE(first.text(), QStringLiteral("Indented"));
    QCOMPARE(first.blockFormat().topMargin(), 75.0);
    QCOMPARE(first.blockFormat().leftMargin(), 300.0);
    QCOMPARE(first.blockFormat().textIndent(), 300.0);
    const QTextBlock second = first.next();
    // The mask drops the vertical flags, which share the same value.
    QCOMPARE(second.blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);
    QTextCursor probe(second);
    // A cursor's charFormat() describes the character before it. Position 2 is therefore inside
    // "plain", and position 8 inside "green", which begins at offset 6.
    probe.setPosition(second.position() + 2);
    // Text without a colour must carry no foreground at all, or the document's default colour
    // could not apply to it. The span's background must not set one either.
    QVERIFY(!probe.charFormat().hasProperty(QTextFormat::ForegroundBrush));
    probe.setPosition(second.position() + 8);
    QCOMPARE(probe.charFormat().foreground().color(), QColor(0, 255, 0));
    QCOMPARE(probe.charFormat().fontWeight(), int(QFont::Bold));
    QCOMPARE(probe.charFormat().fontPointSize(), 12.0);
}

// Markers are part of the block's text, which is why "1. one" is read from text(). The margin of
// 36 is 18 at a scale of 2, the same for both kinds of list.
void TestPdfExporter::converterLists() {
    QTextDocument document;
    QTextCursor cursor(&document);
    PdfMarkupConverter::Options options;
    options.scale = 2;
    PdfMarkupConverter(cursor, options)
        .convert(QStringLiteral("<ol><li>one</li><li>two</li><li>three</li></ol><ul><li>dot</li></ul>"));
    QStringList texts;
    for (QTextBlock block = document.firstBlock(); block.isValid(); block = block.next()) {
        texts << block.text();
        QCOMPARE(block.blockFormat().leftMargin(), 36.0);
    }
    QCOMPARE(texts, (QStringList{"1. one", "2. two", "3. three", "- dot"}));
}

// The paragraph with the #FFF3CD background is a note and is left out. The page break asked for
// must then go to the first block really written and to no other.
void TestPdfExporter::converterNotesAndBreaks() {
    QTextDocument document;
    QTextCursor cursor(&document);
    PdfMarkupConverter::Options options;
    options.pageBreakBeforeFirst = true;
    PdfMarkupConverter(cursor, options)
        .convert(QStringLiteral("<p style=\"background-color:#FFF3CD\">note</p><p><br /></p>\n<p>after</p>"));
    // The two are the paragraph with the break and "after"; neither the dropped note nor the
    // newline in the markup leaves an empty block.
    QCOMPARE(document.blockCount(), 2);
    // QTextDocument keeps a line break inside a block as U+2028, so this block is not empty.
    QCOMPARE(document.firstBlock().text(), QString(QChar(0x2028)));
    QVERIFY(document.firstBlock().blockFormat().pageBreakPolicy() & QTextFormat::PageBreak_AlwaysBefore);
    QVERIFY(!(document.lastBlock().blockFormat().pageBreakPolicy() & QTextFormat::PageBreak_AlwaysBefore));
    QVERIFY(!document.toPlainText().contains(QStringLiteral("note")));
}

void TestPdfExporter::converterImages() {
    FixtureBook book;
    const QString chapter = book.chapter(QStringLiteral("Pictures"), 1);
    // With no size stored, the 800 x 400 picture comes out at 400 x 200 and keeps its shape.
    const QString natural = book.inlineImage(test::pngBytes(800, 400, Qt::red), QStringLiteral("wide"),
                                             QStringLiteral("chapter"), chapter);
    // A stored size of 300 x 300 is used as it stands, although it does not fit the picture's
    // proportions.
    const QString sized = book.inlineImage(test::pngBytes(800, 400, Qt::red), QStringLiteral("square"),
                                           QStringLiteral("chapter"), chapter, 300, 300);
    QHash<QString, InlineImageMatch> images;
    // Both tokens are joined into one string and collected at once. The converter then finds a
    // picture by its placement's id, the key of this map.
    for (const InlineImageMatch &match :
         InlineImageMatch::collect(tokenFor(natural) + tokenFor(sized), book.images.get()))
        images.insert(match.placementUuid, match);
    QTextDocument document;
    QTextCursor cursor(&document);
    PdfMarkupConverter::Options options;
    options.inlineImages = images;
    // The first id is in capitals to show that the lookup ignores case. The third image names no
    // placement and must add nothing.
    PdfMarkupConverter(cursor, options)
        .convert(QStringLiteral("<p><img lk-img-uuid=\"%1\" /><img lk-img-uuid=\"%2\" /><img src=\"x\" /></p>")
                     .arg(natural.toUpper(), sized));
    // Pictures are fragments of the block with an image format; toImageFormat() is not valid for a
    // text fragment, which is skipped.
    QList<QSizeF> sizes;
    for (QTextBlock::iterator it = document.firstBlock().begin(); !it.atEnd(); ++it) {
        const QTextImageFormat format = it.fragment().charFormat().toImageFormat();
        if (format.isValid())
            sizes << QSizeF(format.width(), format.height());
    }
    QCOMPARE(sizes, (QList<QSizeF>{QSizeF(400, 200), QSizeF(300, 300)}));
}

void TestPdfExporter::richBook() {
    RichFixtureBook book;
    QStringList warnings;
    const QString pdf = exportPdf(book, {}, &warnings);
    QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(u'\n')));
    const QString text = pdfText(pdf);
    // Each search begins behind the heading found last, so the headings must stand in this order.
    // A heading that appears too early counts as missing.
    qsizetype at = 0;
    for (const QString &heading : RichFixtureBook::chapterHeadings()) {
        const qsizetype found = text.indexOf(heading, at);
        QVERIFY2(found >= 0, qPrintable(QStringLiteral("%1 missing or out of order in:\n%2").arg(heading, text)));
        at = found + heading.size();
    }
    QVERIFY(text.contains(QStringLiteral("- a lantern")));
    QVERIFY(text.contains(QStringLiteral("1. climb")));
    QVERIFY(text.contains(QStringLiteral("3. climb again")));
    QVERIFY(text.contains(QStringLiteral("Mara came to the harbour light")));
    QVERIFY(!text.contains(RichFixtureBook::NOTE_TEXT));
    // The chapter's stored prose gives way to the generated list, so one text must be present and
    // the other absent.
    QVERIFY(text.contains(QStringLiteral("Lights of the Coast")));
    QVERIFY(!text.contains(QStringLiteral("Stored prose the reference list replaces.")));
    // Review notes are an option that was not set here.
    QVERIFY(!text.contains(QStringLiteral("Editorial Notes")));
    const QString images = toolText(QStringLiteral("pdfimages"), {QStringLiteral("-list"), pdf});
    // pdfimages prints two header lines before its rows, so three pictures give at least five line
    // ends.
    QVERIFY2(images.count(u'\n') >= 5, qPrintable(images)); // two inline pictures and the background
    const test::ToolRun check = test::runTool(QStringLiteral("qpdf"), {QStringLiteral("--check"), pdf});
    QVERIFY2(check.ok(), qPrintable(check.describe(QStringLiteral("qpdf"))));
}

// Each annotation leaves a numbered marker behind its node's text and an entry with the same
// number in the Editorial Notes, which also gives the path of titles to the node.
void TestPdfExporter::reviewNotes() {
    FixtureBook book;
    const QString chapter = book.chapter(QStringLiteral("Chapter One"), 1);
    const QString scene = book.scene(chapter, QStringLiteral("Arrival"), 1);
    const QString section = book.section(scene, QStringLiteral("Dawn"), 1, qtRichText(QStringLiteral("<p>Light came.</p>")));
    addAnnotation(book, QStringLiteral("section"), section, QStringLiteral("Editor"), QStringLiteral("Tighten this."),
                  QStringLiteral("2026-01-01T10:00:00"));
    // Has no author, so its entry must go from the title straight to the colon, without empty
    // brackets.
    addAnnotation(book, QStringLiteral("section"), section, QString(), QStringLiteral("Second thought."),
                  QStringLiteral("2026-01-02T10:00:00"));
    PdfExportOptions options;
    options.reviewAnnotations = true;
    const QString text = pdfText(exportPdf(book, options));
    QVERIFY2(text.contains(QStringLiteral("Light came. [1] [2]")), qPrintable(text));
    QVERIFY(text.contains(QStringLiteral("Editorial Notes")));
    QVERIFY2(text.contains(QStringLiteral("[1] Chapter One \u2014 Arrival \u2014 Dawn (Editor): Tighten this.")),
             qPrintable(text));
    QVERIFY(text.contains(QStringLiteral("[2] Chapter One \u2014 Arrival \u2014 Dawn: Second thought.")));
    // Written under another name from the same book, annotations and all, to show that the markers
    // depend on the option.
    QVERIFY(!pdfText(exportPdf(book, {}, nullptr, QStringLiteral("plain.pdf"))).contains(QStringLiteral("[1]")));
}

// Drawn at 36 dpi, the 6 x 9 inch page is 216 x 324 pixels and the 5 mm margin about 7. That
// leaves some 202 pixels of width, so the 2:1 picture is about 101 high and, centred, covers rows
// 112 to 212. Rows 140 and 185 lie inside it, 60 and 290 outside, and columns 2 and 213 in the
// margins.
void TestPdfExporter::backgroundOpacityAndContain() {
    FixtureBook book;
    book.settings->setManuscript(QStringLiteral("pdf_page_size"), OrderedJson("6x9"));
    const QString chapter = book.chapter(QStringLiteral("Night"), 1, QStringLiteral("normal"), {},
                                         qtRichText(QStringLiteral("<p>Dark.</p>")));
    book.background(test::pngBytes(200, 100, QColor(255, 0, 0)), QStringLiteral("Red"), QStringLiteral("chapter"),
                    chapter, 0.35, QStringLiteral("contain"));
    const QString pdf = exportPdf(book);
    const QImage page = pageImage(pdf, 1);
    QVERIFY2(!page.isNull(), "pdftoppm could not draw the page (poppler-utils are installed by scripts/install-deps)");
    QCOMPARE(page.size(), QSize(216, 324));
    // 35 % red over white across the page's middle (the fixture picture has
    // a white stripe at half height, so samples stay off it).
    QVERIFY2(near(page.pixelColor(108, 140), 255, 166, 166), qPrintable(describe(page.pixelColor(108, 140))));
    QVERIFY2(near(page.pixelColor(12, 185), 255, 166, 166), qPrintable(describe(page.pixelColor(12, 185))));
    // Letterboxed: white above and below the picture, and white in the margin.
    QVERIFY2(near(page.pixelColor(108, 60), 255, 255, 255), qPrintable(describe(page.pixelColor(108, 60))));
    QVERIFY2(near(page.pixelColor(108, 290), 255, 255, 255), qPrintable(describe(page.pixelColor(108, 290))));
    QVERIFY2(near(page.pixelColor(2, 140), 255, 255, 255), qPrintable(describe(page.pixelColor(2, 140))));
    QVERIFY2(near(page.pixelColor(213, 140), 255, 255, 255), qPrintable(describe(page.pixelColor(213, 140))));
}

// Counting chapters would put the background on the wrong page, since one chapter writes nothing.
// It has to follow the page where its own chapter's text really begins.
void TestPdfExporter::backgroundFollowsItsChapter() {
    FixtureBook book;
    book.chapter(QStringLiteral("First"), 1, QStringLiteral("normal"), {}, qtRichText(QStringLiteral("<p>one</p>")));
    // A bibliography chapter without sources writes nothing at all.
    book.chapter(QStringLiteral("Bibliography"), 1, QStringLiteral("back"), QStringLiteral("bibliography"));
    const QString storm = book.chapter(QStringLiteral("Storm"), 2, QStringLiteral("back"), {});
    // A scene of white space alone comes first, so the chapter's first written text belongs to its
    // second scene.
    const QString blank = book.scene(storm, QStringLiteral("Blank"), 1, qtRichText(QStringLiteral("<p> </p>")));
    Q_UNUSED(blank);
    book.scene(storm, QStringLiteral("Rain"), 2, qtRichText(QStringLiteral("<p>rain</p>")));
    book.background(test::pngBytes(20, 20, QColor(0, 0, 255)), QStringLiteral("Blue"), QStringLiteral("chapter"),
                    storm, 1.0, QStringLiteral("stretch"));
    book.chapter(QStringLiteral("Last"), 3, QStringLiteral("back"), {}, qtRichText(QStringLiteral("<p>end</p>")));
    // Without titles a page holds nothing but its prose, which allows the exact comparison with
    // "rain" and "end" below.
    book.settings->setManuscript(QStringLiteral("show_chapter_titles_in_derived"), false);
    const QString pdf = exportPdf(book);
    const QString info = toolText(QStringLiteral("pdfinfo"), {pdf});
    QVERIFY2(info.contains(QRegularExpression(QStringLiteral("Pages:\\s+3\\n"))), qPrintable(info));
    const QString text = pdfText(pdf);
    const QStringList pages = text.split(u'\f');
    QCOMPARE(pages.size(), 4); // three pages and what follows the last break
    QVERIFY2(pages[0].contains(QStringLiteral("one")) && pages[1].simplified() == QStringLiteral("rain") &&
                 pages[2].simplified() == QStringLiteral("end"),
             qPrintable(text));
    const QList<bool> blue{false, true, false};
    for (int page = 1; page <= 3; ++page) {
        const QImage image = pageImage(pdf, page);
        QVERIFY(!image.isNull());
        // A third of the way down lies between the text at the top and the white stripe at half
        // height in the fixture's pictures.
        const QColor centre = image.pixelColor(image.width() / 2, image.height() / 3);
        // Compares with the expected answer, so a blue page 1 or 3 fails just as a white page 2
        // does.
        QVERIFY2(near(centre, 0, 0, 255) == blue[page - 1],
                 qPrintable(QStringLiteral("page %1: %2").arg(page).arg(describe(centre))));
    }
}

void TestPdfExporter::oneRenderingPath() {
    // With or without a background anywhere, the text sits at the same place
    // inside the 5 mm margin, and no page number is added.
    FixtureBook plain;
    plain.chapter(QStringLiteral("Alpha"), 1, QStringLiteral("normal"), {}, qtRichText(QStringLiteral("<p>Words.</p>")));
    FixtureBook withBackground;
    const QString chapter = withBackground.chapter(QStringLiteral("Alpha"), 1, QStringLiteral("normal"), {},
                                                   qtRichText(QStringLiteral("<p>Words.</p>")));
    withBackground.chapter(QStringLiteral("Beta"), 2);
    // The background belongs to Gamma, a chapter created in this call. The page with Alpha has
    // none itself, but its book does, which is the case to compare.
    withBackground.background(test::pngBytes(4, 4, Qt::gray), QStringLiteral("g"), QStringLiteral("chapter"),
                              withBackground.chapter(QStringLiteral("Gamma"), 3), 0.2);
    Q_UNUSED(chapter);
    // With -bbox pdftotext writes every word with its box in points; the groups catch the left and
    // the upper edge.
    const QRegularExpression firstWord(QStringLiteral("<word xMin=\"([\\d.]+)\" yMin=\"([\\d.]+)\"[^>]*>Alpha</word>"));
    const QString a = toolText(QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), exportPdf(plain), QStringLiteral("-")});
    const QString b = toolText(QStringLiteral("pdftotext"),
                               {QStringLiteral("-bbox"), exportPdf(withBackground), QStringLiteral("-")});
    const QRegularExpressionMatch ma = firstWord.match(a);
    const QRegularExpressionMatch mb = firstWord.match(b);
    QVERIFY2(ma.hasMatch() && mb.hasMatch(), qPrintable(a + b));
    // Compared without a tolerance of a point or so, since both books should go through the same
    // layout.
    QCOMPARE(ma.captured(1).toDouble(), mb.captured(1).toDouble());
    QCOMPARE(ma.captured(2).toDouble(), mb.captured(2).toDouble());
    QVERIFY2(ma.captured(1).toDouble() < 25.0, qPrintable(ma.captured(1))); // 5 mm is 14.2 pt
    // A line with nothing but 1 on it would be a page number. MultilineOption makes ^ and $ match
    // at each line, not just at the ends of the text.
    QVERIFY(!pdfText(exportPdf(plain)).contains(QRegularExpression(QStringLiteral("^\\s*1\\s*$"),
                                                                   QRegularExpression::MultilineOption)));
}

void TestPdfExporter::marginSetting() {
    FixtureBook book;
    book.settings->setManuscript(QStringLiteral("page_margin_mm"), 20);
    book.chapter(QStringLiteral("Alpha"), 1, QStringLiteral("normal"), {}, qtRichText(QStringLiteral("<p>Words.</p>")));
    const QString boxes = toolText(QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), exportPdf(book), QStringLiteral("-")});
    const QRegularExpressionMatch word =
        QRegularExpression(QStringLiteral("<word xMin=\"([\\d.]+)\" yMin=\"([\\d.]+)\"[^>]*>Alpha</word>")).match(boxes);
    // Stops here when the word is missing, as its position would otherwise read as 0.
    QVERIFY2(word.hasMatch(), qPrintable(boxes));
    // 20 mm is 56.7 pt; the document margin (4 px) adds 3 pt.
    QVERIFY2(word.captured(1).toDouble() > 56 && word.captured(1).toDouble() < 62, qPrintable(word.captured(1)));
}

void TestPdfExporter::coverNoteAndChapterSelection() {
    FixtureBook book(QStringLiteral("My Book"));
    const QString one = book.chapter(QStringLiteral("One"), 1, QStringLiteral("normal"), {},
                                     qtRichText(QStringLiteral("<p>uno</p>")));
    book.chapter(QStringLiteral("Two"), 2, QStringLiteral("normal"), {}, qtRichText(QStringLiteral("<p>dos</p>")));
    const QString three = book.chapter(QStringLiteral("Three"), 3, QStringLiteral("normal"), {},
                                       qtRichText(QStringLiteral("<p>tres</p>")));
    PdfExportOptions options;
    // A set has no order, so the chapters must come out as the book has them: One before Three,
    // although Three is named first.
    options.chapterIds = QSet<QString>{three, one};
    options.coverNote = QStringLiteral("  Dear reader,\n\n  thank you.  \n");
    const QString text = pdfText(exportPdf(book, options));
    const QStringList pages = text.split(u'\f');
    // simplified() folds all white space into single spaces, so this checks the words of the note
    // and its page, not its paragraphs.
    QCOMPARE(pages.value(0).simplified(), QStringLiteral("Dear reader, thank you."));
    QCOMPARE(pages.value(1).simplified(), QStringLiteral("One uno"));
    QCOMPARE(pages.value(2).simplified(), QStringLiteral("Three tres"));
    // No title is printed in this export, while the preview test, with neither cover note nor
    // selection, expects the book's title first.
    QVERIFY(!text.contains(QStringLiteral("My Book")));
}

void TestPdfExporter::previewDocument() {
    FixtureBook book(QStringLiteral("Preview"));
    const QString chapter = book.chapter(QStringLiteral("One"), 1, QStringLiteral("normal"), {},
                                         qtRichText(QStringLiteral("<p>text</p>")));
    book.background(test::pngBytes(4, 4, Qt::gray), QStringLiteral("g"), QStringLiteral("chapter"), chapter, 0.5);
    addAnnotation(book, QStringLiteral("chapter"), chapter, QStringLiteral("Ed"), QStringLiteral("Note."),
                  QStringLiteral("2026-01-01"));
    const ExportSources sources = book.sources();
    PdfExporter exporter(sources.dbHandler, sources.settingsService, sources.manuscriptId, sources.imageService);
    // No selection means all chapters, and the last argument turns on the review notes that appear
    // in the blocks below.
    const PdfBuild build = exporter.buildPreviewDocument(1.0, std::nullopt, true);
    QCOMPARE(build.title, QStringLiteral("Preview"));
    // The chapter does have a background, but the document built for a preview must not list it.
    QVERIFY(build.backgrounds.isEmpty());
    QStringList blocks;
    for (QTextBlock block = build.document->firstBlock(); block.isValid(); block = block.next())
        blocks << block.text();
    QCOMPARE(blocks, (QStringList{"Preview", "One", "text [1]", "Editorial Notes", "[1] One (Ed): Note."}));
    // Blocks are numbered from 0, so 3 is "Editorial Notes", which has to start a new page.
    QVERIFY(build.document->findBlockByNumber(3).blockFormat().pageBreakPolicy() & QTextFormat::PageBreak_AlwaysBefore);
}

void TestPdfExporter::paperNeverTakesTheScreenTheme_data() {
    QTest::addColumn<QString>("setting");
    QTest::addColumn<QColor>("ink");
    // An empty setting stands for leaving the key alone, so the exporter's own default of black is
    // what gets tested.
    QTest::newRow("default colour") << QString() << QColor(Qt::black);
    QTest::newRow("the manuscript's colour") << "#b00000" << QColor(0xb0, 0, 0);
}

void TestPdfExporter::paperNeverTakesTheScreenTheme() {
    QFETCH(QString, setting);
    QFETCH(QColor, ink);
    // The dark theme's text colour on screen.
    const QPalette screen = QGuiApplication::palette();
    QPalette dark = screen;
    dark.setColor(QPalette::Text, QColor(0xE8, 0xE8, 0xE8));
    dark.setColor(QPalette::WindowText, QColor(0xE8, 0xE8, 0xE8));
    QGuiApplication::setPalette(dark);
    // A failing QVERIFY returns from the function at once; the guard restores the palette then
    // too, and later tests do not inherit the dark one.
    const auto restore = qScopeGuard([&] { QGuiApplication::setPalette(screen); });
    FixtureBook book;
    if (!setting.isEmpty())
        book.settings->setManuscript(QStringLiteral("default_text_color"), OrderedJson(setting.toStdString()));
    // Large and very heavy letters cover whole pixels even at 36 dpi. Thin strokes would blend
    // with the white paper and look paler than their ink.
    book.chapter(QStringLiteral("Night"), 1, QStringLiteral("normal"), {},
                 QStringLiteral("<p style=\"font-size:40pt; font-weight:900;\">MMMM WWWW MMMM</p>"));
    const QString pdf = exportPdf(book);
    const QImage page = pageImage(pdf, 1);
    QVERIFY2(!page.isNull(), "pdftoppm could not draw the page (poppler-utils are installed by scripts/install-deps)");
    // The darkest pixel of the page is the prose's ink.
    QColor darkest(Qt::white);
    for (int y = 0; y < page.height(); ++y)
        for (int x = 0; x < page.width(); ++x) {
            const QColor c = page.pixelColor(x, y);
            // Starts from white and keeps the lowest lightness, so a page without any text would
            // end as white and fail for either ink.
            if (c.lightness() < darkest.lightness())
                darkest = c;
        }
    // A wide tolerance for softened edges, yet narrow enough to tell the inks apart: the screen's
    // grey is 232 in each channel, far from 0 for black and for the green and blue of #b00000.
    QVERIFY2(near(darkest, ink.red(), ink.green(), ink.blue(), 40), qPrintable(describe(darkest)));
}

// The included .moc file supplies the meta-object code for the class above, which is defined in
// this .cpp and not in a header.
LARKSPAN_TEST_MAIN(TestPdfExporter)
#include "tst_pdfexporter.moc"
