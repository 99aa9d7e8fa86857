/*
 * Builds small books in a database, exports them as DOCX or Markdown, and checks both the written
 * files and what comes back from them. In the full tests data goes from a fixture book through an
 * exporter to a temporary file, then through the matching importer into a ParsedManuscript, and
 * from there by ManuscriptImport::createFrom into a new project. A successful createFrom leaves
 * the shared database handler connected to the new project, so queries after it read the import
 * and not the fixture. Two fixture structs supply the books, one rich in metadata and one with
 * untitled nodes. Tests share no state, because a test that needs a book builds a fresh one.
 */
#include "export/docx/docxexporter.h"
#include "export/docx/docximporter.h"
#include "export/markdown/markdownexporter.h"
#include "export/roundtripexporter.h"
#include "import/manuscriptimport.h"
#include "import/markdownimporter.h"
#include "import/roundtripblocks.h"
#include "services/entities/entityservice.h"
#include "support/fixturebook.h"
#include "support/testhome.h"
#include "support/validators.h"
#include "utils/errors.h"
#include "utils/imagetokens.h"
#include "utils/zipreader.h"
#include "../export/xmltree.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextDocumentFragment>
#include <QtTest>

using namespace larkspan;

namespace {

// The line break and the non-ASCII letters are deliberate. The break has to be escaped for a block
// to stay on one line, and the dash and accents show that the text survives writing and reading as
// UTF-8.
const QString DESCRIPTION = QStringLiteral("Rain on the quay.\nSecond line \u2014 na\u00efve caf\u00e9.");

// A small book whose every node kind carries something a plain export
// loses: descriptions, annotations, and four entities that point at nodes.
struct ArchiveBook {
    // Owns the database, settings and images that the exporters are handed, so an exporter must
    // not outlive this struct.
    test::FixtureBook book;
    QHash<QString, QString> nodes; // name → id
    // The id that stands inside the chapter's [[img:...]] token. Tests need it to spell out the
    // expected text.
    QString placement;

    // The order of steps matters: the chapter must exist before a picture can be placed in it, the
    // token needs the placement's id, and the entities come last because they point at nodes by
    // id.
    ArchiveBook() {
        nodes["arrival"] = book.chapter(QStringLiteral("Arrival"), 1);
        placement = book.inlineImage(test::pngBytes(40, 30, Qt::red), QStringLiteral("map.png"),
                                     QStringLiteral("chapter"), nodes["arrival"]);
        // The text mixes characters that Markdown gives a meaning, such as underscores and
        // asterisks, with merge, citation and image tokens. The angle brackets are HTML entities
        // here, so the prose itself reads <<mara:name>>.
        book.setContent(QStringLiteral("chapters"), nodes["arrival"],
                        QStringLiteral("<p>Hello! a_b_c &lt;&lt;mara:name&gt;&gt; [[cite:brown]] %1 *not bold*</p>")
                            .arg(tokenFor(placement)));
        // This chapter gets a description but no prose, which lets a test tell missing content
        // from empty content after the import.
        nodes["lantern"] = book.chapter(QStringLiteral("The Lantern"), 2);
        nodes["stairs"] = book.scene(nodes["lantern"], QStringLiteral("Stairs"), 1, QStringLiteral("<p>Up.</p>"));
        nodes["lamp"] = book.scene(nodes["lantern"], QStringLiteral("Lamp"), 2);
        // Nothing describes, annotates or points at this section, so it is the one node of the
        // book for which no metadata block is expected.
        nodes["first"] = book.section(nodes["lamp"], QStringLiteral("First Watch"), 1, QStringLiteral("<p>One.</p>"));
        nodes["second"] = book.section(nodes["lamp"], QStringLiteral("Second Watch"), 2, QStringLiteral("<p>Two.</p>"));
        describe(QStringLiteral("chapters"), nodes["arrival"], DESCRIPTION);
        describe(QStringLiteral("chapters"), nodes["lantern"], QStringLiteral("The tower."));
        describe(QStringLiteral("scenes"), nodes["lamp"], QStringLiteral("Light."));
        // The later note is inserted before the earlier one on purpose. An export that followed
        // insertion order would put them the wrong way round and fail the comparison in
        // nodeBlocksAreOneLineAndOnlyWhereNeeded.
        annotate(QStringLiteral("chapter"), nodes["arrival"], QStringLiteral("Later note"), QStringLiteral("Ed"),
                 QStringLiteral("2026-02-01T10:00:00"), 1);
        annotate(QStringLiteral("chapter"), nodes["arrival"], QStringLiteral("Earlier note"), QStringLiteral("Jane"),
                 QStringLiteral("2026-01-01T10:00:00"), 0);
        annotate(QStringLiteral("section"), nodes["second"], QStringLiteral("Check the tide"), QStringLiteral("Jane"),
                 QStringLiteral("2026-03-01T10:00:00"), 0);

        EntityService entities(book.db);
        const QString mara = entities.createEntity(QStringLiteral("character"), book.id, QStringLiteral("Mara"),
                                                   QStringList{QStringLiteral("Mara"), QStringLiteral("the keeper")},
                                                   QStringLiteral("Keeper of the light."));
        // One column is filled, one is an empty string and one is NULL. The archive is expected to
        // carry just the filled one. OR REPLACE makes the statement work whether or not a profile
        // row is already there.
        book.db.execute(QStringLiteral("INSERT OR REPLACE INTO character_profiles (entity_id, pronouns, age_life_stage, "
                                       "status) VALUES (?, 'she/her', '', NULL)"),
                        {mara});
        // Given as name, then eyes, while the reimport test expects eyes before name, so the order
        // of this list is not what comes back.
        entities.replaceEntityVariables(mara, {{QStringLiteral("name"), QStringLiteral("Mara Quill")},
                                               {QStringLiteral("eyes"), QStringLiteral("grey")}});
        // The signature spans two node kinds, from a scene to a section. Its start is the sole
        // reference to "stairs", which has no description or annotation, so it is also the sole
        // reason that scene gets a block.
        EntitySignature scar;
        scar.label = QStringLiteral("scar");
        scar.signature = QStringLiteral("left hand");
        scar.startNodeType = QStringLiteral("scene");
        scar.startNodeId = nodes["stairs"];
        scar.endNodeType = QStringLiteral("section");
        scar.endNodeId = nodes["second"];
        entities.saveEntitySignatures(mara, {scar});
        // Introduction and exit are node links of their own beside the signature. On import each
        // stored id has to be changed to that of the rebuilt node.
        entities.setIntroductionNode(mara, QStringLiteral("chapter"), nodes["arrival"]);
        entities.setExitNode(mara, QStringLiteral("section"), nodes["second"]);
        const QString harbour = entities.createEntity(QStringLiteral("location"), book.id, QStringLiteral("Harbour"),
                                                      QStringList{QStringLiteral("harbour")});
        book.db.execute(QStringLiteral("INSERT OR REPLACE INTO location_profiles (entity_id, location_type) VALUES (?, "
                                       "'port')"),
                        {harbour});
        // The concept and the item have no profile values and no links, so they cover the plainest
        // entity an archive can hold.
        entities.createEntity(QStringLiteral("concept"), book.id, QStringLiteral("Tides"), QStringList{QStringLiteral("tide")});
        entities.createEntity(QStringLiteral("item"), book.id, QStringLiteral("Lamp"), QStringList{QStringLiteral("lamp")});
        // Without front matter the Markdown file starts at the first chapter heading. Front matter
        // lines would otherwise be counted as prose by the test that reads the file line by line.
        book.settings->setManuscript(QStringLiteral("markdown_include_front_matter"), false);
    }

    // The table name is put into the SQL text because a table name cannot be bound as a parameter.
    // Text and id are bound, so quotes and line breaks in a description need no escaping.
    void describe(const QString &table, const QString &id, const QString &text) {
        book.db.execute(QStringLiteral("UPDATE %1 SET description = ? WHERE id = ?").arg(table), {text, id});
    }
    // Writes the row directly, which lets a test choose the creation time and the resolved flag.
    // The time is ISO text, so sorting it as text also sorts it by date.
    void annotate(const QString &type, const QString &id, const QString &body, const QString &author,
                  const QString &createdAt, int resolved) {
        book.db.execute(QStringLiteral("INSERT INTO annotations (id, manuscript_id, node_type, node_id, body, author, "
                                       "created_at, resolved) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
                        {QUuid::createUuid().toString(QUuid::WithoutBraces), book.id, type, id, body, author,
                         createdAt, resolved});
    }
    // Looks a node up backwards, from id to short name, so that expected lists can be written with
    // names although ids differ from run to run. An id that is not in the book gives "?", which
    // then shows up in the failed comparison.
    QString nameOf(const QString &id) const {
        for (auto it = nodes.cbegin(); it != nodes.cend(); ++it)
            if (it.value() == id)
                return it.key();
        return QStringLiteral("?");
    }
    // A block's text as "[name]", or "[entities]".
    QString blockName(const QString &text) const {
        // Entity blocks and heading marks are ruled out first, so what remains is read as a node
        // block. Text that cannot be read gets a label instead of stopping the test, and the
        // caller's list comparison reports it in its place.
        if (RoundTripBlocks::isEntityBlock(text))
            return QStringLiteral("[entities]");
        // The mark right after a node's heading, by the node's kind.
        if (RoundTripBlocks::isHeadingMark(text))
            return QStringLiteral("^") + RoundTripBlocks::headingMarkType(text).value_or(QStringLiteral("unreadable"));
        // A readable block for the first chapter becomes "[arrival]". A block without an id is
        // looked up as an empty string and so becomes "[?]".
        const auto payload = RoundTripBlocks::parseNodeBlock(text);
        return payload ? QLatin1Char('[') + nameOf(QString::fromStdString(payload->value("id", ""))) + ']'
                       : QStringLiteral("[unreadable]");
    }
    // Switches the archive metadata on, writes the file and hands back its whole text. The
    // exporter's messages are passed on only when the caller supplies a list for them.
    QString exportMarkdown(const QString &path, QStringList *warnings = nullptr) {
        MarkdownExportOptions options;
        options.roundTripMetadata = true;
        const QStringList written =
            MarkdownExporter(book.db, book.settings.get(), book.id, book.images.get()).exportTo(path, options);
        if (warnings)
            *warnings = written;
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        return QString::fromUtf8(file.readAll());
    }
};

// Reduces stored HTML to its visible text, so comparisons do not depend on styles or on how the
// markup is nested. Entities are decoded and paragraphs end up separated by line breaks. A null
// value gives an empty string.
QString plainText(const QVariant &html) { return QTextDocumentFragment::fromHtml(html.toString()).toPlainText(); }

} // namespace

// Round-trip archives: the blocks a DOCX or Markdown export carries, where
// they stand, and a Markdown archive built back into a new manuscript with
// its descriptions, annotations and entities.
class TestRoundTripArchive : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs each private slot in the order declared here, and calls a slot with the _data
    // suffix first to fill the rows of its partner. A new test has to be declared here to run.
    void markdownFencesStandInTheirNodes();
    void docxParagraphsStandInTheirNodes();
    void nodeBlocksAreOneLineAndOnlyWhereNeeded();
    void tokensTravelAsWritten();
    void reimportRebuildsTreeMetadataAndEntities();
    void docxArchiveComesBackToo();
    void aHeadingInsideProseStaysProse_data();
    void aHeadingInsideProseStaysProse();
    void untitledNodesKeepTheirPlace_data();
    void untitledNodesKeepTheirPlace();
    void docxUntitledHeadingsOnlyInArchives();
    void anOrdinaryMarkdownExportComesBackWhole();
    void blockReaders_data();
    void blockReaders();
    void failedImportLeavesNoManuscript_data();
    void failedImportLeavesNoManuscript();
    void restoringIntoAnExistingEntityUpdatesIt();
};

// Turns the file into a list of short labels, one for each heading, prose line and block, and
// compares the whole list. This checks the place of each block as well as its presence.
void TestRoundTripArchive::markdownFencesStandInTheirNodes() {
    ArchiveBook archive;
    QTemporaryDir dir;
    const QString text = archive.exportMarkdown(dir.filePath(QStringLiteral("book.md")));
    // Captures the backticks, because the closing fence must have the same length as the opening
    // one. For "```larkspan" the capture is "```".
    static const QRegularExpression fenceOpen(QStringLiteral("^(`{3,})larkspan$"));
    QStringList sequence;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString &line = lines[i];
        if (line.isEmpty())
            continue;
        const QRegularExpressionMatch fence = fenceOpen.match(line);
        if (fence.hasMatch()) {
            // A fence takes exactly three lines: opening, block and closing. The bound is checked
            // first because the next lines read two entries ahead.
            QVERIFY(i + 2 < lines.size());
            QCOMPARE(lines[i + 2], fence.captured(1));
            sequence << archive.blockName(lines[i + 1]);
            // Together with the loop's own step this moves past the closing fence. A fence opened
            // at index 4 has its block at 5 and its close at 6, and reading goes on at 7.
            i += 2;
        } else if (line.startsWith(QLatin1Char('#'))) {
            // The whole line is kept, hash signs included, so a heading written at the wrong level
            // fails too.
            sequence << line;
        } else {
            // Each remaining line counts once, so the expected list also requires every prose
            // paragraph here to be written as a single line.
            sequence << QStringLiteral("prose");
        }
    }
    // A heading mark follows its heading at once, and a node's metadata block closes its own prose
    // before the first child heading. "First Watch" has a mark but no block, and the entity block
    // ends the file.
    QCOMPARE(sequence, (QStringList{"# Arrival", "^chapter", "prose", "[arrival]", "# The Lantern", "^chapter",
                                    "[lantern]", "## Stairs", "^scene", "prose", "[stairs]", "## Lamp", "^scene",
                                    "[lamp]", "### First Watch", "^section", "prose", "### Second Watch", "^section",
                                    "prose", "[second]", "[entities]"}));
}

// The DOCX counterpart of the fence test. The same kind of label list is built from paragraphs,
// whose style takes the place of the hash signs.
void TestRoundTripArchive::docxParagraphsStandInTheirNodes() {
    ArchiveBook archive;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("book.docx"));
    DocxExportOptions options;
    options.roundTripMetadata = true;
    DocxExporter(archive.book.db, nullptr, archive.book.settings.get(), archive.book.id, archive.book.images.get())
        .exportTo(path, options);
    // word/document.xml is the part of a DOCX package that holds the body text.
    const auto document = test::parseXml(ZipReader(path).entry(QStringLiteral("word/document.xml")));
    QVERIFY(document);
    QStringList sequence;
    for (const test::XmlElement *p : document->all(QStringLiteral("w:p"))) {
        const QString text = p->allText();
        // Paragraphs without visible text hold neither prose nor a block, so they are left out of
        // the list.
        if (text.trimmed().isEmpty())
            continue;
        // A paragraph need not name a style. An empty style id matches none of the prefixes below
        // and falls through to prose.
        const test::XmlElement *style = p->first(QStringLiteral("w:pStyle"));
        const QString styleId = style ? style->attr(QStringLiteral("w:val")) : QString();
        // Blocks are recognised by their text before the style is looked at, so a block cannot be
        // mistaken for a heading or for prose.
        if (RoundTripBlocks::isSentinelBlock(text) || RoundTripBlocks::isHeadingMark(text)) {
            sequence << archive.blockName(text);
            // The whole block has to sit in one run, coloured grey. Text split over several runs
            // would fail here even if the joined text were right.
            QCOMPARE(p->all(QStringLiteral("w:r")).size(), qsizetype(1));
            QCOMPARE(p->first(QStringLiteral("w:color"))->attr(QStringLiteral("w:val")), QStringLiteral("999999"));
        } else if (styleId.startsWith(QLatin1String("Heading"))) {
            // "Heading" has seven letters, so the rest of the id is the level. "Heading2" gives 2
            // and so the prefix "##", which makes the list comparable with the Markdown one.
            sequence << QString(styleId.mid(7).toInt(), QLatin1Char('#')) + QLatin1Char(' ') + text;
        } else if (styleId == QLatin1String("Title")) {
            sequence << QStringLiteral("title");
        } else {
            sequence << QStringLiteral("prose");
        }
    }
    // After the title paragraph the order is the same as in the Markdown archive, so both formats
    // follow one layout.
    QCOMPARE(sequence, (QStringList{"title", "# Arrival", "^chapter", "prose", "[arrival]", "# The Lantern",
                                    "^chapter", "[lantern]", "## Stairs", "^scene", "prose", "[stairs]", "## Lamp",
                                    "^scene", "[lamp]", "### First Watch", "^section", "prose", "### Second Watch",
                                    "^section", "prose", "[second]", "[entities]"}));
}

void TestRoundTripArchive::nodeBlocksAreOneLineAndOnlyWhereNeeded() {
    ArchiveBook archive;
    RoundTripExporter writer(archive.book.db, archive.book.id);
    // The set comes from entity links alone: "arrival" as introduction, "stairs" as the start of
    // the signature, "second" as its end and as the exit. "lantern" and "lamp" have descriptions,
    // but no entity points at them, so they are absent.
    QCOMPARE(writer.referencedNodeIds(),
             (QSet<QString>{archive.nodes["arrival"], archive.nodes["stairs"], archive.nodes["second"]}));
    const QString arrival = writer.nodeBlock(QStringLiteral("chapter"), archive.nodes["arrival"]);
    // Both readers of the layout above treat a block as one line or one paragraph, so the break
    // inside the description must not reach the output as a real line break.
    QVERIFY(!arrival.contains(QLatin1Char('\n')));
    // The comparison is with the literal text, which fixes key order, spacing and the unescaped
    // accents as part of the format. The notes appear by creation time, the reverse of the order
    // in which they were inserted.
    QCOMPARE(arrival, QStringLiteral("\u27e6Node Metadata\u27e7{\"v\": 1, \"id\": \"%1\", \"type\": \"chapter\", "
                                     "\"description\": \"Rain on the quay.\\nSecond line \u2014 na\u00efve caf\u00e9.\", "
                                     "\"annotations\": [{\"body\": \"Earlier note\", \"author\": \"Jane\", \"created_at\": "
                                     "\"2026-01-01T10:00:00\", \"resolved\": 0}, {\"body\": \"Later note\", \"author\": "
                                     "\"Ed\", \"created_at\": \"2026-02-01T10:00:00\", \"resolved\": 1}]}\u27e6/Node "
                                     "Metadata\u27e7")
                          .arg(archive.nodes["arrival"]));
    // Referenced but otherwise empty: a block all the same, so its id maps.
    QCOMPARE(writer.nodeBlock(QStringLiteral("scene"), archive.nodes["stairs"]),
             QStringLiteral("\u27e6Node Metadata\u27e7{\"v\": 1, \"id\": \"%1\", \"type\": \"scene\", \"description\": "
                            "\"\", \"annotations\": []}\u27e6/Node Metadata\u27e7")
                 .arg(archive.nodes["stairs"]));
    // No description, no annotations and no reference: the writer answers with an empty string,
    // which means that no block is written for the node.
    QCOMPARE(writer.nodeBlock(QStringLiteral("section"), archive.nodes["first"]), QString());

    // The entity block is read with the real parser instead of being compared as text, so this
    // part does not depend on spacing.
    const auto entities = RoundTripBlocks::parseEntityBlock(writer.entityBlock());
    QVERIFY(entities.has_value());
    QStringList order;
    for (const auto &entity : (*entities)["entities"])
        order << QString::fromStdString(entity["type"].get<std::string>() + ":" + entity["name"].get<std::string>());
    // The entities were created as character, location, concept, item. The archive lists them by
    // type, which keeps its output independent of creation order.
    QCOMPARE(order, (QStringList{"character:Mara", "concept:Tides", "item:Lamp", "location:Harbour"}));
    // Index 0 is Mara by the order just checked, so this line relies on that comparison having
    // passed.
    const auto &mara = (*entities)["entities"][0];
    // The empty and the NULL profile columns are left out altogether instead of being written as
    // empty values.
    QCOMPARE(QString::fromStdString(mara["profile"].dump()), QStringLiteral("{\"pronouns\":\"she/her\"}"));
    // An entity without profile values still has a profile object, only an empty one.
    QCOMPARE(QString::fromStdString((*entities)["entities"][1]["profile"].dump()), QStringLiteral("{}"));
}

// Compares two ways of exporting the same prose. With archive metadata the tokens must stay
// tokens, and without it they must be resolved into text and pictures.
void TestRoundTripArchive::tokensTravelAsWritten() {
    ArchiveBook archive;
    QTemporaryDir dir;
    QStringList warnings;
    const QString markdown = archive.exportMarkdown(dir.filePath(QStringLiteral("book.md")), &warnings);
    // The Markdown writer puts backslashes before the opening angle brackets and around the image
    // brackets but leaves the citation token bare. The reimport test shows that reading the file
    // takes those backslashes away again.
    QVERIFY2(markdown.contains(QStringLiteral("\\<\\<mara:name>>")), qPrintable(markdown));
    QVERIFY(markdown.contains(QStringLiteral("[[cite:brown]]")));
    QVERIFY(markdown.contains(QStringLiteral("\\[\\[img:%1\\]\\]").arg(archive.placement)));
    // No picture folder may appear beside the file, since the archive keeps the token and not the
    // image.
    QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("book-images"))));
    // The number in the message is the count of inline images, one in this book. Both exporters
    // are held to the same wording.
    const QString imageWarning = QStringLiteral("Inline images (1) are not stored in a round-trip archive; their tokens "
                                                "are kept as written, but the pictures will be missing on reimport.");
    QVERIFY2(warnings.contains(imageWarning), qPrintable(warnings.join('\n')));

    const QString path = dir.filePath(QStringLiteral("book.docx"));
    DocxExportOptions options;
    options.roundTripMetadata = true;
    const QStringList docxWarnings =
        DocxExporter(archive.book.db, nullptr, archive.book.settings.get(), archive.book.id, archive.book.images.get())
            .exportTo(path, options);
    QVERIFY(docxWarnings.contains(imageWarning));
    const ZipReader zip(path);
    const auto document = test::parseXml(zip.entry(QStringLiteral("word/document.xml")));
    const QString text = document->allText();
    // The text of the whole document is joined before the search, so it does not matter where Word
    // runs begin and end. Reading the XML has already turned escaped angle brackets into real
    // ones.
    QVERIFY2(text.contains(QStringLiteral("Hello! a_b_c <<mara:name>> [[cite:brown]] [[img:%1]]").arg(archive.placement)),
             qPrintable(text));
    // A w:drawing element is how WordprocessingML embeds a picture, so none may be there while the
    // image token stands as text.
    QVERIFY(document->all(QStringLiteral("w:drawing")).isEmpty());

    // An ordinary export still resolves them.
    const QStringList plain = DocxExporter(archive.book.db, nullptr, archive.book.settings.get(), archive.book.id,
                                           archive.book.images.get())
                                  .exportTo(path, {});
    Q_UNUSED(plain);
    // The ordinary export wrote to the same path as the archive, so the file is opened anew. The
    // reader and the document above still belong to the archive.
    const auto ordinary = test::parseXml(ZipReader(path).entry(QStringLiteral("word/document.xml")));
    // Together these two checks show that the archive option alone made the difference: same book,
    // same exporter, but now the variable is resolved and the picture is embedded.
    QVERIFY(!ordinary->allText().contains(QStringLiteral("<<mara:name>>")));
    QVERIFY(!ordinary->all(QStringLiteral("w:drawing")).isEmpty());
}

// Follows a Markdown archive through parsing and import, then checks the new project table by
// table. Links are compared with the ids found in the new project, because a link that kept its
// old id would point at nothing there.
void TestRoundTripArchive::reimportRebuildsTreeMetadataAndEntities() {
    ArchiveBook archive;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("book.md"));
    archive.exportMarkdown(path);
    const ParsedManuscript parsed = MarkdownImporter().parseFile(path);
    // Five of the six nodes carry a block. The section "First Watch" is the one without.
    QCOMPARE(parsed.metadataNodeCount(), 5);
    QCOMPARE(parsed.entityCount(), 4);

    // A reference to the fixture's own handler. Before createFrom it serves the old project and
    // afterwards the new one, so ids taken from archive.nodes must not be used in the queries
    // below.
    DBHandler &db = archive.book.db;
    const ImportOutcome outcome = ManuscriptImport::createFrom(db, archive.book.manuscripts.projectsDir,
                                                               QStringLiteral("Back Again"), QStringLiteral("Jane"), parsed);
    QVERIFY(outcome.restoredEntities);
    // The new manuscript starts without entities, so all four must be created and none can match
    // an existing one.
    QCOMPARE(outcome.entitiesCreated, 4);
    QCOMPARE(outcome.entitiesUpdated, 0);
    QCOMPARE(outcome.chapters, 2);
    // Confirms the switch of connection on which all later queries in this test depend.
    QCOMPARE(db.connection->path(), outcome.path);
    QVERIFY(db.getManuscripts().contains(outcome.manuscriptId.toStdString()));
    const QString id = outcome.manuscriptId;
    QCOMPARE(db.execute(QStringLiteral("SELECT title FROM manuscript")).scalar().toString(), QStringLiteral("Back Again"));

    // Collects the ids of the rebuilt nodes under the fixture's short names while the tree is
    // walked from chapters down to sections. The annotation and entity checks further down need
    // them.
    QHash<QString, QString> newIds;
    const auto chapters = db.execute(
        QStringLiteral("SELECT id, title, description, content FROM chapters WHERE manuscript_id = ? ORDER BY position"), {id});
    QCOMPARE(chapters.rows().size(), 2);
    newIds["arrival"] = chapters.rows()[0].value(0).toString();
    newIds["lantern"] = chapters.rows()[1].value(0).toString();
    QCOMPARE(chapters.rows()[0].value(1).toString(), QStringLiteral("Arrival"));
    QCOMPARE(chapters.rows()[0].value(2).toString(), DESCRIPTION);
    // Punctuation, underscores, merge, citation and image tokens come back as written.
    QCOMPARE(plainText(chapters.rows()[0].value(3)),
             QStringLiteral("Hello! a_b_c <<mara:name>> [[cite:brown]] [[img:%1]] *not bold*").arg(archive.placement));
    QCOMPARE(chapters.rows()[1].value(2).toString(), QStringLiteral("The tower."));
    // A chapter without prose comes back with NULL content and not with an empty string, and
    // toString would hide that difference.
    QVERIFY(chapters.rows()[1].value(3).isNull());
    const auto scenes = db.execute(
        QStringLiteral("SELECT id, title, description, content FROM scenes WHERE chapter_id = ? ORDER BY position"),
        {newIds["lantern"]});
    QCOMPARE(scenes.rows().size(), 2);
    newIds["stairs"] = scenes.rows()[0].value(0).toString();
    QCOMPARE(plainText(scenes.rows()[0].value(3)), QStringLiteral("Up."));
    QCOMPARE(scenes.rows()[1].value(2).toString(), QStringLiteral("Light."));
    // The parent is the second scene, "Lamp", whose id comes from the query before. The order by
    // position makes row 1 the second section.
    const auto sections = db.execute(
        QStringLiteral("SELECT id, title FROM sections WHERE scene_id = ? ORDER BY position"), {scenes.rows()[1].value(0)});
    QCOMPARE(sections.rows().size(), 2);
    QCOMPARE(sections.rows()[1].value(1).toString(), QStringLiteral("Second Watch"));
    newIds["second"] = sections.rows()[1].value(0).toString();

    // Sorting by time gives a fixed order to compare with: two notes on the chapter, then the one
    // on the section.
    const auto notes = db.execute(QStringLiteral("SELECT node_type, node_id, body, author, created_at, resolved FROM "
                                                 "annotations WHERE manuscript_id = ? ORDER BY created_at"),
                                  {id});
    QCOMPARE(notes.rows().size(), 3);
    // Each row is compared whole, so a note with the right text but the wrong node, author or
    // resolved flag fails as well.
    QCOMPARE(notes.rows()[0], (Row{"chapter", newIds["arrival"], "Earlier note", "Jane", "2026-01-01T10:00:00", 0}));
    QCOMPARE(notes.rows()[1], (Row{"chapter", newIds["arrival"], "Later note", "Ed", "2026-02-01T10:00:00", 1}));
    QCOMPARE(notes.rows()[2], (Row{"section", newIds["second"], "Check the tide", "Jane", "2026-03-01T10:00:00", 0}));

    EntityService entities(db);
    const QList<EntityRecord> characters = entities.listEntities(QStringLiteral("character"), id);
    QCOMPARE(characters.size(), 1);
    const QString mara = characters[0].id;
    const auto row = db.execute(QStringLiteral("SELECT keywords, description, introduction_node_type, "
                                               "introduction_node_id, exit_node_type, exit_node_id FROM entities WHERE id = ?"),
                                {mara});
    // Keywords are stored as the text of a JSON array, so the comparison covers their order and
    // spacing too. The node types travel along with the changed ids.
    QCOMPARE(row.rows()[0], (Row{"[\"Mara\", \"the keeper\"]", "Keeper of the light.", "chapter", newIds["arrival"],
                                 "section", newIds["second"]}));
    // The fixture stored an empty string for the age. The archive left it out, so the restored
    // column is NULL.
    QCOMPARE(db.execute(QStringLiteral("SELECT pronouns, age_life_stage FROM character_profiles WHERE entity_id = ?"), {mara})
                 .rows()[0],
             (Row{"she/her", QVariant()}));
    QCOMPARE(entities.getEntityVariablesMap(mara),
             (TextPairs{{"eyes", "grey"}, {"name", "Mara Quill"}}));
    const QList<EntitySignature> signatures = entities.getEntitySignatures(mara);
    QCOMPARE(signatures.size(), 1);
    QCOMPARE(signatures[0].label, QStringLiteral("scar"));
    // The signature's ends are optional values, so the expected id is wrapped to compare value
    // with value and to fail if the link is missing.
    QCOMPARE(signatures[0].startNodeId, std::optional<QString>(newIds["stairs"]));
    QCOMPARE(signatures[0].startNodeType, std::optional<QString>(QStringLiteral("scene")));
    QCOMPARE(signatures[0].endNodeId, std::optional<QString>(newIds["second"]));
    QCOMPARE(db.execute(QStringLiteral("SELECT location_type FROM location_profiles")).scalar().toString(),
             QStringLiteral("port"));
    // Counts over all types, which would reveal an extra entity that the checks by type do not
    // look at.
    QCOMPARE(db.execute(QStringLiteral("SELECT COUNT(*) FROM entities WHERE manuscript_id = ?"), {id}).scalar().toInt(), 4);
}

// Runs the same book through the DOCX path and checks a selection of the results. The counts and
// the restored prose must equal those of the Markdown path.
void TestRoundTripArchive::docxArchiveComesBackToo() {
    ArchiveBook archive;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("book.docx"));
    DocxExportOptions options;
    options.roundTripMetadata = true;
    DocxExporter(archive.book.db, nullptr, archive.book.settings.get(), archive.book.id, archive.book.images.get())
        .exportTo(path, options);
    const ParsedManuscript parsed = DocxImporter().parseFile(path);
    QCOMPARE(parsed.metadataNodeCount(), 5);
    QCOMPARE(parsed.entityCount(), 4);

    DBHandler &db = archive.book.db;
    const ImportOutcome outcome = ManuscriptImport::createFrom(db, archive.book.manuscripts.projectsDir,
                                                               QStringLiteral("From Word"), QString(), parsed);
    // The created count shows that the entity block was read from a Word paragraph as completely
    // as from a fence.
    QCOMPARE(outcome.entitiesCreated, 4);
    const auto chapters = db.execute(
        QStringLiteral("SELECT id, title, description, content FROM chapters WHERE manuscript_id = ? ORDER BY position"),
        {outcome.manuscriptId});
    QCOMPARE(chapters.rows().size(), 2);
    QCOMPARE(chapters.rows()[0].value(1).toString(), QStringLiteral("Arrival"));
    QCOMPARE(chapters.rows()[0].value(2).toString(), DESCRIPTION);
    QCOMPARE(plainText(chapters.rows()[0].value(3)),
             QStringLiteral("Hello! a_b_c <<mara:name>> [[cite:brown]] [[img:%1]] *not bold*").arg(archive.placement));
    QCOMPARE(db.execute(QStringLiteral("SELECT COUNT(*) FROM annotations WHERE manuscript_id = ?"), {outcome.manuscriptId})
                 .scalar()
                 .toInt(),
             3);
    // The introduction link has to name the chapter row just read, which shows that the old id was
    // exchanged and not merely copied.
    const QString newArrival = chapters.rows()[0].value(0).toString();
    QCOMPARE(db.execute(QStringLiteral("SELECT introduction_node_id FROM entities WHERE primary_name = 'Mara'")).scalar().toString(),
             newArrival);
    // Goes through the stored id to the section's title. A link that was not changed to the new id
    // would find no section and give an empty string, so one comparison checks both that the link
    // resolves and that it hits the right node.
    const QString sectionOfExit =
        db.execute(QStringLiteral("SELECT title FROM sections WHERE id = (SELECT exit_node_id FROM entities WHERE "
                                  "primary_name = 'Mara')"))
            .scalar()
            .toString();
    QCOMPARE(sectionOfExit, QStringLiteral("Second Watch"));
}

namespace {

// A chapter with an untitled scene before a titled one, a titled scene
// whose first section is untitled, and an untitled chapter: each untitled
// node carries a description of its own.
struct UntitledBook {
    // Kept as a public member because tests export directly from it and read settings and images
    // through it.
    test::FixtureBook book;
    QHash<QString, QString> nodes;

    UntitledBook() {
        // Positions are given explicitly, so the order of creation is also the order in which the
        // tests expect the nodes back. "tide" has no prose of its own, which shows whether a
        // section's text slips up into its scene.
        nodes["harbour"] = book.chapter(QStringLiteral("Harbour"), 1);
        nodes["first"] = book.scene(nodes["harbour"], QString(), 1, QStringLiteral("<p>Untitled prose.</p>"));
        nodes["quay"] = book.scene(nodes["harbour"], QStringLiteral("Quay"), 2, QStringLiteral("<p>Titled prose.</p>"));
        nodes["tide"] = book.scene(nodes["harbour"], QStringLiteral("Tide"), 3);
        nodes["slack"] = book.section(nodes["tide"], QString(), 1, QStringLiteral("<p>Slack water.</p>"));
        nodes["flood"] = book.section(nodes["tide"], QStringLiteral("Flood"), 2, QStringLiteral("<p>Rising.</p>"));
        nodes["loose"] = book.chapter(QString(), 2, QStringLiteral("normal"), {}, QStringLiteral("<p>Loose.</p>"));
        // Position 1 counts within the back matter. In the archive this chapter comes after
        // "loose", and the tests expect it as the third chapter.
        nodes["appendix"] = book.chapter(QString(), 1, QStringLiteral("back"), QStringLiteral("appendix"),
                                         QStringLiteral("<p>Tables.</p>"));
        // Only four nodes get a description. "quay", "tide" and "flood" stay bare, so a test can
        // check that no metadata turns up on a node that had none.
        book.db.execute(QStringLiteral("UPDATE scenes SET description = 'Opening beat.' WHERE id = ?"), {nodes["first"]});
        book.db.execute(QStringLiteral("UPDATE chapters SET description = 'Harbour plan.' WHERE id = ?"),
                        {nodes["harbour"]});
        book.db.execute(QStringLiteral("UPDATE chapters SET description = 'Loose end.' WHERE id = ?"), {nodes["loose"]});
        book.db.execute(QStringLiteral("UPDATE sections SET description = 'Turn.' WHERE id = ?"), {nodes["slack"]});
    }
    // Exports the same book either as an archive or as an ordinary document, so the two can be
    // compared with nothing else changed.
    void exportDocx(const QString &path, bool roundTrip) {
        DocxExportOptions options;
        options.roundTripMetadata = roundTrip;
        DocxExporter(book.db, nullptr, book.settings.get(), book.id).exportTo(path, options);
    }
};

} // namespace

void TestRoundTripArchive::aHeadingInsideProseStaysProse_data() {
    QTest::addColumn<QString>("format");
    QTest::addColumn<bool>("writtenBefore");
    QTest::addColumn<QStringList>("outline");
    // In an outline chapters stand bare and scenes have "- " in front. In the last row the
    // unmarked heading opens a scene, and a nameless "- " comes before it for the prose that stood
    // above the heading.
    QTest::newRow("markdown") << "markdown" << false << QStringList{"Arrival", "The Lantern", "- Stairs"};
    QTest::newRow("docx") << "docx" << false << QStringList{"Arrival", "The Lantern", "- Stairs"};
    // An archive without heading marks is read by its headings, as before.
    QTest::newRow("markdown written before") << "markdown" << true
                                             << QStringList{"Arrival", "- ", "- Below Deck", "The Lantern", "- Stairs"};
}

void TestRoundTripArchive::aHeadingInsideProseStaysProse() {
    QFETCH(QString, format);
    QFETCH(bool, writtenBefore);
    QFETCH(QStringList, outline);
    test::FixtureBook book;
    book.settings->setManuscript(QStringLiteral("markdown_include_front_matter"), false);
    // A Heading 2 paragraph of the editor inside a chapter's prose.
    book.chapter(QStringLiteral("Arrival"), 1, QStringLiteral("normal"), {},
                 QStringLiteral("<p>Rain on the quay.</p><p><span style=\" font-size:19.25pt; font-weight:700;\">Below "
                                "Deck</span></p><p>More rain.</p>"));
    // A genuine scene serves as the counterexample: its heading carries a mark, so it must still
    // open a scene while "Below Deck" must not.
    const QString lantern = book.chapter(QStringLiteral("The Lantern"), 2);
    book.scene(lantern, QStringLiteral("Stairs"), 1, QStringLiteral("<p>Up.</p>"));
    QTemporaryDir dir;
    ParsedManuscript parsed;
    if (format == QLatin1String("markdown")) {
        const QString path = dir.filePath(QStringLiteral("book.md"));
        MarkdownExportOptions options;
        options.roundTripMetadata = true;
        MarkdownExporter(book.db, book.settings.get(), book.id, book.images.get()).exportTo(path, options);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QString text = QString::fromUtf8(file.readAll());
        // Makes sure the file really contains a level 2 heading inside the prose, with or without
        // bold marks. If it did not, the outline check could pass without testing anything.
        QVERIFY2(text.contains(QRegularExpression(QStringLiteral("\n## [*]*Below Deck[*]*\n"))), qPrintable(text));
        if (writtenBefore) {
            // Matches a whole fenced heading mark: the opening fence, the one line that starts
            // with the mark, and the closing fence. Metadata blocks begin differently and stay in
            // the text.
            static const QRegularExpression marks(QStringLiteral("`{3,}larkspan\n\u27e6Node Heading\u27e7[^\n]*\n`{3,}\n"));
            text.remove(marks);
            QVERIFY(!text.contains(RoundTripBlocks::HEADING_OPEN));
        }
        // Parses the string and not the file, because the marks were removed in memory only.
        parsed = MarkdownImporter().parseText(text);
    } else {
        const QString path = dir.filePath(QStringLiteral("book.docx"));
        DocxExportOptions options;
        options.roundTripMetadata = true;
        DocxExporter(book.db, nullptr, book.settings.get(), book.id, book.images.get()).exportTo(path, options);
        parsed = DocxImporter().parseFile(path);
    }
    // Flattens the parsed tree so that one comparison covers titles, order and nesting. A chapter
    // "The Lantern" with one scene gives "The Lantern", "- Stairs".
    QStringList shape;
    for (const ParsedChapter &chapter : parsed.chapters) {
        shape << chapter.title;
        for (const ParsedScene &scene : chapter.scenes)
            shape << QStringLiteral("- ") + scene.title;
    }
    QCOMPARE(shape, outline);

    // The import runs for every row, since how the prose is stored can only be seen in the new
    // project's tables.
    const ImportOutcome outcome =
        ManuscriptImport::createFrom(book.db, book.manuscripts.projectsDir, QStringLiteral("Again"), QString(), parsed);
    const QVariant arrival = book.db
                                 .execute(QStringLiteral("SELECT content FROM chapters WHERE manuscript_id = ? AND "
                                                         "title = 'Arrival'"),
                                          {outcome.manuscriptId})
                                 .scalar();
    if (writtenBefore) {
        // The old reading: the heading opened a scene, the chapter holds no prose.
        QVERIFY(arrival.isNull());
        return;
    }
    // The heading has to stand between its two neighbours as an ordinary paragraph, so neither its
    // text nor its place is lost.
    QCOMPARE(plainText(arrival), QStringLiteral("Rain on the quay.\nBelow Deck\nMore rain."));
    // Still the editor's Heading 2, so the next export writes a heading again.
    QVERIFY2(arrival.toString().contains(QRegularExpression(
                 QStringLiteral("font-size:19.25pt; font-weight:700;\">(<b>)?Below Deck(</b>)?</span>"))),
             qPrintable(arrival.toString()));
    // Only "Stairs" may exist as a scene. A second one would mean that the heading in the prose
    // had been stored as a node after all. Scenes are tied to the manuscript through their
    // chapter, hence the join.
    QCOMPARE(book.db
                 .execute(QStringLiteral("SELECT COUNT(*) FROM scenes s JOIN chapters c ON c.id = s.chapter_id "
                                         "WHERE c.manuscript_id = ?"),
                          {outcome.manuscriptId})
                 .scalar()
                 .toInt(),
             1);
}

void TestRoundTripArchive::untitledNodesKeepTheirPlace_data() {
    QTest::addColumn<QString>("format");
    // The value doubles as the file extension, so it has to be "md" here and not the row's name.
    QTest::newRow("markdown") << QStringLiteral("md");
    QTest::newRow("docx") << QStringLiteral("docx");
}

// Checks the parsed tree before anything is imported. A missing title must not make a node merge
// with its parent or with the node before it, and each description must stay with its own node.
void TestRoundTripArchive::untitledNodesKeepTheirPlace() {
    QFETCH(QString, format);
    UntitledBook untitled;
    test::FixtureBook &book = untitled.book;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("book.") + format);
    ParsedManuscript parsed;
    if (format == QLatin1String("md")) {
        MarkdownExportOptions options;
        options.roundTripMetadata = true;
        MarkdownExporter(book.db, book.settings.get(), book.id).exportTo(path, options);
        parsed = MarkdownImporter().parseFile(path);
    } else {
        untitled.exportDocx(path, true);
        parsed = DocxImporter().parseFile(path);
    }
    // Markdown comes back as Markdown text, DOCX as paragraphs of markup.
    const auto text = [&](const QString &content) { return format == QLatin1String("md") ? content : plainText(content); };
    // Harbour, the untitled chapter and the appendix. An untitled chapter taken for prose would
    // lower this count.
    QCOMPARE(parsed.chapters.size(), 3);
    QCOMPARE(parsed.chapters[0].title, QStringLiteral("Harbour"));
    QCOMPARE(parsed.chapters[0].metadata->value("description", ""), std::string("Harbour plan."));
    QCOMPARE(parsed.chapters[0].scenes.size(), 3);
    // The scene stays the first child although it has no name. Its prose and description are
    // checked separately, as either could end up on the chapter.
    QCOMPARE(parsed.chapters[0].scenes[0].title, QString());
    QCOMPARE(text(parsed.chapters[0].scenes[0].content), QStringLiteral("Untitled prose."));
    QCOMPARE(parsed.chapters[0].scenes[0].metadata->value("description", ""), std::string("Opening beat."));
    QCOMPARE(text(parsed.chapters[0].scenes[1].content), QStringLiteral("Titled prose."));
    // A node that had nothing to carry has no metadata value at all, so code reading a parsed node
    // must test for it before using it.
    QVERIFY(!parsed.chapters[0].scenes[1].metadata);
    const ParsedScene &tide = parsed.chapters[0].scenes[2];
    QCOMPARE(tide.title, QStringLiteral("Tide"));
    QVERIFY(!tide.metadata);
    // The prose that follows "Tide" belongs to its untitled first section, so the scene itself
    // must stay empty.
    QVERIFY(text(tide.content).isEmpty());
    QCOMPARE(tide.sections.size(), 2);
    QCOMPARE(tide.sections[0].title, QString());
    QCOMPARE(text(tide.sections[0].content), QStringLiteral("Slack water."));
    QCOMPARE(tide.sections[0].metadata->value("description", ""), std::string("Turn."));
    QCOMPARE(tide.sections[1].title, QStringLiteral("Flood"));
    QCOMPARE(text(tide.sections[1].content), QStringLiteral("Rising."));
    QCOMPARE(parsed.chapters[1].title, QString());
    QCOMPARE(text(parsed.chapters[1].content), QStringLiteral("Loose."));
    QCOMPARE(parsed.chapters[1].metadata->value("description", ""), std::string("Loose end."));
    // An untitled special chapter is a chapter of its own too, not prose of the one before.
    QCOMPARE(parsed.chapters[2].title, QString());
    QCOMPARE(text(parsed.chapters[2].content), QStringLiteral("Tables."));
}

// An untitled node can be told apart in an archive because an empty heading paragraph is written
// for it. The test lists those paragraphs and makes sure ordinary documents have none.
void TestRoundTripArchive::docxUntitledHeadingsOnlyInArchives() {
    UntitledBook untitled;
    QTemporaryDir dir;
    // Each heading paragraph without text as "style bookmark", in document order.
    const auto emptyHeadings = [&](const QString &path) {
        const auto document = test::parseXml(ZipReader(path).entry(QStringLiteral("word/document.xml")));
        QStringList found;
        // QVERIFY leaves a function with a plain return, which does not fit a lambda that returns
        // a list. A label that matches no expected list makes the comparison fail instead.
        if (!document)
            return QStringList{QStringLiteral("unreadable")};
        for (const test::XmlElement *p : document->all(QStringLiteral("w:p"))) {
            const test::XmlElement *style = p->first(QStringLiteral("w:pStyle"));
            // Passes over paragraphs without a heading style and headings that have text, which
            // leaves just the empty headings.
            if (!style || !style->attr(QStringLiteral("w:val")).startsWith(QLatin1String("Heading")) ||
                !p->allText().isEmpty())
                continue;
            // With no text to go by, the bookmark is what shows which node an empty heading
            // belongs to.
            const test::XmlElement *mark = p->first(QStringLiteral("w:bookmarkStart"));
            found << QStringList{style->attr(QStringLiteral("w:val")),
                                 mark ? mark->attr(QStringLiteral("w:name")) : QStringLiteral("no bookmark")}
                         .join(QLatin1Char(' '));
        }
        return found;
    };
    // Uses the exporter's own rule to turn a kind and an id into a bookmark name, so the expected
    // names follow if that rule changes.
    const auto nameOf = [&](const QString &kind, const QString &node) {
        return DocxExporter::normalizeBookmarkName(kind + QLatin1Char('_') + untitled.nodes[node], 0);
    };
    const QString archive = dir.filePath(QStringLiteral("archive.docx"));
    untitled.exportDocx(archive, true);
    // The style shows the node's level: 1 for a chapter, 2 for a scene, 3 for a section. The
    // appendix counts as level 1 like any other chapter.
    QCOMPARE(emptyHeadings(archive), (QStringList{QStringLiteral("Heading2 %1").arg(nameOf("scene", "first")),
                                                  QStringLiteral("Heading3 %1").arg(nameOf("section", "slack")),
                                                  QStringLiteral("Heading1 %1").arg(nameOf("chapter", "loose")),
                                                  QStringLiteral("Heading1 %1").arg(nameOf("chapter", "appendix"))}));
    const QString ordinary = dir.filePath(QStringLiteral("ordinary.docx"));
    untitled.exportDocx(ordinary, false);
    QCOMPARE(emptyHeadings(ordinary), QStringList());

    // LibreOffice still reads the archive, prose in its order.
    const QString textDir = dir.filePath(QStringLiteral("text"));
    // Needs LibreOffice on the machine that runs the test. When the conversion fails, the tool's
    // own report becomes the failure message.
    const test::ToolRun office = test::convertWithLibreOffice(archive, QStringLiteral("txt:Text (encoded):UTF8"), textDir);
    QVERIFY2(office.ok(), qPrintable(office.describe(QStringLiteral("soffice"))));
    QFile converted(QDir(textDir).filePath(QStringLiteral("archive.txt")));
    QVERIFY(converted.open(QIODevice::ReadOnly));
    const QString printed = QString::fromUtf8(converted.readAll());
    // Marks where the next search begins, just behind the last text found. A hit for "Quay" at 10
    // moves it to 14.
    qsizetype at = 0;
    const QStringList order{"Harbour", "Untitled prose.", "Quay", "Titled prose.", "Tide", "Slack water.", "Flood",
                            "Rising.", "Loose.", "Tables."};
    for (const QString &prose : order) {
        const qsizetype next = printed.indexOf(prose, at);
        // indexOf gives -1 when the text is missing or stands only before the current place, and
        // -1 is less than any start. One comparison therefore catches both lost and misplaced
        // prose.
        QVERIFY2(next >= at, qPrintable(prose + QStringLiteral(" is not printed in its place")));
        at = next + prose.size();
    }
}

// Works without archive metadata, so no marks or blocks help the reader. It therefore asks only
// that no prose, title, author or picture is lost, not that the untitled nodes are rebuilt.
void TestRoundTripArchive::anOrdinaryMarkdownExportComesBackWhole() {
    // Untitled scenes and sections get no heading in an ordinary export, so
    // their prose stands above the next heading; it comes back all the same,
    // and the front matter names the book again.
    UntitledBook untitled;
    test::FixtureBook &book = untitled.book;
    book.settings->setManuscript(QStringLiteral("author"), "Ann Writer");
    // The picture needs a node to belong to, and the token needs the placement's id, so the
    // scene's content is written a second time after the picture is placed.
    const QString placement = book.inlineImage(test::pngBytes(20, 20, Qt::blue), QStringLiteral("map.png"),
                                               QStringLiteral("scene"), untitled.nodes["first"]);
    book.setContent(QStringLiteral("scenes"), untitled.nodes["first"],
                    QStringLiteral("<p>Untitled prose.</p><p>%1</p>").arg(tokenFor(placement)));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("book.md"));
    // Default options leave the archive metadata off, and the image store is passed so that the
    // picture can be written beside the file.
    MarkdownExporter(book.db, book.settings.get(), book.id, book.images.get()).exportTo(path, {});
    const ParsedManuscript parsed = MarkdownImporter().parseFile(path);
    QCOMPARE(parsed.documentTitle, QStringLiteral("The Harbour Light"));
    QCOMPARE(parsed.documentAuthor, QStringLiteral("Ann Writer"));
    // An empty preamble means that the front matter was used up as such and did not come through
    // as text before the first chapter.
    QCOMPARE(parsed.preamble, QString());
    // The picture the export wrote beside the file is read back.
    QCOMPARE(parsed.notImported, QStringList());
    QCOMPARE(parsed.pictures.size(), 1);

    const ImportOutcome outcome =
        ManuscriptImport::createFrom(book.db, book.manuscripts.projectsDir, parsed.documentTitle, {}, parsed);
    QString written;
    // Each entry is a FROM clause whose second word is the alias of the table to read. Every
    // clause reaches chapters as "c", so one WHERE condition fits all three.
    for (const QString &table : {QStringLiteral("chapters c"), QStringLiteral("scenes s JOIN chapters c ON c.id = s.chapter_id"),
                                 QStringLiteral("sections x JOIN scenes s ON s.id = x.scene_id JOIN chapters c ON "
                                                "c.id = s.chapter_id")}) {
        // Takes the alias out of the clause: "scenes s JOIN ..." gives "s", and so the column
        // "s.content".
        const QString column = table.section(QLatin1Char(' '), 1, 1) + QStringLiteral(".content");
        const auto found = book.db.execute(
            QStringLiteral("SELECT %1 FROM %2 WHERE c.manuscript_id = ?").arg(column, table), {outcome.manuscriptId});
        for (const QVariantList &row : found.rows())
            written += plainText(row.value(0)) + QLatin1Char('\n');
    }
    // The texts are looked for in any table, as the node they land in may differ. The search
    // respects case, so "Untitled prose." does not count as a hit for "Titled prose.".
    for (const QString &prose : QStringList{"Untitled prose.", "Titled prose.", "Slack water.", "Rising.", "Loose.",
                                            "Tables."})
        QVERIFY2(written.contains(prose), qPrintable(prose + QStringLiteral(" is missing from: ") + written));
    // The picture's file name in the prose would mean that its Markdown link had been taken for
    // ordinary text.
    QVERIFY2(!written.contains(QStringLiteral("map.png")), qPrintable(written));
}

// The rows mark out what counts as a node block: after optional spaces the text begins with the
// opening marker, and a JSON object follows. The closing marker may be missing, and text behind it
// is ignored.
void TestRoundTripArchive::blockReaders_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("reads");
    const QString open = RoundTripBlocks::NODE_OPEN;
    const QString close = RoundTripBlocks::NODE_CLOSE;
    QTest::newRow("plain") << open + "{\"id\": \"x\"}" + close << true;
    QTest::newRow("leading spaces") << "   " + open + " {\"id\": \"x\"} " + close << true;
    QTest::newRow("text after close") << open + "{\"id\": \"x\"}" + close + " trailing" << true;
    QTest::newRow("no close") << open + "{\"id\": \"x\"}" << true;
    // Valid JSON is not enough, because the readers look fields up by name and an array has none.
    QTest::newRow("array") << open + "[1, 2]" + close << false;
    QTest::newRow("broken json") << open + "{\"id\": " + close << false;
    QTest::newRow("text before marker") << "x" + open + "{}" + close << false;
    // Entity blocks have markers of their own, and the node reader must not take one for a node
    // even when its JSON is a valid object.
    QTest::newRow("entity marker") << RoundTripBlocks::ENTITY_OPEN + "{}" + RoundTripBlocks::ENTITY_CLOSE << false;
}

void TestRoundTripArchive::blockReaders() {
    QFETCH(QString, text);
    QFETCH(bool, reads);
    // Checks only whether a payload comes back, not its fields. Broken input has to give an empty
    // result and not an exception.
    QCOMPARE(RoundTripBlocks::parseNodeBlock(text).has_value(), reads);
}

void TestRoundTripArchive::failedImportLeavesNoManuscript_data() {
    QTest::addColumn<QString>("entities");
    QTest::addColumn<QString>("annotation");
    QTest::addColumn<QString>("message");
    // A valid entity stands in every row, so the import always has something good to restore
    // besides the part that fails.
    const QString good = QStringLiteral("{\"type\": \"character\", \"name\": \"Mara\", \"keywords\": [\"Mara\"]}");
    QTest::newRow("entity without keywords")
        << QStringLiteral("[%1, {\"type\": \"location\", \"name\": \"Quay\", \"keywords\": []}]").arg(good)
        << QStringLiteral("{\"body\": \"fine\"}") << QStringLiteral("At least one keyword is required");
    // An empty message means that any LarkspanError will do and its wording is not compared.
    QTest::newRow("annotation with a null body")
        << QStringLiteral("[%1]").arg(good) << QStringLiteral("{\"body\": null}") << QString();
    QTest::newRow("resolved not a number")
        << QStringLiteral("[%1]").arg(good) << QStringLiteral("{\"body\": \"x\", \"resolved\": \"yes\"}")
        << QStringLiteral("An annotation in the archive has a resolved flag that is not a whole number.");
}

// A failed import must leave the project folder, the registry, the open connection and the
// existing book as they were. Each is recorded before the attempt and compared afterwards.
void TestRoundTripArchive::failedImportLeavesNoManuscript() {
    QFETCH(QString, entities);
    QFETCH(QString, annotation);
    QFETCH(QString, message);
    test::FixtureBook book;
    const QString existing = book.chapter(QStringLiteral("Kept"), 1);
    ParsedManuscript parsed;
    // The parsed book is put together by hand, without a file or an importer, so the bad values
    // reach createFrom exactly as written in the row.
    parsed.chapters.append({QStringLiteral("One"), QStringLiteral("Text"), {},
                            OrderedJson::parse(QStringLiteral("{\"id\": \"old1\", \"annotations\": [%1]}")
                                                   .arg(annotation)
                                                   .toStdString())});
    parsed.entityData = OrderedJson::parse(QStringLiteral("{\"v\": 1, \"entities\": %1}").arg(entities).toStdString());

    const QDir projects(book.manuscripts.projectsDir);
    // Hidden files are included so that a leftover file with a leading dot would be noticed too.
    const QStringList before = projects.entryList(QDir::Files | QDir::Hidden);
    const std::string registryBefore = book.db.getManuscripts().dump();
    const auto connectionBefore = book.db.connection;
    try {
        ManuscriptImport::createFrom(book.db, book.manuscripts.projectsDir, QStringLiteral("Broken"), QString(), parsed);
        // Reached only if createFrom did not throw. An exception of another type is not caught
        // below and fails the test as well.
        QFAIL("the import went through");
    } catch (const LarkspanError &error) {
        if (!message.isEmpty())
            QVERIFY2(error.message().contains(message), qPrintable(error.message()));
    }
    QCOMPARE(projects.entryList(QDir::Files | QDir::Hidden), before);
    QCOMPARE(book.db.getManuscripts().dump(), registryBefore);
    // The handler must hold the very same connection as before, even if the import had switched to
    // a new one for a while.
    QCOMPARE(book.db.connection, connectionBefore);
    // Queries through that connection, which shows that it still works and still serves the old
    // project.
    QCOMPARE(book.db.execute(QStringLiteral("SELECT title FROM chapters WHERE id = ?"), {existing}).scalar().toString(),
             QStringLiteral("Kept"));
}

// Restores into a manuscript that already has the entity. The match must update that entity in
// place, keep its id and not add a second one.
void TestRoundTripArchive::restoringIntoAnExistingEntityUpdatesIt() {
    test::FixtureBook book;
    const QString chapter = book.chapter(QStringLiteral("One"), 1);
    EntityService entities(book.db);
    const QString mara = entities.createEntity(QStringLiteral("character"), book.id, QStringLiteral("Mara"),
                                               QStringList{QStringLiteral("Mara")});
    entities.replaceEntityVariables(mara, {{QStringLiteral("eyes"), QStringLiteral("grey")}});
    // Mara matches the existing entity by type and name. Her variables are empty, one end of her
    // signature has an id that the map below lacks, and the second entry has no type.
    const OrderedJson payload = OrderedJson::parse(R"({"entities": [
        {"type": "character", "name": "Mara", "keywords": ["Mara", "keeper"], "description": "New.", "variables": {},
         "signatures": [{"label": "l", "signature": "s", "start_type": "scene", "start_id": "gone",
                         "end_type": "chapter", "end_id": "old"}]},
        {"type": "", "name": "Nobody"}]})");
    // The map leads from ids in the archive to ids in this database. It knows "old" but not
    // "gone", so just one end of the signature can be resolved.
    const EntityRestoreCounts counts =
        RoundTripBlocks::applyEntityData(book.db, entities, book.id, payload, {{QStringLiteral("old"), chapter}});
    // Neither count includes "Nobody": an entry with an empty type is passed over without stopping
    // the rest.
    QCOMPARE(counts.created, 0);
    QCOMPARE(counts.updated, 1);
    QCOMPARE(entities.getEntity(mara)->description, QStringLiteral("New."));
    // An empty set of variables in the archive does not wipe those already stored, whereas the
    // description was replaced.
    QCOMPARE(entities.getEntityVariablesMap(mara), (TextPairs{{"eyes", "grey"}}));
    const QList<EntitySignature> signatures = entities.getEntitySignatures(mara);
    QCOMPARE(signatures.size(), 1);
    // Accepts either a missing id or an empty one, as long as "gone" is not stored. The signature
    // itself is kept, with its other end resolved.
    QVERIFY(!signatures[0].startNodeId.value_or(QString()).size());
    QCOMPARE(signatures[0].endNodeId, std::optional<QString>(chapter));
}

// The generated moc file is included last because the class with Q_OBJECT is defined in this
// source file and must be complete before the moc code that refers to it.
LARKSPAN_TEST_MAIN(TestRoundTripArchive)
#include "tst_roundtriparchive.moc"
