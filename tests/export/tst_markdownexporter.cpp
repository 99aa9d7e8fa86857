/*
 * Exports small fixture books to Markdown and checks the result both as the exact text written and
 * as pandoc reads it back. The whole-book tests fill a FixtureBook, run MarkdownExporter into a
 * temporary folder and read the file from there; the escape and fragment tables call
 * MarkdownConverter::convert directly and need no book. The helpers in the anonymous namespace
 * flatten pandoc's JSON tree into strings that can be compared, and supply a small block source
 * for the round-trip test. The pandoc checks fail, not skip, when the tool is absent.
 */
#include <QtTest>

#include "export/markdown/markdownconverter.h"
#include "export/markdown/markdownexporter.h"
#include "export/markdown/markdowntext.h"
#include "export/roundtripblocksource.h"
#include "referencebook.h"
#include "support/fixturebook.h"
#include "support/validators.h"
#include "utils/imagetokens.h"

using namespace larkspan;
using test::FixtureBook;
using test::RichFixtureBook;
using test::qtRichText;

namespace {

// A file that cannot be opened reads as an empty string, so a failed export shows up in the
// caller's text checks.
QString readText(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// pandoc's reading of the file as CommonMark with YAML front matter.
QJsonObject pandocTree(const QString &path) {
    // A missing tool, a failed run and output that does not parse all end in an empty object, so
    // callers check isEmpty() before they look at a block.
    const test::ToolRun run = test::runTool(QStringLiteral("pandoc"),
                                            {QStringLiteral("-f"), QStringLiteral("commonmark+yaml_metadata_block"),
                                             QStringLiteral("-t"), QStringLiteral("json"), path});
    if (!run.found)
        qWarning("pandoc is not installed (scripts/install-deps installs it)");
    return run.ok() ? QJsonDocument::fromJson(run.output).object() : QJsonObject();
}

// Flattens pandoc's inline nodes by recursion; each is an object with its type in "t" and its
// content in "c". Strong and Emph leave no trace: a Strong holding "The", Space, "First" gives
// "The First".
QString inlineText(const QJsonArray &inlines) {
    QString out;
    for (const QJsonValue &value : inlines) {
        const QJsonObject node = value.toObject();
        const QString type = node.value(QLatin1String("t")).toString();
        // A Quoted node holds the kind of quote and then its inlines, hence index 1; single and
        // double quotes both come back as ". The last branch suits nodes whose "c" is itself a
        // list of inlines. The parts of a Link are arrays, for which toObject() gives an empty
        // object, so a link adds no text.
        if (type == QLatin1String("Str"))
            out += node.value(QLatin1String("c")).toString();
        else if (type == QLatin1String("Space") || type == QLatin1String("SoftBreak"))
            out += QLatin1Char(' ');
        else if (type == QLatin1String("Quoted"))
            out += QLatin1Char('"') + inlineText(node.value(QLatin1String("c")).toArray()[1].toArray()) + QLatin1Char('"');
        else if (node.value(QLatin1String("c")).isArray())
            out += inlineText(node.value(QLatin1String("c")).toArray());
    }
    return out;
}

// Blocks named after their node, so the test sees where each one lands.
class NamedBlocks : public RoundTripBlockSource {
public:
    // Node id to the name its block shall carry. A node that is not listed gets an empty string
    // for its block.
    QHash<QString, QString> names;
    // For a chapter listed as "leaf" the block reads "chapter leaf", so the expected file shows
    // both the type and the node the exporter asked for.
    QString nodeBlock(const QString &nodeType, const QString &nodeId) override {
        return names.contains(nodeId) ? nodeType + QLatin1Char(' ') + names[nodeId] : QString();
    }
    // The run of four backticks is there to make the exporter choose a longer fence than usual for
    // this block.
    QString entityBlock() override { return QStringLiteral("entities ````"); }
    QStringList warnings() override { return {QStringLiteral("Timeline placements are not carried.")}; }
};

} // namespace

// QtTest runs each private slot as a test, and a slot ending in _data fills the table for the slot
// of the same name, which then runs once per row. The tests share no members, so they do not
// depend on their order.
class TestMarkdownExporter : public QObject {
    Q_OBJECT

private slots:
    void referenceListInEveryStyle_data();
    void referenceListInEveryStyle();
    void richBookReadsBackAsWritten();
    void frontMatterAndHeadingLevels();
    void escapes_data();
    void escapes();
    void fragmentsBecomeMarkdown_data();
    void fragmentsBecomeMarkdown();
    void imageLinksIntoTheSideFolder();
    void roundTripBlocksFollowTheirNodes();
};

// The rows come from a helper that the PDF tests use too, so both exporters face the same styles.
// It has to supply columns named "style" and "numeric", because QFETCH looks them up by name.
void TestMarkdownExporter::referenceListInEveryStyle_data() { test::addShippedStyleRows(); }

void TestMarkdownExporter::referenceListInEveryStyle() {
    QFETCH(QString, style);
    QFETCH(bool, numeric);
    // Declared before the book, so it is destroyed after it and covers the whole export.
    const test::CslProcessorScope processor;
    FixtureBook book;
    test::citeTwoWorks(book, style);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("cited.md"));
    const QStringList warnings = MarkdownExporter(book.db, book.settings.get(), book.id).exportTo(path);
    QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(QLatin1Char('\n'))));
    // Read as a Markdown reader reads it.
    const test::ToolRun read = test::runTool(
        QStringLiteral("pandoc"), {QStringLiteral("-f"), QStringLiteral("markdown"), QStringLiteral("-t"),
                                   QStringLiteral("plain"), QStringLiteral("--wrap=none"), path});
    QVERIFY2(read.ok(), qPrintable(read.describe(QStringLiteral("pandoc"))));
    // With --wrap=none pandoc does not break long lines, so the width of its output cannot split
    // an entry of the list.
    const QString text = QString::fromUtf8(read.output);
    // The check starts at " say." to leave out the prose before it. Without that marker indexOf
    // gives -1, and mid(-1) hands over the whole text.
    const QString problem = test::referenceListProblem(text.mid(text.indexOf(QLatin1String(" say."))), numeric);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
}

// Looks at the raw text first, which pins the exact syntax, and then at pandoc's tree, which shows
// that a reader finds the same structure in it.
void TestMarkdownExporter::richBookReadsBackAsWritten() {
    RichFixtureBook book;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("book.md"));
    const QStringList warnings = MarkdownExporter(book.db, book.settings.get(), book.id, book.images.get()).exportTo(path);
    QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(QLatin1Char('\n'))));
    const QString text = readText(path);
    // The front matter has to be the very first thing in the file. Title and author are quoted,
    // the date is not, and a blank line separates the closing dashes from the text.
    QVERIFY(text.startsWith(QStringLiteral("---\ntitle: \"The Harbour Light\"\nauthor: \"Jane Doe\"\ndate: %1\n---\n\n")
                                .arg(QDate::currentDate().toString(Qt::ISODate))));
    // The background appears by name in an HTML comment under its chapter's heading, so a reader
    // of the rendered page does not see it. Bold in a title stays inside the heading.
    QVERIFY2(text.contains(QLatin1String("\n# Arrival\n\n<!-- background image: Old paper -->\n\n# **The First Night**\n\n")),
             qPrintable(text));
    // A bare & could begin an entity, so it is written with a backslash.
    QVERIFY(text.contains(QLatin1String("The keeper's **bold** and *quiet* log \\& chart")));
    QVERIFY(text.contains(QLatin1String("- a lantern\n- a rope\n")));
    QVERIFY(text.contains(QLatin1String("1. climb\n2. rest\n3. climb again\n")));
    QVERIFY(text.contains(QLatin1String("was lit in 1859.\n")));
    QVERIFY(!text.contains(RichFixtureBook::NOTE_TEXT));
    // One blank line at the end would still pass, two would not.
    QVERIFY(text.endsWith(QLatin1String("\n")) && !text.endsWith(QLatin1String("\n\n\n")));

    const QJsonObject tree = pandocTree(path);
    QVERIFY2(!tree.isEmpty(), "pandoc could not read the file");
    // pandoc parses a title into inlines, not a plain string, so it goes through inlineText() like
    // a heading.
    QCOMPARE(inlineText(tree.value(QLatin1String("meta")).toObject().value(QLatin1String("title")).toObject()
                            .value(QLatin1String("c")).toArray()),
             QStringLiteral("The Harbour Light"));
    QStringList headings;
    QHash<QString, int> kinds;
    // Counts top-level blocks by type; a list nested in an item would not be counted.
    for (const QJsonValue &value : tree.value(QLatin1String("blocks")).toArray()) {
        const QJsonObject block = value.toObject();
        const QString type = block.value(QLatin1String("t")).toString();
        ++kinds[type];
        if (type == QLatin1String("Header")) {
            const QJsonArray content = block.value(QLatin1String("c")).toArray();
            // A Header's content is its level, its attributes and its inlines, so "# Arrival"
            // becomes "1 Arrival" from entries 0 and 2.
            headings << QStringLiteral("%1 %2").arg(content[0].toInt()).arg(inlineText(content[2].toArray()));
        }
    }
    // Pins order, level and number together: a scene title written as a heading would make the
    // list longer and fail here.
    QCOMPARE(headings, (QStringList{"1 Dedication", "1 Prologue", "1 Arrival", "1 The First Night", "1 The Lantern Room",
                                    "1 The Storm", "1 Epilogue", "1 References"}));
    QCOMPARE(kinds.value(QStringLiteral("BulletList")), 1);
    QCOMPARE(kinds.value(QStringLiteral("OrderedList")), 1);
    QCOMPARE(kinds.value(QStringLiteral("BlockQuote")), 0);
    QCOMPARE(kinds.value(QStringLiteral("RawBlock")), 1); // the background note
    QCOMPARE(kinds.value(QStringLiteral("HorizontalRule")), 1);
    // The side folder takes the file's base name, book.md giving book-images. It holds the two
    // pictures of the text; the background is named in its comment but not written as a file.
    QCOMPARE(QDir(dir.filePath(QStringLiteral("book-images"))).entryList(QDir::Files).size(), 2);
}

void TestMarkdownExporter::frontMatterAndHeadingLevels() {
    // The colon and the quotes would upset an unquoted YAML value, so the title must be quoted and
    // its own quotes escaped.
    FixtureBook book(QStringLiteral("Part One: Arrival \"Draft\""));
    // In a double-quoted YAML string a backslash starts an escape and has to be doubled; the
    // apostrophe needs nothing.
    book.settings->setManuscript(QStringLiteral("author"), OrderedJson("O'Neil: \\ Jr."));
    // A setting of 3 puts chapters at ##, scenes at ### and sections at ####, one mark fewer for
    // the chapter than the number says. The round-trip test sets 2 and gets # and ##.
    book.settings->setManuscript(QStringLiteral("markdown_chapter_heading_level"), OrderedJson(3));
    book.settings->setManuscript(QStringLiteral("show_scene_titles_in_derived"), OrderedJson(true));
    book.settings->setManuscript(QStringLiteral("show_section_titles_in_derived"), OrderedJson(true));
    const QString chapter = book.chapter(QStringLiteral("Chapter *One*"), 1);
    // The citation token must come through untouched, underscore and brackets included, while the
    // asterisks of the chapter title are escaped.
    const QString scene = book.scene(chapter, QStringLiteral("Scene [[cite:a_b]]"), 1);
    book.section(scene, QStringLiteral("Section"), 1, qtRichText(QStringLiteral("<p>Body.</p>")));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("f.md"));
    MarkdownExporter(book.db, book.settings.get(), book.id).exportTo(path);
    const QString text = readText(path);
    QVERIFY2(text.contains(QLatin1String("title: \"Part One: Arrival \\\"Draft\\\"\"\nauthor: \"O'Neil: \\\\ Jr.\"\n")),
             qPrintable(text));
    QVERIFY(text.contains(QLatin1String("## Chapter \\*One\\*\n\n### Scene [[cite:a_b]]\n\n#### Section\n\nBody.\n")));
    const QJsonObject tree = pandocTree(path);
    QVERIFY2(!tree.isEmpty(), "pandoc could not read the file");
    const QJsonObject meta = tree.value(QLatin1String("meta")).toObject();
    QCOMPARE(inlineText(meta.value(QLatin1String("title")).toObject().value(QLatin1String("c")).toArray()),
             QStringLiteral("Part One: Arrival \"Draft\""));
    // The value is read as CommonMark after YAML has undone its own escapes. There a backslash
    // before a space stands for itself, so exactly one is left.
    QCOMPARE(inlineText(meta.value(QLatin1String("author")).toObject().value(QLatin1String("c")).toArray()),
             QStringLiteral("O'Neil: \\ Jr."));
}

// Each row gives the markup, the Markdown it must become and the text pandoc must find in that
// Markdown. Most rows place a character where Markdown would take it for syntax.
void TestMarkdownExporter::escapes_data() {
    QTest::addColumn<QString>("markup");
    QTest::addColumn<QString>("markdown");
    QTest::addColumn<QString>("readBack"); // pandoc's plain text of the paragraph
    // Unescaped, this would open an ordered list that starts at 1984 and lose the year from the
    // text. The backslash goes before the full stop, since a digit cannot be escaped.
    QTest::newRow("year and full stop") << "<p>1984. It was cold.</p>" << "1984\\. It was cold." << "1984. It was cold.";
    QTest::newRow("number and parenthesis") << "<p>3) three</p>" << "3\\) three" << "3) three";
    QTest::newRow("dash") << "<p>- said she</p>" << "\\- said she" << "- said she";
    QTest::newRow("plus") << "<p>+ one</p>" << "\\+ one" << "+ one";
    QTest::newRow("quote") << "<p>&gt; quoted</p>" << "\\> quoted" << "> quoted";
    // Two trailing spaces make the hard break, after which a new line begins, so the rules for the
    // start of a line apply again. "2." could not interrupt a paragraph in CommonMark but is
    // escaped all the same.
    QTest::newRow("after a line break") << "<p>a<br />- b<br />2. c</p>" << "a  \n\\- b  \n2\\. c" << "a\n- b\n2. c";
    // The markup's &amp;amp; is the text "&amp;"; without the backslash a reader would show a lone
    // &. A > inside a line has no meaning and stays bare.
    QTest::newRow("raw html and entities") << "<p>&lt;b&gt;x&lt;/b&gt; &amp;amp; &lt;!-- c --&gt;</p>"
                                           << "\\<b>x\\</b> \\&amp; \\<\\!-- c -->" << "<b>x</b> &amp; <!-- c -->";
    // Not all of these are syntax in the middle of a line, # for one, but a backslash before any
    // ASCII punctuation reads as that character, so the extra ones do no harm.
    QTest::newRow("emphasis characters") << "<p>*a* _b_ `c` [d] #e |f| !g \\h</p>"
                                         << "\\*a\\* \\_b\\_ \\`c\\` \\[d\\] \\#e \\|f\\| \\!g \\\\h"
                                         << "*a* _b_ `c` [d] #e |f| !g \\h";
    // A line of = under text would turn the paragraph into a heading; escaping the first one is
    // enough.
    QTest::newRow("setext underline") << "<p>a<br />===</p>" << "a  \n\\===" << "a\n===";
    QTest::newRow("fence") << "<p>~~~ x</p>" << "\\~~~ x" << "~~~ x";
}

void TestMarkdownExporter::escapes() {
    QFETCH(QString, markup);
    QFETCH(QString, markdown);
    QFETCH(QString, readBack);
    const QStringList blocks = MarkdownConverter::convert(markup, false);
    QCOMPARE(blocks, QStringList{markdown});
    // pandoc gets the expected Markdown on its standard input. The comparison above has shown it
    // equal to the converter's output, so this also proves the table's own columns agree.
    const test::ToolRun run = test::runTool(QStringLiteral("pandoc"),
                                            {QStringLiteral("-f"), QStringLiteral("commonmark"), QStringLiteral("-t"),
                                             QStringLiteral("json")},
                                            60000, markdown.toUtf8());
    QVERIFY2(run.found, "pandoc is not installed");
    QVERIFY2(run.ok(), qPrintable(run.describe(QStringLiteral("pandoc"))));
    const QJsonArray blocksRead = QJsonDocument::fromJson(run.output).object().value(QLatin1String("blocks")).toArray();
    // A missed escape at the start of a line would give a list, quote, heading or code block in
    // place of the single Para.
    QCOMPARE(blocksRead.size(), 1);
    const QJsonObject paragraph = blocksRead[0].toObject();
    QCOMPARE(paragraph.value(QLatin1String("t")).toString(), QStringLiteral("Para"));
    QString text;
    for (const QJsonValue &value : paragraph.value(QLatin1String("c")).toArray()) {
        const QJsonObject node = value.toObject();
        const QString type = node.value(QLatin1String("t")).toString();
        // Any other inline, such as Emph, Code or RawInline, means that a character kept its
        // Markdown meaning. SoftBreak fails too, since a line break has to be a hard one.
        QVERIFY2(type == QLatin1String("Str") || type == QLatin1String("Space") || type == QLatin1String("LineBreak"),
                 qPrintable(type));
        text += type == QLatin1String("Str")     ? node.value(QLatin1String("c")).toString()
                : type == QLatin1String("Space") ? QStringLiteral(" ")
                                                 : QStringLiteral("\n");
    }
    QCOMPARE(text, readBack);
}

void TestMarkdownExporter::fragmentsBecomeMarkdown_data() {
    QTest::addColumn<QString>("markup");
    QTest::addColumn<QStringList>("blocks");
    QTest::newRow("bold italic span") << "<p><span style=\"font-weight:700; font-style:italic\">word</span></p>"
                                      << QStringList{"***word***"};
    // The closing ** and the opening * meet with nothing between them.
    QTest::newRow("adjacent spans") << "<p><span style=\"font-weight:700\">a</span><span style=\"font-style:italic\">b</span></p>"
                                    << QStringList{"**a***b*"};
    QTest::newRow("rule between paragraphs") << "<p>a</p><hr /><p>b</p>" << QStringList{"a", "---", "b"};
    // A paragraph that holds no more than a break yields no block at all, not an empty one.
    QTest::newRow("only a line break") << "<p><br /></p>" << QStringList{};
    // A target with a space needs angle brackets. An empty or javascript target leaves the bare
    // text, and a link without text disappears.
    QTest::newRow("links") << "<p><a href=\"https://x.org/a b\">t</a> <a href=\"\">e</a> <a href=\"https://y\"></a>"
                              "<a href=\"javascript:x\">j</a> <a href=\"mailto:a@b\">m</a></p>"
                           << QStringList{"[t](<https://x.org/a b>) e j [m](mailto:a@b)"};
    // The inner list is indented by three spaces, the width of "1. ", or it would not belong to
    // the item. The whole list is one block.
    QTest::newRow("nested list inside its item")
        << "<ol><li>a<ul><li>b</li><li>c</li></ul></li><li>d</li></ol>"
        << QStringList{"1. a\n   - b\n   - c\n2. d"};
    // Here the inner list is a sibling of the items, yet it must attach to the one before it,
    // indented by the two columns of "- ".
    QTest::newRow("nested list after its item") << "<ul><li>a</li><ul><li>b</li></ul><li>c</li></ul>"
                                                << QStringList{"- a\n  - b\n- c"};
    // The text of an item is the start of a line of its own, so its dash is escaped as in a
    // paragraph.
    QTest::newRow("item starting with a marker") << "<ul><li>- x</li></ul>" << QStringList{"- \\- x"};
    QTest::newRow("heading level as stored") << "<h3>T</h3>" << QStringList{"### T"};
}

void TestMarkdownExporter::fragmentsBecomeMarkdown() {
    QFETCH(QString, markup);
    QFETCH(QStringList, blocks);
    QCOMPARE(MarkdownConverter::convert(markup, false), blocks);
}

void TestMarkdownExporter::imageLinksIntoTheSideFolder() {
    FixtureBook book;
    const QString chapter = book.chapter(QStringLiteral("One"), 1);
    // The chapter must exist first because the placement names its id, and the text comes last
    // because its token needs the placement's id.
    const QString placement = book.inlineImage(test::pngBytes(30, 20, Qt::red), QStringLiteral("Map [old]"),
                                               QStringLiteral("chapter"), chapter);
    // The caption becomes the link's title, whose quotes must be escaped; the brackets test the
    // same for the alternative text.
    book.db.execute(QStringLiteral("UPDATE image_placements SET caption = ? WHERE id = ?"),
                    {QStringLiteral("The \"old\" map"), placement});
    book.setContent(QStringLiteral("chapters"), chapter,
                    qtRichText(QStringLiteral("<p>") + tokenFor(placement) + QStringLiteral("</p>")));
    QTemporaryDir dir;
    // The space and the parentheses pass into the folder's name, which forces angle brackets
    // around the link target.
    const QString path = dir.filePath(QStringLiteral("My Book (2).md"));
    MarkdownExporter(book.db, book.settings.get(), book.id, book.images.get()).exportTo(path);
    // Picture files are named after the image, not after its placement, so the id is looked up.
    const QString imageId =
        book.db.execute(QStringLiteral("SELECT image_id FROM image_placements WHERE id = ?"), {placement}).scalar().toString();
    const QString text = readText(path);
    const QString link =
        QStringLiteral("![Map \\[old\\]](<My Book (2)-images/%1.png> \"The \\\"old\\\" map\")").arg(imageId);
    QVERIFY2(text.contains(link), qPrintable(text));
    // QFileInfo gives size 0 for a missing file, so this covers both existence and content.
    QVERIFY(QFileInfo(dir.filePath(QStringLiteral("My Book (2)-images/%1.png").arg(imageId))).size() > 0);

    const QJsonObject tree = pandocTree(path);
    QVERIFY2(!tree.isEmpty(), "pandoc could not read the file");
    const QJsonDocument json(tree);
    // pandoc stores a link target as a pair of address and title. Finding the pair shows that
    // brackets and escapes were undone to the real file name.
    QVERIFY2(json.toJson(QJsonDocument::Compact).contains(
                 QStringLiteral("[\"My Book (2)-images/%1.png\",\"The \\\"old\\\" map\"]").arg(imageId).toUtf8()),
             json.toJson(QJsonDocument::Compact).constData());
}

void TestMarkdownExporter::roundTripBlocksFollowTheirNodes() {
    FixtureBook book;
    book.source(QStringLiteral("brown"), QStringLiteral(R"({"title": "Lights"})"));
    // Leaves out the block that holds the date, so the whole file can be compared with fixed text.
    book.settings->setManuscript(QStringLiteral("markdown_include_front_matter"), OrderedJson(false));
    book.settings->setManuscript(QStringLiteral("markdown_chapter_heading_level"), OrderedJson(2));
    NamedBlocks blocks;
    // A source for the token exists, yet the expected file keeps [[cite:brown]] as written and has
    // no reference list.
    const QString leaf = book.chapter(QStringLiteral("Leaf"), 1, QStringLiteral("normal"), {},
                                      qtRichText(QStringLiteral("<p>See [[cite:brown]].</p>")));
    const QString parent = book.chapter(QStringLiteral("Parent"), 2);
    const QString scene = book.scene(parent, QStringLiteral("Scene"), 1, qtRichText(QStringLiteral("<p>In scene.</p>")));
    blocks.names = {{leaf, QStringLiteral("leaf")}, {parent, QStringLiteral("parent")}, {scene, QStringLiteral("scene")}};
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("rt.md"));
    // The options hold the address of blocks, so it must live until exportTo returns.
    const QStringList warnings = MarkdownExporter(book.db, book.settings.get(), book.id)
                                     .exportTo(path, MarkdownExportOptions{true, &blocks});
    QCOMPARE(warnings, QStringList{"Timeline placements are not carried."});
    // Each block follows its own node's text and comes before the node's children: Parent has no
    // prose, so its block stands between its heading and the scene. The entities come last, fenced
    // by five backticks because a fence must be longer than the run of four inside.
    QCOMPARE(readText(path), QStringLiteral("# Leaf\n\nSee [[cite:brown]].\n\n\n```larkspan\nchapter leaf\n```\n\n\n"
                                            "# Parent\n\n\n```larkspan\nchapter parent\n```\n\n## Scene\n\n"
                                            "In scene.\n\n\n```larkspan\nscene scene\n```\n\n\n"
                                            "`````larkspan\nentities ````\n`````\n"));
}

// The class with Q_OBJECT is defined in a .cpp, so the .moc file has to be included after it to
// bring in its meta-object code.
LARKSPAN_TEST_MAIN(TestMarkdownExporter)
#include "tst_markdownexporter.moc"
