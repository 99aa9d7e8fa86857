/*
 * Builds small manuscripts in a fixture database, runs the plain-text exporter over them and
 * compares the written file with exact expected text. Most export tests go through one helper that
 * writes book.txt into the fixture's home folder and reads it back. The reference list test drives
 * the exporter itself, because it needs a citation processor in scope. The paragraph test skips
 * books and files altogether and hands markup straight to the extractor.
 */
#include <QtTest>

#include "export/text/plaintextexporter.h"
#include "export/text/plaintextextractor.h"
#include "referencebook.h"
#include "support/fixturebook.h"
#include "utils/imagetokens.h"

using namespace larkspan;
using test::FixtureBook;
using test::RichFixtureBook;
using test::qtRichText;

namespace {

// Returns the exported text, or a marker in parentheses when the file can't be opened or isn't
// valid UTF-8, so a failing comparison shows the cause instead of an empty string. The exporter's
// warnings replace the content of the caller's list; a caller that passes none doesn't see them.
QString exportFile(FixtureBook &book, QStringList *warnings = nullptr, bool withImages = true) {
    const QString path = book.home.path() + QStringLiteral("/book.txt");
    const ExportSources sources = book.sources(withImages);
    PlainTextExporter exporter(sources.dbHandler, sources.settingsService, sources.manuscriptId, sources.imageService);
    const QStringList found = exporter.exportTo(path);
    if (warnings)
        *warnings = found;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("(no file)");
    const QByteArray bytes = file.readAll();
    QStringDecoder decoder(QStringDecoder::Utf8);
    // The type has to be spelled out as QString. decode() returns a lazy proxy, and the bytes are
    // converted only when it is turned into a string; with auto, hasError() below would be asked
    // before anything had been decoded.
    const QString text = decoder.decode(bytes);
    return decoder.hasError() ? QStringLiteral("(not UTF-8)") : text;
}

} // namespace

// Qt Test runs the private slots in the order declared here. A slot ending in _data runs before
// its partner, which is then called once for each row. As the Q_OBJECT class lives in a .cpp file,
// its generated moc code has to be included at the end.
class TestPlainTextExporter : public QObject {
    Q_OBJECT
private slots:
    void referenceListInEveryStyle_data();
    void referenceListInEveryStyle();
    void richBook();
    void separators_data();
    void separators();
    void emptyManuscript();
    void paragraphs_data();
    void paragraphs();
    void imagePlaceholders();
    void specialChapters();
};

void TestPlainTextExporter::referenceListInEveryStyle_data() { test::addShippedStyleRows(); }

void TestPlainTextExporter::referenceListInEveryStyle() {
    QFETCH(QString, style);
    QFETCH(bool, numeric);
    // Named so that it lives until the function returns and spans the export; an unnamed temporary
    // would be gone before the next line.
    const test::CslProcessorScope processor;
    FixtureBook book;
    test::citeTwoWorks(book, style);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("cited.txt"));
    const QStringList warnings = PlainTextExporter(book.db, book.settings.get(), book.id).exportTo(path);
    QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(QLatin1Char('\n'))));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    // The check begins at the prose marker, so citations earlier in the text can't pass for
    // entries of the list.
    const QString problem = test::referenceListProblem(text.mid(text.indexOf(QLatin1String(" say."))), numeric);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
}

void TestPlainTextExporter::richBook() {
    RichFixtureBook book;
    QStringList warnings;
    const QString text = exportFile(book, &warnings);
    QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(u'\n')));
    const QStringList lines = text.split(u'\n');
    // Title page prose without a title line, then separators between chapters.
    QCOMPARE(lines.first(), QStringLiteral("The Harbour Light"));
    QCOMPARE(lines.at(1), QStringLiteral("by Jane Doe"));
    QCOMPARE(lines.at(2), QStringLiteral("---"));
    QCOMPARE(lines.at(3), QStringLiteral("Dedication"));
    QCOMPARE(lines.at(4), QString());
    QVERIFY(!text.contains(QStringLiteral("Contents")));
    // The three terms are looked for as consecutive lines, since "harbour light" and "storm" also
    // turn up in the prose and would match on their own.
    QVERIFY(!text.contains(QStringLiteral("harbour light\nlantern\nstorm")));
    // The plain-text prologue keeps its lines.
    QVERIFY(text.contains(QStringLiteral("Prologue\n\nThe light on the harbour wall was lit in 1859.\nNobody has put it out since.\n")));
    // A title, an empty line, the background note and an empty line.
    QVERIFY(text.contains(QStringLiteral("Arrival\n\n[background image: Old paper]\n\nThe First Night\n")));
    QVERIFY(text.contains(QStringLiteral("Mara came to the harbour light at dusk")));
    QVERIFY(!text.contains(RichFixtureBook::NOTE_TEXT));
    QVERIFY(text.contains(QStringLiteral("\n[image: Harbour map]\n")));
    QVERIFY(text.contains(QStringLiteral("\u2022 a lantern\n\u2022 a rope\n")));
    QVERIFY(text.contains(QStringLiteral("1. climb\n2. rest\n3. climb again\n")));
    QVERIFY(text.contains(QStringLiteral("The lamp was older than the tower.\n---\n[image: Lamp]\n")));
    // Scene and section titles are off by default; their prose follows on.
    QVERIFY(!text.contains(QStringLiteral("First Watch")));
    QVERIFY(text.contains(QStringLiteral("burning.\nBy dawn the storm had passed.\n")));
    // The reference list at the bibliography chapter: two separators, heading, entries.
    const qsizetype epilogue = text.indexOf(QStringLiteral("who still climbs the stairs."));
    // indexOf gives -1 for missing prose. Cutting the text here means that "Brown" and "Darwin"
    // below have to come from what follows the epilogue, not from citations before it.
    QVERIFY(epilogue > 0);
    const QString tail = text.mid(epilogue);
    QVERIFY2(tail.startsWith(QStringLiteral("who still climbs the stairs.\n---\n---\n")), qPrintable(tail));
    QVERIFY(tail.contains(QStringLiteral("Brown")));
    QVERIFY(tail.contains(QStringLiteral("Darwin")));
    QVERIFY(!text.contains(QStringLiteral("Stored prose the reference list replaces.")));
    // Together with the next check this pins the ending: the last line closes with one newline and
    // no blank line trails it.
    QVERIFY2(text.endsWith(QStringLiteral(".\n")), qPrintable(text.right(300)));
    QVERIFY(!text.endsWith(QStringLiteral("\n\n")));
    QVERIFY(!text.contains(QStringLiteral("[[")));
}

void TestPlainTextExporter::separators_data() {
    QTest::addColumn<QString>("setting");
    QTest::addColumn<QString>("line");
    QTest::newRow("rule") << "---" << "---";
    QTest::newRow("double") << "===" << "===";
    QTest::newRow("blank") << "blank" << "";
    // An unlisted value isn't copied through: "***" gives the same empty line as "blank".
    QTest::newRow("anything else") << "***" << "";
}

void TestPlainTextExporter::separators() {
    QFETCH(QString, setting);
    QFETCH(QString, line);
    FixtureBook book;
    book.settings->setManuscript(QStringLiteral("text_heading_separator"), OrderedJson(setting.toStdString()));
    book.chapter(QStringLiteral("One"), 1, QStringLiteral("normal"), {}, qtRichText(QStringLiteral("<p>First.</p>")));
    book.chapter(QStringLiteral("Two"), 2, QStringLiteral("normal"), {}, qtRichText(QStringLiteral("<p>Second.</p>")));
    // The separator takes up a line even when it is empty. With "blank" the middle reads
    // "First.\n\nTwo", one blank line between the chapters. No separator follows the last chapter.
    QCOMPARE(exportFile(book), QStringLiteral("One\n\nFirst.\n%1\nTwo\n\nSecond.\n").arg(line));
}

void TestPlainTextExporter::emptyManuscript() {
    FixtureBook book;
    // Clears the path first, so that the existence check at the end proves the export created the
    // file.
    QFile::remove(book.home.path() + QStringLiteral("/book.txt"));
    // Passes only if the file could be opened and held nothing, because a missing one would come
    // back as "(no file)".
    QCOMPARE(exportFile(book), QString());
    QVERIFY(QFileInfo::exists(book.home.path() + QStringLiteral("/book.txt")));
}

void TestPlainTextExporter::paragraphs_data() {
    QTest::addColumn<QString>("markup");
    QTest::addColumn<bool>("includeNotes");
    QTest::addColumn<QStringList>("expected");
    // A line break stays within its paragraph, so the result is one list element holding a
    // newline, not two elements.
    QTest::newRow("break inside") << "<p>one<br />two</p>" << false << QStringList{"one\ntwo"};
    // Text outside a block element is dropped: "stray" and "loose" both vanish.
    QTest::newRow("headings and text outside") << "stray<h2>Head</h2>loose<p>Body</p>" << false
                                               << QStringList{"Head", "Body"};
    // Notes are told by their background colour. With the flag off the whole paragraph goes, and
    // the next row shows it kept with the flag on.
    QTest::newRow("note left out") << "<p style=\"background-color:#FFF3CD\">note</p><p>kept</p>" << false
                                   << QStringList{"kept"};
    QTest::newRow("note kept") << "<p style=\"background-color:#FFF3CD\">note</p><p>kept</p>" << true
                               << QStringList{"note", "kept"};
    // Inside a list item the same colour doesn't remove the text, even with notes switched off.
    QTest::newRow("note in a list item stays")
        << "<ul><li><p style=\"background:#fff3cd\">listed</p></li></ul>" << false << QStringList{"\u2022 listed"};
    // The inner list must not disturb the outer count: after "x" the numbering resumes at 3. The
    // text of "b" also ends as its own entry before the nested bullet starts.
    QTest::newRow("nested lists count apart")
        << "<ol><li>a</li><li>b<ul><li>x</li></ul></li><li>c</li></ol>" << false
        << QStringList{"1. a", "2. b", "\u2022 x", "3. c"};
    QTest::newRow("style and script skipped") << "<head><style>p {}</style></head><p>t<script>x</script></p>"
                                              << false << QStringList{"t"};
    // A paragraph of nothing but white space adds no entry, not even an empty one.
    QTest::newRow("empty paragraph") << "<p> </p><p>a</p>" << false << QStringList{"a"};
}

void TestPlainTextExporter::paragraphs() {
    QFETCH(QString, markup);
    QFETCH(bool, includeNotes);
    QFETCH(QStringList, expected);
    QCOMPARE(PlainTextExtractor::extract(markup, includeNotes), expected);
}

void TestPlainTextExporter::imagePlaceholders() {
    FixtureBook book;
    // The order matters: the images need the chapter's id as their owner, and the prose needs the
    // images' ids for its tokens, so the content is set last.
    const QString chapter = book.chapter(QStringLiteral("Pictures"), 1);
    const QString named = book.inlineImage(test::pngBytes(10, 10, Qt::red), QStringLiteral("Map"),
                                           QStringLiteral("chapter"), chapter);
    const QString gone = book.inlineImage(test::pngBytes(10, 10, Qt::red), QStringLiteral("Gone"),
                                          QStringLiteral("chapter"), chapter);
    // Removes only the placement row, leaving a token in the prose whose id no longer leads to an
    // image.
    book.db.execute(QStringLiteral("DELETE FROM image_placements WHERE id = ?"), {gone});
    book.setContent(QStringLiteral("chapters"), chapter,
                    qtRichText(QStringLiteral("<p>") + tokenFor(named) + QStringLiteral("</p><p>a") + tokenFor(gone) +
                               QStringLiteral("b</p>")));
    // The live token becomes a placeholder with the image's name. The dead one disappears without
    // a gap, so "a", token, "b" is written as "ab".
    QCOMPARE(exportFile(book), QStringLiteral("Pictures\n\n[image: Map]\nab\n"));
    // Without the image service the tokens stay as written.
    QVERIFY(exportFile(book, nullptr, false).contains(tokenFor(named)));
}

void TestPlainTextExporter::specialChapters() {
    // Covers the chapters that don't follow the usual pattern of title, blank line and prose. The
    // cover gives its prose without a title, while the contents and index chapters leave neither
    // text nor a separator. Positions restart in each part, and the expected text runs front,
    // normal, back.
    FixtureBook book;
    book.chapter(QStringLiteral("Cover"), 1, QStringLiteral("front"), QStringLiteral("front_cover"),
                 qtRichText(QStringLiteral("<p>cover prose</p>")));
    book.chapter(QStringLiteral("Contents"), 2, QStringLiteral("front"), QStringLiteral("contents"));
    // The title is a merge token that nothing resolves. It is written out unchanged and reported
    // once in the warnings.
    book.chapter(QStringLiteral("<<ghost:name>>"), 1, QStringLiteral("normal"), {},
                 qtRichText(QStringLiteral("<p>x</p>")));
    book.chapter(QStringLiteral("Bibliography"), 1, QStringLiteral("back"), QStringLiteral("bibliography"),
                 qtRichText(QStringLiteral("<p>stored</p>")));
    book.chapter(QStringLiteral("Index"), 2, QStringLiteral("back"), QStringLiteral("index"),
                 qtRichText(QStringLiteral("<p>term</p>")));
    QStringList warnings;
    // No sources: the bibliography chapter writes nothing but its separator.
    QCOMPARE(exportFile(book, &warnings), QStringLiteral("cover prose\n---\n<<ghost:name>>\n\nx\n---\n"));
    QCOMPARE(warnings, QStringList{QStringLiteral("Unresolved merge token: <<ghost:name>>")});
}

LARKSPAN_TEST_MAIN(TestPlainTextExporter)
#include "tst_plaintextexporter.moc"
