/*
 * Builds small books in a fixture database, exports them with Epub3Exporter into a temporary
 * folder, and judges the finished archive. The exporter tests read entries back through ZipReader
 * or hand the archive to outside tools (epubcheck, zipinfo, xmllint, pandoc) that must be
 * installed, so a missing tool fails a test instead of skipping it. Two table-driven tests skip
 * the archive and call BlockExtractor directly, one comparing exact XHTML blocks, the other
 * parsing broken markup back as XML. Tests share no state: books, folders and archives are local
 * to the function that uses them. Many expectations are literal pieces of output, so a change in
 * spacing or attribute order in the exporter shows up here.
 */
#include <QtTest>
#include <QXmlStreamReader>

#include "export/epub/blockextractor.h"
#include "export/epub/epub3exporter.h"
#include "referencebook.h"
#include "support/fixturebook.h"
#include "support/validators.h"
#include "utils/imagetokens.h"
#include "utils/zipreader.h"

using namespace larkspan;
using test::FixtureBook;
using test::RichFixtureBook;
using test::qtRichText;

namespace {

// Decodes the entry as UTF-8 so it can be searched with ordinary string literals.
QString documentText(const ZipReader &zip, const QString &name) { return QString::fromUtf8(zip.entry(name)); }

// The archive's entries unpacked into `dir`, for the command-line checkers.
void unpack(const ZipReader &zip, const QString &dir) {
    // QVERIFY returns from this helper only. When a file can't be opened the test is marked as
    // failed, but the caller still goes on with a partly unpacked folder.
    for (const QString &name : zip.names()) {
        if (name.endsWith(QLatin1Char('/')))
            continue;
        // Entry names are relative, so the joined path lies below `dir` as long as they hold no
        // "..", a rule pictureNamesNeverLeaveTheirFolder checks.
        const QString path = QDir(dir).filePath(name);
        // An archive need not list its folders, so the parents are made from the file's own path:
        // OEBPS/images/x.png needs OEBPS/images first. mkpath also succeeds when the folder is
        // already there, as it is from the second file of a folder on.
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(zip.entry(name));
    }
}

// Debian installs epubcheck as a link to its jar, which only binfmt
// support would run directly; Java runs it anywhere.
test::ToolRun epubcheck(const QString &path) {
    // Looked up here, before runTool, because the full path is needed to see where the link leads.
    const QString found = QStandardPaths::findExecutable(QStringLiteral("epubcheck"));
    if (found.isEmpty())
        return {};
    // canonicalFilePath follows symbolic links to the real file. Testing `found` itself would miss
    // the jar, since the link is called plain "epubcheck".
    const QString target = QFileInfo(found).canonicalFilePath();
    // An install whose command is a script or a program doesn't end in .jar and can be started by
    // name.
    if (!target.endsWith(QLatin1String(".jar")))
        return test::runTool(QStringLiteral("epubcheck"), {path});
    return test::runTool(QStringLiteral("java"), {QStringLiteral("-jar"), target, path});
}

} // namespace

// Qt Test calls the private slots in the order declared. A slot ending in _data isn't a test: it
// fills the table for the slot of the same name without the suffix, which then runs once per row,
// so the two names have to change together.
class TestEpubExporter : public QObject {
    Q_OBJECT

private slots:
    void richBookPassesTheCheckers();
    void richBookReadsBackInOrder();
    void documentsKeepTheirPlaceNumbers();
    void emptyBookOpensOnATitlePage();
    void referencesAfterTheLastChapter();
    void referenceListInEveryStyle_data();
    void referenceListInEveryStyle();
    void fragmentsBecomeXhtml_data();
    void fragmentsBecomeXhtml();
    void unbalancedMarkupStaysWellFormed_data();
    void unbalancedMarkupStaysWellFormed();
    void settingsCannotBreakTheStylesheet();
    void pictureNamesNeverLeaveTheirFolder();
    void controlCharactersAreLeftOut();
};

// Exports one rich book and looks at it in layers: epubcheck for the standard, zipinfo for entry
// order, the raw first bytes for the mimetype rule, xmllint for the single documents, and last the
// text of the stylesheet and a chapter.
void TestEpubExporter::richBookPassesTheCheckers() {
    RichFixtureBook book;
    QTemporaryDir dir;
    // The blanks in the file name are deliberate test data: the path goes to the tools as one list
    // element, so it needs no quoting.
    const QString path = dir.filePath(QStringLiteral("The Harbour Light.epub"));
    // The returned warnings are dropped here; richBookReadsBackInOrder exports the same kind of
    // book and requires the list to be empty.
    Epub3Exporter(book.db, book.settings.get(), book.id, book.images.get()).exportTo(path);

    const test::ToolRun check = epubcheck(path);
    QVERIFY2(check.found, "epubcheck is not installed (scripts/install-deps installs it)");
    // Both streams are joined, so the search below finds the verdict whichever one epubcheck
    // writes it to.
    const QString report = QString::fromUtf8(check.output + check.errors);
    QVERIFY2(check.ok(), qPrintable(check.describe(QStringLiteral("epubcheck"))));
    // A successful run alone isn't enough, because epubcheck by default also ends successfully
    // when it has only warnings to report. The phrase rules those out too.
    QVERIFY2(report.contains(QLatin1String("No errors or warnings detected")), qPrintable(report));

    // The mimetype first and stored, then the package files, the chapters, the pictures.
    const test::ToolRun listing = test::runTool(QStringLiteral("zipinfo"), {path});
    QVERIFY2(listing.found, "zipinfo is not installed");
    QVERIFY2(listing.ok(), qPrintable(listing.describe(QStringLiteral("zipinfo"))));
    QStringList names;
    bool mimetypeStored = false;
    for (const QString &line : QString::fromUtf8(listing.output).split(QLatin1Char('\n'))) {
        // A zipinfo line has nine columns padded with blanks: permissions, version, system, size,
        // type, method, day, time, name. simplified() shrinks the padding so that a split on
        // single blanks gives stable positions, with the method at index 5 and the name last. A
        // name containing a blank would be cut to its last word.
        const QStringList fields = line.simplified().split(QLatin1Char(' '));
        // Keeps only file lines, whose permission column starts with "-" or, when the archive
        // records no file type, with "?". The header line with the archive's path and the totals
        // at the end start otherwise and are passed over.
        if (fields.size() < 9 || !(line.startsWith(QLatin1Char('-')) || line.startsWith(QLatin1Char('?'))))
            continue;
        names << fields.last();
        if (fields.last() == QLatin1String("mimetype"))
            mimetypeStored = fields[5] == QLatin1String("stor");
    }
    // mid() returns a shorter list when there are too few names, so a truncated archive fails the
    // comparison instead of reading out of range.
    QCOMPARE(names.mid(0, 6), (QStringList{"mimetype", "META-INF/container.xml", "OEBPS/styles.css", "OEBPS/content.opf",
                                           "OEBPS/toc.ncx", "OEBPS/nav.xhtml"}));
    QVERIFY(mimetypeStored);
    // Read as plain bytes because an EPUB reader may recognise the format from fixed offsets,
    // without parsing the archive.
    QFile raw(path);
    QVERIFY(raw.open(QIODevice::ReadOnly));
    // 58 bytes are the fixed 30-byte local file header, the 8 letters of the name "mimetype" and
    // the 20 of "application/epub+zip".
    const QByteArray head = raw.read(58);
    QCOMPARE(head.mid(0, 4), QByteArray("PK\x03\x04", 4));
    // Header numbers are little-endian, low byte first. The shift binds tighter than the bitwise
    // or, and the quint8 casts keep a byte above 127 from turning negative.
    QCOMPARE(quint8(head[8]) | quint8(head[9]) << 8, 0); // stored
    // Bytes 28 and 29 give the length of the extra field. Anything but 0 would push the content
    // away from offset 38, directly behind the name, where the next comparison expects it.
    QCOMPARE(quint8(head[28]) | quint8(head[29]) << 8, 0); // no extra field
    QCOMPARE(head.mid(30, 28), QByteArray("mimetypeapplication/epub+zip"));

    // Contents and index leave their numbers unused; the bibliography
    // chapter holds the works cited.
    const QStringList chapters{"chapter001", "chapter002", "chapter004", "chapter005", "chapter006",
                               "chapter007", "chapter008", "chapter009"};
    // The eight chapters must directly follow the six package files, which puts them at indexes 6
    // to 13; what comes after them must be pictures.
    QStringList expected;
    for (const QString &chapter : chapters)
        expected << QStringLiteral("OEBPS/%1.xhtml").arg(chapter);
    QCOMPARE(names.mid(6, chapters.size()), expected);
    for (const QString &name : names.mid(6 + chapters.size()))
        QVERIFY2(QRegularExpression(QStringLiteral("^OEBPS/images/[0-9a-f-]{36}\\.(png|jpg)$")).match(name).hasMatch(),
                 qPrintable(name));
    // 6 package files, 8 chapters and 3 pictures make 17 entries, so a picture written twice or a
    // stray file fails here even if its name fits the pattern.
    QCOMPARE(names.size(), 6 + chapters.size() + 3); // PNG, JPEG, background

    ZipReader zip(path);
    const QString bibliography = documentText(zip, QStringLiteral("OEBPS/chapter009.xhtml"));
    QVERIFY2(bibliography.contains(QLatin1String("Lights of the Coast")), qPrintable(bibliography));
    // The bibliography chapter has prose of its own in the database; the generated list takes its
    // place instead of being added to it.
    QVERIFY(!bibliography.contains(QLatin1String("Stored prose the reference list replaces")));

    // xmllint reads files, not archive entries, hence the unpacked copy. It is removed with the
    // QTemporaryDir at the end of the test.
    QTemporaryDir unpacked;
    unpack(zip, unpacked.path());
    QStringList xmlFiles{"OEBPS/content.opf", "OEBPS/toc.ncx", "OEBPS/nav.xhtml", "META-INF/container.xml"};
    for (const QString &chapter : chapters)
        xmlFiles << QStringLiteral("OEBPS/%1.xhtml").arg(chapter);
    // Running the tool per file lets the failure message name the document at fault. --noout
    // suppresses the echo of the parsed document and --nonet keeps xmllint from fetching DTDs over
    // the network.
    for (const QString &file : xmlFiles) {
        const test::ToolRun lint = test::runTool(QStringLiteral("xmllint"), {QStringLiteral("--noout"),
                                                                            QStringLiteral("--nonet"),
                                                                            QDir(unpacked.path()).filePath(file)});
        QVERIFY2(lint.found, "xmllint is not installed");
        QVERIFY2(lint.ok(), qPrintable(file + QLatin1String(": ") + QString::fromUtf8(lint.errors)));
    }

    // The background: a class of the stylesheet, its picture in the package.
    const QString css = documentText(zip, QStringLiteral("OEBPS/styles.css"));
    const QString arrival = documentText(zip, QStringLiteral("OEBPS/chapter005.xhtml"));
    // The class name is built from the node's id, so the same string has to appear in the
    // chapter's div and in the stylesheet's selector. If the two drifted apart the background
    // would silently vanish.
    const QString key = QStringLiteral("lk-node-bg-") + book.nodes[QStringLiteral("arrival")];
    // The line break and four blanks before the heading are part of the expected text, so a change
    // of indentation in the exporter needs a change here.
    QVERIFY2(arrival.contains(QStringLiteral("<div class=\"lk-node-bg %1\">\n    <h1>Arrival</h1>").arg(key)),
             qPrintable(arrival));
    QVERIFY2(css.contains(QStringLiteral(".%1::before { content: \"\";").arg(key)), qPrintable(css));
    QVERIFY(css.contains(QLatin1String("opacity: 0.5000;")));
    // The picture at the size the author saw, the note left out.
    QVERIFY2(arrival.contains(QLatin1String("alt=\"Harbour map\" width=\"400\" height=\"300\"/>")), qPrintable(arrival));
    QVERIFY(!arrival.contains(RichFixtureBook::NOTE_TEXT));
    QVERIFY(arrival.contains(QLatin1String("<p style=\"text-align: justify\">")));
}

// Has pandoc turn the archive into plain text and walks through it with a moving position, which
// proves that the passages are present and that the reading order is right.
void TestEpubExporter::richBookReadsBackInOrder() {
    RichFixtureBook book;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("book.epub"));
    const QStringList warnings = Epub3Exporter(book.db, book.settings.get(), book.id, book.images.get()).exportTo(path);
    QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(QLatin1Char('\n'))));

    // --wrap=none keeps a paragraph on one line. With pandoc's usual wrapping a line break could
    // fall inside a searched sentence, and indexOf would miss it.
    const test::ToolRun pandoc =
        test::runTool(QStringLiteral("pandoc"), {QStringLiteral("-f"), QStringLiteral("epub"), QStringLiteral("-t"),
                                                 QStringLiteral("plain"), QStringLiteral("--wrap=none"), path});
    QVERIFY2(pandoc.found, "pandoc is not installed");
    QVERIFY2(pandoc.ok(), qPrintable(pandoc.describe(QStringLiteral("pandoc"))));
    const QString text = QString::fromUtf8(pandoc.output);
    QStringList inOrder{"For everyone who keeps a light burning.", "The light on the harbour wall was lit in 1859.",
                        "Nobody has put it out since.", "Arrival", "The First Night", "Mara came to the harbour light",
                        "The Lantern Room", "a lantern", "a rope", "climb", "rest", "climb again",
                        "The lamp was older than the tower.", "The Storm", "Wind from the east.",
                        "By dawn the storm had passed.", "Epilogue", "Written by Jane Doe", "Lights of the Coast"};
    qsizetype at = 0;
    for (const QString &expected : inOrder) {
        const qsizetype found = text.indexOf(expected, at);
        QVERIFY2(found >= 0, qPrintable(QStringLiteral("\"%1\" missing or out of order in:\n%2").arg(expected, text)));
        // Moving past the hit makes repeated words count: after "climb" and "rest", the entry
        // "climb again" has to be found further on and can't be satisfied by the first "climb".
        at = found + expected.size();
    }
    // Leftover markers would show a reader raw source text; "[[" opens the picture and citation
    // tokens that the export has to replace.
    QVERIFY(!text.contains(QLatin1String("<<")));
    QVERIFY(!text.contains(QLatin1String("[[")));
}

// A document's number is the chapter's place in the whole book, front matter first: Title Page is
// 1, Contents 2, One 3 and the blank-titled chapter 4. The position passed to chapter() starts
// again at 1 for the normal chapters, so it can't serve as the file number.
void TestEpubExporter::documentsKeepTheirPlaceNumbers() {
    FixtureBook book;
    book.chapter(QStringLiteral("Title Page"), 1, QStringLiteral("front"), QStringLiteral("title"),
                 qtRichText(QStringLiteral("<p>The Book</p>")));
    book.chapter(QStringLiteral("Contents"), 2, QStringLiteral("front"), QStringLiteral("contents"));
    book.chapter(QStringLiteral("One"), 1, QStringLiteral("normal"), {}, qtRichText(QStringLiteral("<p>First.</p>")));
    // Two blanks count as no title. The name made up for it uses the place in the book, 4, and not
    // the position 2 given here.
    book.chapter(QStringLiteral("  "), 2, QStringLiteral("normal"), {}, qtRichText(QStringLiteral("<p>Second.</p>")));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("b.epub"));
    Epub3Exporter(book.db, book.settings.get(), book.id, book.images.get()).exportTo(path);
    ZipReader zip(path);
    QVERIFY(zip.names().contains(QLatin1String("OEBPS/chapter001.xhtml")));
    // Contents uses up number 2 without writing a document, and the gap stays. Closing it would
    // rename the documents behind it.
    QVERIFY(!zip.names().contains(QLatin1String("OEBPS/chapter002.xhtml")));
    QVERIFY(zip.names().contains(QLatin1String("OEBPS/chapter003.xhtml")));
    // The title page keeps its title in the tables of contents but prints no heading.
    QVERIFY(!documentText(zip, QStringLiteral("OEBPS/chapter001.xhtml")).contains(QLatin1String("<h1>")));
    const QString nav = documentText(zip, QStringLiteral("OEBPS/nav.xhtml"));
    QVERIFY(nav.contains(QLatin1String("<li><a href=\"chapter001.xhtml\">Title Page</a></li>")));
    // A blank title is named after its place.
    QVERIFY(nav.contains(QLatin1String("<li><a href=\"chapter004.xhtml\">Chapter 4</a></li>")));
    // The made-up name has to agree in the navigation, the heading and the NCX, so it is looked
    // for in the three of them.
    QVERIFY(documentText(zip, QStringLiteral("OEBPS/chapter004.xhtml")).contains(QLatin1String("<h1>Chapter 4</h1>")));
    QVERIFY(documentText(zip, QStringLiteral("OEBPS/toc.ncx")).contains(QLatin1String("<text>Chapter 4</text>")));
}

// The only chapter is a contents page, which writes no document, and an EPUB spine must have at
// least one entry. The exporter fills it with a title page made from the book's title, whose
// ampersand and quotes also test the escaping.
void TestEpubExporter::emptyBookOpensOnATitlePage() {
    FixtureBook book(QStringLiteral("Rock & \"Roll\""));
    book.chapter(QStringLiteral("Contents"), 1, QStringLiteral("front"), QStringLiteral("contents"));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("empty.epub"));
    // The image service is left out here, which the exporter accepts; the empty list shows that
    // neither this nor the lack of chapters leads to a warning.
    QVERIFY(Epub3Exporter(book.db, book.settings.get(), book.id).exportTo(path).isEmpty());
    ZipReader zip(path);
    const QString opf = documentText(zip, QStringLiteral("OEBPS/content.opf"));
    QVERIFY2(opf.contains(QLatin1String("<itemref idref=\"titlepage\"/>")), qPrintable(opf));
    QVERIFY(opf.contains(QLatin1String("<dc:title>Rock &amp; &quot;Roll&quot;</dc:title>")));
    QVERIFY(documentText(zip, QStringLiteral("OEBPS/titlepage.xhtml"))
                .contains(QLatin1String("<h1>Rock &amp; &quot;Roll&quot;</h1>")));
    const test::ToolRun check = epubcheck(path);
    QVERIFY2(check.found, "epubcheck is not installed");
    QVERIFY2(check.ok(), qPrintable(check.describe(QStringLiteral("epubcheck"))));
}

// A bibliography chapter placed ahead of the citations has nothing to list when its turn comes. It
// is left out, yet keeps number 1, so One becomes chapter002, and the list is written as
// references.xhtml at the end.
void TestEpubExporter::referencesAfterTheLastChapter() {
    FixtureBook book;
    // The source is stored as CSL JSON; the raw string spares escaping its quotes. The title is
    // what the test later looks for in the list.
    book.source(QStringLiteral("brown"), QStringLiteral(R"({"author": [{"family": "Brown", "given": "Bo"}],
        "issued": {"date-parts": [[2001]]}, "title": "Lights of the Coast"})"));
    // The bibliography chapter comes before anything is cited: no document for it.
    book.chapter(QStringLiteral("Bibliography"), 1, QStringLiteral("front"), QStringLiteral("bibliography"),
                 qtRichText(QStringLiteral("<p>Stored.</p>")));
    book.chapter(QStringLiteral("One"), 1, QStringLiteral("normal"), {},
                 qtRichText(QStringLiteral("<p>As [[cite:brown]] says.</p>")));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("r.epub"));
    Epub3Exporter(book.db, book.settings.get(), book.id).exportTo(path);
    ZipReader zip(path);
    QVERIFY(!zip.names().contains(QLatin1String("OEBPS/chapter001.xhtml")));
    QVERIFY(zip.names().contains(QLatin1String("OEBPS/chapter002.xhtml")));
    QVERIFY(documentText(zip, QStringLiteral("OEBPS/references.xhtml")).contains(QLatin1String("Lights of the Coast")));
    // The closing spine tag belongs to the searched text, which proves that the references come
    // last and not merely after chapter 2.
    QVERIFY(documentText(zip, QStringLiteral("OEBPS/content.opf"))
                .contains(QLatin1String("<itemref idref=\"chapter002\"/>\n    <itemref idref=\"references\"/>\n  </spine>")));
}

// The rows come from a shared helper and have to supply the columns `style` and `numeric` that the
// test fetches.
void TestEpubExporter::referenceListInEveryStyle_data() { test::addShippedStyleRows(); }

// Exports two cited works once per style, then takes the list apart as XML and lets a shared
// checker judge the entries, since their wording depends on the style.
void TestEpubExporter::referenceListInEveryStyle() {
    QFETCH(QString, style);
    QFETCH(bool, numeric);
    // Has to be a named object so that it lasts until the test returns; an unnamed temporary would
    // be destroyed at the end of this line, before the export.
    const test::CslProcessorScope processor;
    FixtureBook book;
    test::citeTwoWorks(book, style);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("cited.epub"));
    const QStringList warnings = Epub3Exporter(book.db, book.settings.get(), book.id).exportTo(path);
    QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(QLatin1Char('\n'))));

    const test::ToolRun check = epubcheck(path);
    QVERIFY2(check.found, "epubcheck is not installed");
    QVERIFY2(check.ok(), qPrintable(check.describe(QStringLiteral("epubcheck"))));
    const QString report = QString::fromUtf8(check.output + check.errors);
    QVERIFY2(report.contains(QLatin1String("No errors or warnings detected")), qPrintable(report));

    ZipReader zip(path);
    const QString references = documentText(zip, QStringLiteral("OEBPS/chapter002.xhtml"));
    QVERIFY2(references.contains(QLatin1String("<h1>")), qPrintable(references));
    // Read as XML: the list's blocks are the body's children after the heading.
    QXmlStreamReader xml(references);
    QStringList entries;
    // Counts open elements: html is 1, body 2, and the blocks directly in the body 3.
    int depth = 0;
    bool inBody = false;
    // Null and empty differ here. Null means that no block is being read, empty that one has begun
    // but has no text yet, so a block without text would still be counted as an entry.
    QString current;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            ++depth;
            // Stays true once the body has started. Without it the children of head, such as the
            // title, also sit at depth 3 and would be taken for entries.
            inBody = inBody || xml.name() == QLatin1String("body");
            if (inBody && depth == 3 && xml.name() != QLatin1String("h1"))
                current = QStringLiteral("");
        } else if (xml.isEndElement()) {
            // Checked before the depth goes down, to mirror the opening side, which raises it
            // first. Inline elements inside an entry close at depth 4 or more, so their text stays
            // in the same entry.
            if (depth == 3 && !current.isNull()) {
                entries << current;
                current = QString();
            }
            --depth;
        } else if (xml.isCharacters() && !current.isNull()) {
            // White space between two blocks arrives while `current` is null and is dropped.
            current += xml.text();
        }
    }
    // atEnd() is also true after a parse error, so the loop ends early on broken XML; this check
    // has to come before the entries are trusted.
    QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
    QCOMPARE(entries.size(), 2);
    // The checker returns a description of what is wrong, or an empty string when the list fits
    // the kind of style.
    const QString problem = test::referenceListProblem(entries.join(QLatin1Char('\n')), numeric);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
}

// `blocks` holds one string per top-level block, so the rows fix where the text is split as well
// as the markup inside.
void TestEpubExporter::fragmentsBecomeXhtml_data() {
    QTest::addColumn<QString>("markup");
    QTest::addColumn<bool>("includeNotes");
    QTest::addColumn<QStringList>("blocks");
    // Pixels become points at 96 to 72 per inch: 16px times 0.75 is 12.0pt. Weight 700 and italic
    // turn into strong and em and leave the style attribute.
    QTest::newRow("span fonts, byte for byte")
        << "<p><span style=\"font-family:'Arial'; font-size:16px; font-weight:700; font-style:italic;\">x</span></p>"
        << false << QStringList{"<p><span style=\"font-family: 'Arial'; font-size: 12.0pt\"><strong><em>x</em></strong></span></p>"};
    // A paragraph holding just a line break is kept as a blank line, while one with nothing but
    // blanks, non-breaking ones included, disappears.
    QTest::newRow("empty paragraph") << "<p><br /></p><p>&nbsp; </p>" << false << QStringList{"<p><br/></p>"};
    // An indent is converted to em at 16px each: 36 / 16 = 2.25. The properties keep the order of
    // the input.
    QTest::newRow("paragraph style") << "<p style=\"text-indent:36px; text-align:right; color:#ff0000;\">a</p>"
                                     << false
                                     << QStringList{"<p style=\"text-indent: 2.25em; text-align: right; color: #ff0000\">a</p>"};
    // Both values are what a paragraph has anyway, so the style attribute is left out altogether.
    QTest::newRow("left and zero write nothing") << "<p style=\"text-align:left; text-indent:0px\">a</p>" << false
                                                 << QStringList{"<p>a</p>"};
    // The background colour #fff3cd is what marks a paragraph as an author's note. With
    // includeNotes false the whole paragraph goes, text included.
    QTest::newRow("author's note dropped") << "<p style=\"background-color:#fff3cd\">note</p><p>b</p>" << false
                                          << QStringList{"<p>b</p>"};
    // A note that is kept becomes an ordinary paragraph: the marking colour is not carried over.
    QTest::newRow("author's note kept") << "<p style=\"background-color:#fff3cd\">note</p>" << true
                                        << QStringList{"<p>note</p>"};
    // A list item with the note colour loses the colour but keeps its text, even with notes
    // switched off.
    QTest::newRow("note style in a list stays") << "<ul><li style=\"background:#fff3cd\">x</li></ul>" << false
                                               << QStringList{"<ul>\n  <li>x</li>\n</ul>"};
    // The outer list with everything in it is a single block. The blank between "a" and the inner
    // list is part of the exact output; the next row, where the inner list follows a closed item,
    // has none.
    QTest::newRow("nested list inside its item")
        << "<ul><li>a<ul><li>b</li></ul></li><li>c</li></ul><p>after</p>" << false
        << QStringList{"<ul>\n  <li>a <ul>\n  <li>b</li>\n</ul></li>\n  <li>c</li>\n</ul>", "<p>after</p>"};
    // XHTML doesn't allow a list directly inside a list, so the inner one is moved into the item
    // before it.
    QTest::newRow("nested list after its item")
        << "<ol><li>a</li><ul><li>b</li></ul><li>c</li></ol>" << false
        << QStringList{"<ol>\n  <li>a<ul>\n  <li>b</li>\n</ul></li>\n  <li>c</li>\n</ol>"};
    // Web and mail addresses keep their link, with the ampersand still escaped. The jump to "#n"
    // is reduced to its text.
    QTest::newRow("web and mail links kept") << "<p><a href=\"https://x.org/?a=1&amp;b=2\">w</a> <a href=\"mailto:a@b.c\">m</a> <a href=\"#n\">f</a></p>"
                                             << false
                                             << QStringList{"<p><a href=\"https://x.org/?a=1&amp;b=2\">w</a> <a href=\"mailto:a@b.c\">m</a> f</p>"};
    // Browsers ignore a tab inside an address, so the first link would still act as a script link.
    // The tags are dropped and the three texts run together as "jdf".
    QTest::newRow("other schemes keep the text") << "<p><a href=\"java\tscript:alert(1)\">j</a><a href=\"data:text/html,x\">d</a><a href=\"file:///etc/passwd\">f</a></p>"
                                                 << false << QStringList{"<p>jdf</p>"};
    // The value contains a semicolon and braces, so the declaration is dropped as a whole instead
    // of being repaired. The plain colour in the second span shows that valid values still pass.
    QTest::newRow("colour injection") << "<p><span style=\"color:rgb(0,0,0;}x{y)\">a</span><span style=\"color:red\">b</span></p>"
                                      << false << QStringList{"<p>a<span style=\"color: red\">b</span></p>"};
    // The entities decode to A'b & <c> between double quotes. The angle brackets are removed, the
    // apostrophe gets a backslash because the name is written in single quotes, and the ampersand
    // is escaped again for XML.
    QTest::newRow("family with quotes") << "<p><span style=\"font-family:&quot;A&apos;b &amp; &lt;c&gt;&quot;\">x</span></p>"
                                        << false
                                        << QStringList{"<p><span style=\"font-family: 'A\\'b &amp; c'\">x</span></p>"};
    // Pictures reach the output through tokens only. A hand-written img is dropped, and the text
    // beside it stays.
    QTest::newRow("picture not from a token") << "<p><img src=\"../../etc/x.png\" lk-img-uuid=\"1\" alt=\"x\"/>t</p>" << false
                                              << QStringList{"<p>t</p>"};
    // Loose text gets paragraphs of its own, before and after the real one, and the unclosed b is
    // closed at the end of the input.
    QTest::newRow("text outside blocks kept") << "before<p>in</p>after <b>bold" << false
                                              << QStringList{"<p>before</p>", "<p>in</p>", "<p>after <strong>bold</strong></p>"};
    QTest::newRow("rule between paragraphs") << "<p>a</p><hr /><p>b</p>" << false
                                             << QStringList{"<p>a</p>", "<hr/>", "<p>b</p>"};
    // Both kinds of quote are written as references in running text too, not just in attributes.
    QTest::newRow("escaped text") << "<p>a &lt;b&gt; &amp; 'c' \"d\"</p>" << false
                                  << QStringList{"<p>a &lt;b&gt; &amp; &#x27;c&#x27; &quot;d&quot;</p>"};
    QTest::newRow("heading alignment") << "<h2 align=\"center\">T</h2>" << false
                                       << QStringList{"<h2 style=\"text-align: center\">T</h2>"};
}

// Compares the lists exactly, so an extra or missing block fails as much as a wrong character.
void TestEpubExporter::fragmentsBecomeXhtml() {
    QFETCH(QString, markup);
    QFETCH(bool, includeNotes);
    QFETCH(QStringList, blocks);
    QCOMPARE(BlockExtractor::extract(markup, BlockExtractor::Flavour::Xhtml, includeNotes), blocks);
}

// The second column is the plain text with single blanks between the parts, because the test puts
// a blank before each start tag and then collapses white space.
void TestEpubExporter::unbalancedMarkupStaysWellFormed_data() {
    QTest::addColumn<QString>("markup");
    QTest::addColumn<QString>("text"); // what a reader sees, in order
    QTest::newRow("crossed inline tags") << "<p><b>a <i>b</b> c</i> d</p>" << "a b c d";
    QTest::newRow("unclosed everything") << "loose <b>text<p>open <a href=\"https://x\">l<h2>h" << "loose text open l h";
    // Closing tags without an opening one vanish. The item outside a list survives as text,
    // whatever markup ends up around it.
    QTest::newRow("stray closings") << "</ul></li></p></span>x<li>item</li>" << "x item";
    QTest::newRow("list in a paragraph") << "<p>before<ul><li>in</li></ul>after</p>" << "before in after";
    QTest::newRow("rule in a list item") << "<ul><li>a<hr />b</li></ul>" << "a b";
    QTest::newRow("deep nesting") << "<ul><li>1<ul><li>2<ol><li>3</li></ol></li></ul></li></ul>" << "1 2 3";
}

// For input this broken the exact markup isn't fixed. It is enough that the result parses as XML
// and that no text is lost, doubled or moved.
void TestEpubExporter::unbalancedMarkupStaysWellFormed() {
    QFETCH(QString, markup);
    QFETCH(QString, text);
    const QStringList blocks = BlockExtractor::extract(markup, BlockExtractor::Flavour::Xhtml, false);
    // XML allows one root element only, and the extractor may return several blocks, so they are
    // wrapped in a body.
    QXmlStreamReader reader(QStringLiteral("<body>") + blocks.join(QLatin1Char('\n')) + QStringLiteral("</body>"));
    QString seen;
    while (!reader.atEnd()) {
        if (reader.readNext() == QXmlStreamReader::Characters)
            seen += reader.text();
        else if (reader.isStartElement())
            seen += QLatin1Char(' ');
    }
    // The reader stops at the first crossed or unclosed tag, which makes this the real check of
    // well-formedness. It runs before the text comparison so that the message shows the markup and
    // not just a shortened text.
    QVERIFY2(!reader.hasError(), qPrintable(reader.errorString() + QLatin1Char('\n') + blocks.join(QLatin1Char('\n'))));
    QCOMPARE(seen.simplified(), text);
}

// Settings are free text that ends up inside CSS and XML. The three values each try to end their
// place early; the colour and the language fall back to a default, while the font family is
// cleaned and kept.
void TestEpubExporter::settingsCannotBreakTheStylesheet() {
    FixtureBook book;
    book.chapter(QStringLiteral("One"), 1, QStringLiteral("normal"), {}, qtRichText(QStringLiteral("<p>a</p>")));
    book.settings->setManuscript(QStringLiteral("default_text_color"), OrderedJson("red; } body { display: none"));
    // The comma splits the list in two. In the first name the quote, semicolon and braces are
    // removed and the blanks joined, giving Palatino *x:y in fresh quotes; serif stays unquoted,
    // as a CSS generic family must.
    book.settings->setManuscript(QStringLiteral("default_font_family"), OrderedJson("Palatino\"; } *{x:y, serif"));
    book.settings->setManuscript(QStringLiteral("epub_language"), OrderedJson("not a language"));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("s.epub"));
    Epub3Exporter(book.db, book.settings.get(), book.id).exportTo(path);
    ZipReader zip(path);
    const QString css = documentText(zip, QStringLiteral("OEBPS/styles.css"));
    QVERIFY2(css.contains(QLatin1String("    font-family: \"Palatino *x:y\", serif;\n")), qPrintable(css));
    QVERIFY(css.contains(QLatin1String("    color: #111111;\n")));
    QVERIFY(!css.contains(QLatin1String("display: none")));
    QVERIFY(documentText(zip, QStringLiteral("OEBPS/content.opf")).contains(QLatin1String("<dc:language>en</dc:language>")));
}

void TestEpubExporter::pictureNamesNeverLeaveTheirFolder() {
    FixtureBook book;
    // The chapter is created without content because the picture needs the chapter's id and the
    // text needs the placement's id; the text is filled in afterwards.
    const QString chapter = book.chapter(QStringLiteral("One"), 1);
    const QString placement = book.inlineImage(test::pngBytes(20, 10, Qt::red), QStringLiteral("p"),
                                               QStringLiteral("chapter"), chapter);
    book.setContent(QStringLiteral("chapters"), chapter,
                    qtRichText(QStringLiteral("<p>") + tokenFor(placement) + QStringLiteral("</p>")));
    // An image id that is not a UUID (a damaged or hand-edited file).
    const QString imageId =
        book.db.execute(QStringLiteral("SELECT image_id FROM image_placements WHERE id = ?"), {placement}).scalar().toString();
    // The id is changed in two statements, and between them the placement points to an image that
    // doesn't exist. With foreign keys enforced the first UPDATE could be refused.
    book.db.execute(QStringLiteral("PRAGMA foreign_keys = OFF"));
    // Written out, the id is ../..\evil/x, with separators of both kinds. Used directly as a file
    // name it would lead out of the images folder.
    book.db.execute(QStringLiteral("UPDATE images SET id = ? WHERE id = ?"), {QStringLiteral("../..\\evil/x"), imageId});
    book.db.execute(QStringLiteral("UPDATE image_placements SET image_id = ? WHERE id = ?"),
                    {QStringLiteral("../..\\evil/x"), placement});
    book.db.execute(QStringLiteral("PRAGMA foreign_keys = ON"));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("n.epub"));
    Epub3Exporter(book.db, book.settings.get(), book.id, book.images.get()).exportTo(path);
    ZipReader zip(path);
    QVERIFY2(zip.names().contains(QLatin1String("OEBPS/images/item1.png")), qPrintable(zip.names().join(' ')));
    // Checks the complete archive, not just the picture, for parent steps, backslashes and
    // absolute paths.
    for (const QString &name : zip.names())
        QVERIFY2(!name.contains(QLatin1String("..")) && !name.contains(QLatin1Char('\\')) && !name.startsWith('/'),
                 qPrintable(name));
    // The replacement name has to be the same in the archive, the chapter's src and the manifest,
    // or the picture would be packed but not found.
    QVERIFY(documentText(zip, QStringLiteral("OEBPS/chapter001.xhtml")).contains(QLatin1String("src=\"images/item1.png\"")));
    QVERIFY(documentText(zip, QStringLiteral("OEBPS/content.opf")).contains(QLatin1String("id=\"img_item1\"")));
}

// XML 1.0 forbids most control characters, even when written as references. They are planted in
// the title, in the text both raw and as a reference, and in a style value, and should disappear
// without taking their neighbours along.
void TestEpubExporter::controlCharactersAreLeftOut() {
    FixtureBook book;
    // The literal in the text is split after \x03 because a hex escape takes as many hex digits as
    // follow, and the letter c is one: unsplit it would be read as \x03c.
    book.chapter(QStringLiteral("One\x02"), 1, QStringLiteral("normal"), {},
                 qtRichText(QStringLiteral("<p>a&#1;b\x03" "c <span style=\"font-family:'X&#2;'\">d</span></p>")));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("c.epub"));
    const QStringList warnings = Epub3Exporter(book.db, book.settings.get(), book.id).exportTo(path);
    // Four characters are removed in different places, yet the warning is given once per export.
    QCOMPARE(warnings, QStringList{ExportRun::XML_CHARACTERS_WARNING});
    ZipReader zip(path);
    const QString chapter = documentText(zip, QStringLiteral("OEBPS/chapter001.xhtml"));
    QVERIFY2(chapter.contains(QLatin1String("<p>abc <span style=\"font-family: 'X'\">d</span></p>")), qPrintable(chapter));
    QVERIFY(chapter.contains(QLatin1String("<title>One</title>")));
    const test::ToolRun check = epubcheck(path);
    QVERIFY2(check.ok(), qPrintable(check.describe(QStringLiteral("epubcheck"))));
}

// The class with Q_OBJECT is defined in this .cpp, so the code moc makes for it has to be included
// here, after the class.
LARKSPAN_TEST_MAIN(TestEpubExporter)
#include "tst_epubexporter.moc"
