// Starts a copy of the real larkspan executable, alone in a folder of its own.
#include "support/testhome.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using namespace larkspan;

class TestCopiedBuildRealExecutable : public QObject {
    Q_OBJECT
private slots:
    void runsWithNothingBesideIt();
};

void TestCopiedBuildRealExecutable::runsWithNothingBesideIt() {
    QTemporaryDir folder;
    QTemporaryDir home;
    const QString copy = folder.filePath("larkspan");
    QVERIFY(QFile::copy(QStringLiteral(LARKSPAN_BINARY_DIR) + "/larkspan", copy));
    QVERIFY(QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QCOMPARE(QDir(folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"larkspan"});

    QVERIFY(QDir().mkpath(home.filePath(".Larkspan")));
    QFile config(home.filePath(".Larkspan/config.json"));
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.write("{\"defaults\": {\"telemetry_consent_major_version\": 2}}");
    config.close();

    QProcess larkspan;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home.path());
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("LARKSPAN_STARTUP_PAUSES", "0");
    env.insert("LARKSPAN_EXIT_AFTER_SHOW", "1");
    larkspan.setProcessEnvironment(env);
    larkspan.setWorkingDirectory(folder.path());
    larkspan.start(copy);
    QVERIFY(larkspan.waitForStarted(5000));
    QVERIFY(larkspan.waitForFinished(60000));
    const QString errors = QString::fromLocal8Bit(larkspan.readAllStandardError());
    QCOMPARE(larkspan.exitStatus(), QProcess::NormalExit);
    QVERIFY2(larkspan.exitCode() == 0, qPrintable(errors));
    QVERIFY2(!errors.contains("schema.sql"), qPrintable(errors));
}

LARKSPAN_TEST_MAIN(TestCopiedBuildRealExecutable)
#include "tst_copiedbuild_realexecutable.moc"
