/*
 * Runs the sample service through the making of a sample: creating a plain one, copying a
 * manuscript into one, signing the active one into a versioned bundle and writing the index.
 * init() gives each test its own home folder, database, shipped folder and random signing key, and
 * hands the service the public half of that key alone. The tests look at the files on disk as well
 * as at what the service reports. Signing and saving work on the active sample, so createSample()
 * has to come before them.
 */
#include "database/dbhandler.h"
#include "database/schemainstaller.h"
#include "database/sqliteconnection.h"
#include "services/samples/bundleerror.h"
#include "services/samples/samplebundle.h"
#include "services/samples/samplemanuscriptservice.h"
#include "support/testhome.h"
#include "utils/errors.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QtTest>

using namespace larkspan;
using samplebundle::SampleVersion;

namespace {

// Makes a new key for each test, so none has to be stored with the tests. The bound of 256 is
// exclusive, which gives byte values from 0 to 255.
QByteArray randomSeed() {
    QByteArray seed(32, '\0');
    for (char &byte : seed)
        byte = static_cast<char>(QRandomGenerator::global()->bounded(256));
    return seed;
}

// A file that cannot be opened gives an empty array, and two such results compare equal, so use it
// on files that are known to exist.
QByteArray fileHash(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
}

// The bytes are flushed when the QFile goes out of scope at the end, so the file is complete for
// whoever reads it next.
void writeFile(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

} // namespace

// The maker's side of the sample library: plain samples, snapshots of live
// manuscripts, signing the working copy into numbered bundles, the index.
class TestSampleAuthoring : public QObject {
    Q_OBJECT

private slots:
    void init() {
        m_home = std::make_unique<test::TestHome>();
        m_db = std::make_unique<DBHandler>(m_home->path());
        m_shipped = m_home->filePath("shipped");
        m_seed = randomSeed();
        m_keyPath = m_home->filePath("signing.key");
        writeFile(m_keyPath, m_seed);
        // The public key is derived from the same seed as the key file, so bundles signed with
        // m_keyPath verify against this list.
        m_service = std::make_unique<SampleManuscriptService>(
            *m_db, m_shipped, QStringList{samplebundle::publicKeyHexFromSeed(m_seed)});
    }
    // Taken down in the reverse of the order in init(): the service was given the handler, and the
    // handler works inside the home folder.
    void cleanup() {
        m_service.reset();
        m_db.reset();
        m_home.reset();
    }

    void signingNumbersOneToOneTen() {
        // One title gives three forms: the trimmed "The Lamp", the_lamp with underscores in the
        // plain file's name, and the-lamp with a hyphen as the sample id and bundle name.
        const auto [manuscriptId, title] = m_service->createSample("  The Lamp  ");
        QCOMPARE(title, QStringLiteral("The Lamp"));
        QVERIFY(QFile::exists(QDir(m_shipped).filePath("sample_the_lamp.larkspan")));
        const SampleBundleState fresh = m_service->activeBundleState();
        QCOMPARE(fresh.sampleId, QStringLiteral("the-lamp"));
        // 0.0 means that the sample has not been signed yet. The first signing is offered as 1.0,
        // not 0.1.
        QCOMPARE(fresh.current, (SampleVersion{0, 0}));
        QCOMPARE(fresh.next, (SampleVersion{1, 0}));
        QCOMPARE(fresh.currentDescription, QString());

        // A downloaded copy of the same sample goes when the maker signs.
        const QString downloaded = m_service->downloadedSamplesDir();
        QDir().mkpath(downloaded);

        QStringList versions;
        // Eleven signings run from 1.0 to 1.10. The minor number is a counter and not a decimal,
        // so 9 is followed by 10 and the major number stays at 1.
        for (int signing = 0; signing <= 10; ++signing) {
            // Earlier signings have left a bundle to copy by now. The copy appears halfway
            // through, so a signing that is not the first has to remove it.
            if (signing == 3)
                QFile::copy(QDir(m_shipped).filePath("the-lamp.lksample"), QDir(downloaded).filePath("the-lamp.lksample"));
            const ExportedBundle bundle = m_service->exportActiveAsBundle(m_keyPath, QStringLiteral("Signing %1").arg(signing), "2.1.74");
            versions << samplebundle::versionText(bundle.manifest);
            QCOMPARE(QFileInfo(bundle.path).fileName(), QStringLiteral("the-lamp.lksample"));
            // Every bundle verifies against the maker's key and names this line.
            const auto contents = samplebundle::readBundle(bundle.path, {samplebundle::publicKeyHexFromSeed(m_seed)});
            QCOMPARE(contents.manifest.value("line", 0), 2);
            QCOMPARE(contents.manifest.value("schema_version", 0), CURRENT_SCHEMA_VERSION);
        }
        QCOMPARE(versions, (QStringList{"1.0", "1.1", "1.2", "1.3", "1.4", "1.5", "1.6", "1.7", "1.8", "1.9", "1.10"}));
        QVERIFY(!QFile::exists(QDir(m_shipped).filePath("sample_the_lamp.larkspan")));
        QVERIFY(!QFile::exists(QDir(downloaded).filePath("the-lamp.lksample")));
        // Signing replaces the plain file and also the bundle before it, so a single file is left.
        // Hidden files are listed as well, so a leftover under a dot name would show up.
        QCOMPARE(QDir(m_shipped).entryList({"*.lksample", "*.larkspan"}, QDir::Files | QDir::Hidden),
                 QStringList{"the-lamp.lksample"});

        const auto active = m_service->activeSample();
        QVERIFY(active.has_value());
        // The active record now names the bundle instead of the plain file, but the manuscript id
        // is still the one from createSample().
        QCOMPARE(jsonString(active->value("resource", OrderedJson())), QStringLiteral("the-lamp.lksample"));
        QCOMPARE(jsonString(active->value("manuscript_id", OrderedJson())), manuscriptId);

        QFile index(m_service->indexPath());
        QVERIFY(index.open(QIODevice::ReadOnly));
        const QJsonObject document = QJsonDocument::fromJson(index.readAll()).object();
        QCOMPARE(document.value("format").toInt(), 2);
        const QJsonArray rows = document.value("samples").toArray();
        // Eleven signings leave one row, which carries the latest version and description.
        QCOMPARE(rows.size(), 1);
        const QJsonObject row = rows.first().toObject();
        QCOMPARE(row.value("sample_id").toString(), QStringLiteral("the-lamp"));
        // Major and minor are stored as separate integers, so 1.10 cannot be mistaken for 1.1.
        QCOMPARE(row.value("major").toInt(), 1);
        QCOMPARE(row.value("minor").toInt(), 10);
        QCOMPARE(row.value("file").toString(), QStringLiteral("the-lamp.lksample"));
        QCOMPARE(row.value("description").toString(), QStringLiteral("Signing 10"));
        QCOMPARE(qint64(row.value("size").toDouble()), QFileInfo(QDir(m_shipped).filePath("the-lamp.lksample")).size());

        const SampleBundleState signedState = m_service->activeBundleState();
        QCOMPARE(signedState.current, (SampleVersion{1, 10}));
        QCOMPARE(signedState.next, (SampleVersion{1, 11}));
        QCOMPARE(signedState.currentDescription, QStringLiteral("Signing 10"));
    }

    // -100 stands for a number that is not given; -1 could not serve, because it is an input under
    // test. The result column holds either the expected version or the expected error message.
    void givenVersionNumbers_data() {
        QTest::addColumn<int>("major");
        QTest::addColumn<int>("minor");
        QTest::addColumn<QString>("result");
        QTest::newRow("major 2 alone keeps the minor") << 2 << -100 << "2.4";
        QTest::newRow("minor alone keeps the major") << -100 << 7 << "1.7";
        // Lower than the 1.4 the sample has by then, and still accepted: a version that is given
        // outright need not rise.
        QTest::newRow("0.1") << 0 << 1 << "0.1";
        QTest::newRow("0.0") << 0 << 0 << "A sample version must be at least 0.1";
        QTest::newRow("negative") << -1 << 3 << "A sample version cannot be negative";
    }
    void givenVersionNumbers() {
        QFETCH(int, major);
        QFETCH(int, minor);
        QFETCH(QString, result);
        m_service->createSample("The Lamp");
        // Five signings bring the sample to 1.4, the version that fills in a missing number: major
        // 2 alone gives 2.4 and minor 7 alone gives 1.7.
        for (int i = 0; i < 5; ++i)
            m_service->exportActiveAsBundle(m_keyPath); // 1.0 … 1.4
        const auto given = [](int value) { return value == -100 ? std::nullopt : std::optional<int>(value); };
        const QByteArray before = fileHash(QDir(m_shipped).filePath("the-lamp.lksample"));
        // Both outcomes are compared with the same column. A version never equals an error
        // message, so a row that is accepted or refused against expectation fails either way.
        try {
            const ExportedBundle bundle = m_service->exportActiveAsBundle(m_keyPath, {}, {}, given(major), given(minor));
            QCOMPARE(samplebundle::versionText(bundle.manifest), result);
        } catch (const InvalidValue &error) {
            QCOMPARE(error.message(), result);
            // A refused version must leave the existing bundle as it was, byte for byte.
            QCOMPARE(fileHash(QDir(m_shipped).filePath("the-lamp.lksample")), before);
        }
    }

    void unusableKeyChangesNothing() {
        m_service->createSample("The Lamp");
        const QString shortKey = m_home->filePath("short.key");
        // One byte short of the 32 that init() writes to the usable key file.
        writeFile(shortKey, m_seed.left(31));
        const QStringList before = QDir(m_shipped).entryList(QDir::Files | QDir::Hidden);
        const auto activeBefore = m_service->activeSample();
        QVERIFY_THROWS_EXCEPTION(BundleError, m_service->exportActiveAsBundle(shortKey));
        // No snapshot is left behind, the plain file stays and the record is as it was.
        QCOMPARE(QDir(m_shipped).entryList(QDir::Files | QDir::Hidden), before);
        QCOMPARE(m_service->activeSample()->dump(), activeBefore->dump());
    }

    void blankTitlesGetNumberedFiles() {
        QCOMPARE(m_service->createSample("   ").second, QStringLiteral("Untitled Sample"));
        QCOMPARE(jsonString(m_service->activeSample()->value("resource", OrderedJson())),
                 QStringLiteral("sample_untitled_sample.larkspan"));
        const QString firstId = jsonString(m_service->activeSample()->value("manuscript_id", OrderedJson()));
        // An empty title falls back to the same name as one of spaces. That file name is now
        // taken, so the second sample gets the suffix _2, while the first has no number.
        m_service->createSample("");
        QCOMPARE(jsonString(m_service->activeSample()->value("resource", OrderedJson())),
                 QStringLiteral("sample_untitled_sample_2.larkspan"));
        // The previous sample's registration goes; the new one is the last opened.
        QVERIFY(!m_db->getManuscripts().contains(firstId.toStdString()));
        QCOMPARE(m_db->getLastOpenedManuscript().value_or(QString()),
                 jsonString(m_service->activeSample()->value("manuscript_id", OrderedJson())));
        SqliteConnection db(m_service->workingPath());
        // A missing row and an empty value both read as an empty string here, so either one counts
        // as having no author.
        QCOMPARE(db.execute("SELECT value FROM manuscript_settings WHERE key = 'author'").rows().value(0).value(0).toString(),
                 QString());
    }

    void snapshotLeavesTheSourceAlone() {
        const QString source = m_home->filePath("book.larkspan");
        SchemaInstaller().installSchema(source);
        {
            // The connection closes at the end of this block, so the rows are written out before
            // the file is opened again and hashed.
            SqliteConnection db(source);
            db.execute("INSERT INTO manuscript (id, title) VALUES ('book', 'Saltmere')");
            // The chapter here and the entity below both carry the manuscript's id, which the
            // snapshot has to change in each table.
            db.execute("INSERT INTO chapters (id, manuscript_id, title, position) VALUES ('c1', 'book', 'One', 0)");
            db.execute("INSERT INTO scenes (id, chapter_id, title, position) VALUES ('s1', 'c1', 'Quay', 0)");
            db.execute("INSERT INTO entities (id, manuscript_id, entity_type, primary_name, created_at, updated_at) "
                       "VALUES ('e1', 'book', 'character', 'Wren', 'x', 'x')");
        }
        // The window keeps the book open on a connection of its own meanwhile.
        SqliteConnection window(source);
        // SQLite puts off reading a file until it has to, so a query is run to make sure this
        // connection has really used the book before the snapshot.
        window.execute("SELECT count(*) FROM chapters");
        const QByteArray before = fileHash(source);
        // Makes another sample active first, so the test can show that taking a snapshot does not
        // switch to the new one.
        m_service->createSample("Another");
        const QString activeBefore = m_service->activeSample()->dump().c_str();

        const CreatedSample created = m_service->createSampleFromManuscript(source, "  Saltmere Sample ", "A. Maker");
        QCOMPARE(created.fileName, QStringLiteral("sample_saltmere_sample.larkspan"));
        QCOMPARE(created.path, QDir(m_shipped).filePath(created.fileName));
        QVERIFY(created.manuscriptId != QStringLiteral("book"));
        QCOMPARE(fileHash(source), before);
        QCOMPARE(QString::fromStdString(m_service->activeSample()->dump()), activeBefore);

        SqliteConnection copy(created.path);
        // With no WHERE clause this also shows that the copy holds exactly one manuscript, under
        // its new id and the trimmed title.
        QCOMPARE(copy.execute("SELECT id, title FROM manuscript").rows(),
                 (QList<Row>{{created.manuscriptId, QStringLiteral("Saltmere Sample")}}));
        for (const char *table : {"chapters", "entities"})
            QCOMPARE(copy.execute(QStringLiteral("SELECT DISTINCT manuscript_id FROM %1").arg(table)).rows(),
                     (QList<Row>{{created.manuscriptId}}));
        QVERIFY(copy.execute("PRAGMA foreign_key_check").rows().isEmpty());
        QCOMPARE(copy.execute("SELECT count(*) FROM scenes").rows().value(0).value(0).toInt(), 1);
        QCOMPARE(copy.execute("SELECT value FROM manuscript_settings WHERE key = 'author'").rows().value(0).value(0).toString(),
                 QStringLiteral("A. Maker"));
        // Offered by Select Sample beside the active one.
        bool listed = false;
        // The file name and the id have to match in the same entry, not in two different ones.
        for (const SampleEntry &entry : m_service->listSamples())
            listed = listed || (entry.resource == created.fileName && entry.manuscriptId == created.manuscriptId);
        QVERIFY(listed);
    }

    void snapshotOfAMissingFile() {
        const QString missing = m_home->filePath("gone.larkspan");
        try {
            m_service->createSampleFromManuscript(missing, "Gone");
            // Reached only when nothing was thrown; without it the test would pass if the missing
            // file were quietly accepted.
            QFAIL("a missing source was accepted");
        } catch (const MissingFile &error) {
            QCOMPARE(error.message(), QStringLiteral("Source manuscript file not found: ") + missing);
        }
    }

    void savingToResources() {
        m_service->createSample("The Lamp");
        {
            // Edits the working copy directly. The block closes the connection before the save, so
            // the change is in the file by then.
            SqliteConnection db(m_service->workingPath());
            db.execute("UPDATE manuscript SET synopsis = 'edited'");
        }
        const QString saved = m_service->saveActiveToResource();
        QCOMPARE(saved, QDir(m_shipped).filePath("sample_the_lamp.larkspan"));
        // The saved file equals the working copy byte for byte, so the edit went out with it.
        QCOMPARE(fileHash(saved), fileHash(m_service->workingPath()));

        // From here on the active sample is a bundle, and saving it as a plain file must be
        // refused without adding or removing a file.
        m_service->exportActiveAsBundle(m_keyPath);
        const QStringList before = QDir(m_shipped).entryList(QDir::Files);
        try {
            m_service->saveActiveToResource();
            QFAIL("a bundled sample was saved as a plain file");
        } catch (const InvalidState &error) {
            QCOMPARE(error.message(),
                     QStringLiteral("A bundled sample is saved by signing a new version: use exportActiveAsBundle."));
        }
        QCOMPARE(QDir(m_shipped).entryList(QDir::Files), before);
    }

    void indexLeavesOutDamagedBundles() {
        m_service->createSample("The Lamp");
        m_service->exportActiveAsBundle(m_keyPath);
        // Has the extension of a bundle but contents that cannot be read as one.
        writeFile(QDir(m_shipped).filePath("broken.lksample"), "LKSAMPLE\nnot a length");
        // The broken file arrived after the signing, so the index is rebuilt here to take notice
        // of it. The rebuild must not throw, and it must still list the good bundle.
        m_service->regenerateIndex();
        QFile index(m_service->indexPath());
        QVERIFY(index.open(QIODevice::ReadOnly));
        const QByteArray text = index.readAll();
        QVERIFY(text.endsWith("}\n"));
        const QJsonArray rows = QJsonDocument::fromJson(text).object().value("samples").toArray();
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().toObject().value("file").toString(), QStringLiteral("the-lamp.lksample"));
    }

    void noActiveSample() {
        QVERIFY_THROWS_EXCEPTION(InvalidState, m_service->activeBundleState());
        // The key itself is usable, so the absence of an active sample is the only reason left to
        // refuse.
        QVERIFY_THROWS_EXCEPTION(InvalidState, m_service->exportActiveAsBundle(m_keyPath));
        QVERIFY_THROWS_EXCEPTION(InvalidState, m_service->saveActiveToResource());
    }

private:
    // Declared in the order in which they depend on each other. Members are destroyed in reverse,
    // so even without cleanup() the service would go first and the home folder last.
    std::unique_ptr<test::TestHome> m_home;
    std::unique_ptr<DBHandler> m_db;
    std::unique_ptr<SampleManuscriptService> m_service;
    QString m_shipped;
    QByteArray m_seed;
    QString m_keyPath;
};

LARKSPAN_TEST_MAIN(TestSampleAuthoring)
#include "tst_sampleauthoring.moc"
