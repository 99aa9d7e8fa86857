/*
 * Compares the gaps between paragraphs on a PDF page with the gaps a QTextDocument gives the same
 * imported markup. The setup step writes one small text as HTML and as Markdown and turns them
 * into two DOCX files with soffice and pandoc, whose paths stay in members for the data rows. Each
 * row imports one file into a fresh book, makes a PDF by export or by preview painting, and reads
 * word positions back with pdftotext. A run therefore needs all three tools.
 */
#include <QtTest>

#include "export/docx/docximporter.h"
#include "export/pdf/pdfexporter.h"
#include "export/pdf/printpreviewdocument.h"
#include "import/manuscriptimport.h"
#include "import/parsedmanuscript.h"
#include "support/fixturebook.h"
#include "support/validators.h"

#include <QAbstractTextDocumentLayout>
#include <QDir>
#include <QFile>
#include <QPdfWriter>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>

using namespace larkspan;
using test::FixtureBook;

namespace {

// Three paragraphs, each one short line, so the distance from one to the
// next is one line and the paragraph spacing.
const QStringList PARAGRAPHS = {QStringLiteral("Morning tide turned early"),
                                QStringLiteral("Gulls followed the ferry"),
                                QStringLiteral("Nobody waited on the quay")};

// A short write counts as failure too. The file closes when the function returns, so a converter
// started afterwards reads the complete contents.
bool writeFile(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The top of each paragraph's first word on the PDF's first page, in points.
QList<double> pdfParagraphTops(const QString &pdf) {
    // The -bbox option makes pdftotext write an element with a bounding box for each word, and the
    // final dash sends the result to standard output.
    const test::ToolRun run =
        test::runTool(QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), QStringLiteral("-f"), QStringLiteral("1"),
                                                    QStringLiteral("-l"), QStringLiteral("1"), pdf, QStringLiteral("-")});
    // The empty list fails the caller's size check before any position is indexed.
    if (!run.ok())
        return {};
    const QString page = QString::fromUtf8(run.output);
    static const QRegularExpression word(
        QStringLiteral("<word xMin=\"([\\d.]+)\" yMin=\"([\\d.]+)\" xMax=\"[\\d.]+\" yMax=\"[\\d.]+\">([^<]*)</word>"));
    QList<double> tops;
    for (const QString &paragraph : PARAGRAPHS) {
        // Gives Morning, Gulls and Nobody. They must differ from one another and from the heading
        // Harbour, since the word alone decides which box is taken.
        const QString first = paragraph.section(QLatin1Char(' '), 0, 0);
        for (auto it = word.globalMatch(page); it.hasNext();) {
            const QRegularExpressionMatch match = it.next();
            if (match.captured(3) == first) {
                tops << match.captured(2).toDouble();
                // Only the first match counts; a second one would shift the later positions
                // against their paragraph index.
                break;
            }
        }
    }
    return tops;
}

// The same in the editor: the stored markup laid out as the content editor
// lays it out, at the screen's 96 pixels to the inch, in points.
QList<double> editorParagraphTops(const QString &markup) {
    QTextDocument document;
    document.setDefaultFont(QFont(QStringLiteral("Liberation Sans"), 11));
    document.setHtml(markup);
    document.setTextWidth(600);
    QList<double> tops;
    for (const QString &paragraph : PARAGRAPHS)
        for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
            if (block.text().contains(paragraph)) {
                // Layout pixels become points, the unit pdftotext reports: a top at 24 pixels is
                // 18 points.
                tops << document.documentLayout()->blockBoundingRect(block).top() * 72.0 / 96.0;
                break;
            }
    return tops;
}

} // namespace

// Paragraph spacing read from a word processor's file reaches the page at
// the size the editor shows it: DOCX files made by LibreOffice and by
// pandoc, imported as the program imports them, exported to PDF.
class TestImportedSpacing : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void thePdfSpacesParagraphsAsTheEditorDoes_data();
    void thePdfSpacesParagraphsAsTheEditorDoes();

private:
    // Both DOCX files live in this folder, so it has to last as long as the test object, not just
    // the setup step.
    QTemporaryDir m_dir;
    QString m_libreOffice;
    QString m_pandoc;
};

// Qt Test runs this once before the first data row, and a failure here keeps the rows from
// running.
void TestImportedSpacing::initTestCase() {
    QVERIFY(m_dir.isValid());
    QByteArray html = "<html><head><meta charset=\"utf-8\"><title>Tide</title></head><body><h1>Harbour</h1>";
    QByteArray markdown = "# Harbour\n\n";
    for (const QString &paragraph : PARAGRAPHS) {
        html += "<p>" + paragraph.toUtf8() + "</p>";
        // The blank line ends a Markdown paragraph; with a single line break the three lines would
        // be read as one paragraph.
        markdown += paragraph.toUtf8() + "\n\n";
    }
    html += "</body></html>";
    const QString htmlPath = m_dir.filePath(QStringLiteral("tide.html"));
    QVERIFY(writeFile(htmlPath, html));
    const QString out = m_dir.filePath(QStringLiteral("lo"));
    const test::ToolRun office = test::convertWithLibreOffice(htmlPath, QStringLiteral("docx:MS Word 2007 XML"), out);
    QVERIFY2(office.ok(), qPrintable(office.describe(QStringLiteral("soffice"))));
    // soffice names its result after the input, so tide.html becomes tide.docx in the output
    // folder.
    m_libreOffice = QDir(out).filePath(QStringLiteral("tide.docx"));
    QVERIFY(QFileInfo::exists(m_libreOffice));

    const QString markdownPath = m_dir.filePath(QStringLiteral("tide.md"));
    QVERIFY(writeFile(markdownPath, markdown));
    m_pandoc = m_dir.filePath(QStringLiteral("tide-pandoc.docx"));
    const test::ToolRun pandoc = test::runTool(QStringLiteral("pandoc"), {markdownPath, QStringLiteral("-o"), m_pandoc});
    QVERIFY2(pandoc.ok(), qPrintable(pandoc.describe(QStringLiteral("pandoc"))));
}

// Crosses the two producers with the two ways to a PDF, so a failing row tells which import or
// which output is off.
void TestImportedSpacing::thePdfSpacesParagraphsAsTheEditorDoes_data() {
    QTest::addColumn<QString>("producer");
    QTest::addColumn<bool>("preview");
    QTest::newRow("LibreOffice, exported") << QStringLiteral("libreoffice") << false;
    QTest::newRow("LibreOffice, print preview") << QStringLiteral("libreoffice") << true;
    QTest::newRow("pandoc, exported") << QStringLiteral("pandoc") << false;
    QTest::newRow("pandoc, print preview") << QStringLiteral("pandoc") << true;
}

void TestImportedSpacing::thePdfSpacesParagraphsAsTheEditorDoes() {
    QFETCH(QString, producer);
    QFETCH(bool, preview);
    FixtureBook book;
    const ParsedManuscript parsed =
        DocxImporter().parseFile(producer == QLatin1String("pandoc") ? m_pandoc : m_libreOffice);
    const ImportOutcome imported = ManuscriptImport::createFrom(book.db, book.db.defaultProjectDir,
                                                                QStringLiteral("Tide"), QStringLiteral("Ann"), parsed);
    QVERIFY(!imported.manuscriptId.isEmpty());
    QString markup;
    // The loop has no early exit: if several chapters held the first paragraph, the last by
    // position would be used.
    for (const QList<QVariant> &row :
         book.db.execute(QStringLiteral("SELECT content FROM chapters WHERE manuscript_id = ? ORDER BY position"),
                         {imported.manuscriptId})
             .rows())
        if (row.value(0).toString().contains(PARAGRAPHS.first()))
            markup = row.value(0).toString();
    QVERIFY2(!markup.isEmpty(), "the imported chapter holds the paragraphs");

    const QString pdf = book.home.path() + QStringLiteral("/tide.pdf");
    SettingsService settings(book.db);
    PdfExporter exporter(book.db, &settings, imported.manuscriptId, nullptr);
    // The writer and the preview document are local to this branch, so both are gone before
    // pdftotext opens the file.
    if (preview) {
        // The preview paints on a printer at its resolution; a PDF writer at
        // a printer's 600 dpi stands in for it, so the page can be read back.
        QPdfWriter printer(pdf);
        printer.setResolution(600);
        PrintPreviewDocument document(exporter, printer, std::nullopt, false);
        document.paint(printer);
    } else {
        exporter.exportTo(pdf);
    }
    const QList<double> printed = pdfParagraphTops(pdf);
    const QList<double> shown = editorParagraphTops(markup);
    // The sizes come first because the loop below indexes both lists by paragraph.
    QCOMPARE(printed.size(), PARAGRAPHS.size());
    QCOMPARE(shown.size(), PARAGRAPHS.size());
    // One line of 11-point text, with its leading.
    const double line = 11.0 * 1.3;
    // Gaps are compared, not positions, because the margins and what stands above the first
    // paragraph differ between page and editor. The tolerance is 11 * 1.3 = 14.3 points: 24 in the
    // editor against 12 on the page passes, 24 against 9 fails.
    for (int i = 1; i < PARAGRAPHS.size(); ++i) {
        const double onPage = printed.at(i) - printed.at(i - 1);
        const double inEditor = shown.at(i) - shown.at(i - 1);
        QVERIFY2(std::abs(onPage - inEditor) <= line,
                 qPrintable(QStringLiteral("paragraph %1: %2 pt on the page, %3 pt in the editor; markup %4")
                                .arg(i)
                                .arg(onPage)
                                .arg(inEditor)
                                .arg(markup.left(600))));
    }
}

// Creates the application object that fonts and text layout need before the tests run.
QTEST_MAIN(TestImportedSpacing)
#include "tst_importedspacing.moc"
