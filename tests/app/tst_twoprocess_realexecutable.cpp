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
#include <cstring>
#include <memory>
#include <sys/ipc.h>
#include <sys/shm.h>

using namespace larkspan;

class TestTwoProcesses : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void autoTakeOverMakesTheFirstQuit();
    void autoTakeOverDuringTheConsentQuestion();
    void terminationSignalQuitsCleanly();
    void forceQuitPreferenceSkipsTheDialogs();
    void killedPrimaryLeavesNoBlockingLock();
    void strangerHoldingTheLockIsNeverKilled();
    void autoTakeOverLeavesAnotherProfilesWindowAlone();

private:
    QProcess *launch(const QStringList &arguments = {}, const QString &home = {});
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

QProcess *TestTwoProcesses::launch(const QStringList &arguments, const QString &home) {
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home.isEmpty() ? m_home->path() : home);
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

void TestTwoProcesses::autoTakeOverDuringTheConsentQuestion() {
    // Consent not yet asked: the first instance waits on that question, a
    // start-up step before its event loop, listening already.
    QFile config(m_home->filePath(".Larkspan/config.json"));
    QVERIFY(config.open(QIODevice::WriteOnly | QIODevice::Truncate));
    config.write("{\"defaults\": {}}");
    config.close();
    auto first = launch();
    SingleInstanceService probe(m_home->filePath(".Larkspan"), "probe");
    QTRY_VERIFY_WITH_TIMEOUT(probe.sendMessage(SingleInstanceService::MSG_PING, 1000), 20000);
    QCOMPARE(lockOwner(), first->processId());

    auto second = launch({"--auto-take-over"});
    QVERIFY(first->waitForFinished(15000));
    QCOMPARE(first->exitStatus(), QProcess::NormalExit);
    QCOMPARE(first->exitCode(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(lockOwner(), second->processId(), 15000);
    QCOMPARE(second->state(), QProcess::Running);
    // The question the first instance was asked is not taken as answered.
    QVERIFY(config.open(QIODevice::ReadOnly));
    QVERIFY(!config.readAll().contains("telemetry_consent_major_version"));
}

void TestTwoProcesses::terminationSignalQuitsCleanly() {
    // A take-over that finds no answer in time sends SIGTERM: the instance
    // quits through its usual path and lets go of the lock.
    auto first = launch();
    SingleInstanceService probe(m_home->filePath(".Larkspan"), "probe");
    QTRY_VERIFY_WITH_TIMEOUT(probe.sendMessage(SingleInstanceService::MSG_PING, 1000), 20000);
    QCOMPARE(lockOwner(), first->processId());
    QCOMPARE(::kill(pid_t(first->processId()), SIGTERM), 0);
    QVERIFY(first->waitForFinished(15000));
    QCOMPARE(first->exitStatus(), QProcess::NormalExit);
    QCOMPARE(first->exitCode(), 0);
    QVERIFY(!SingleInstanceService::readOwnerRecord(m_home->filePath(".Larkspan")));
    auto second = launch();
    QTRY_COMPARE_WITH_TIMEOUT(lockOwner(), second->processId(), 15000);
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

void TestTwoProcesses::autoTakeOverLeavesAnotherProfilesWindowAlone() {
    auto first = launch();
    QTRY_COMPARE_WITH_TIMEOUT(lockOwner(), first->processId(), 15000);

    // The second profile's lock key is made to meet the first's: its segment
    // holds a copy of the first instance's, which names the first process.
    QTemporaryDir otherHome;
    const QString otherProfile = otherHome.filePath(".Larkspan");
    QVERIFY(QDir().mkpath(otherProfile));
    QFile config(otherProfile + "/config.json");
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.write("{\"defaults\": {\"telemetry_consent_major_version\": 2}}");
    config.close();
    const int firstId = ::shmget(key_t(SingleInstanceService::lockKeyFor(m_home->filePath(".Larkspan")).value_or(-1)), 0, 0);
    QVERIFY(firstId != -1);
    const void *firstBytes = ::shmat(firstId, nullptr, SHM_RDONLY);
    QVERIFY(firstBytes != reinterpret_cast<void *>(-1));
    const QByteArray copied(static_cast<const char *>(firstBytes), SingleInstanceService::SEGMENT_SIZE);
    ::shmdt(firstBytes);
    const int id = ::shmget(key_t(SingleInstanceService::lockKeyFor(otherProfile).value_or(-1)),
                            size_t(copied.size()), IPC_CREAT | IPC_EXCL | 0600);
    QVERIFY(id != -1);
    void *held = ::shmat(id, nullptr, 0);
    std::memcpy(held, copied.constData(), size_t(copied.size()));

    auto second = launch({"--auto-take-over"}, otherHome.path());
    // The second launch goes on without the lock and listens for its own
    // profile; the first window was never asked to quit nor ended.
    SingleInstanceService otherProbe(otherProfile, "probe");
    QTRY_VERIFY_WITH_TIMEOUT(otherProbe.sendMessage(SingleInstanceService::MSG_PING, 1000), 20000);
    QCOMPARE(first->state(), QProcess::Running);
    QCOMPARE(lockOwner(), first->processId());
    QCOMPARE(second->state(), QProcess::Running);

    otherProbe.sendMessage(SingleInstanceService::MSG_FORCE_QUIT, 2000);
    QVERIFY(second->waitForFinished(10000));
    ::shmdt(held);
    ::shmctl(id, IPC_RMID, nullptr);
}

LARKSPAN_TEST_MAIN(TestTwoProcesses)
#include "tst_twoprocess_realexecutable.moc"
