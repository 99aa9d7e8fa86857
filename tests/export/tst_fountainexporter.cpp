/*
 * Tests the Fountain export at three depths. Data tables feed single titles and markup fragments
 * to the slug and convert functions, small books compare the complete written file with a literal,
 * and the rich book is read back through node by a separate parser, so that something other than
 * the exporter judges the syntax. exportFile runs the export into the book's own home folder and
 * returns the text; parseFountain turns such text into a title and a token list, from which
 * textsOf picks one type. The last test needs tools/node installed and fails with an explanation
 * otherwise.
 */
#include <QtTest>

#include "export/fountain/fountainconverter.h"
#include "export/fountain/fountainexporter.h"
#include "support/fixturebook.h"
#include "support/validators.h"
#include "utils/imagetokens.h"

using namespace larkspan;
using test::FixtureBook;
using test::RichFixtureBook;
using test::qtRichText;

namespace {

// The file written; "(warnings)" when the run warned and `warnings` is not asked for.
QString exportFile(FixtureBook &book, const FountainExportOptions &options = {}, QStringList *warnings = nullptr) {
    const QString path = book.home.path() + QStringLiteral("/book.fountain");
    const ExportSources sources = book.sources();
    FountainExporter exporter(sources.dbHandler, sources.settingsService, sources.manuscriptId, sources.imageService);
    const QStringList found = exporter.exportTo(path, options);
    // A caller that passes no list gets the marker in place of the text, so its comparison with an
    // expected screenplay also proves that the run gave no warnings.
    if (warnings)
        *warnings = found;
    else if (!found.isEmpty())
        return QStringLiteral("(warnings)");
    QFile file(path);
    // The marker keeps a file that was never written apart from one written empty.
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QStringLiteral("(no file)");
}

// The title block carries the day of the run, so the expected texts take it through %1 instead of
// holding a fixed date.
QString today() { return QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")); }

struct ParsedScreenplay {
    QString title;
    // Types repeat and the parser's order matters, which is why this is a list of pairs and not a
    // map.
    QList<QPair<QString, QString>> tokens; // type, text
};

// The screenplay as a Fountain parser from the npm registry reads it (installed
// into tools/node by scripts/install-node-tools).
std::optional<ParsedScreenplay> parseFountain(const QString &text, QString *failure) {
    const QString folder = QStringLiteral(LARKSPAN_TEST_DATA_DIR "/../../tools/node");
    const QString script = QDir(folder).filePath(QStringLiteral("fountain-tokens.js"));
    // Looked for before node starts, so that an absent package is reported together with the
    // script that installs it.
    if (!QFileInfo::exists(QDir(folder).filePath(QStringLiteral("node_modules/fountain-js/package.json")))) {
        *failure = QStringLiteral("the Fountain parser is not installed in tools/node (scripts/install-node-tools)");
        return std::nullopt;
    }
    const test::ToolRun run = test::runTool(QStringLiteral("node"), {script}, 60000, text.toUtf8());
    if (!run.ok()) {
        *failure = run.describe(QStringLiteral("node"));
        return std::nullopt;
    }
    // Output that is not a JSON object does not set `failure`: it gives an empty title and no
    // tokens, and the caller's comparisons then fail.
    const QJsonObject object = QJsonDocument::fromJson(run.output).object();
    ParsedScreenplay parsed;
    parsed.title = object.value(QStringLiteral("title")).toString();
    for (const QJsonValue &token : object.value(QStringLiteral("tokens")).toArray())
        parsed.tokens.append({token[QStringLiteral("type")].toString(), token[QStringLiteral("text")].toString()});
    return parsed;
}

// The result keeps the order of the screenplay, so comparing the whole list catches a missing, an
// extra and a misplaced element alike.
QStringList textsOf(const ParsedScreenplay &parsed, const QString &type) {
    QStringList texts;
    for (const auto &[tokenType, text] : parsed.tokens)
        if (tokenType == type)
            texts << text;
    return texts;
}

} // namespace

class TestFountainExporter : public QObject {
    Q_OBJECT
private slots:
    void slugs_data();
    void slugs();
    void converter_data();
    void converter();
    void smallScreenplay();
    void optionsAndScope();
    void richBookParses();
};

void TestFountainExporter::slugs_data() {
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<QString>("time");
    QTest::addColumn<QString>("heading");
    QTest::newRow("night") << "The Docks" << "INT." << "NIGHT" << "INT. THE DOCKS - NIGHT";
    // Without a time the separator goes too, leaving no hyphen at the end.
    QTest::newRow("no time") << "The Docks" << "INT." << "" << "INT. THE DOCKS";
    // The title is trimmed to nothing but the separators around it stay, hence the two spaces in a
    // row before the hyphen.
    QTest::newRow("spaces only") << "   " << "INT./EXT." << "DAY" << "INT./EXT.  - DAY";
}

void TestFountainExporter::slugs() {
    QFETCH(QString, title);
    QFETCH(QString, prefix);
    QFETCH(QString, time);
    QFETCH(QString, heading);
    QCOMPARE(FountainExporter::slug(title, prefix, time), heading);
}

void TestFountainExporter::converter_data() {
    QTest::addColumn<QString>("markup");
    QTest::addColumn<QStringList>("paragraphs");
    QTest::newRow("emphasis") << "<p><b>bold</b> and <i>it</i></p>" << QStringList{"**bold** and *it*"};
    // An end tag without a start writes nothing. A start tag writes its mark at once, and the end
    // of the paragraph does not add the closing one.
    QTest::newRow("unmatched end") << "<p>a</b> <i>b</p>" << QStringList{"a *b"};
    QTest::newRow("only paragraphs") << "<h1>Head</h1><ul><li>item</li></ul><p>kept</p>" << QStringList{"kept"};
    // The first paragraph is dropped whole on account of its background colour; the second loses
    // its indent and keeps its text.
    QTest::newRow("note never") << "<p style=\"background-color:#FFF3CD\">note</p><p style=\"margin-left:24px\">in</p>"
                                << QStringList{"in"};
    // Entities are decoded, but merge tokens and citations pass through unchanged. A full export
    // has no merge token left, as richBookParses checks, so resolving them is not the converter's
    // task.
    QTest::newRow("tokens raw") << "<p>&lt;&lt;mara:name&gt;&gt; [[cite:brown]]</p>"
                                << QStringList{"<<mara:name>> [[cite:brown]]"};
    // Input without tags is split at line breaks; the lines are trimmed and the blank one gives no
    // empty paragraph.
    QTest::newRow("plain text lines") << "first line\n\n  second line " << QStringList{"first line", "second line"};
    // The token is matched despite its capitals and inner spaces. Only the token goes: the space
    // before it still parts a from b.
    QTest::newRow("image token gone") << "<p>a [[ IMG : 0e4f6c1a-52b1-4c3e-9d2a-3f5b6c7d8e9f ]]b</p>"
                                      << QStringList{"a b"};
}

void TestFountainExporter::converter() {
    QFETCH(QString, markup);
    QFETCH(QStringList, paragraphs);
    QCOMPARE(FountainConverter::convert(markup), paragraphs);
}

// Shows what each level of the outline becomes: a chapter gives a slug with the default time, a
// titled scene one with CONTINUOUS, a section a centred line in capitals. The entire file is
// compared, so blank lines and the single closing newline are fixed as well.
void TestFountainExporter::smallScreenplay() {
    FixtureBook book(QStringLiteral("The Docks"));
    const QString docks = book.chapter(QStringLiteral("Harbour"), 1);
    book.background(test::pngBytes(4, 4, Qt::gray), QStringLiteral("Fog"), QStringLiteral("chapter"), docks, 0.5);
    const QString scene = book.scene(docks, QStringLiteral("Arrival"), 1);
    // A scene without a title writes no slug; its prose simply follows the text of the scene
    // before it.
    const QString untitled = book.scene(docks, QString(), 2, qtRichText(QStringLiteral("<p>Untitled prose.</p>")));
    Q_UNUSED(untitled);
    book.section(scene, QStringLiteral("Flashback"), 1, qtRichText(QStringLiteral("<p>Years ago.</p>")));
    // The front cover must leave no trace, neither slug nor text, although it has content.
    book.chapter(QStringLiteral("Cover"), 1, QStringLiteral("front"), QStringLiteral("front_cover"),
                 qtRichText(QStringLiteral("<p>cover</p>")));
    const QString expected = QStringLiteral("Title: The Docks\nDraft date: %1\n\n"
                                            "INT./EXT. HARBOUR - DAY\n\n/* background image: Fog */\n\n"
                                            "INT./EXT. ARRIVAL - CONTINUOUS\n\n> FLASHBACK <\n\nYears ago.\n\n"
                                            "Untitled prose.\n")
                                 .arg(today());
    QCOMPARE(exportFile(book), expected);
}

void TestFountainExporter::optionsAndScope() {
    FixtureBook book;
    book.settings->setManuscript(QStringLiteral("author"), OrderedJson("Jane Doe"));
    // An untitled chapter, unlike an untitled scene, still gets a slug, with SCENE standing in for
    // the title. Its own text x is absent from the expected file; the prose there comes from the
    // section below its scene.
    const QString one = book.chapter(QString(), 1, QStringLiteral("normal"), {}, qtRichText(QStringLiteral("<p>x</p>")));
    const QString scene = book.scene(one, QStringLiteral("Night"), 1);
    book.section(scene, QStringLiteral("Flashback"), 1, qtRichText(QStringLiteral("<p>y</p>")));
    const QString cover = book.chapter(QStringLiteral("Cover"), 1, QStringLiteral("front"),
                                       QStringLiteral("front_cover"));
    FountainExportOptions options;
    options.slugPrefix = QStringLiteral("EXT.");
    // Shortens the chapter's slug to EXT. SCENE. The scene's slug still ends in CONTINUOUS, which
    // this option does not govern.
    options.timeSuffix = QString();
    // Removes only the section's centred title: FLASHBACK is gone from the result while its text y
    // remains.
    options.includeSections = false;
    const QString text = exportFile(book, options);
    QCOMPARE(text, QStringLiteral("Title: The Harbour Light\nAuthor: Jane Doe\nDraft date: %1\n\nEXT. SCENE\n\n"
                                  "EXT. NIGHT - CONTINUOUS\n\ny\n")
                       .arg(today()));
    // Naming the cover as the scope does not bring it in. The title block stands alone, with one
    // newline and no blank line after it.
    options.scopeChapterId = cover;
    QCOMPARE(exportFile(book, options),
             QStringLiteral("Title: The Harbour Light\nAuthor: Jane Doe\nDraft date: %1\n").arg(today()));
}

void TestFountainExporter::richBookParses() {
    RichFixtureBook book;
    QStringList warnings;
    const QString text = exportFile(book, {}, &warnings);
    QVERIFY(text.contains(QStringLiteral("/* background image: Old paper */")));
    // Merge tokens resolve as in every format; citations stay, each named.
    QVERIFY2(text.contains(QStringLiteral("Mara came to the harbour light at dusk, as [[cite:brown|p. 4]]")),
             qPrintable(text));
    QVERIFY(!text.contains(QStringLiteral("<<")));
    const QString prefix = QStringLiteral("Citation left as written (a Fountain export does not render citations): ");
    // Comparing the list fixes the number and order of the warnings too; a page locator is quoted
    // as part of its token.
    QCOMPARE(warnings, (QStringList{prefix + "[[cite-in:darwin]]", prefix + "[[cite:brown|p. 4]]"}));
    QVERIFY(!text.contains(RichFixtureBook::NOTE_TEXT));
    QVERIFY(!text.contains(QStringLiteral("[[img")));
    QString failure;
    // From here on the parser's reading counts: a line can hold the right words and still be taken
    // for another type of element.
    const std::optional<ParsedScreenplay> parsed = parseFountain(text, &failure);
    QVERIFY2(parsed, qPrintable(failure));
    QCOMPARE(parsed->title, QStringLiteral("The Harbour Light"));
    QCOMPARE(textsOf(*parsed, QStringLiteral("author")), QStringList{RichFixtureBook::AUTHOR});
    // Front matter and chapters carry DAY, scenes CONTINUOUS. Section titles are not among them
    // but come as centred tokens, checked next.
    const QStringList headings{"INT./EXT. TITLE PAGE - DAY",  "INT./EXT. DEDICATION - DAY",
                               "INT./EXT. PROLOGUE - DAY",    "INT./EXT. ARRIVAL - DAY",
                               "INT./EXT. THE LANTERN ROOM - DAY", "INT./EXT. THE STAIRS - CONTINUOUS",
                               "INT./EXT. THE LAMP - CONTINUOUS",  "INT./EXT. THE STORM - DAY",
                               "INT./EXT. NIGHT - CONTINUOUS", "INT./EXT. EPILOGUE - DAY"};
    QCOMPARE(textsOf(*parsed, QStringLiteral("scene_heading")), headings);
    QCOMPARE(textsOf(*parsed, QStringLiteral("centered")), (QStringList{"FIRST WATCH", "SECOND WATCH"}));
    const QStringList action = textsOf(*parsed, QStringLiteral("action"));
    QVERIFY2(action.contains(QStringLiteral("By dawn the storm had passed.")), qPrintable(action.join(u'|')));
    QVERIFY(action.contains(QStringLiteral("Nobody has put it out since.")));
}

// The class is declared in a source file, so its moc output has to be included after it.
LARKSPAN_TEST_MAIN(TestFountainExporter)
#include "tst_fountainexporter.moc"
