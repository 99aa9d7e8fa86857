/*
 * Tests the HTML export by writing real pages into a temporary folder and reading them back. The
 * rich book's page is compared piece by piece with the expected markup and then given to the Nu
 * HTML checker, which runs under java; smaller books cover a page without stylesheet, picture file
 * names and the reference list in the shipped citation styles. The last table skips the exporter
 * and calls the block extractor directly with markup fragments. Pictures are expected in a folder
 * beside the page that takes its name from the page's file.
 */
#include <QtTest>

#include "export/epub/blockextractor.h"
#include "export/html/htmlexporter.h"
#include "referencebook.h"
#include "support/fixturebook.h"
#include "support/validators.h"
#include "utils/imagetokens.h"

using namespace larkspan;
using test::FixtureBook;
using test::RichFixtureBook;
using test::qtRichText;

namespace {

// A file that cannot be opened reads as empty text, so a failed export shows up in the first check
// that expects content.
QString readText(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The Nu HTML checker, installed from npm into tools/node by scripts/install-deps.
QString vnuJar() {
    return QDir(QStringLiteral(LARKSPAN_TEST_DATA_DIR))
        .filePath(QStringLiteral("../../tools/node/node_modules/vnu-jar/build/dist/vnu.jar"));
}

// The Nu checker's findings on a page, one line each.
QStringList nuFindings(const QString &path) {
    const test::ToolRun check = test::runTool(
        QStringLiteral("java"), {QStringLiteral("-jar"), vnuJar(), QStringLiteral("--format"), QStringLiteral("json"),
                                 QStringLiteral("--also-check-css"), path});
    // A checker that did not run is returned as a finding. An empty list would look like a page
    // without errors to callers that only test for emptiness.
    if (!check.found || !check.finished)
        return {QStringLiteral("the Nu HTML checker did not run: ") + check.describe(QStringLiteral("java"))};
    // The report is looked for on the error stream first, and on standard output when that stream
    // is empty.
    const QJsonDocument report = QJsonDocument::fromJson(check.errors.isEmpty() ? check.output : check.errors);
    // Anything that is not a JSON object, such as a message from java itself, becomes the single
    // finding, so it reaches the test's output unchanged.
    if (!report.isObject())
        return {QString::fromUtf8(check.output + check.errors)};
    QStringList findings;
    for (const QJsonValue &value : report.object().value(QLatin1String("messages")).toArray()) {
        const QJsonObject message = value.toObject();
        findings << message.value(QLatin1String("type")).toString() + QLatin1String(": ") +
                        message.value(QLatin1String("message")).toString() + QLatin1String(" ") +
                        message.value(QLatin1String("extract")).toString();
    }
    return findings;
}

} // namespace

class TestHtmlExporter : public QObject {
    Q_OBJECT

private slots:
    void richBookPage();
    void richBookPassesTheNuChecker();
    void pageWithoutStylesheetOrFrontMatter();
    void picturesBesideAPageWithASpaceInItsName();
    void referenceListInEveryStyle_data();
    void referenceListInEveryStyle();
    void fragmentsBecomeHtml_data();
    void fragmentsBecomeHtml();
};

void TestHtmlExporter::richBookPage() {
    RichFixtureBook book;
    QTemporaryDir dir;
    // The page's base name matters below: Novel.html puts its pictures into Novel-images.
    const QString path = dir.filePath(QStringLiteral("Novel.html"));
    const QStringList warnings = HtmlExporter(book.db, book.settings.get(), book.id, book.images.get()).exportTo(path);
    QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(QLatin1Char('\n'))));
    const QString page = readText(path);
    const QStringList lines = page.split(QLatin1Char('\n'));
    QCOMPARE(lines.mid(0, 6), (QStringList{"<!DOCTYPE html>", "<html lang=\"en\">", "<head>", "<meta charset=\"UTF-8\">",
                                           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\">",
                                           "<title>The Harbour Light</title>"}));
    // Title, stylesheet and body start are matched as one string, so nothing may come between
    // them, such as a second style element in the head.
    QVERIFY(page.contains(QLatin1String("<title>The Harbour Light</title>\n<style>") + HtmlExporter::MINIMAL_CSS +
                          QLatin1String("</style>\n</head>\n<body>\n")));
    // The stylesheet is spelled out in full, line by line, so a change to MINIMAL_CSS has to be
    // made here as well.
    const QStringList rules{
        "body {", "    font-family: Georgia, serif;", "    font-size: 1.05em;", "    line-height: 1.7;",
        "    max-width: 42em;", "    margin: 2em auto;", "    padding: 0 1.5em;", "    color: #222;",
        "    background: #fff;", "}", "h1, h2, h3, h4, h5, h6 { margin-top: 2em; margin-bottom: 0.4em; }",
        "h1 { font-size: 1.6em; border-bottom: 1px solid #ccc; padding-bottom: 0.2em; }", "h2 { font-size: 1.25em; }",
        "h3 { font-size: 1.1em; font-style: italic; }", "h4, h5, h6 { font-size: 1em; }", "p { margin: 0.6em 0; }",
        "ul, ol { margin: 0.6em 0 0.6em 1.8em; padding: 0; }", "li { margin: 0.2em 0; }",
        "hr { border: none; border-top: 1px solid #ccc; margin: 2em auto; width: 60%; }",
        "sub, sup { font-size: 0.75em; }", "s, del { text-decoration: line-through; }", "a { color: #336; }",
        "nav { margin-bottom: 2em; padding: 1em; background: #f5f5f5; border-radius: 4px; }", "nav h2 { margin-top: 0; }",
        "nav ol { margin: 0; padding-left: 1.5em; }", "nav li { margin: 0.2em 0; }",
        "nav a { color: #336; text-decoration: none; }", "nav a:hover { text-decoration: underline; }"};
    // The constant begins and ends with a newline because the page puts it directly between the
    // style tags, which thereby stand on lines of their own.
    QCOMPARE(HtmlExporter::MINIMAL_CSS, QLatin1Char('\n') + rules.join(QLatin1Char('\n')) + QLatin1Char('\n'));
    QVERIFY(page.endsWith(QLatin1String("</body>\n</html>\n")));

    // The title page comes first, without a heading and without the book's own h1.
    const QString titleAnchor = QStringLiteral("<div id=\"chapter-%1\"></div>").arg(book.nodes[QStringLiteral("title")]);
    QVERIFY2(page.contains(QLatin1String("<body>\n") + titleAnchor), qPrintable(page.left(3000)));
    QVERIFY(!page.contains(QLatin1String("<h1>The Harbour Light</h1>")));
    const qsizetype nav = page.indexOf(QLatin1String("<nav id=\"toc\" aria-label=\"Contents\">\n<h2>Contents</h2>\n<ol>\n"));
    // If the list were missing, nav would be -1 and fail here too, since the title page's anchor
    // was found above.
    QVERIFY(nav > page.indexOf(titleAnchor));
    QVERIFY(page.contains(QStringLiteral("  <li><a href=\"#chapter-%1\">Arrival</a></li>").arg(book.nodes[QStringLiteral("arrival")])));
    QVERIFY(page.contains(QLatin1String("  <li><a href=\"#references\">")));
    // The contents list must not have an entry that leads to itself.
    QVERIFY(!page.contains(QLatin1String(">Contents</a>")));
    // Headings in reading order.
    qsizetype at = nav;
    // Each search starts one character past the last hit, so a heading that exists but comes too
    // early is not found. The result is then -1 and the check names that heading. Starting from
    // nav keeps the title page out of the search.
    for (const QString &heading : RichFixtureBook::chapterHeadings()) {
        if (heading == QLatin1String("Index"))
            continue;
        at = page.indexOf(QLatin1Char('>') + heading + QLatin1String("</h2>"), at + 1);
        QVERIFY2(at > 0, qPrintable(heading));
    }
    // Span fonts are the stylesheet's business; emphasis stays.
    QVERIFY(page.contains(QLatin1String("The keeper&#x27;s <strong>bold</strong> and <em>quiet</em> log &amp; chart")));
    QVERIFY(!page.contains(QLatin1String("<span")));
    QVERIFY(!page.contains(RichFixtureBook::NOTE_TEXT));
    QVERIFY(page.contains(QLatin1String("<hr>")));

    // Pictures: relative sources into Novel-images, every file there.
    const QRegularExpression sources(QStringLiteral("(?:src=\"|url\\(\")(Novel-images/[^\"]+)\""));
    // A set, so that a picture used in several places counts once.
    QSet<QString> files;
    for (QRegularExpressionMatchIterator it = sources.globalMatch(page); it.hasNext();)
        files.insert(it.next().captured(1));
    QCOMPARE(files.size(), 3);
    // QFileInfo gives size 0 for a file that does not exist, so this one check covers missing and
    // empty files.
    for (const QString &file : files)
        QVERIFY2(QFileInfo(dir.filePath(file)).size() > 0, qPrintable(file));
    // Together with the set above this shows that the folder holds no picture to which the page
    // does not refer.
    QCOMPARE(QDir(dir.filePath(QStringLiteral("Novel-images"))).entryList(QDir::Files).size(), 3);
    // The class name contains the node's id, which ties the background rules to this one chapter.
    const QString key = QStringLiteral("lk-node-bg-") + book.nodes[QStringLiteral("arrival")];
    QVERIFY(page.contains(QStringLiteral("<style>.%1 { position: relative; z-index: 0; min-height: 100vh; }.%1::before").arg(key)));
    // The wrapper opens directly before the chapter's heading, so the background lies behind the
    // heading as well as the text.
    QVERIFY(page.contains(QStringLiteral("<div class=\"lk-node-bg %1\">\n<h2 id=\"chapter-").arg(key)));
}

// Runs the checker itself and not through nuFindings, because one kind of message has to be
// counted and set aside here. Java that is missing and a run that did not finish are told apart
// for the same reason: each gets its own failure text.
void TestHtmlExporter::richBookPassesTheNuChecker() {
    RichFixtureBook book;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("book.html"));
    HtmlExporter(book.db, book.settings.get(), book.id, book.images.get()).exportTo(path);
    QVERIFY2(QFileInfo::exists(vnuJar()), qPrintable(QStringLiteral("the Nu HTML checker is not installed at %1 "
                                                                     "(scripts/install-deps installs it)")
                                                         .arg(vnuJar())));
    const test::ToolRun check = test::runTool(
        QStringLiteral("java"), {QStringLiteral("-jar"), vnuJar(), QStringLiteral("--format"), QStringLiteral("json"),
                                 QStringLiteral("--also-check-css"), path});
    QVERIFY2(check.found, "java is not installed");
    QVERIFY2(check.finished, "the Nu HTML checker did not finish");
    const QJsonDocument report = QJsonDocument::fromJson(check.errors.isEmpty() ? check.output : check.errors);
    QVERIFY2(report.isObject(), qPrintable(QString::fromUtf8(check.output + check.errors)));
    QStringList findings;
    int styleInBody = 0;
    for (const QJsonValue &value : report.object().value(QLatin1String("messages")).toArray()) {
        const QJsonObject message = value.toObject();
        const QString text = message.value(QLatin1String("message")).toString();
        // The background of a node is a style element just before its
        // wrapper, inside the body: the one placement the page asks for.
        if (text.contains(QStringLiteral("\u201cstyle\u201d element"))) {
            // Counted and not just skipped: the exact number checked at the end fails if further
            // style elements appear in the body.
            ++styleInBody;
            continue;
        }
        findings << message.value(QLatin1String("type")).toString() + QLatin1String(": ") + text;
    }
    QVERIFY2(findings.isEmpty(), qPrintable(findings.join(QLatin1Char('\n'))));
    // The one chapter with a background: its style element is not the
    // body's first child, and its two rules are outside an @scope rule.
    QCOMPARE(styleInBody, 3);
}

void TestHtmlExporter::pageWithoutStylesheetOrFrontMatter() {
    // The angle brackets in the title make the heading check below prove that it is escaped.
    FixtureBook book(QStringLiteral("A <Bold> Book"));
    book.settings->setManuscript(QStringLiteral("html_css_style"), OrderedJson("none"));
    book.settings->setManuscript(QStringLiteral("show_chapter_titles_in_derived"), OrderedJson(false));
    const QString one = book.chapter(QStringLiteral("One"), 1, QStringLiteral("normal"), {},
                                     qtRichText(QStringLiteral("<p>Text.</p>")));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("p.html"));
    // No image service is passed, which suffices for a book without pictures.
    HtmlExporter(book.db, book.settings.get(), book.id).exportTo(path);
    const QString page = readText(path);
    QVERIFY(!page.contains(QLatin1String("<style>")));
    // This book has no title page, so its title is written as an h1 at the start of the body; the
    // rich book, which has one, goes without.
    QVERIFY(page.contains(QLatin1String("<body>\n<h1>A &lt;Bold&gt; Book</h1>\n")));
    // No shown heading, so no contents list; the chapter keeps its anchor.
    QVERIFY(!page.contains(QLatin1String("<nav")));
    QVERIFY(page.contains(QStringLiteral("<div id=\"chapter-%1\"></div>\n<p>Text.</p>\n").arg(one)));
    // The picture folder is made only when there is something to put into it.
    QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("p-images"))));
}

void TestHtmlExporter::picturesBesideAPageWithASpaceInItsName() {
    FixtureBook book;
    const QString chapter = book.chapter(QStringLiteral("One"), 1);
    // The chapter has to exist before the pictures, which are attached to it, and the pictures
    // before the content, which names them by token.
    const QString first = book.inlineImage(test::pngBytes(30, 20, Qt::red), QStringLiteral("a"), QStringLiteral("chapter"), chapter);
    const QString second = book.inlineImage(test::jpegBytes(30, 20, Qt::blue), QStringLiteral("b"), QStringLiteral("chapter"), chapter);
    // The first picture is placed twice: three img elements are expected, but only two files.
    book.setContent(QStringLiteral("chapters"), chapter,
                    qtRichText(QStringLiteral("<p>") + tokenFor(first) + tokenFor(second) + tokenFor(first) +
                               QStringLiteral("</p>")));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Draft 2.html"));
    HtmlExporter(book.db, book.settings.get(), book.id, book.images.get()).exportTo(path);
    QCOMPARE(QDir(dir.filePath(QStringLiteral("Draft 2-images"))).entryList(QDir::Files).size(), 2);
    const QString page = readText(path);
    // The folder on disk keeps its space, while the address in the page has it as %20. Using the
    // same form for both would break one of the two.
    QCOMPARE(page.count(QLatin1String("src=\"Draft%202-images/")), 3);
}

// The rows supply the columns `style` and `numeric`, which the test fetches.
void TestHtmlExporter::referenceListInEveryStyle_data() { test::addShippedStyleRows(); }

void TestHtmlExporter::referenceListInEveryStyle() {
    QFETCH(QString, style);
    QFETCH(bool, numeric);
    // Created before the book and held until the test ends, so the export runs within its
    // lifetime.
    const test::CslProcessorScope processor;
    FixtureBook book;
    test::citeTwoWorks(book, style);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("cited.html"));
    const QStringList warnings = HtmlExporter(book.db, book.settings.get(), book.id, book.images.get()).exportTo(path);
    QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(QLatin1Char('\n'))));
    QVERIFY2(QFileInfo::exists(vnuJar()), qPrintable(vnuJar()));
    // No exception is made here for style elements in the body: a book without a background must
    // give no finding at all.
    const QStringList findings = nuFindings(path);
    QVERIFY2(findings.isEmpty(), qPrintable(findings.join(QLatin1Char('\n'))));

    // The list: every line after its heading, up to the end of the body.
    const QStringList lines = readText(path).split(QLatin1Char('\n'));
    // The pattern leaves the heading's wording open and relies on its id, the same one the
    // contents list links to.
    const qsizetype heading = lines.indexOf(QRegularExpression(QStringLiteral("^<h2 id=\"references\">.*</h2>$")));
    // Has to come before the slicing: with -1 the slice would begin at the top of the page and not
    // at the list.
    QVERIFY2(heading > 0, qPrintable(readText(path)));
    const qsizetype end = lines.indexOf(QStringLiteral("</body>"), heading);
    const QStringList entries = lines.mid(heading + 1, end - heading - 1);
    // Two works are cited and an entry takes one line, so a wrapped or a doubled entry fails here.
    QCOMPARE(entries.size(), 2);
    // The entries are judged as a reader sees them, without tags; `numeric` tells the check which
    // kind of style to expect. An empty answer means no problem was found.
    const QString problem = test::referenceListProblem(test::visibleText(entries.join(QLatin1Char('\n'))), numeric);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
}

void TestHtmlExporter::fragmentsBecomeHtml_data() {
    QTest::addColumn<QString>("markup");
    QTest::addColumn<QStringList>("blocks");
    // Weight and slant become elements, with strong outside em; colour and size are dropped.
    QTest::newRow("span keeps only emphasis")
        << "<p><span style=\"font-weight:700; font-style:italic; color:#f00; font-size:20pt\">t</span></p>"
        << QStringList{"<p><strong><em>t</em></strong></p>"};
    // The indent is converted at 16px to the em, 48 / 16 = 3.0, and is written before the
    // alignment although the source has them the other way round.
    QTest::newRow("paragraph: indent then alignment, no colour")
        << "<p style=\"color:#f00; text-align:center; text-indent:48px\">a<br />b</p>"
        << QStringList{"<p style=\"text-indent: 3.0em; text-align: center\">a<br>b</p>"};
    QTest::newRow("rule") << "<hr />" << QStringList{"<hr>"};
    // The inner list stays within its item, after the item's text and a space, and the whole nest
    // counts as one block.
    QTest::newRow("nested list in order")
        << "<ul><li>a<ol><li>b</li></ol></li></ul>" << QStringList{"<ul>\n  <li>a <ol>\n  <li>b</li>\n</ol></li>\n</ul>"};
    QTest::newRow("fragment link kept") << "<p><a href=\"#references\">r</a></p>"
                                        << QStringList{"<p><a href=\"#references\">r</a></p>"};
    // The scheme is recognised despite its capitals. Only the link goes; its text stays in the
    // paragraph.
    QTest::newRow("script link dropped") << "<p><a href=\"JavaScript:x()\">t</a></p>" << QStringList{"<p>t</p>"};
}

void TestHtmlExporter::fragmentsBecomeHtml() {
    QFETCH(QString, markup);
    QFETCH(QStringList, blocks);
    // The result holds one string per block, so the comparison also shows how the markup was
    // divided.
    QCOMPARE(BlockExtractor::extract(markup, BlockExtractor::Flavour::Html, false), blocks);
}

LARKSPAN_TEST_MAIN(TestHtmlExporter)
#include "tst_htmlexporter.moc"
