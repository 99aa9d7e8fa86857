// Starts the real larkspan executable twice on one profile.
#include "services/app/singleinstanceservice.h"
#include "support/testhome.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSharedMemory>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <memory>

using namespace larkspan;

class TestTwoProcesses : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void autoTakeOverMakesTheFirstQuit();
    void forceQuitPreferenceSkipsTheDialogs();
    void killedPrimaryLeavesNoBlockingLock();
    void strangerHoldingTheLockIsNeverKilled();

private:
    QProcess *launch(const QStringList &arguments = {});
    qint64 lockOwner();
    void writeConfig(bool forceQuit);

    std::unique_ptr<QTemporaryDir> m_home;
    std::vector<std::unique_ptr<QProcess>> m_started;
};

void TestTwoProcesses::init() {
    m_home = std::make_unique<QTemporaryDir>();
    writeConfig(false);
}

void TestTwoProcesses::cleanup() {
    // Ask a running instance to quit, so it releases its lock and socket
    // instead of leaving them behind; kill only what does not listen.
    SingleInstanceService(m_home->filePath(".Larkspan"), "probe").sendMessage(SingleInstanceService::MSG_FORCE_QUIT, 2000);
    for (auto &process : m_started) {
        if (process->state() != QProcess::NotRunning && !process->waitForFinished(5000)) {
            process->kill();
            process->waitForFinished(3000);
        }
    }
    m_started.clear();
}

void TestTwoProcesses::writeConfig(bool forceQuit) {
    QDir().mkpath(m_home->filePath(".Larkspan"));
    QFile file(m_home->filePath(".Larkspan/config.json"));
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // Consent already asked for this major version, so no dialog blocks.
    file.write(QByteArray("{\"defaults\": {\"telemetry_consent_major_version\": 2, "
                          "\"single_instance_force_quit_on_launch\": ") +
               (forceQuit ? "true" : "false") + "}}");
}

QProcess *TestTwoProcesses::launch(const QStringList &arguments) {
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", m_home->path());
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("LARKSPAN_STARTUP_PAUSES", "0");
    process->setProcessEnvironment(env);
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->start(QStringLiteral(LARKSPAN_BINARY_DIR) + "/larkspan", arguments);
    process->waitForStarted(5000);
    m_started.push_back(std::move(process));
    return m_started.back().get();
}

qint64 TestTwoProcesses::lockOwner() {
    // Read the owner record without ever taking the lock, so the probe can
    // never stand in the way of a launch that is starting.
    if (!QFileInfo::exists(SingleInstanceService::lockFileFor(m_home->filePath(".Larkspan"))))
        return 0;
    const auto record = SingleInstanceService::readOwnerRecord(m_home->filePath(".Larkspan"));
    return record ? record->first : -1;
}

void TestTwoProcesses::autoTakeOverMakesTheFirstQuit() {
    auto first = launch();
    QTRY_COMPARE_WITH_TIMEOUT(lockOwner(), first->processId(), 15000);
    auto second = launch({"--auto-take-over"});
    QVERIFY(first->waitForFinished(15000));
    QCOMPARE(first->exitStatus(), QProcess::NormalExit);
    QTRY_COMPARE_WITH_TIMEOUT(lockOwner(), second->processId(), 15000);
    QCOMPARE(second->state(), QProcess::Running);
}

void TestTwoProcesses::forceQuitPreferenceSkipsTheDialogs() {
    writeConfig(true);
    auto first = launch();
    QTRY_COMPARE_WITH_TIMEOUT(lockOwner(), first->processId(), 15000);
    auto second = launch();
    QVERIFY(first->waitForFinished(15000));
    QTRY_COMPARE_WITH_TIMEOUT(lockOwner(), second->processId(), 15000);
}

void TestTwoProcesses::killedPrimaryLeavesNoBlockingLock() {
    auto first = launch();
    QTRY_COMPARE_WITH_TIMEOUT(lockOwner(), first->processId(), 15000);
    ::kill(pid_t(first->processId()), SIGKILL);
    QVERIFY(first->waitForFinished(5000));
    auto second = launch();
    QTRY_COMPARE_WITH_TIMEOUT(lockOwner(), second->processId(), 15000);
}

void TestTwoProcesses::strangerHoldingTheLockIsNeverKilled() {
    // This test process holds the lock without listening, like a hung
    // instance; its pid is not a larkspan process, so its record is stale:
    // the launch takes the lock over and never signals the holder.
    SingleInstanceService holder(m_home->filePath(".Larkspan"), "2.1.74");
    QCOMPARE(holder.acquire().status, AcquireStatus::PRIMARY);
    auto second = launch({"--auto-take-over"});
    QTRY_COMPARE_WITH_TIMEOUT(lockOwner(), second->processId(), 15000);
    QCOMPARE(second->state(), QProcess::Running);
    holder.release();
}

LARKSPAN_TEST_MAIN(TestTwoProcesses)
#include "tst_twoprocess_realexecutable.moc"
