// A copy of the real executable with its plugin libraries beside it, started
// from another folder: the first HTTP exchange loads the HTTP plugin from
// the executable's own folder (the usage report reaches a loopback collector).
#include "extras/extraentrypoints.h"
#include "support/fakehttpserver.h"
#include "support/testhome.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using namespace larkspan;

class TestCopiedExtrasRealExecutable : public QObject {
    Q_OBJECT
private slots:
    void pluginsAreFoundBesideTheCopy_data();
    void pluginsAreFoundBesideTheCopy();
};

void TestCopiedExtrasRealExecutable::pluginsAreFoundBesideTheCopy_data() {
    QTest::addColumn<bool>("withPlugins");
    QTest::newRow("plugins beside the copy") << true;
    QTest::newRow("executable alone") << false;
}

void TestCopiedExtrasRealExecutable::pluginsAreFoundBesideTheCopy() {
    QFETCH(bool, withPlugins);
    QTemporaryDir folder;
    QTemporaryDir elsewhere;
    QTemporaryDir home;
    const QString copy = folder.filePath("larkspan");
    QVERIFY(QFile::copy(QStringLiteral(LARKSPAN_BINARY_DIR) + "/larkspan", copy));
    QVERIFY(QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    if (withPlugins)
        for (const char *name : {HTTP_EXTRA, PROBES_EXTRA}) {
            const QString file = QStringLiteral("lib%1.so").arg(QLatin1String(name));
            QVERIFY2(QFile::copy(QStringLiteral(LARKSPAN_BINARY_DIR) + "/" + file, folder.filePath(file)),
                     qPrintable(file));
        }

    QVERIFY(QDir().mkpath(home.filePath(".Larkspan")));
    QFile config(home.filePath(".Larkspan/config.json"));
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.write(R"({"defaults": {"telemetry_consent_major_version": 2, "telemetry_enabled": true}})");
    config.close();

    test::FakeHttpServer collector;
    QProcess larkspan;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home.path());
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("LARKSPAN_STARTUP_PAUSES", "0");
    env.insert("LARKSPAN_EXIT_AFTER_SHOW", "1");
    env.insert("LARKSPAN_TELEMETRY_URL", collector.url("/collect"));
    larkspan.setProcessEnvironment(env);
    larkspan.setWorkingDirectory(elsewhere.path());
    larkspan.start(copy);
    QVERIFY(larkspan.waitForStarted(5000));
    QVERIFY(larkspan.waitForFinished(60000));
    const QString errors = QString::fromLocal8Bit(larkspan.readAllStandardError());
    QCOMPARE(larkspan.exitStatus(), QProcess::NormalExit);
    QVERIFY2(larkspan.exitCode() == 0, qPrintable(errors));

    // The report is flushed on quit; without the plugin nothing can be sent,
    // and the program still starts and quits cleanly.
    bool reported = false;
    for (const auto &request : collector.requests())
        reported = reported || (request.method == "POST" && request.path == "/collect");
    QCOMPARE(reported, withPlugins);
}

LARKSPAN_TEST_MAIN(TestCopiedExtrasRealExecutable)
#include "tst_copiedextras_realexecutable.moc"
