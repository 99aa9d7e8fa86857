#include "database/dbhandler.h"
#include "services/store/settingsservice.h"
#include "support/testhome.h"
#include "utils/errors.h"

#include <QDir>
#include <QFile>
#include <QtTest>
#include <cmath>

using namespace larkspan;

namespace {

void writeInPlace(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), qint64(bytes.size()));
}

void writeByRename(const QString &path, const QByteArray &bytes) {
    const QString other = path + QStringLiteral(".new");
    writeInPlace(other, bytes);
    QVERIFY(QFile::remove(path));
    QVERIFY(QFile::rename(other, path));
}

QString member(const OrderedJson &config) { return QString::fromStdString(config.value("t", std::string())); }

} // namespace

// The handler keeps the last config.json it read or wrote, and every read
// still gives what the file holds: other writers (an editor, another
// handler, a test) change it in place or by replacing it, within the same
// clock tick and to the same length.
class TestConfigFileCache : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void everyChangeOfTheFileIsRead_data();
    void everyChangeOfTheFileIsRead();
    void aRemovedFileIsReportedNotRemembered();
    void aBrokenRewriteIsReportedNotRemembered();
    void ownWritesReadBackAsTheFileHoldsThem();
    void anotherHandlerSeesTheWritesAtOnce();

private:
    std::unique_ptr<test::TestHome> m_home;
    std::unique_ptr<DBHandler> m_db;
};

void TestConfigFileCache::init() {
    m_home = std::make_unique<test::TestHome>();
    m_db = std::make_unique<DBHandler>(m_home->path());
}

void TestConfigFileCache::cleanup() {
    m_db.reset();
    m_home.reset();
}

void TestConfigFileCache::everyChangeOfTheFileIsRead_data() {
    QTest::addColumn<QByteArray>("second");
    QTest::addColumn<bool>("byRename");
    QTest::addColumn<QString>("expected");
    // Same length, same file, at once: the times may not move at all.
    QTest::newRow("same length in place") << QByteArray(R"({"t": "bbbb"})") << false << QString("bbbb");
    QTest::newRow("same length replaced") << QByteArray(R"({"t": "cccc"})") << true << QString("cccc");
    QTest::newRow("longer in place") << QByteArray(R"({"t": "longer"})") << false << QString("longer");
    QTest::newRow("shorter replaced") << QByteArray(R"({"t": ""})") << true << QString("");
    QTest::newRow("same bytes again") << QByteArray(R"({"t": "aaaa"})") << false << QString("aaaa");
}

void TestConfigFileCache::everyChangeOfTheFileIsRead() {
    QFETCH(QByteArray, second);
    QFETCH(bool, byRename);
    QFETCH(QString, expected);
    writeInPlace(m_db->configFile, R"({"t": "aaaa"})");
    QCOMPARE(member(m_db->loadConfig()), QString("aaaa"));
    QCOMPARE(member(m_db->loadConfig()), QString("aaaa"));
    if (byRename)
        writeByRename(m_db->configFile, second);
    else
        writeInPlace(m_db->configFile, second);
    QCOMPARE(member(m_db->loadConfig()), expected);
    // An old file of the same length, changed in place: its new time tells.
    writeInPlace(m_db->configFile, R"({"t": "dddd"})");
    QFile file(m_db->configFile);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.setFileTime(QDateTime::currentDateTimeUtc().addDays(-3), QFileDevice::FileModificationTime));
    file.close();
    QCOMPARE(member(m_db->loadConfig()), QString("dddd"));
    writeInPlace(m_db->configFile, R"({"t": "eeee"})");
    QCOMPARE(member(m_db->loadConfig()), QString("eeee"));
}

void TestConfigFileCache::aRemovedFileIsReportedNotRemembered() {
    (void)m_db->loadConfig();
    QVERIFY(QFile::remove(m_db->configFile));
    QVERIFY_THROWS_EXCEPTION(FileSystemError, m_db->loadConfig());
}

void TestConfigFileCache::aBrokenRewriteIsReportedNotRemembered() {
    writeInPlace(m_db->configFile, R"({"t": "aaaa"})");
    QCOMPARE(member(m_db->loadConfig()), QString("aaaa"));
    writeInPlace(m_db->configFile, R"({"t": "aaaa")");
    QVERIFY_THROWS_EXCEPTION(JsonParseError, m_db->loadConfig());
    // The broken file was kept aside; after the author mends it, it reads again.
    writeInPlace(m_db->configFile, R"({"t": "mend"})");
    QCOMPARE(member(m_db->loadConfig()), QString("mend"));
}

void TestConfigFileCache::ownWritesReadBackAsTheFileHoldsThem() {
    OrderedJson config = m_db->loadConfig();
    config["t"] = "written";
    config["ratio"] = 0.1;
    config["huge"] = std::numeric_limits<std::uint64_t>::max();
    // Written as null: the next read must say so too, not the NaN kept in memory.
    config["nan"] = std::nan("");
    m_db->saveConfig(config);
    const OrderedJson read = m_db->loadConfig();
    const OrderedJson fromFile = [this] {
        QFile file(m_db->configFile);
        file.open(QIODevice::ReadOnly);
        return OrderedJson::parse(file.readAll().toStdString());
    }();
    QCOMPARE(read.dump(), fromFile.dump());
    QVERIFY(read["nan"].is_null());
    QCOMPARE(read["ratio"].get<double>(), 0.1);
    QCOMPARE(read["huge"].get<std::uint64_t>(), std::numeric_limits<std::uint64_t>::max());
}

void TestConfigFileCache::anotherHandlerSeesTheWritesAtOnce() {
    DBHandler other(m_home->path());
    SettingsService settings(*m_db);
    SettingsService otherSettings(other);
    QCOMPARE(otherSettings.get(QStringLiteral("default_font_size")), OrderedJson(11));
    settings.setGlobal(QStringLiteral("default_font_size"), 14);
    QCOMPARE(otherSettings.get(QStringLiteral("default_font_size")), OrderedJson(14));
    otherSettings.setGlobal(QStringLiteral("default_font_size"), 15);
    QCOMPARE(settings.get(QStringLiteral("default_font_size")), OrderedJson(15));
}

LARKSPAN_TEST_MAIN(TestConfigFileCache)
#include "tst_configfilecache.moc"
