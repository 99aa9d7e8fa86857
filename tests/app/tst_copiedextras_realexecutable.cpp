// A copy of the real executable with its plugin libraries beside it, started
// from another folder: the first HTTP exchange loads the HTTP plugin from
// the executable's own folder (the usage report reaches a loopback collector).
#include "extras/extraentrypoints.h"
#include "support/copiedexecutable.h"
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
    const QString copy = test::copyExecutable(folder.path());
    QVERIFY(!copy.isEmpty());
    if (withPlugins)
        for (const char *name : {HTTP_EXTRA, PROBES_EXTRA}) {
            const QString file = QStringLiteral("lib%1.so").arg(QLatin1String(name));
            QVERIFY2(QFile::copy(QStringLiteral(LARKSPAN_BINARY_DIR) + "/" + file, folder.filePath(file)),
                     qPrintable(file));
        }
    QVERIFY(test::writeProfileConfig(
        home.path(), R"({"defaults": {"telemetry_consent_major_version": 2, "telemetry_enabled": true}})"));

    test::FakeHttpServer collector;
    QProcessEnvironment extra;
    extra.insert("LARKSPAN_TELEMETRY_URL", collector.url("/collect"));
    const test::ExecutableRun run = test::runUntilShown(copy, home.path(), elsewhere.path(), extra);
    QVERIFY(run.started && run.finished);
    QCOMPARE(run.status, QProcess::NormalExit);
    QVERIFY2(run.exitCode == 0, qPrintable(run.errors));

    // The report is flushed on quit; without the plugin nothing can be sent,
    // and the program still starts and quits cleanly.
    bool reported = false;
    for (const auto &request : collector.requests())
        reported = reported || (request.method == "POST" && request.path == "/collect");
    QCOMPARE(reported, withPlugins);
}

LARKSPAN_TEST_MAIN(TestCopiedExtrasRealExecutable)
#include "tst_copiedextras_realexecutable.moc"
