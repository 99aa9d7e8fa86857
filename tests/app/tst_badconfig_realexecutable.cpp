// Starts the real larkspan executable on a profile whose config.json cannot
// be read.
#include "services/app/singleinstanceservice.h"
#include "support/testhome.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

using namespace larkspan;

// Each row plants an unreadable configuration, starts the program, kills it and inspects the
// profile directory, then does the same again to show that identical bytes are not copied twice.
class TestBadConfigRealExecutable : public QObject {
    Q_OBJECT
private slots:
    void startsWithDefaultsAndKeepsOneCopy_data();
    void startsWithDefaultsAndKeepsOneCopy();

private:
    void launchAndWaitForEventLoop(const QString &profile);
    void stop();

    QTemporaryDir m_home;
    // Declared after m_home and therefore destroyed first: a process still running is killed
    // before its home directory is removed.
    std::unique_ptr<QProcess> m_process;
};

void TestBadConfigRealExecutable::launchAndWaitForEventLoop(const QString &profile) {
    m_process = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Sends the child to the temporary home, so its profile is the directory the test prepares.
    env.insert("HOME", m_home.path());
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("LARKSPAN_STARTUP_PAUSES", "0");
    m_process->setProcessEnvironment(env);
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process->start(QStringLiteral(LARKSPAN_BINARY_DIR) + "/larkspan");
    QVERIFY(m_process->waitForStarted(5000));
    // The instance answers only once an event loop runs, which it reaches
    // after reading its configuration (the consent question, then the window).
    SingleInstanceService probe(profile, "probe");
    // Also stops waiting when the process has ended, so a crash does not use up the 20 seconds.
    // The comparison below then tells a reply from an exit.
    QTRY_VERIFY_WITH_TIMEOUT(m_process->state() != QProcess::Running || probe.sendMessage(SingleInstanceService::MSG_RAISE, 500),
                             20000);
    QCOMPARE(m_process->state(), QProcess::Running);
}

void TestBadConfigRealExecutable::stop() {
    if (!m_process)
        return;
    // Killing gives the program no chance to write on exit, so whatever the test finds was saved
    // during startup.
    m_process->kill();
    m_process->waitForFinished(5000);
    m_process.reset();
}

void TestBadConfigRealExecutable::startsWithDefaultsAndKeepsOneCopy_data() {
    QTest::addColumn<QByteArray>("broken");
    QTest::newRow("not JSON") << QByteArray("{\"manuscripts\": {,}}");
    // This one parses as JSON but is not an object, and has to be handled like the broken text.
    QTest::newRow("array") << QByteArray("[1, 2]");
}

void TestBadConfigRealExecutable::startsWithDefaultsAndKeepsOneCopy() {
    QFETCH(QByteArray, broken);
    const QString profile = m_home.filePath(".Larkspan");
    // The rows share m_home, so copies left by an earlier row would spoil the count.
    QDir(profile).removeRecursively();
    QVERIFY(QDir().mkpath(profile));
    const QString config = profile + "/config.json";
    auto writeBroken = [&] {
        QFile file(config);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(broken);
    };
    auto copies = [&] { return QDir(profile).entryList({"config.json.corrupt-*"}, QDir::Files | QDir::Hidden); };

    writeBroken();
    launchAndWaitForEventLoop(profile);
    stop();
    QCOMPARE(copies().size(), 1);
    QFile copy(profile + "/" + copies().first());
    QVERIFY(copy.open(QIODevice::ReadOnly));
    QCOMPARE(copy.readAll(), broken);
    QFile seeded(config);
    QVERIFY(seeded.open(QIODevice::ReadOnly));
    QVERIFY(QJsonDocument::fromJson(seeded.readAll()).isObject());

    // The same bytes at the next start: it starts again, with no second copy.
    QTest::qWait(1100); // the copy's name carries the second
    writeBroken();
    launchAndWaitForEventLoop(profile);
    stop();
    QCOMPARE(copies().size(), 1);
}

LARKSPAN_TEST_MAIN(TestBadConfigRealExecutable)
#include "tst_badconfig_realexecutable.moc"
