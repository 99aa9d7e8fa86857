/*
 * Checks what a MainWindow sets up while it is being constructed: its services, the migration
 * callback on the manuscript service, the theme and profiling settings it picks up, and the
 * optional crash service. A fresh fixture surrounds each test and data row, and tests that need a
 * setting store it before they build the window, because its effect is checked as soon as the
 * constructor returns. Windows live on the stack, so closing a block destroys one and lets a test
 * check what must go on working without it.
 */
#include "database/dbhandler.h"
#include "gui/shell/mainwindow.h"
#include "gui/common/scripteduserprompts.h"
#include "gui/common/themeservice.h"
#include "services/citations/bibliographyservice.h"
#include "services/citations/citationusageservice.h"
#include "services/app/crashservice.h"
#include "services/store/editservice.h"
#include "services/entities/entityservice.h"
#include "services/images/imageservice.h"
#include "services/store/manuscriptservice.h"
#include "services/structure/nodereferenceservice.h"
#include "services/store/queryservice.h"
#include "services/history/restorepointservice.h"
#include "services/store/settingsservice.h"
#include "services/structure/structureservice.h"
#include "services/planning/timelineservice.h"
#include "services/planning/writingsessionservice.h"
#include "support/testhome.h"
#include "support/windowfixture.h"
#include "utils/perftimer.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QtTest>
#include <memory>
#include <stdexcept>

using namespace larkspan;

class TestMainWindowConstruction : public QObject, protected test::WindowFixture {
    Q_OBJECT
private slots:
    // Qt Test calls init before and cleanup after each test function, and again for each data row,
    // so rows do not share a fixture.
    void init();
    void cleanup();

    void buildsItsServicesOverTheOneHandler();
    void olderFilesAreNotUpgradedWithoutTheAuthorsAnswer();
    void storedThemeChoosesEntityHighlightColours_data();
    void storedThemeChoosesEntityHighlightColours();
    void readActiveThemeWithoutSettingsIsLight();
    void profilingFollowsTheGlobalSettings_data();
    void profilingFollowsTheGlobalSettings();
    void crashServiceIsOptionalAndOutlivesTheWindow();
    void workingCopyNeedsAVersionControlEntry();

private:
};

void TestMainWindowConstruction::init() {
    setUpWindowFixture();
}

void TestMainWindowConstruction::cleanup() {
    // The profiling state is reached through free functions rather than through a window, so it
    // outlasts the window a test built. Without this, a row that turned profiling on would leave
    // it on for the next test.
    perftimer::configure(false, std::nullopt);
    tearDownWindowFixture();
}

void TestMainWindowConstruction::buildsItsServicesOverTheOneHandler() {
    MainWindow window(*m_manuscripts, m_prompts);
    // Compares addresses, so a second handler opened on the same data would not pass.
    QCOMPARE(&window.dbHandler(), m_db.get());
    QVERIFY(window.services().settings);
    QVERIFY(window.services().query);
    QVERIFY(window.services().edit);
    QVERIFY(window.services().structure);
    QVERIFY(window.services().restorePoints);
    QVERIFY(window.services().entities);
    QVERIFY(window.services().writingSessions);
    QVERIFY(window.services().timeline);
    QVERIFY(window.services().references);
    QVERIFY(window.services().bibliography);
    QVERIFY(window.services().citationUsage);
    QVERIFY(window.services().images);
    // No manuscript: the handler has no connection, so nothing is open.
    QVERIFY(!m_db->hasConnection());
    QVERIFY(m_prompts.asked().isEmpty());
}

void TestMainWindowConstruction::olderFilesAreNotUpgradedWithoutTheAuthorsAnswer() {
    // The callback is empty before any window exists, so finding it set below shows that building
    // the window installed it.
    QVERIFY(!m_manuscripts->migrateConfirmCallback);
    {
        MainWindow window(*m_manuscripts, m_prompts);
        QVERIFY(m_manuscripts->migrateConfirmCallback);
        QCOMPARE(m_manuscripts->migrateConfirmCallback(5, 7), false);
    }
    // The window is gone; the callback still answers, and still refuses.
    QCOMPARE(m_manuscripts->migrateConfirmCallback(5, 7), false);
}

void TestMainWindowConstruction::storedThemeChoosesEntityHighlightColours_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("character");
    QTest::addColumn<QString>("conceptColour");
    QTest::newRow("dark") << "dark" << "#7a3050" << "#5a2a70";
    QTest::newRow("high contrast") << "high_contrast" << "#ffff00" << "#00ff00";
    QTest::newRow("tritanopia") << "tritanopia" << "#ffb3b3" << "#b3e6e6";
    // Theme names are matched with case: "DARK" gets #ffb3d9 and #e1bee7, not the #7a3050 and
    // #5a2a70 of the "dark" row.
    QTest::newRow("capitals are no theme") << "DARK" << "#ffb3d9" << "#e1bee7";
    QTest::newRow("empty") << "" << "#ffb3d9" << "#e1bee7";
}

void TestMainWindowConstruction::storedThemeChoosesEntityHighlightColours() {
    QFETCH(QString, stored);
    QFETCH(QString, character);
    QFETCH(QString, conceptColour);
    SettingsService settings(*m_db);
    // Must be stored before the window is built below, as the colours are compared straight after
    // construction.
    settings.setGlobal("active_theme", stored.toStdString());
    // Reading the setting back has to agree with resolving the same text directly, also for a name
    // that is no theme.
    QCOMPARE(readActiveTheme(&settings), resolveTheme(stored));
    MainWindow window(*m_manuscripts, m_prompts);
    QCOMPARE(window.entityContentHighlightColors().value("character"), character);
    QCOMPARE(window.entityContentHighlightColors().value("concept"), conceptColour);
    QCOMPARE(window.entityContentHighlightColors().size(), 5);
}

void TestMainWindowConstruction::readActiveThemeWithoutSettingsIsLight() {
    QCOMPARE(readActiveTheme(nullptr), Theme::LIGHT);
}

void TestMainWindowConstruction::profilingFollowsTheGlobalSettings_data() {
    QTest::addColumn<QString>("enabled"); // JSON text
    QTest::addColumn<QString>("maxMb");   // JSON text
    QTest::addColumn<bool>("on");
    QTest::addColumn<qint64>("bytes");
    // Kept as qint64 so that the products have the exact type of the "bytes" column, which Qt Test
    // checks. The 3 MB row expects 3 * 1048576 = 3145728.
    const qint64 mb = 1024 * 1024;
    QTest::newRow("on, 3 MB") << "true" << "3" << true << 3 * mb;
    // Turning profiling off does not discard the size: the limit is still expected to be 3 MB.
    QTest::newRow("off") << "false" << "3" << false << 3 * mb;
    QTest::newRow("zero means ten") << "true" << "0" << true << 10 * mb;
    // The inner quotes make this a JSON string where a number is wanted. The limit falls back to
    // 10 MB, and profiling stays off although the enabled flag is true.
    QTest::newRow("unreadable size turns profiling off") << "true" << "\"lots\"" << false << 10 * mb;
}

void TestMainWindowConstruction::profilingFollowsTheGlobalSettings() {
    QFETCH(QString, enabled);
    QFETCH(QString, maxMb);
    QFETCH(bool, on);
    QFETCH(qint64, bytes);
    // The whole config is loaded, changed in two places and saved, so its other entries survive.
    OrderedJson config = m_db->loadConfig();
    config["defaults"]["profiling_enabled"] = OrderedJson::parse(enabled.toStdString());
    config["defaults"]["profiling_max_log_mb"] = OrderedJson::parse(maxMb.toStdString());
    m_db->saveConfig(config);
    // Building the window is what carries the saved config over to perftimer, so it has to come
    // after saveConfig.
    MainWindow window(*m_manuscripts, m_prompts);
    QCOMPARE(perftimer::isEnabled(), on);
    QCOMPARE(perftimer::maxLogBytes(), bytes);
    // The path is expected in the "off" rows too. value_or turns a missing path into a plain
    // mismatch instead of an exception.
    QCOMPARE(perftimer::logPath().value_or(QString()), QDir(m_db->configDir).filePath("profiling.log"));
}

void TestMainWindowConstruction::crashServiceIsOptionalAndOutlivesTheWindow() {
    {
        MainWindow window(*m_manuscripts, m_prompts);
        QVERIFY(!window.services().crashes);
    }
    // Declared outside the block below so that it outlives the window, which is handed only a
    // pointer to it.
    CrashService crashes(m_home->filePath("crashes"));
    {
        MainWindow window(*m_manuscripts, m_prompts, {}, {}, &crashes);
        QCOMPARE(window.services().crashes, &crashes);
        // make_exception_ptr wraps the error without throwing it, so nothing has to be caught
        // here.
        crashes.capture(std::make_exception_ptr(std::runtime_error("while the window lives")));
    }
    // A crash after the window has gone must not reach it.
    crashes.capture(std::make_exception_ptr(std::runtime_error("after the window")));
    // Finding the second message shows that the service still records after the window's end, and
    // that the later capture replaces the earlier one as most recent.
    QVERIFY(crashes.mostRecentTraceback().value_or(QString()).contains("after the window"));
}

void TestMainWindowConstruction::workingCopyNeedsAVersionControlEntry() {
    const QString root = m_home->filePath("checkout");
    QVERIFY(QDir().mkpath(root));
    // Checked before the marker exists, so the entry created below is the only difference between
    // the two answers.
    QVERIFY(!MainWindow::isWorkingCopyBuild(root));
    // A worktree's entry is a file, a clone's a folder; either counts.
    QFile marker(QDir(root).filePath(".git"));
    // Opening for writing creates the file. Nothing is written to it, so an empty entry must be
    // enough.
    QVERIFY(marker.open(QIODevice::WriteOnly));
    marker.close();
    QVERIFY(MainWindow::isWorkingCopyBuild(root));
}

// The moc include below is needed because a class with Q_OBJECT is defined in this source file and
// not in a header.
LARKSPAN_TEST_MAIN(TestMainWindowConstruction)
#include "tst_mainwindowconstruction.moc"
