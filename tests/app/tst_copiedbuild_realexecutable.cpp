// Starts a copy of the real larkspan executable, alone in a folder of its own,
// and copies of this test program in places a build may be copied to.
#include "gui/shell/mainwindow.h"
#include "gui/startup/larkspansplash.h"
#include "gui/startup/launcher.h"
#include "support/copiedexecutable.h"
#include "support/testhome.h"
#include "support/windowfixture.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using namespace larkspan;

namespace {

// What the copy's run of thisBuildKnowsWhereItRuns expects; unset, the
// program runs where it was built, inside this checkout.
const char *const EXPECT_WORKING_COPY = "LARKSPAN_EXPECT_WORKING_COPY";

// Creates an empty file and first the folders above it, since QFile makes no folders when it opens
// a path. An existing file would be emptied. Returns false when a folder or the file can't be
// made.
bool touch(const QString &path) {
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    QFile file(path);
    return file.open(QIODevice::WriteOnly);
}

} // namespace

// Two kinds of copies are tested. The real executable is started from a folder of its own, and
// this test program is copied and told to run thisBuildKnowsWhereItRuns alone, so that function
// serves both as a test here and as the probe in the copies.
class TestCopiedBuildRealExecutable : public QObject, protected test::WindowFixture {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void runsWithNothingBesideIt();
    void copiedProgramShowsItsIcons();
    void thisBuildKnowsWhereItRuns();
    void copiedBuildKnowsWhereItRuns_data();
    void copiedBuildKnowsWhereItRuns();
};

void TestCopiedBuildRealExecutable::init() { setUpWindowFixture(); }

void TestCopiedBuildRealExecutable::cleanup() { tearDownWindowFixture(); }

void TestCopiedBuildRealExecutable::runsWithNothingBesideIt() {
    QTemporaryDir folder;
    QTemporaryDir home;
    const QString copy = test::copyExecutable(folder.path());
    QVERIFY(!copy.isEmpty());
    // The listing must hold the executable and nothing more, or the run below could lean on a file
    // that happened to lie next to it.
    QCOMPARE(QDir(folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"larkspan"});
    // With major version 2 already stored, a 2.x program doesn't ask for consent at its start,
    // where nobody would answer the dialog.
    QVERIFY(test::writeProfileConfig(home.path(), "{\"defaults\": {\"telemetry_consent_major_version\": 2}}"));

    const test::ExecutableRun run = test::runUntilShown(copy, home.path(), folder.path());
    QVERIFY(run.started && run.finished);
    QCOMPARE(run.status, QProcess::NormalExit);
    QVERIFY2(run.exitCode == 0, qPrintable(run.errors));
    // The exit code alone would miss a start that goes on after complaining, so the error output
    // is searched as well.
    QVERIFY2(!run.errors.contains("schema.sql"), qPrintable(run.errors));
}

void TestCopiedBuildRealExecutable::copiedProgramShowsItsIcons() {
    QTemporaryDir folder;
    QTemporaryDir home;
    const QString copy = test::copyExecutable(folder.path());
    QVERIFY(!copy.isEmpty());
    QVERIFY(test::writeProfileConfig(home.path(), "{\"defaults\": {\"telemetry_consent_major_version\": 2}}"));
    const test::ExecutableRun run = test::runUntilShown(copy, home.path(), folder.path());
    QVERIFY(run.started && run.finished);
    QVERIFY2(run.exitCode == 0, qPrintable(run.errors));
    QVERIFY2(!run.errors.contains("icon assets missing"), qPrintable(run.errors));
}

void TestCopiedBuildRealExecutable::thisBuildKnowsWhereItRuns() {
    // Unset reads as "1", which suits a direct run from the build tree. A copy is given "1" or "0"
    // by copiedBuildKnowsWhereItRuns.
    const bool workingCopy = qEnvironmentVariable(EXPECT_WORKING_COPY, QStringLiteral("1")) == QLatin1String("1");
    QCOMPARE(MainWindow::isWorkingCopyBuild(), workingCopy);
    // Its icons, wherever it runs: the application's and the splash's.
    QString warning;
    const QIcon icon = Launcher::buildAppIcon(Launcher::iconsFolder(), &warning);
    QVERIFY2(!icon.isNull(), qPrintable(warning));
    QVERIFY(!icon.pixmap(QSize(64, 64)).isNull());
    LarkspanSplash splash(QStringLiteral("v2.1.74"), QString());
    QVERIFY(splash.hasIcon());
    // The window offers editing the shipped help and samples in a working copy only.
    QVERIFY(showWindow());
    // Compared with the flag rather than just checked for presence: the entry must exist in a
    // working copy and must be absent anywhere else.
    QCOMPARE(test::menuEntry(m_window->menuBar(), QStringLiteral("Help>Edit Help")) != nullptr, workingCopy);
    QVERIFY(test::menuEntry(m_window->menuBar(), QStringLiteral("Help>Select Sample")));
}

void TestCopiedBuildRealExecutable::copiedBuildKnowsWhereItRuns_data() {
    QTest::addColumn<QString>("place");
    QTest::addColumn<bool>("sources");
    QTest::addColumn<bool>("versionControl");
    QTest::addColumn<bool>("workingCopy");
    // The place is relative to a temporary root. Sources alone don't make a working copy; the row
    // with both markers does, even though the program lies two folders below the root, in
    // build/tests.
    QTest::newRow("alone in a folder") << "bin" << false << false << false;
    QTest::newRow("in sources without version control") << "build" << true << false << false;
    QTest::newRow("in a checkout") << "build/tests" << true << true << true;
}

void TestCopiedBuildRealExecutable::copiedBuildKnowsWhereItRuns() {
    QFETCH(QString, place);
    QFETCH(bool, sources);
    QFETCH(bool, versionControl);
    QFETCH(bool, workingCopy);
    QTemporaryDir root;
    if (sources)
        QVERIFY(touch(root.filePath("src/larkspan/utils/version.cpp")));
    // An empty file named .git is enough for the checkout row, so the test needs no repository and
    // no git program.
    if (versionControl)
        QVERIFY(touch(root.filePath(".git")));
    const QString folder = root.filePath(place);
    QVERIFY(QDir().mkpath(folder));
    const QString copy = test::copyRunningTest(folder);
    QVERIFY(!copy.isEmpty());
    QProcessEnvironment env;
    // The expectation reaches the child process through its environment: the "in a checkout" row
    // sends "1", the other two send "0".
    env.insert(EXPECT_WORKING_COPY, workingCopy ? "1" : "0");
    const test::ExecutableRun run = test::runTestFunction(copy, "thisBuildKnowsWhereItRuns", env);
    QVERIFY(run.started && run.finished);
    QVERIFY2(run.status == QProcess::NormalExit && run.exitCode == 0, qPrintable(run.errors));
    // Exit code 0 is not proof enough, because Qt Test also returns it when a function was
    // skipped. The PASS line shows that the function ran to its end in the copy.
    QVERIFY2(run.errors.contains("PASS   : TestCopiedBuildRealExecutable::thisBuildKnowsWhereItRuns()"),
             qPrintable(run.errors));
}

LARKSPAN_TEST_MAIN(TestCopiedBuildRealExecutable)
#include "tst_copiedbuild_realexecutable.moc"
