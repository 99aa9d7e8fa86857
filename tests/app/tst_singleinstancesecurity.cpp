#include "services/app/singleinstanceservice.h"
#include "support/testhome.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <cstring>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace larkspan;

namespace {

constexpr uid_t STRANGER_UID = 54321;

mode_t modeOf(const QString &path) {
    struct stat info {};
    ::lstat(QFile::encodeName(path).constData(), &info);
    return info.st_mode;
}

uid_t ownerOf(const QString &path) {
    struct stat info {};
    ::lstat(QFile::encodeName(path).constData(), &info);
    return info.st_uid;
}

key_t keyOf(const QString &profile) {
    const QString lockFile = SingleInstanceService::lockFileFor(profile);
    QFile file(lockFile);
    if (!file.exists() && file.open(QIODevice::WriteOnly))
        file.close();
    QFile::setPermissions(lockFile, QFile::ReadOwner | QFile::WriteOwner);
    return ::ftok(QFile::encodeName(lockFile).constData(), 'L');
}

// A lock segment made by hand, as a process that has since died left it:
// the record names `pid`, and nothing holds it unless `keepAttached`.
struct HandMadeLock {
    HandMadeLock(const QString &profile, qint64 pid, bool keepAttached) {
        id = ::shmget(keyOf(profile), SingleInstanceService::RECORD_SIZE, IPC_CREAT | IPC_EXCL | 0600);
        if (id == -1)
            return;
        address = ::shmat(id, nullptr, 0);
        const QByteArray record = SingleInstanceService::encodeRecord(pid, "2.1.74");
        std::memcpy(address, record.constData(), size_t(record.size()));
        if (!keepAttached) {
            ::shmdt(address);
            address = nullptr;
        }
    }
    ~HandMadeLock() {
        if (address)
            ::shmdt(address);
        if (id != -1)
            ::shmctl(id, IPC_RMID, nullptr);
    }
    int id = -1;
    void *address = nullptr;
};

} // namespace

class TestSingleInstanceSecurity : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void socketAndFolderAreUserOnly();
    void peerOfAnotherUserIsRefused();
    void lockIsPrivateToTheUser();
    void unsafeFolderIsRefused_data();
    void unsafeFolderIsRefused();
    void segmentOfAnotherUserIsRefused();
    void staleRecordNamingALiveStrangerIsTakenOver();
    void strangerStillMappingTheLockIsTakenOverNotKilled();

private:
    std::unique_ptr<QTemporaryDir> m_runtime;
    QTemporaryDir m_profile;
};

void TestSingleInstanceSecurity::init() {
    m_runtime = std::make_unique<QTemporaryDir>();
    QFile::setPermissions(m_runtime->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtime->path()));
}

void TestSingleInstanceSecurity::cleanup() {
    qunsetenv("XDG_RUNTIME_DIR");
    m_runtime.reset();
}

void TestSingleInstanceSecurity::socketAndFolderAreUserOnly() {
    SingleInstanceService primary(m_profile.path(), "2.0.0");
    QCOMPARE(primary.acquire().status, AcquireStatus::PRIMARY);
    QVERIFY(primary.startListening());
    const QString folder = m_runtime->filePath("larkspan");
    QCOMPARE(SingleInstanceService::runtimeFolder(), folder);
    QVERIFY(S_ISDIR(modeOf(folder)));
    QCOMPARE(modeOf(folder) & 0777, mode_t(0700));
    QCOMPARE(ownerOf(folder), ::getuid());
    // The socket is a file in that folder, which only its user may open.
    QCOMPARE(primary.key(), SingleInstanceService::socketNameFor(m_profile.path()));
    QVERIFY(primary.key().startsWith(folder + "/"));
    QVERIFY(S_ISSOCK(modeOf(primary.key())));
    QCOMPARE(modeOf(primary.key()) & 077, mode_t(0));
    QCOMPARE(ownerOf(primary.key()), ::getuid());
}

void TestSingleInstanceSecurity::peerOfAnotherUserIsRefused() {
    QVERIFY(SingleInstanceService::acceptsPeer(qint64(::getuid())));
    QVERIFY(!SingleInstanceService::acceptsPeer(qint64(STRANGER_UID)));
    QVERIFY(!SingleInstanceService::acceptsPeer(qint64(::getuid()) + 1));
    QVERIFY(!SingleInstanceService::acceptsPeer(std::nullopt));
    // A real connection reports this process's user.
    SingleInstanceService primary(m_profile.path(), "2.0.0");
    QCOMPARE(primary.acquire().status, AcquireStatus::PRIMARY);
    QVERIFY(primary.startListening());
    QLocalSocket client;
    client.connectToServer(primary.key());
    QVERIFY(client.waitForConnected(3000));
    QCOMPARE(SingleInstanceService::peerUid(client.socketDescriptor()), std::optional<qint64>(::getuid()));
    QCOMPARE(SingleInstanceService::peerUid(-1), std::nullopt);
}

void TestSingleInstanceSecurity::lockIsPrivateToTheUser() {
    SingleInstanceService primary(m_profile.path(), "2.0.0");
    QCOMPARE(primary.acquire().status, AcquireStatus::PRIMARY);
    QVERIFY(primary.holdsLock());
    const QString lockFile = SingleInstanceService::lockFileFor(m_profile.path());
    QVERIFY(lockFile.startsWith(m_runtime->filePath("larkspan") + "/"));
    QVERIFY(S_ISREG(modeOf(lockFile)));
    QCOMPARE(modeOf(lockFile) & 077, mode_t(0));
    const int id = ::shmget(::ftok(QFile::encodeName(lockFile).constData(), 'L'), 0, 0);
    QVERIFY(id != -1);
    struct shmid_ds info {};
    QCOMPARE(::shmctl(id, IPC_STAT, &info), 0);
    QCOMPARE(info.shm_perm.uid, ::getuid());
    QCOMPARE(info.shm_perm.mode & 0777, 0600u);
    QCOMPARE(SingleInstanceService::readOwnerRecord(m_profile.path())->first, QCoreApplication::applicationPid());
    primary.release();
    QCOMPARE(::shmget(::ftok(QFile::encodeName(lockFile).constData(), 'L'), 0, 0), -1);
}

void TestSingleInstanceSecurity::unsafeFolderIsRefused_data() {
    QTest::addColumn<bool>("foreignOwner");
    QTest::addColumn<QString>("why");
    QTest::newRow("another user's folder") << true << "belongs to another user";
    QTest::newRow("open to everyone") << false << "is open to other users (mode 777)";
}

void TestSingleInstanceSecurity::unsafeFolderIsRefused() {
    QFETCH(bool, foreignOwner);
    QFETCH(QString, why);
    const QString folder = m_runtime->filePath("larkspan");
    QVERIFY(QDir().mkpath(folder));
    const QByteArray path = QFile::encodeName(folder);
    if (foreignOwner) {
        if (::chown(path.constData(), STRANGER_UID, STRANGER_UID) != 0)
            QSKIP("giving a folder to another user needs root");
        ::chmod(path.constData(), 0700);
    } else {
        ::chmod(path.constData(), 0777);
    }
    SingleInstanceService service(m_profile.path(), "2.0.0");
    const AcquireResult result = service.acquire();
    QCOMPARE(result.status, AcquireStatus::ERROR);
    QCOMPARE(result.errorMessage.value_or(QString()), QStringLiteral("the folder %1 for the lock %2").arg(folder, why));
    QVERIFY(!service.startListening());
    QVERIFY(!service.holdsLock());
    QVERIFY(QDir(folder).isEmpty());
    QCOMPARE(SingleInstanceService::runtimeFolder(), QString());
}

void TestSingleInstanceSecurity::segmentOfAnotherUserIsRefused() {
    HandMadeLock foreign(m_profile.path(), 1, false);
    QVERIFY(foreign.id != -1);
    struct shmid_ds info {};
    QCOMPARE(::shmctl(foreign.id, IPC_STAT, &info), 0);
    info.shm_perm.uid = STRANGER_UID;
    if (::shmctl(foreign.id, IPC_SET, &info) != 0)
        QSKIP("giving a segment to another user needs root");
    SingleInstanceService service(m_profile.path(), "2.0.0");
    const AcquireResult result = service.acquire();
    QCOMPARE(result.status, AcquireStatus::ERROR);
    QVERIFY2(result.errorMessage->endsWith("belongs to another user"), qPrintable(*result.errorMessage));
    QVERIFY(!service.holdsLock());
    QCOMPARE(SingleInstanceService::readOwnerRecord(m_profile.path()), std::nullopt);
}

void TestSingleInstanceSecurity::staleRecordNamingALiveStrangerIsTakenOver() {
    // The record names a live process that is not the program; the process
    // that wrote it is gone, so nothing holds the segment any more.
    QProcess sleeper;
    sleeper.start("sleep", {"60"});
    QVERIFY(sleeper.waitForStarted());
    HandMadeLock stale(m_profile.path(), sleeper.processId(), false);
    QVERIFY(stale.id != -1);
    QCOMPARE(SingleInstanceService::readOwnerRecord(m_profile.path())->first, sleeper.processId());

    SingleInstanceService service(m_profile.path(), "2.0.0");
    QCOMPARE(service.acquire().status, AcquireStatus::PRIMARY);
    QVERIFY(service.holdsLock());
    QCOMPARE(SingleInstanceService::readOwnerRecord(m_profile.path())->first, QCoreApplication::applicationPid());
    QCOMPARE(sleeper.state(), QProcess::Running);
    service.release();
    sleeper.kill();
    sleeper.waitForFinished();
}

void TestSingleInstanceSecurity::strangerStillMappingTheLockIsTakenOverNotKilled() {
    QProcess sleeper;
    sleeper.start("sleep", {"60"});
    QVERIFY(sleeper.waitForStarted());
    HandMadeLock held(m_profile.path(), sleeper.processId(), true);
    QVERIFY(held.id != -1);
    SingleInstanceService service(m_profile.path(), "2.0.0");
    // Its pid is not one of our instances and nothing answers: the record is
    // stale and the lock is taken over, without the holder being signalled.
    const AcquireResult result = service.acquire();
    QCOMPARE(result.status, AcquireStatus::PRIMARY);
    QCOMPARE(SingleInstanceService::readOwnerRecord(m_profile.path())->first, QCoreApplication::applicationPid());
    QCOMPARE(sleeper.state(), QProcess::Running);
    service.release();
    sleeper.kill();
    sleeper.waitForFinished();
}

LARKSPAN_TEST_MAIN(TestSingleInstanceSecurity)
#include "tst_singleinstancesecurity.moc"
