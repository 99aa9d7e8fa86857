// Starts the real larkspan executable on a profile whose lock was left by a
// process that died, naming a live process that is not the program.
#include "services/app/singleinstanceservice.h"
#include "support/testhome.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <cstring>
#include <sys/ipc.h>
#include <sys/shm.h>

using namespace larkspan;

// Two child processes take part: a plain sleep, whose pid stands in the lock record, and the
// program that has to take the lock over. As the recorded pid is alive, a check for a living
// process alone would not show that the record is stale.
class TestStaleLockRealExecutable : public QObject {
    Q_OBJECT
private slots:
    void autoTakeOverClearsAStaleRecord();
};

void TestStaleLockRealExecutable::autoTakeOverClearsAStaleRecord() {
    QTemporaryDir home;
    const QString profile = home.filePath(".Larkspan");
    QVERIFY(QDir().mkpath(profile));
    QFile config(profile + "/config.json");
    QVERIFY(config.open(QIODevice::WriteOnly));
    // With the consent question already answered for this major version, no dialog holds up the
    // start.
    config.write("{\"defaults\": {\"telemetry_consent_major_version\": 2}}");
    config.close();

    QProcess sleeper;
    // Sleeps far longer than the 20 second wait below, so it can only be gone at the end if
    // something killed it.
    sleeper.start("sleep", {"120"});
    QVERIFY(sleeper.waitForStarted());
    // The segment as its dead creator left it: written, then let go.
    const QString lockFile = SingleInstanceService::lockFileFor(profile);
    QVERIFY(!lockFile.isEmpty());
    QFile key(lockFile);
    QVERIFY(key.open(QIODevice::WriteOnly));
    key.close();
    QFile::setPermissions(lockFile, QFile::ReadOwner | QFile::WriteOwner);
    // IPC_EXCL makes the call fail when a segment already exists under this key, so the record
    // read later cannot come from an earlier run.
    const int id = ::shmget(key_t(SingleInstanceService::lockKeyFor(profile).value_or(-1)),
                            SingleInstanceService::RECORD_SIZE, IPC_CREAT | IPC_EXCL | 0600);
    QVERIFY(id != -1);
    void *address = ::shmat(id, nullptr, 0);
    const QByteArray record = SingleInstanceService::encodeRecord(sleeper.processId(), "2.1.74");
    // A new System V segment is filled with zeros, so the bytes after the record are zero. It also
    // outlives the detach below and stays under its key with no process attached.
    std::memcpy(address, record.constData(), size_t(record.size()));
    ::shmdt(address);

    QProcess larkspan;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home.path());
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("LARKSPAN_STARTUP_PAUSES", "0");
    larkspan.setProcessEnvironment(env);
    larkspan.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    larkspan.start(QStringLiteral(LARKSPAN_BINARY_DIR) + "/larkspan", {"--auto-take-over"});
    QVERIFY(larkspan.waitForStarted(5000));
    // Gives 0 when no record can be read, so the polling below goes on through the moment when the
    // lock changes hands.
    auto owner = [&] {
        const auto found = SingleInstanceService::readOwnerRecord(profile);
        return found ? found->first : 0;
    };
    // The record starts out with the pid of the sleeper; seeing the program's own pid proves that
    // it was rewritten.
    QTRY_COMPARE_WITH_TIMEOUT(owner(), larkspan.processId(), 20000);
    QCOMPARE(larkspan.state(), QProcess::Running);
    // A take-over that signalled the recorded pid would have ended the sleeper.
    QCOMPARE(sleeper.state(), QProcess::Running);

    // Asking first lets the program leave by its own path; it is killed only if it has not ended
    // within 5 seconds.
    SingleInstanceService(profile, "probe").sendMessage(SingleInstanceService::MSG_FORCE_QUIT, 2000);
    if (!larkspan.waitForFinished(5000)) {
        larkspan.kill();
        larkspan.waitForFinished(3000);
    }
    sleeper.kill();
    sleeper.waitForFinished();
}

LARKSPAN_TEST_MAIN(TestStaleLockRealExecutable)
#include "tst_stalelock_realexecutable.moc"
