/*
 * Exercises the sample library with real signed bundles: the list merged from a shipped and a
 * downloaded folder, the remembered choices between them, and installing, selecting, resetting and
 * deleting samples. Each test begins with a new temporary home, a random signing seed and a
 * service that is given the public key of that seed. Tests write bundles with writeBundle, call
 * the service, and then check its answers as well as the files and config left behind. init has to
 * come before writeBundle, which builds its database under m_home and signs with m_seed.
 */
#include "database/dbhandler.h"
#include "database/schemainstaller.h"
#include "database/sqliteconnection.h"
#include "services/samples/bundleerror.h"
#include "services/samples/samplebundle.h"
#include "services/samples/samplemanuscriptservice.h"
#include "support/commandwarningguard.h"
#include "support/testhome.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QtTest>

using namespace larkspan;
using samplebundle::SampleVersion;

namespace {

// bounded(256) gives 0 to 255, so a byte can take any value. A new seed for each test means no
// fixed key has to be kept with the tests.
QByteArray randomSeed() {
    QByteArray seed(32, '\0');
    for (char &byte : seed)
        byte = static_cast<char>(QRandomGenerator::global()->bounded(256));
    return seed;
}

QByteArray readAll(const QString &path) {
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

// Turns the parts into integers so that versions rank by number: "1.10" gives {1, 10}, above {1,
// 9}, where text order would put it below. A missing part counts as 0, so "2" would give {2, 0}.
SampleVersion parseVersion(const QString &text) {
    const QStringList parts = text.split(u'.');
    return {parts.value(0).toInt(), parts.value(1).toInt()};
}

} // namespace

// Qt Test runs the private slots as tests, apart from init and cleanup, which it calls around each
// test and each data row, and the _data slots, which supply the rows.
class TestSampleLibrary : public QObject {
    Q_OBJECT

private slots:
    void init() {
        m_home = std::make_unique<test::TestHome>();
        m_db = std::make_unique<DBHandler>(m_home->path());
        m_shipped = m_home->filePath("shipped");
        QDir().mkpath(m_shipped);
        m_seed = randomSeed();
        // The key comes from the same seed that writeBundle signs with; a service built before
        // m_seed is filled would not know the key of the test's bundles.
        m_service = std::make_unique<SampleManuscriptService>(
            *m_db, m_shipped, QStringList{samplebundle::publicKeyHexFromSeed(m_seed)});
    }
    // Takes things down in the reverse order of init: the service was handed *m_db, and the
    // handler works in the folder of m_home.
    void cleanup() {
        m_service.reset();
        m_db.reset();
        m_home.reset();
    }

    void mergedViewAndPendingChoices_data() {
        QTest::addColumn<QString>("shipped");
        QTest::addColumn<QString>("mine");
        QTest::addColumn<QString>("choice");
        QTest::addColumn<QString>("listed");
        QTest::addColumn<bool>("pending");
        QTest::newRow("equal versions: mine wins") << "1.2" << "1.2" << "" << "mine 1.2" << false;
        QTest::newRow("shipped newer") << "1.3" << "1.2" << "" << "shipped 1.3" << true;
        QTest::newRow("mine kept at 1.3") << "1.3" << "1.2" << "mine@1.3" << "mine 1.2" << false;
        QTest::newRow("mine kept, then 1.4 ships") << "1.4" << "1.2" << "mine@1.3" << "mine 1.2" << true;
        QTest::newRow("shipped chosen, then 1.4 ships") << "1.4" << "1.2" << "shipped@1.3" << "shipped 1.4" << true;
        QTest::newRow("1.10 above 1.9") << "1.10" << "1.9" << "" << "shipped 1.10" << true;
        QTest::newRow("mine newer") << "1.2" << "2.0" << "" << "mine 2.0" << false;
    }
    void mergedViewAndPendingChoices() {
        QFETCH(QString, shipped);
        QFETCH(QString, mine);
        QFETCH(QString, choice);
        QFETCH(QString, listed);
        QFETCH(bool, pending);
        writeBundle(m_shipped, "lamp", parseVersion(shipped), "Shipped Lamp");
        QDir().mkpath(m_service->downloadedSamplesDir());
        writeBundle(m_service->downloadedSamplesDir(), "lamp", parseVersion(mine), "My Lamp");
        if (!choice.isEmpty())
            m_service->setSampleChoice("lamp", choice.section('@', 0, 0), parseVersion(choice.section('@', 1)));
        const QList<SampleEntry> entries = m_service->listSamples();
        QCOMPARE(entries.size(), 1);
        const SampleEntry &entry = entries.first();
        // Both bundles have the id "lamp", so the folder in the path is what tells which copy was
        // listed.
        const QString source = entry.path.startsWith(m_shipped) ? "shipped" : "mine";
        QCOMPARE(QStringLiteral("%1 %2.%3").arg(source).arg(entry.version.major).arg(entry.version.minor), listed);
        // The list, the path lookup and the installed versions must agree on one copy; otherwise a
        // sample could be listed in one version and opened in another.
        QCOMPARE(m_service->resourcePath("lamp.lksample"), entry.path);
        QCOMPARE(m_service->installedSampleVersions().value("lamp"), entry.version);
        const QList<PendingSampleChoice> rows = m_service->pendingSampleChoices();
        QCOMPARE(rows.size(), pending ? 1 : 0);
        if (pending) {
            // The two bundles have different titles, which shows that a pending row takes its
            // title from the shipped one.
            QCOMPARE(rows.first().title, QStringLiteral("Shipped Lamp"));
            QCOMPARE(rows.first().mine.version, parseVersion(mine));
            QCOMPARE(rows.first().shipped.version, parseVersion(shipped));
        }
    }

    // A refused install must leave the stored bundle, its folder and the remembered choice as the
    // earlier install of 1.1 left them.
    void tamperedBytesChangeNothing() {
        const QString good = writeBundle(m_home->path(), "lamp", {1, 1}, "Lamp");
        const OrderedJson manifest = m_service->installBundleFile(good);
        QCOMPARE(samplebundle::versionText(manifest), QStringLiteral("1.1"));
        const QString stored = QDir(m_service->downloadedSamplesDir()).filePath("lamp.lksample");
        const QByteArray before = readAll(stored);

        const QString newer = writeBundle(m_home->path(), "lamp", {1, 5}, "Lamp");
        QByteArray tampered = readAll(newer);
        // XOR with 0x10 flips one bit, so the byte is sure to change while the file keeps its
        // length.
        tampered[tampered.size() - 3] = static_cast<char>(tampered.at(tampered.size() - 3) ^ 0x10);
        try {
            m_service->installBundleBytes(tampered);
            // QFAIL does not throw a BundleError, so the catch below cannot swallow this failure.
            QFAIL("tampered bundle accepted");
        } catch (const BundleError &error) {
            QCOMPARE(error.message(), QStringLiteral("the sample has been altered"));
        }
        // Hidden files are listed too, so a temporary file left by the refused install would show.
        QCOMPARE(QDir(m_service->downloadedSamplesDir()).entryList(QDir::Files | QDir::Hidden), QStringList{"lamp.lksample"});
        QCOMPARE(readAll(stored), before);
        QCOMPARE(m_service->sampleChoices().value("lamp").version, (SampleVersion{1, 1}));
        QCOMPARE(m_service->sampleChoices().value("lamp").source, QStringLiteral("mine"));
    }

    // Installing lamp 1.2 leaves one lamp bundle under the standard name. renamed.lksample and
    // other.lksample can be known as lamp only by their content, while lamp-v0.9.lksample is no
    // bundle and can be known only by its name. The unreadable junk.lksample and the moth bundle
    // belong to no lamp and stay.
    void installRetiresOtherCopies() {
        const QString folder = m_service->downloadedSamplesDir();
        QDir().mkpath(folder);
        writeBundle(folder, "lamp", {1, 0}, "Lamp", "lamp-v1.0.lksample");
        writeBundle(folder, "lamp", {1, 1}, "Lamp", "renamed.lksample");
        QFile::copy(QDir(folder).filePath("renamed.lksample"), QDir(folder).filePath("other.lksample"));
        writeBundle(folder, "moth", {1, 0}, "Moth");
        for (const QString &name : {"lamp-v0.9.lksample", "junk.lksample"}) {
            QFile junk(QDir(folder).filePath(name));
            junk.open(QIODevice::WriteOnly);
            junk.write("not a bundle");
        }
        m_service->installBundleFile(writeBundle(m_home->path(), "lamp", {1, 2}, "Lamp"));
        QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
        QCOMPARE(names, (QStringList{"junk.lksample", "lamp.lksample", "moth.lksample"}));
    }

    void selectResetDelete() {
        // An empty file name makes writeBundle use the standard one, here lamp.lksample, which
        // selectSample is given below.
        writeBundle(m_shipped, "lamp", {1, 0}, "Lamp", {}, "m-lamp");
        writeBundle(m_shipped, "moth", {1, 0}, "Moth", {}, "m-moth");
        const auto [id, title] = m_service->selectSample("lamp.lksample");
        QCOMPARE(id, QStringLiteral("m-lamp"));
        QCOMPARE(title, QStringLiteral("Manuscript of Lamp"));
        QVERIFY(m_service->hasActiveWorkingCopy());
        QVERIFY(m_service->isSampleManuscript("m-lamp"));
        QCOMPARE(m_db->getLastOpenedManuscript().value_or(QString()), QStringLiteral("m-lamp"));
        QCOMPARE(jsonString(m_db->getManuscripts().at("m-lamp").at("path")), m_service->workingPath());
        QVERIFY(m_service->lastStatesNotSplit().isEmpty());

        {
            // The connection lives only in this block, so it is closed before the reset works on
            // the same file.
            SqliteConnection db(m_service->workingPath());
            db.execute("UPDATE chapters SET title = 'Scribbled'");
        }
        QCOMPARE(m_service->resetActiveFromResource(), m_service->workingPath());
        {
            SqliteConnection db(m_service->workingPath());
            QVERIFY(db.execute("SELECT 1 FROM chapters WHERE title = 'Scribbled'").empty());
        }

        // Selecting another sample swaps the registered manuscript: m-lamp leaves the config when
        // m-moth enters it.
        m_service->selectSample("moth.lksample");
        QVERIFY(!m_db->getManuscripts().contains("m-lamp"));
        QVERIFY(m_db->getManuscripts().contains("m-moth"));

        // Removing the file by hand separates two questions: whether a working copy exists on
        // disk, now no, and whether a sample is recorded as active, still yes.
        QFile::remove(m_service->workingPath());
        QVERIFY(!m_service->hasActiveWorkingCopy());
        QVERIFY(m_service->activeSample().has_value());

        m_service->deleteActive();
        QVERIFY(!m_service->activeSample().has_value());
        QVERIFY(!m_db->getManuscripts().contains("m-moth"));
        // Deleting the active sample also removes the bundle it came from, even in the shipped
        // folder.
        QVERIFY(!QFile::exists(QDir(m_shipped).filePath("moth.lksample")));
        QVERIFY_THROWS_EXCEPTION(InvalidState, m_service->resetActiveFromResource());
        QVERIFY_THROWS_EXCEPTION(MissingFile, m_service->selectSample("none.lksample"));
    }

    void choicesAreValidated() {
        QVERIFY_THROWS_EXCEPTION(InvalidValue, m_service->setSampleChoice("lamp", "theirs", {1, 0}));
        QVERIFY(!m_db->loadConfig().contains("sampleVersions"));
        OrderedJson config = m_db->loadConfig();
        // Entry a has a version of three parts and b an unknown source. Both are dropped on
        // reading, and neither keeps the valid c from being returned.
        config["sampleVersions"] = {{"a", {{"source", "mine"}, {"version", {1, 2, 3}}}},
                                    {"b", {{"source", "theirs"}, {"version", {1, 2}}}},
                                    {"c", {{"source", "shipped"}, {"version", {1, 2}}}}};
        m_db->saveConfig(config);
        QCOMPARE(m_service->sampleChoices().keys(), QStringList{"c"});
    }

    // The sample_ prefix and the extension go, letters become small, and a run of other characters
    // becomes one hyphen with none left at the end: "My Story!" gives my-story. When nothing
    // remains the id is "sample".
    void legacyFileIds_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("id");
        QTest::newRow("punctuation") << "sample_My Story!.larkspan" << "my-story";
        QTest::newRow("empty") << "sample_.larkspan" << "sample";
        QTest::newRow("plain") << "Notes--Draft.larkspan" << "notes-draft";
    }
    void legacyFileIds() {
        QFETCH(QString, name);
        QFETCH(QString, id);
        QCOMPARE(SampleManuscriptService::sampleIdForLegacyFile(name), id);
    }

    void legacySamplesRetired() {
        // Both ids begin with "sample-", but this entry points at a sample_ file in the config
        // folder and is retired, while the next one points at the working copy and stays. The file
        // of this entry is not created, so the entry must go even without it.
        m_db->registerManuscript("sample-helper", "Helper", QDir(m_db->configDir).filePath("sample_helper.larkspan"));
        m_db->registerManuscript("sample-fiction", "Fiction", m_service->workingPath());
        m_db->setLastOpenedManuscript("sample-helper");
        QFile legacy(QDir(m_db->configDir).filePath("sample_fiction.larkspan"));
        QVERIFY(legacy.open(QIODevice::WriteOnly));
        legacy.close();
        m_service->migrateLegacySamples();
        const OrderedJson once = m_db->loadConfig();
        QVERIFY(!once.at("manuscripts").contains("sample-helper"));
        QVERIFY(once.at("manuscripts").contains("sample-fiction"));
        QVERIFY(!once.contains("lastOpenedManuscript") || jsonString(once.at("lastOpenedManuscript")) != "sample-helper");
        QVERIFY(!QFile::exists(QDir(m_db->configDir).filePath("sample_fiction.larkspan")));
        m_service->migrateLegacySamples();
        // A second run must change nothing. The dump keeps the order of keys, so even a reordered
        // config would fail here.
        QCOMPARE(m_db->loadConfig().dump(), once.dump());
    }

    void classifyAvailableRows() {
        const QList<OrderedJson> rows{{{"sample_id", "lamp"}, {"major", 1}, {"minor", 2}, {"features", {"history"}}},
                                      {{"sample_id", "moth"}, {"major", 1}, {"minor", 3}},
                                      {{"sample_id", "ash"}, {"major", 1}, {"minor", 0}}};
        // lamp is offered at 1.2 and installed at 1.2, so it is left out. moth goes from 1.1 to
        // 1.3 and is an update; ash is not installed, so it is new and has no installed_version.
        const QList<OrderedJson> offered = SampleManuscriptService::classifyAvailable(
            rows, {{"lamp", SampleVersion{1, 2}}, {"moth", SampleVersion{1, 1}}});
        QCOMPARE(offered.size(), 2);
        QCOMPARE(jsonString(offered.at(0).at("status")), QStringLiteral("update"));
        QCOMPARE(offered.at(0).at("installed_version").dump(), std::string("[1,1]"));
        QCOMPARE(jsonString(offered.at(1).at("status")), QStringLiteral("new"));
        QVERIFY(!offered.at(1).contains("installed_version"));
    }

private:
    // A signed bundle of a one-chapter manuscript; gives its path.
    QString writeBundle(const QString &folder, const QString &id, SampleVersion version, const QString &title,
                        const QString &fileName = {}, const QString &manuscriptId = {}) {
        // The random number keeps the databases of several bundles written in one test apart.
        const QString database = m_home->filePath(QStringLiteral("db-%1.larkspan").arg(QRandomGenerator::global()->generate()));
        SchemaInstaller().installSchema(database);
        {
            // The block closes the connection before buildBundle reads the database file.
            SqliteConnection db(database);
            db.execute("INSERT INTO manuscript (id, title) VALUES (?, ?)",
                       {manuscriptId.isEmpty() ? "m-" + id : manuscriptId, "Manuscript of " + title});
            db.execute("INSERT INTO chapters (id, manuscript_id, title, position) VALUES ('c1', ?, 'One', 0)",
                       {manuscriptId.isEmpty() ? "m-" + id : manuscriptId});
        }
        samplebundle::ManifestFields fields;
        fields.sampleId = id;
        fields.major = version.major;
        fields.minor = version.minor;
        fields.title = title;
        const QString path = QDir(folder).filePath(fileName.isEmpty() ? samplebundle::bundleFilename(id) : fileName);
        samplebundle::buildBundle(path, database, m_seed, fields);
        QFile::remove(database);
        return path;
    }

    // Members are destroyed from the last to the first, so the service goes before the handler and
    // the handler before the home, as in cleanup.
    std::unique_ptr<test::TestHome> m_home;
    std::unique_ptr<DBHandler> m_db;
    std::unique_ptr<SampleManuscriptService> m_service;
    QString m_shipped;
    QByteArray m_seed;
};

LARKSPAN_TEST_MAIN(TestSampleLibrary)
#include "tst_samplelibrary.moc"
