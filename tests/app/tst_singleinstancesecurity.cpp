/*
 * Checks who may use the lock and the socket, and when a lock found in place may be taken over.
 * The tests set up hostile or stale states by hand, with folder modes, foreign uids and System V
 * shared memory, and then let a real service acquire against them. A hand-made segment has to sit
 * under the key the service will look up, so it is planted, and its id checked, before acquire().
 * The expected results are PRIMARY over a stale record, SECONDARY beside a live instance of the
 * same profile, and ERROR for a foreign folder, segment or profile.
 */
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

// Only the number matters, no such account has to exist. It must differ from the uid running the
// tests, and giving things to it needs root, so the tests that do so skip themselves otherwise.
constexpr uid_t STRANGER_UID = 54321;

// Uses lstat, so a symbolic link shows up as a link and not as its target. A path that can't be
// read gives 0, which has no permission bits either; callers therefore check the file type before
// they check that bits are absent.
mode_t modeOf(const QString &path) {
    struct stat info {};
    ::lstat(QFile::encodeName(path).constData(), &info);
    return info.st_mode;
}

// An unreadable path gives 0, which is also root's uid, so this means something only for a path
// known to exist.
uid_t ownerOf(const QString &path) {
    struct stat info {};
    ::lstat(QFile::encodeName(path).constData(), &info);
    return info.st_uid;
}

// Gives the shared memory key the service uses for the profile, and makes sure that the lock file
// exists with mode 0600, as an earlier run would have left it. Creating the file doesn't alter the
// key, which follows the path. Without a key the result is -1.
key_t keyOf(const QString &profile) {
    const QString lockFile = SingleInstanceService::lockFileFor(profile);
    QFile file(lockFile);
    if (!file.exists() && file.open(QIODevice::WriteOnly))
        file.close();
    QFile::setPermissions(lockFile, QFile::ReadOwner | QFile::WriteOwner);
    return key_t(SingleInstanceService::lockKeyFor(profile).value_or(-1));
}

// A lock segment made by hand, as a process that has since died left it:
// the record names `pid`, and nothing holds it unless `keepAttached`. Its
// bytes are `content`, by default the record alone.
struct HandMadeLock {
    HandMadeLock(const QString &profile, qint64 pid, bool keepAttached, QByteArray content = {}) {
        if (content.isEmpty())
            content = SingleInstanceService::encodeRecord(pid, "2.1.74");
        // IPC_EXCL makes this fail if the key already has a segment. The id then stays -1, so the
        // destructor doesn't remove a segment this object didn't create; tests check the id before
        // going on.
        id = ::shmget(keyOf(profile), size_t(content.size()), IPC_CREAT | IPC_EXCL | 0600);
        if (id == -1)
            return;
        address = ::shmat(id, nullptr, 0);
        std::memcpy(address, content.constData(), size_t(content.size()));
        if (!keepAttached) {
            ::shmdt(address);
            // Cleared so that the destructor doesn't detach a second time.
            address = nullptr;
        }
    }
    // A System V segment outlives its process, so it has to be removed explicitly. Removal goes by
    // id, not by key: a new segment that a service has made under the same key in the meantime is
    // left alone.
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

// All tests share one profile path, but init() gives each test, and each data row, a new runtime
// folder, so the lock file and the socket start out absent.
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
    void lockKeysOfDifferentProfilesDiffer_data();
    void lockKeysOfDifferentProfilesDiffer();
    void lockKeyFollowsThePathNotTheFile();
    void instanceOfAnotherProfileIsNotTakenOver_data();
    void instanceOfAnotherProfileIsNotTakenOver();

private:
    std::unique_ptr<QTemporaryDir> m_runtime;
    QTemporaryDir m_profile;
};

// The service finds its folder through XDG_RUNTIME_DIR, so this must be set before any service or
// HandMadeLock is made. It also keeps the tests out of the user's real runtime folder.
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
    // The folder must have exactly mode 0700. For the socket only the group and other bits are
    // checked, as 077, so its owner bits are left open.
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
    // A neighbouring uid is refused too: only an exact match counts.
    QVERIFY(!SingleInstanceService::acceptsPeer(qint64(::getuid()) + 1));
    // A peer whose user can't be determined is refused, not given the benefit of the doubt. This
    // is what peerUid() yields for a bad descriptor, as the last check shows.
    QVERIFY(!SingleInstanceService::acceptsPeer(std::nullopt));
    // A real connection reports this process's user.
    SingleInstanceService primary(m_profile.path(), "2.0.0");
    QCOMPARE(primary.acquire().status, AcquireStatus::PRIMARY);
    QVERIFY(primary.startListening());
    QLocalSocket client;
    client.connectToServer(primary.key());
    QVERIFY(client.waitForConnected(3000));
    // Client and server are the same process here, so the user at the other end is our own.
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
    // Size 0 without IPC_CREAT only looks the segment up and can't create one, so the same call
    // serves below to show that it is gone.
    const int id = ::shmget(key_t(SingleInstanceService::lockKeyFor(m_profile.path()).value()), 0, 0);
    QVERIFY(id != -1);
    struct shmid_ds info {};
    QCOMPARE(::shmctl(id, IPC_STAT, &info), 0);
    QCOMPARE(info.shm_perm.uid, ::getuid());
    // The mode field can carry status flags above the permission bits, hence the mask.
    QCOMPARE(info.shm_perm.mode & 0777, 0600u);
    QCOMPARE(SingleInstanceService::readOwnerRecord(m_profile.path())->first, QCoreApplication::applicationPid());
    primary.release();
    // Releasing must remove the segment, not merely detach from it, or the lookup would still find
    // it.
    QCOMPARE(::shmget(key_t(SingleInstanceService::lockKeyFor(m_profile.path()).value()), 0, 0), -1);
}

// The second column is the end of the expected error message, so the rows also pin down which of
// the two reasons is reported.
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
    // The refusal has to come before anything is written: no lock file and no socket may appear in
    // the folder.
    QVERIFY(QDir(folder).isEmpty());
    QCOMPARE(SingleInstanceService::runtimeFolder(), QString());
}

void TestSingleInstanceSecurity::segmentOfAnotherUserIsRefused() {
    HandMadeLock foreign(m_profile.path(), 1, false);
    QVERIFY(foreign.id != -1);
    struct shmid_ds info {};
    // IPC_SET writes the group and the mode along with the uid, so the current values are read
    // first and only the uid is changed.
    QCOMPARE(::shmctl(foreign.id, IPC_STAT, &info), 0);
    info.shm_perm.uid = STRANGER_UID;
    if (::shmctl(foreign.id, IPC_SET, &info) != 0)
        QSKIP("giving a segment to another user needs root");
    SingleInstanceService service(m_profile.path(), "2.0.0");
    const AcquireResult result = service.acquire();
    QCOMPARE(result.status, AcquireStatus::ERROR);
    QVERIFY2(result.errorMessage->endsWith("belongs to another user"), qPrintable(*result.errorMessage));
    QVERIFY(!service.holdsLock());
    // The segment holds a well-formed record naming pid 1, yet nothing is read from it, because
    // its owner is checked before its content is believed.
    QCOMPARE(SingleInstanceService::readOwnerRecord(m_profile.path()), std::nullopt);
}

void TestSingleInstanceSecurity::staleRecordNamingALiveStrangerIsTakenOver() {
    // The record names a live process that is not the program; the process
    // that wrote it is gone, so nothing holds the segment any more.
    QProcess sleeper;
    sleeper.start("sleep", {"60"});
    QVERIFY(sleeper.waitForStarted());
    // Detached at once, so no process maps the segment, although the pid in its record is alive.
    HandMadeLock stale(m_profile.path(), sleeper.processId(), false);
    QVERIFY(stale.id != -1);
    QCOMPARE(SingleInstanceService::readOwnerRecord(m_profile.path())->first, sleeper.processId());

    SingleInstanceService service(m_profile.path(), "2.0.0");
    QCOMPARE(service.acquire().status, AcquireStatus::PRIMARY);
    QVERIFY(service.holdsLock());
    // Taking over rewrites the record: the sleeper's pid has given way to ours.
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
    // This process keeps the mapping while the record names the sleeper. The segment therefore
    // counts as attached, unlike in the test above, and that alone must not make the lock look
    // owned.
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

// Each pair invites a particular shortcut to collide: folding case, trimming blanks, dropping
// accents or reading only the start of the path. The two long paths have 207 characters and differ
// only in the last one. None of the folders has to exist.
void TestSingleInstanceSecurity::lockKeysOfDifferentProfilesDiffer_data() {
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::newRow("two homes") << "/home/ann/.Larkspan" << "/home/bob/.Larkspan";
    QTest::newRow("one letter apart") << "/srv/profiles/a" << "/srv/profiles/b";
    QTest::newRow("letter case") << "/data/Larkspan" << "/data/larkspan";
    QTest::newRow("nested") << "/data/larkspan" << "/data/larkspan/larkspan";
    QTest::newRow("trailing blank") << "/data/larkspan" << "/data/larkspan ";
    QTest::newRow("accented") << "/data/profil" << "/data/profîl";
    QTest::newRow("long common start") << "/data/" + QString(200, 'x') + "1" << "/data/" + QString(200, 'x') + "2";
}

void TestSingleInstanceSecurity::lockKeysOfDifferentProfilesDiffer() {
    QFETCH(QString, first);
    QFETCH(QString, second);
    const std::optional<qint64> a = SingleInstanceService::lockKeyFor(first);
    const std::optional<qint64> b = SingleInstanceService::lockKeyFor(second);
    QVERIFY(a && b);
    // Neither value can serve as a key: 0 is IPC_PRIVATE, which gives a new segment at every call,
    // and -1 is what keyOf() returns for no key.
    QVERIFY(*a != 0 && *a != -1 && *b != 0 && *b != -1);
    QVERIFY(*a != *b);
    // The same folder written another way is the same lock.
    QCOMPARE(SingleInstanceService::lockKeyFor(first + "/./"), a);
    QCOMPARE(SingleInstanceService::lockKeyFor(second + "/sub/.."), b);
}

// A key tied to the inode, as ftok() makes it, would change when the lock file is replaced. Two
// launches could then hold different segments for one profile, and both would be primary.
void TestSingleInstanceSecurity::lockKeyFollowsThePathNotTheFile() {
    // Before the key file exists, once it does, and after it was made anew
    // (another inode): always the key of the path.
    const std::optional<qint64> before = SingleInstanceService::lockKeyFor(m_profile.path());
    QVERIFY(before.has_value());
    SingleInstanceService primary(m_profile.path(), "2.0.0");
    QCOMPARE(primary.acquire().status, AcquireStatus::PRIMARY);
    QCOMPARE(SingleInstanceService::lockKeyFor(m_profile.path()), before);
    QVERIFY(::shmget(key_t(*before), 0, 0) != -1);
    primary.release();

    const QString lockFile = SingleInstanceService::lockFileFor(m_profile.path());
    struct stat info {};
    QCOMPARE(::lstat(QFile::encodeName(lockFile).constData(), &info), 0);
    const ino_t firstInode = info.st_ino;
    // Moved aside, the old file keeps its inode, so the new one gets another.
    QVERIFY(QFile::rename(lockFile, m_runtime->filePath("old.lock")));
    SingleInstanceService again(m_profile.path(), "2.0.0");
    QCOMPARE(again.acquire().status, AcquireStatus::PRIMARY);
    QCOMPARE(::lstat(QFile::encodeName(lockFile).constData(), &info), 0);
    QVERIFY(info.st_ino != firstInode);
    QCOMPARE(SingleInstanceService::lockKeyFor(m_profile.path()), before);
    // The service really locks under that key, it doesn't just report it.
    QVERIFY(::shmget(key_t(*before), 0, 0) != -1);
}

void TestSingleInstanceSecurity::instanceOfAnotherProfileIsNotTakenOver_data() {
    QTest::addColumn<bool>("sameProfile");
    QTest::newRow("another profile's instance") << false;
    QTest::newRow("this profile's instance") << true;
}

void TestSingleInstanceSecurity::instanceOfAnotherProfileIsNotTakenOver() {
    QFETCH(bool, sameProfile);
    // A live instance of this program (this very process, so it passes as
    // one) holds the segment under this profile's key, as if two profiles'
    // keys met.
    QTemporaryDir other;
    // The segment always sits under the key of m_profile; the row only decides which profile its
    // content says it serves.
    const QString served = sameProfile ? m_profile.path() : other.path();
    const qint64 self = QCoreApplication::applicationPid();
    HandMadeLock held(m_profile.path(), self, true, SingleInstanceService::encodeSegment(self, "2.1.74", served));
    QVERIFY(held.id != -1);

    SingleInstanceService service(m_profile.path(), "2.0.0");
    const AcquireResult result = service.acquire();
    // Holds for both rows: a live instance keeps the segment, whichever profile it serves.
    QVERIFY(!service.holdsLock());
    if (sameProfile) {
        // The ordinary second launch: the owner is known and can be addressed.
        QCOMPARE(result.status, AcquireStatus::SECONDARY);
        QCOMPARE(result.ownerPid, std::optional<qint64>(self));
        QCOMPARE(service.ownerPid(), std::optional<qint64>(self));
        return;
    }
    // Neither focused nor taken over: the launch goes on without the lock,
    // and no owner is known that a forced end could reach.
    QCOMPARE(result.status, AcquireStatus::ERROR);
    QVERIFY2(result.errorMessage.value_or(QString()).endsWith(QStringLiteral("of another profile")),
             qPrintable(result.errorMessage.value_or(QString())));
    QCOMPARE(result.ownerPid, std::nullopt);
    QCOMPARE(service.ownerPid(), std::nullopt);
    // The record names this very process, so a forced end that trusted it would kill the test run.
    // Having no known owner is what prevents that.
    QVERIFY(!service.forceKillOwner());
    // The segment stays in place for the whole wait, so no release can be reported.
    QVERIFY(!service.waitForLockRelease(300));
    // The other instance's lock is as it was.
    QCOMPARE(SingleInstanceService::readOwnerRecord(m_profile.path())->first, self);
    // An equal id shows that the segment was not removed and made again under the same key, which
    // the record alone would not reveal.
    QVERIFY(::shmget(keyOf(m_profile.path()), 0, 0) == held.id);
}

LARKSPAN_TEST_MAIN(TestSingleInstanceSecurity)
#include "tst_singleinstancesecurity.moc"
