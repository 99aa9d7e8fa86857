/*
 * Exercises the import of sample manuscripts with real SQLite files in a temporary directory.
 * Helpers in the unnamed namespace write a source database. A test then imports it directly with
 * importDatabase, or packs and signs it as a bundle first and goes through importBundle. The
 * target is afterwards opened on its own connection and its rows are compared with the report and
 * with hand-worked values. Other tests call single steps directly, such as token escaping, derived
 * pages and the wording for left-out features.
 */
#include "database/schemainstaller.h"
#include "database/sqliteconnection.h"
#include "services/samples/samplebundle.h"
#include "services/samples/sampleimportservice.h"
#include "support/commandwarningguard.h"
#include "support/testhome.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

using namespace larkspan;
using namespace larkspan::sampleimport;

namespace {

// One fixed value serves the created_at and updated_at columns, so fixture rows do not depend on
// the clock.
const QString stamp = QStringLiteral("2026-01-01 10:00:00");

// A manuscript of this version's schema: one chapter per leaf, ids c0..c9.
void makeManuscript(const QString &path, int chapters) {
    // The schema has to be installed before the connection below inserts anything, since the
    // inserts rely on its tables. The loop index serves as id suffix, title number and position at
    // once, so leaf 3 is id c3, titled "Chapter 3", at position 3. Expected values further down
    // lean on that match.
    SchemaInstaller().installSchema(path);
    SqliteConnection db(path);
    db.execute("INSERT INTO manuscript (id, title) VALUES ('m1', 'The Lamp Room')");
    for (int i = 0; i < chapters; ++i)
        db.execute("INSERT INTO chapters (id, manuscript_id, title, content, position) VALUES (?, 'm1', ?, '<p>x</p>', ?)",
                   {QStringLiteral("c%1").arg(i), QStringLiteral("Chapter %1").arg(i), i});
}

// The tables a newer line keeps for presence, stretches and changing values.
void addNewerLineTables(SqliteConnection &db) {
    // In both range tables owner_kind says which table owner_id points into: "entity_presence"
    // goes with an entity id, "variable_state" and "entity_field_state" with the id of a state
    // row. The range ids are integer primary keys, so SQLite numbers them when an insert leaves
    // them out.
    db.executeScript(
        "CREATE TABLE node_ranges (id INTEGER PRIMARY KEY, owner_kind TEXT, owner_id TEXT, ordinal INTEGER, "
        "start_node_type TEXT, start_node_id TEXT, end_node_type TEXT, end_node_id TEXT);"
        "CREATE TABLE ordinal_ranges (id INTEGER PRIMARY KEY, owner_kind TEXT, owner_id TEXT, ordinal INTEGER, "
        "start_ordinal INTEGER, end_ordinal INTEGER);"
        "CREATE TABLE entity_variable_states (id TEXT PRIMARY KEY, entity_id TEXT, variable_key TEXT, "
        "variable_value TEXT, ordinal INTEGER);"
        "CREATE TABLE entity_field_states (id TEXT PRIMARY KEY, entity_id TEXT, field_key TEXT, field_value TEXT, "
        "ordinal INTEGER);");
}

// Stores one stretch of chapters for an owner, with both ends included: from 5 and to 9 covers c5,
// c6, c7, c8 and c9. The ordinal is fixed at 1, which suits owners that have a single stretch.
void addRange(SqliteConnection &db, const QString &kind, const QString &owner, int from, int to) {
    db.execute("INSERT INTO node_ranges (owner_kind, owner_id, ordinal, start_node_type, start_node_id, end_node_type, "
               "end_node_id) VALUES (?, ?, 1, 'chapter', ?, 'chapter', ?)",
               {kind, owner, QStringLiteral("c%1").arg(from), QStringLiteral("c%1").arg(to)});
}

// The lantern of the worked example: present on leaves 0..9, new, cracked on
// 3..5, broken on 5..9, with a signature on 2..8.
void makeLanternSource(const QString &path, bool windows) {
    // Ten chapters are needed because the ranges below reach c9.
    makeManuscript(path, 10);
    SqliteConnection db(path);
    addNewerLineTables(db);
    db.execute("INSERT INTO entities (id, manuscript_id, entity_type, primary_name, keywords, description, created_at, "
               "updated_at) VALUES ('e1', 'm1', 'item', 'Lantern', 'lamp, light', 'A brass lamp.', ?, ?)",
               {stamp, stamp});
    // The profile row gives the split something to carry over: the tests expect a copy of it for
    // each lantern piece.
    db.execute("INSERT INTO item_profiles (entity_id, status) VALUES ('e1', 'whole')");
    // This is the plain value, with no range of its own. It holds wherever no state applies, which
    // makes "new" the condition of the opening leaves.
    db.execute("INSERT INTO entity_variables (id, entity_id, variable_key, variable_value, created_at, updated_at) "
               "VALUES ('v1', 'e1', 'condition', 'new', ?, ?)",
               {stamp, stamp});
    db.execute("INSERT INTO entity_signatures (id, entity_id, label, signature, start_node_type, start_node_id, "
               "end_node_type, end_node_id) VALUES ('s1', 'e1', 'glow', 'a faint glow', 'chapter', 'c2', 'chapter', 'c8')");
    addRange(db, "entity_presence", "e1", 0, 9);
    // These inserts name no columns, so they depend on the column order in addNewerLineTables: id,
    // entity, key, value, ordinal. Reordering that table would put values in the wrong columns.
    db.execute("INSERT INTO entity_variable_states VALUES ('st1', 'e1', 'condition', 'cracked', 1)");
    db.execute("INSERT INTO entity_variable_states VALUES ('st2', 'e1', 'condition', 'broken', 2)");
    if (windows) {
        // Gives story order its own numbering: leaves 0 to 3 keep 0 to 3, leaf 7 gets 4, and the
        // other leaves from 4 on get their number plus 10, so leaf 4 is 14 and leaf 9 is 19. This
        // table comes with the installed schema, whereas ordinal_ranges is one of the added
        // tables.
        for (int i = 0; i < 10; ++i)
            db.execute("INSERT INTO node_timeline (node_id, node_type, ordinal) VALUES (?, 'chapter', ?)",
                       {QStringLiteral("c%1").arg(i), i == 7 ? 4 : (i >= 4 ? i + 10 : i)});
        // Story order 2..4 lands on leaves 2, 3 and 7: a flashback.
        db.execute("INSERT INTO ordinal_ranges (owner_kind, owner_id, ordinal, start_ordinal, end_ordinal) "
                   "VALUES ('variable_state', 'st1', 1, 2, 4)");
        // The second state keeps an ordinary chapter range, so one state can be split and the
        // other cannot within the same source.
        addRange(db, "variable_state", "st2", 5, 9);
    } else {
        // The two stretches share leaf 5 on purpose. The later state, with ordinal 2, is expected
        // to win there, which leaves "cracked" with leaves 3 and 4 only.
        addRange(db, "variable_state", "st1", 3, 5);
        addRange(db, "variable_state", "st2", 5, 9);
    }
}

// Collects an entity's variables by key. A key that occurs twice keeps the row read last, and a
// missing key reads back as an empty string through value(), so a comparison with real text fails
// rather than crashes.
QMap<QString, QString> variablesOf(SqliteConnection &db, const QString &entityId) {
    QMap<QString, QString> values;
    for (const Row &row : db.execute("SELECT variable_key, variable_value FROM entity_variables WHERE entity_id = ?", {entityId}))
        values.insert(row.value(0).toString(), row.value(1).toString());
    return values;
}

// Makes a fresh 32-byte signing seed for a test. Bundles signed with it do not rely on the
// built-in key, so the caller has to pass the matching public key to importBundle.
QByteArray randomSeed() {
    QByteArray seed(32, '\0');
    // The upper bound of bounded() is exclusive, so 256 yields the full byte range 0 to 255.
    for (char &byte : seed)
        byte = static_cast<char>(QRandomGenerator::global()->bounded(256));
    return seed;
}

} // namespace

// Qt Test runs each private slot as a test, except init, which runs before every one of them, and
// the slots ending in _data, which supply rows to the test of the same name. Tests share nothing
// but m_dir, and that is replaced each time, so they can run in any order or alone.
class TestSampleImport : public QObject {
    Q_OBJECT

private slots:
    // Assigning a new directory destroys the previous QTemporaryDir, which deletes its files.
    // Fixed names such as out.larkspan can therefore be reused by other tests and by each data
    // row. If the check fails, Qt Test skips the test body.
    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
    }

    // Covers a source that already has the current schema, where the import should amount to a
    // plain copy with nothing split and nothing stripped.
    void sameLineBundleCopiesEveryTable() {
        const QString source = m_dir->filePath("same.larkspan");
        makeManuscript(source, 3);
        const QByteArray seed = randomSeed();
        samplebundle::ManifestFields fields;
        fields.sampleId = "lamp";
        fields.title = "The Lamp Room";
        const QString bundle = m_dir->filePath("lamp.lksample");
        samplebundle::buildBundle(bundle, source, seed, fields);
        const QString target = m_dir->filePath("imported.larkspan");
        // Puts a file holding the same chapter ids in the target's place before the import. The
        // count of 3 further down shows that the old content was not added to.
        QFile::copy(source, target); // replaced, not merged into
        const ImportResult result = importBundle(bundle, target, tokenStripPatterns(),
                                                 {samplebundle::publicKeyHexFromSeed(seed)});
        // The expected table names are read from the schema text itself, so a table added to the
        // schema is covered without editing this test.
        const QSet<QString> schemaTables =
            SchemaInstaller::tablesCreatedBy(SchemaInstaller::readSchemaText(SchemaInstaller().schemaPath));
        // The report must name every schema table, including those with no rows, which is why
        // entities appears below with a count of 0.
        QCOMPARE(QSet<QString>(result.report.tables.keyBegin(), result.report.tables.keyEnd()), schemaTables);
        QCOMPARE(result.report.tables.value("chapters"), 3);
        QCOMPARE(result.report.tables.value("entities"), 0);
        QVERIFY(result.report.statesNotSplit.isEmpty());
        QCOMPARE(result.report.rowsStripped, 0);
        QCOMPARE(manuscriptIdentity(target), (QPair<QString, QString>("m1", "The Lamp Room")));
        SqliteConnection db(target);
        QCOMPARE(db.userVersion(), CURRENT_SCHEMA_VERSION);
        QCOMPARE(db.execute("SELECT COUNT(*) FROM chapters").scalar().toInt(), 3);
    }

    // The sample that ships with the program verifies against the built-in
    // key and opens as a manuscript with its people, notes and sources.
    void shippedSampleImports() {
        // Neither strip patterns nor keys are passed to the import here, so its defaults apply,
        // unlike in the tests that sign their own bundle.
        const QString bundle = QStringLiteral(LARKSPAN_SOURCE_RESOURCES_DIR "/samples/first-light.lksample");
        const QString target = m_dir->filePath("first-light.larkspan");
        const ImportResult result = importBundle(bundle, target);
        QCOMPARE(jsonString(result.manifest.at("sample_id")), QStringLiteral("first-light"));
        QVERIFY(result.report.statesNotSplit.isEmpty());
        QCOMPARE(manuscriptIdentity(target).second, QStringLiteral("The Lamp at Saltmere"));
        // The lists are compared in order, so detectFeatures must also return the features in this
        // sequence.
        QCOMPARE(detectFeatures(target), (QStringList{"citations", "annotations", "entities", "timeline"}));
        SqliteConnection db(target);
        QCOMPARE(db.execute("SELECT COUNT(*) FROM chapters").scalar().toInt(), 3);
        QCOMPARE(db.execute("SELECT COUNT(*) FROM entities").scalar().toInt(), 3);
        QCOMPARE(db.userVersion(), CURRENT_SCHEMA_VERSION);
    }

    // Tokens reach the working copy as the editor stores them.
    void rawTokensAreStoredEscaped_data() {
        QTest::addColumn<QString>("markup");
        QTest::addColumn<QString>("stored");
        QTest::newRow("raw") << "<p><<Wren>> climbed</p>" << "<p>&lt;&lt;Wren&gt;&gt; climbed</p>";
        QTest::newRow("with a style") << "<p><<hero:primary_name>></p>" << "<p>&lt;&lt;hero:primary_name&gt;&gt;</p>";
        QTest::newRow("already escaped") << "<p>&lt;&lt;Wren&gt;&gt;</p>" << "<p>&lt;&lt;Wren&gt;&gt;</p>";
        // An opening pair without a closing one is not a token and must stay exactly as written.
        // The row above it guards against escaping twice, which would turn &lt; into &amp;lt;.
        QTest::newRow("not a token") << "<p>a << b</p>" << "<p>a << b</p>";
    }
    void rawTokensAreStoredEscaped() {
        QFETCH(QString, markup);
        QFETCH(QString, stored);
        QCOMPARE(escapeRawTokens(markup), stored);
    }

    // A bundle's prose and its pre-built pages both arrive with tokens escaped.
    void aBundleArrivesWithTokensEscaped() {
        const QString source = m_dir->filePath("tokens.larkspan");
        makeManuscript(source, 1);
        {
            // The inner block ends this connection before buildBundle reads the file.
            SqliteConnection db(source);
            db.execute("UPDATE chapters SET content = '<p><<Wren>> climbed</p>' WHERE id = 'c0'");
        }
        const QByteArray seed = randomSeed();
        samplebundle::ManifestFields fields;
        fields.sampleId = "tokens";
        // The page's markup travels in the manifest, not in the database, so its tokens reach the
        // import by a different route from the chapter's.
        fields.derivedPages = {samplebundle::derivedPage("cast_list", "Cast", "front", "<p><<Lantern>></p>")};
        const QString bundle = m_dir->filePath("tokens.lksample");
        samplebundle::buildBundle(bundle, source, seed, fields);
        const QString target = m_dir->filePath("tokens-in.larkspan");
        importBundle(bundle, target, tokenStripPatterns(), {samplebundle::publicKeyHexFromSeed(seed)});
        SqliteConnection db(target);
        QCOMPARE(db.execute("SELECT content FROM chapters WHERE id = 'c0'").scalar().toString(),
                 QStringLiteral("<p>&lt;&lt;Wren&gt;&gt; climbed</p>"));
        // The derived page has no known id, so it is looked up by the title it was given.
        QCOMPARE(db.execute("SELECT content FROM chapters WHERE title = 'Cast'").scalar().toString(),
                 QStringLiteral("<p>&lt;&lt;Lantern&gt;&gt;</p>"));
    }

    void notADatabaseIsRefused() {
        const QByteArray seed = randomSeed();
        const QString bundle = m_dir->filePath("junk.lksample");
        const QByteArray junk("this is not a database at all, only words");
        // The manifest is made for these very bytes and properly signed, so the import gets past
        // the signature and fails only when it tries to read the content as a database.
        const OrderedJson manifest = samplebundle::makeManifest({}, junk);
        samplebundle::writeBundle(bundle, manifest, samplebundle::signManifest(manifest, seed), junk);
        try {
            importBundle(bundle, m_dir->filePath("t.larkspan"), {}, {samplebundle::publicKeyHexFromSeed(seed)});
            // QFAIL records the failure and returns from the function; it does not throw, so the
            // handler below cannot swallow it.
            QFAIL("accepted");
        } catch (const SampleImportError &error) {
            QVERIFY2(error.message().startsWith("the sample's database cannot be read: "), qPrintable(error.message()));
        }
        // A refused import must leave no file under the target name.
        QVERIFY(!QFile::exists(m_dir->filePath("t.larkspan")));
    }

    void lanternSplitsIntoNumberedPieces_data() {
        QTest::addColumn<bool>("lanternTwoTaken");
        QTest::addColumn<QStringList>("names");
        QTest::newRow("free names") << false << QStringList{"Lantern 1", "Lantern 2", "Lantern 3"};
        // Only the name that clashes changes: the second piece becomes "Lantern 2-2", while the
        // third keeps its number.
        QTest::newRow("Lantern 2 already exists") << true << QStringList{"Lantern 1", "Lantern 2-2", "Lantern 3"};
    }
    void lanternSplitsIntoNumberedPieces() {
        QFETCH(bool, lanternTwoTaken);
        QFETCH(QStringList, names);
        const QString source = m_dir->filePath("lantern.larkspan");
        makeLanternSource(source, false);
        if (lanternTwoTaken) {
            // Adds an unrelated item that already holds the name of the second piece, before the
            // import has chosen any names.
            SqliteConnection db(source);
            db.execute("INSERT INTO entities (id, manuscript_id, entity_type, primary_name, created_at, updated_at) "
                       "VALUES ('e2', 'm1', 'item', 'Lantern 2', ?, ?)",
                       {stamp, stamp});
        }
        const QString target = m_dir->filePath("out.larkspan");
        const ImportReport report = importDatabase(source, target);
        QVERIFY(report.statesNotSplit.isEmpty());

        SqliteConnection db(target);
        // The pattern asks for at least one character after "Lantern ", so an unsplit "Lantern"
        // would not match, and e2 is left out because it is not a piece. Sorting the introduction
        // ids as text gives leaf order because they have a single digit.
        const QList<Row> pieces = db.execute(
            "SELECT e.id, primary_name, keywords, description, introduction_node_id, exit_node_id FROM entities e "
            "WHERE primary_name LIKE 'Lantern _%' AND id <> 'e2' ORDER BY introduction_node_id").rows();
        QCOMPARE(pieces.size(), 3);
        QStringList seen;
        for (const Row &piece : pieces)
            seen << piece.value(1).toString();
        QCOMPARE(seen, names);
        // The first piece keeps the original id, so references to e1 still lead somewhere.
        QCOMPARE(pieces.at(0).value(0).toString(), QStringLiteral("e1"));
        // The cuts follow the changes of value: "new" holds on 0 to 2, "cracked" on 3 to 4 and
        // "broken" on 5 to 9.
        const QStringList intros{"c0", "c3", "c5"};
        const QStringList exits{"c2", "c4", "c9"};
        const QStringList conditions{"new", "cracked", "broken"};
        const QStringList labels{"[Chapter 0 to Chapter 2] A brass lamp.", "[Chapter 3 to Chapter 4] A brass lamp.",
                                 "[Chapter 5 to Chapter 9] A brass lamp."};
        // The signature's range 2 to 8 is clipped to each piece: 0 to 2 leaves only 2, 3 to 4 lies
        // wholly inside, and 5 to 9 is cut back to 5 to 8.
        const QList<QStringList> signatureSpans{{"c2", "c2"}, {"c3", "c4"}, {"c5", "c8"}};
        for (int i = 0; i < 3; ++i) {
            const Row &piece = pieces.at(i);
            QCOMPARE(piece.value(4).toString(), intros.at(i));
            QCOMPARE(piece.value(5).toString(), exits.at(i));
            // The comma-separated keywords come out as a JSON array with the old name appended, so
            // the pieces can still be found under "Lantern".
            QCOMPARE(piece.value(2).toString(), QStringLiteral(R"(["lamp","light","Lantern"])"));
            QCOMPARE(piece.value(3).toString(), labels.at(i));
            const QMap<QString, QString> variables = variablesOf(db, piece.value(0).toString());
            // The bare key holds the value for this piece's own stretch, while the numbered keys
            // carry the whole sequence and are the same on every piece.
            QCOMPARE(variables.value("condition"), conditions.at(i));
            QCOMPARE(variables.value("condition_1"), QStringLiteral("new"));
            QCOMPARE(variables.value("condition_2"), QStringLiteral("cracked"));
            QCOMPARE(variables.value("condition_3"), QStringLiteral("broken"));
            QCOMPARE(variables.value("name"), QStringLiteral("Lantern"));
            QCOMPARE(variables.value("primaryname"), QStringLiteral("Lantern"));
            const QList<Row> signatures = db.execute("SELECT start_node_id, end_node_id, signature FROM entity_signatures "
                                                     "WHERE entity_id = ?", {piece.value(0)}).rows();
            QCOMPARE(signatures.size(), 1);
            QCOMPARE((QStringList{signatures.first().value(0).toString(), signatures.first().value(1).toString()}),
                     signatureSpans.at(i));
            QCOMPARE(signatures.first().value(2).toString(), QStringLiteral("a faint glow"));
            QCOMPARE(db.execute("SELECT status FROM item_profiles WHERE entity_id = ?", {piece.value(0)}).scalar().toString(),
                     QStringLiteral("whole"));
        }
        // The original variable row must be gone, even though the first piece still has the id e1.
        QVERIFY(db.execute("SELECT 1 FROM entity_variables WHERE id = 'v1'").empty());
    }

    void nonContiguousWindowGivesANote() {
        const QString source = m_dir->filePath("flashback.larkspan");
        makeLanternSource(source, true);
        const ImportReport report = importDatabase(source, m_dir->filePath("out.larkspan"));
        // The state's window covers leaves 2, 3 and 7, which is no single stretch, so it is
        // reported as entity name and variable key instead of being cut.
        QCOMPARE(report.statesNotSplit, QStringList{"Lantern: condition"});
        SqliteConnection db(m_dir->filePath("out.larkspan"));
        // The cracked state applies nowhere but stays in the numbered sequence.
        const QStringList names = [&] {
            QStringList list;
            for (const Row &row : db.execute("SELECT primary_name FROM entities ORDER BY primary_name"))
                list << row.value(0).toString();
            return list;
        }();
        // Only the state on 5 to 9 divides the lantern, which leaves two pieces instead of three.
        QCOMPARE(names, (QStringList{"Lantern 1", "Lantern 2"}));
        const QString first = db.execute("SELECT id FROM entities WHERE primary_name = 'Lantern 1'").scalar().toString();
        // States that could be placed are numbered first, so "broken" moves up to 2 and "cracked"
        // follows as 3, although its ordinal in the source is lower.
        QCOMPARE(variablesOf(db, first).value("condition_2"), QStringLiteral("broken"));
        QCOMPARE(variablesOf(db, first).value("condition_3"), QStringLiteral("cracked"));
    }

    void namesFromTheFileAreQuotedAndChecked() {
        // The path holds both kinds of quote, so SQL that included it without quoting would break.
        const QString source = m_dir->filePath("it's \"odd\".larkspan");
        makeLanternSource(source, false);
        {
            SqliteConnection db(source);
            // Clears the variable states so that the field states added below are the only cause
            // of a split.
            db.execute("DELETE FROM node_ranges WHERE owner_kind = 'variable_state'");
            db.execute("DELETE FROM entity_variable_states");
            // Of the three field states for e1, only this one names a real column of
            // item_profiles. The other two hold a key with SQL inside it and a column that does
            // not exist.
            db.execute("INSERT INTO entity_field_states VALUES ('f1', 'e1', 'status', 'dented', 1)");
            db.execute("INSERT INTO entity_field_states VALUES ('f2', 'e1', 'status\" = 1; DROP TABLE entities; --', 'x', 1)");
            db.execute("INSERT INTO entity_field_states VALUES ('f3', 'e1', 'no_such_column', 'y', 1)");
            addRange(db, "entity_field_state", "f1", 4, 9);
            addRange(db, "entity_field_state", "f2", 4, 9);
            addRange(db, "entity_field_state", "f3", 4, 9);
            // An entity type from the file never becomes a table name.
            db.execute("INSERT INTO entities (id, manuscript_id, entity_type, primary_name, created_at, updated_at) "
                       "VALUES ('e3', 'm1', 'item_profiles\" WHERE 1; --', 'Odd', ?, ?)",
                       {stamp, stamp});
            db.execute("INSERT INTO entity_field_states VALUES ('f4', 'e3', 'status', 'odd', 1)");
            addRange(db, "entity_field_state", "f4", 4, 9);
        }
        const QString target = m_dir->filePath("out.larkspan");
        importDatabase(source, target);
        SqliteConnection db(target);
        // The range from leaf 4 cuts both e1 and e3 in two, which gives 4 entities. Only the
        // lantern's pieces have profile rows, hence 2 below.
        QCOMPARE(db.execute("SELECT COUNT(*) FROM entities").scalar().toInt(), 4);
        QCOMPARE(db.execute("SELECT COUNT(*) FROM item_profiles").scalar().toInt(), 2);
        QCOMPARE(db.execute("SELECT status FROM item_profiles p JOIN entities e ON e.id = p.entity_id "
                            "WHERE e.primary_name = 'Lantern 2'").scalar().toString(), QStringLiteral("dented"));
        QCOMPARE(db.execute("SELECT status FROM item_profiles WHERE entity_id = 'e1'").scalar().toString(),
                 QStringLiteral("whole"));

        // Odd table and column names travel as quoted identifiers.
        const QString oddSource = m_dir->filePath("odd-source.larkspan");
        const QString oddTarget = m_dir->filePath("odd-target.larkspan");
        for (const QString &path : {oddSource, oddTarget}) {
            SqliteConnection odd(path);
            // Inside a quoted SQL identifier a doubled quote stands for one, so the table is
            // really called we"ird, the name the report uses below.
            odd.execute("CREATE TABLE \"we\"\"ird\" (\"co\"\"l\" TEXT, \"ke y\" INTEGER NOT NULL)");
        }
        {
            SqliteConnection odd(oddSource);
            odd.execute("INSERT INTO \"we\"\"ird\" VALUES ('a', 1), ('b', 2)");
            // After this the source lacks a column that the target requires and gives no default
            // for, so the copy has to supply a value itself.
            odd.execute("ALTER TABLE \"we\"\"ird\" DROP COLUMN \"ke y\"");
        }
        const QMap<QString, int> copied = copyIntersection(oddSource, oddTarget);
        QCOMPARE(copied.value("we\"ird"), 2);
        SqliteConnection odd(oddTarget);
        // A sum of 0 over the two copied rows shows that the missing integer column was filled
        // with 0.
        QCOMPARE(odd.execute("SELECT SUM(\"ke y\") FROM \"we\"\"ird\"").scalar().toInt(), 0);
    }

    void orphansAreSwept() {
        const QString source = m_dir->filePath("orphans.larkspan");
        makeManuscript(source, 1);
        {
            // Foreign keys are switched off because the lost scene points to a chapter that does
            // not exist, which enforcement would reject.
            SqliteConnection db(source, {.foreignKeys = false});
            db.execute("INSERT INTO scenes (id, chapter_id, title, position) VALUES ('lost', 'gone', 'Lost', 0)");
            db.execute("INSERT INTO sections (id, scene_id, title, position) VALUES ('under', 'lost', 'Under', 0)");
            db.execute("INSERT INTO scenes (id, chapter_id, title, position) VALUES ('kept', 'c0', 'Kept', 0)");
        }
        const QString target = m_dir->filePath("out.larkspan");
        const ImportReport report = importDatabase(source, target);
        // Two rows disappear but the count is 1: the lost scene is counted, and the section
        // beneath it goes without being counted.
        QCOMPARE(report.orphansRemoved, 1);
        SqliteConnection db(target);
        QCOMPARE(db.execute("SELECT id FROM scenes").scalar().toString(), QStringLiteral("kept"));
        QVERIFY(db.execute("SELECT 1 FROM sections").empty());
    }

    void derivedPagesAndUnknownSpecialTypes() {
        const QString path = m_dir->filePath("pages.larkspan");
        makeManuscript(path, 2);
        {
            SqliteConnection db(path);
            // Sets up three cases: a special type that is known, one that is not, and an ordinary
            // chapter whose title matches a derived page.
            db.execute("INSERT INTO chapters (id, manuscript_id, title, position, chapter_anchor, special_type) "
                       "VALUES ('d', 'm1', 'Dedication', 0, 'front', 'dedication'), "
                       "('u', 'm1', 'Odd Page', 5, 'back', 'star_chart'), "
                       "('old', 'm1', 'Reading Notes', 2, 'normal', NULL)");
            db.execute("INSERT INTO scenes (id, chapter_id, title, position) VALUES ('oldscene', 'old', 'x', 0)");
        }
        OrderedJson manifest = OrderedJson::object();
        manifest["derived_pages"] = {samplebundle::derivedPage("cast_list", "Cast", "front", "<p>cast</p>"),
                                     samplebundle::derivedPage("map_page", "Map", "front", "<p>map</p>"),
                                     samplebundle::derivedPage("notes", " Reading Notes ", "back", "<p>notes</p>"),
                                     samplebundle::derivedPage("dedication", "Mine", "front", "<p>known type</p>"),
                                     samplebundle::derivedPage("blank", "", "back", "<p>b</p>")};
        // Four of the five pages are applied. The dedication is skipped because its type is a
        // known one.
        QCOMPARE(applyDerivedPages(path, manifest), 4);
        QCOMPARE(naturaliseUnknownSpecialChapters(path), 1);
        SqliteConnection db(path);
        QStringList order;
        for (const Row &row : db.execute("SELECT title FROM chapters WHERE chapter_anchor = 'normal' ORDER BY position"))
            order << row.value(0).toString();
        // The front pages end up in reverse manifest order, Map before Cast. " Reading Notes "
        // matches the existing chapter despite its spaces and appears once, and the page with an
        // empty title becomes "Untitled".
        QCOMPARE(order, (QStringList{"Map", "Cast", "Chapter 0", "Chapter 1", "Reading Notes", "Untitled"}));
        // The scene of the chapter that the derived page took over must not remain.
        QVERIFY(db.execute("SELECT 1 FROM scenes WHERE id = 'oldscene'").empty());
        QCOMPARE(db.execute("SELECT special_type FROM chapters WHERE id = 'd'").scalar().toString(), QStringLiteral("dedication"));
        const Row odd = db.execute("SELECT special_type, title, chapter_anchor, position FROM chapters WHERE id = 'u'").rows().value(0);
        // Only the unknown type is cleared. Title, anchor and position stay as they were, so the
        // page remains at the back.
        QVERIFY(odd.value(0).isNull());
        QCOMPARE(odd.value(1).toString(), QStringLiteral("Odd Page"));
        QCOMPARE(odd.value(2).toString(), QStringLiteral("back"));
        QCOMPARE(odd.value(3).toInt(), 5);
        // A manifest without derived pages is valid input and changes nothing.
        QCOMPARE(applyDerivedPages(path, OrderedJson::object()), 0);
    }

    void leftOutFeatures_data() {
        QTest::addColumn<QStringList>("features");
        QTest::addColumn<QString>("text");
        QTest::newRow("none") << QStringList{} << QString();
        QTest::newRow("one") << QStringList{"special_chapters"} << "special chapters";
        QTest::newRow("two") << QStringList{"history", "special_chapters"}
                             << "a character's changing details held on one entity -- they arrive as several numbered "
                                "entries instead, one for each stretch of the book, so every value is kept; and special chapters";
        // Names without a wording of their own get spaces for underscores, so b_c reads "b c".
        // Entries are separated by semicolons, with "and" before the last.
        QTest::newRow("three") << QStringList{"a", "b_c", "d"} << "a; b c; and d";
    }
    void leftOutFeatures() {
        QFETCH(QStringList, features);
        QFETCH(QString, text);
        QCOMPARE(describeLeftOut(features), text);
        OrderedJson manifest = {{"features", {"images", "history", "timeline"}}};
        // Of the three features listed, only "history" counts as left out; images and timeline are
        // supported and drop out of the result.
        QCOMPARE(featuresLeftOut(manifest), QStringList{"history"});
    }

private:
    // Owns the current test's directory, and the files inside it last until the next init replaces
    // it or the test object is destroyed.
    std::unique_ptr<QTemporaryDir> m_dir;
};

// The class with Q_OBJECT is declared in this source file, so the generated moc code has to be
// included after it, as the last line does.
LARKSPAN_TEST_MAIN(TestSampleImport)
#include "tst_sampleimport.moc"
