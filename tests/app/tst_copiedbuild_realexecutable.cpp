// Starts a copy of the real larkspan executable, alone in a folder of its own.
#include "support/copiedexecutable.h"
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
    const QString copy = test::copyExecutable(folder.path());
    QVERIFY(!copy.isEmpty());
    QCOMPARE(QDir(folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"larkspan"});
    QVERIFY(test::writeProfileConfig(home.path(), "{\"defaults\": {\"telemetry_consent_major_version\": 2}}"));

    const test::ExecutableRun run = test::runUntilShown(copy, home.path(), folder.path());
    QVERIFY(run.started && run.finished);
    QCOMPARE(run.status, QProcess::NormalExit);
    QVERIFY2(run.exitCode == 0, qPrintable(run.errors));
    QVERIFY2(!run.errors.contains("schema.sql"), qPrintable(run.errors));
}

LARKSPAN_TEST_MAIN(TestCopiedBuildRealExecutable)
#include "tst_copiedbuild_realexecutable.moc"
