/*
 * Exports chosen chapters as a package for beta readers, in PDF or DOCX, and checks what the
 * reader gets and what is left in the manuscript's settings. A request carries its own choices for
 * scene titles and author's notes; they hold for that run, and the values from before must read
 * the same afterwards, also when the export throws. SmallBook supplies the chapters and a view of
 * the stored settings, and the text is read back with pdftotext or from the DOCX's XML. The last
 * test paints a print preview twice to show that it keeps the document it was built with.
 */
#include <QtTest>

#include "export/beta/betareaderpackage.h"
#include "export/pdf/printpreviewdocument.h"
#include "services/store/queryservice.h"
#include "support/fixturebook.h"
#include "support/validators.h"
#include "utils/errors.h"
#include "utils/zipreader.h"

#include <QPdfWriter>

using namespace larkspan;
using test::FixtureBook;
using test::qtRichText;

namespace {

// Each chapter holds a word of its own, uno, dos or tres, so the extracted text tells which
// chapters were exported.
struct SmallBook {
    FixtureBook book{QStringLiteral("My Book")};
    QString one, two, three;
    SmallBook() {
        // The #fff3cd background marks a paragraph as an author's note; "aside" should appear only
        // when the request includes such notes.
        one = book.chapter(QStringLiteral("One"), 1, QStringLiteral("normal"), {},
                           qtRichText(QStringLiteral("<p>uno</p><p style=\"background-color:#fff3cd\">aside</p>")));
        // The chapter has no text itself. Its word sits in a scene whose title, Harbour, shows
        // whether scene titles were printed.
        two = book.chapter(QStringLiteral("Two"), 2);
        book.scene(two, QStringLiteral("Harbour"), 1, qtRichText(QStringLiteral("<p>dos</p>")));
        // No value exists for this merge token, so exporting the chapter gives one warning.
        three = book.chapter(QStringLiteral("Three"), 3, QStringLiteral("normal"), {},
                             qtRichText(QStringLiteral("<p>tres &lt;&lt;ghost:name&gt;&gt;</p>")));
    }
    // Builds a new package for each call, so runs in a row share nothing but the book's database
    // and services.
    QStringList exportPackage(const QString &path, const BetaReaderRequest &request) {
        QueryService query(book.db, book.id);
        BetaReaderPackage package(book.db, &query, book.settings.get(), book.id, book.images.get());
        return package.exportTo(path, request);
    }
    // Reads the row itself, since the settings service would answer with a built-in default. A
    // null result means the manuscript holds no value of its own.
    OrderedJson stored(const QString &key) {
        const QVariant value =
            book.db.execute(QStringLiteral("SELECT value FROM manuscript_settings WHERE key = ?"), {key})
                .scalar();
        return value.isValid() ? OrderedJson::parse(value.toString().toStdString()) : OrderedJson();
    }
};

// The "-" sends the text to standard output, where a form feed ends each page.
QString pdfText(const QString &path) {
    return QString::fromUtf8(test::runTool(QStringLiteral("pdftotext"), {path, QStringLiteral("-")}).output);
}

} // namespace

class TestPdfBetaReader : public QObject {
    Q_OBJECT
private slots:
    void fileNames_data();
    void fileNames();
    void pdfPackage();
    void docxPackage();
    void settingsRestoredOnFailure();
    void noChapters();
    void previewBuiltOnce();
};

void TestPdfBetaReader::fileNames_data() {
    QTest::addColumn<QString>("title");
    QTest::addColumn<int>("format");
    QTest::addColumn<QString>("name");
    QTest::newRow("pdf") << "My Book" << int(BetaReaderFormat::Pdf) << "My Book_beta_2026-12-15.pdf";
    QTest::newRow("docx") << "  My Book " << int(BetaReaderFormat::Docx) << "My Book_beta_2026-12-15.docx";
    // Each character that is not allowed becomes one underscore: Ü, /, : and ? give "_ber_Book_
    // 2_", and the one before "beta" makes the double underscore.
    QTest::newRow("odd characters") << "Über/Book: 2?" << int(BetaReaderFormat::Pdf) << "_ber_Book_ 2__beta_2026-12-15.pdf";
    // A title of nothing but spaces falls back to "manuscript".
    QTest::newRow("empty") << "   " << int(BetaReaderFormat::Pdf) << "manuscript_beta_2026-12-15.pdf";
}

void TestPdfBetaReader::fileNames() {
    QFETCH(QString, title);
    QFETCH(int, format);
    QFETCH(QString, name);
    // The fixed date keeps the expected names independent of the day the test runs.
    QCOMPARE(BetaReaderPackage::suggestedFileName(BetaReaderPackage::safeTitle(title), BetaReaderFormat(format),
                                                  QDate(2026, 12, 15)),
             name);
}

void TestPdfBetaReader::pdfPackage() {
    SmallBook small;
    // Before the run both keys come from the built-in defaults.
    QVERIFY(small.stored(QStringLiteral("show_scene_titles_in_derived")).is_null());
    BetaReaderRequest request;
    // Chapter One is left out, so "uno" must not turn up anywhere in the file.
    request.chapterIds = {small.two, small.three};
    request.coverNote = QStringLiteral("Thank you for reading.");
    request.includeSceneTitles = true;
    request.includeAuthorNotes = true;
    const QString path = small.book.home.path() + QStringLiteral("/My Book_beta.pdf");
    const QStringList warnings = small.exportPackage(path, request);
    QCOMPARE(warnings, QStringList{QStringLiteral("Unresolved merge token: <<ghost:name>>")});
    // The cover note has page 0 to itself and each chapter starts a page. value() gives an empty
    // string for a page that is not there, so a short file fails the comparison and does not
    // crash.
    const QStringList pages = pdfText(path).split(u'\f');
    QCOMPARE(pages.value(0).simplified(), QStringLiteral("Thank you for reading."));
    QCOMPARE(pages.value(1).simplified(), QStringLiteral("Two Harbour dos"));
    // Compares the beginning alone, so the test does not fix what is printed for the unresolved
    // token.
    QVERIFY(pages.value(2).simplified().startsWith(QStringLiteral("Three tres")));
    QVERIFY(!pdfText(path).contains(QStringLiteral("uno")));
    // The two keys read as before, now held by the manuscript itself.
    QCOMPARE(small.book.settings->get(QStringLiteral("show_scene_titles_in_derived")), OrderedJson(false));
    QCOMPARE(small.book.settings->get(QStringLiteral("include_author_notes_in_derived")), OrderedJson(false));
    QCOMPARE(small.stored(QStringLiteral("show_scene_titles_in_derived")), OrderedJson(false));
    QCOMPARE(small.stored(QStringLiteral("include_author_notes_in_derived")), OrderedJson(false));

    // Author's notes follow the run's choice.
    request.chapterIds = {small.one};
    small.exportPackage(path, request);
    QVERIFY(pdfText(path).contains(QStringLiteral("aside")));
    request.includeAuthorNotes = false;
    small.exportPackage(path, request);
    QVERIFY(!pdfText(path).contains(QStringLiteral("aside")));
}

void TestPdfBetaReader::docxPackage() {
    SmallBook small;
    // The stored value is the opposite of the request's, so the result shows which one the run
    // followed, and the last check that true came back and not the default.
    small.book.settings->setManuscript(QStringLiteral("show_scene_titles_in_derived"), true);
    BetaReaderRequest request;
    request.format = BetaReaderFormat::Docx;
    request.chapterIds = {small.two};
    request.includeSceneTitles = false;
    const QString path = small.book.home.path() + QStringLiteral("/package.docx");
    small.exportPackage(path, request);
    // A DOCX file is a ZIP archive with its body text in word/document.xml.
    const ZipReader zip(path);
    const QString document = QString::fromUtf8(zip.entry(QStringLiteral("word/document.xml")));
    QVERIFY(document.contains(QStringLiteral("dos")));
    QVERIFY(!document.contains(QStringLiteral("Harbour")));
    QVERIFY(!document.contains(QStringLiteral("uno")));
    QCOMPARE(small.book.settings->get(QStringLiteral("show_scene_titles_in_derived")), OrderedJson(true));
}

void TestPdfBetaReader::settingsRestoredOnFailure() {
    SmallBook small;
    // One key has a stored value and the other has none; the request reverses both, so a value
    // that was not put back would show in either case.
    small.book.settings->setManuscript(QStringLiteral("include_author_notes_in_derived"), true);
    BetaReaderRequest request;
    request.chapterIds = {small.one};
    request.includeAuthorNotes = false;
    request.includeSceneTitles = true;
    // The folder does not exist, so the file cannot be written and the export has to throw.
    const QString path = small.book.home.path() + QStringLiteral("/no such folder/package.pdf");
    QVERIFY_THROWS_EXCEPTION(LarkspanError, small.exportPackage(path, request));
    QCOMPARE(small.book.settings->get(QStringLiteral("include_author_notes_in_derived")), OrderedJson(true));
    QCOMPARE(small.book.settings->get(QStringLiteral("show_scene_titles_in_derived")), OrderedJson(false));
}

void TestPdfBetaReader::noChapters() {
    SmallBook small;
    BetaReaderRequest request;
    // Written as try and catch because the message is compared as well as the type.
    try {
        small.exportPackage(small.book.home.path() + QStringLiteral("/x.pdf"), request);
        QFAIL("no error for an empty selection");
    } catch (const InvalidValue &error) {
        QCOMPARE(QString::fromUtf8(error.what()), BetaReaderPackage::NO_CHAPTERS);
    }
    QVERIFY(!QFileInfo::exists(small.book.home.path() + QStringLiteral("/x.pdf")));
    // A completed run leaves an explicit false in this key, so a null shows that the request was
    // refused without storing it.
    QVERIFY(small.stored(QStringLiteral("show_scene_titles_in_derived")).is_null());
}

void TestPdfBetaReader::previewBuiltOnce() {
    SmallBook small;
    // Its title holds the same unresolved token, but the chapter is outside the selection given to
    // the preview.
    small.book.chapter(QStringLiteral("Four <<ghost:name>>"), 4);
    PdfExporter exporter(small.book.db, small.book.settings.get(), small.book.id, small.book.images.get());
    const QString first = small.book.home.path() + QStringLiteral("/preview1.pdf");
    // A QPdfWriter stands in for the printer, so the painted pages can be read back as text.
    QPdfWriter printer(first);
    printer.setResolution(300);
    PrintPreviewDocument preview(exporter, printer, QSet<QString>{small.one, small.three});
    QCOMPARE(preview.documentName(), QStringLiteral("My Book"));
    QCOMPARE(preview.warnings(), QStringList{QStringLiteral("Unresolved merge token: <<ghost:name>>")});
    preview.paint(printer);
    // A later change to the book does not reach a preview already open:
    // repaints print the document built when it opened.
    small.book.setContent(QStringLiteral("chapters"), small.three, qtRichText(QStringLiteral("<p>changed</p>")));
    const QString second = small.book.home.path() + QStringLiteral("/preview2.pdf");
    QPdfWriter again(second);
    again.setResolution(300);
    preview.paint(again);
    // Painting again must not add the warning a second time.
    QCOMPARE(preview.warnings().size(), 1);
    QVERIFY(pdfText(first).contains(QStringLiteral("tres")));
    QVERIFY(pdfText(second).contains(QStringLiteral("tres")));
    QVERIFY(!pdfText(second).contains(QStringLiteral("changed")));
    // One page for each of the two selected chapters.
    QCOMPARE(preview.pageCount(), 2);
}

LARKSPAN_TEST_MAIN(TestPdfBetaReader)
#include "tst_pdfbetareader.moc"
