#include "services/app/singleinstanceservice.h"

#include "utils/processliveness.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QSharedMemory>
#include <QThread>
#include <QtEndian>
#include <atomic>

#include <cstring>

#if defined(Q_OS_UNIX)
#include <cerrno>
#include <csignal>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>
#endif
#if defined(Q_OS_WIN)
#include <windows.h>
#endif

namespace larkspan {

namespace {

const QByteArray kMagic("LKVR");

QString expandProfilePath(const QString &profileDir) {
    QString path = profileDir;
    if (path == QLatin1String("~"))
        path = QDir::homePath();
    else if (path.startsWith(QLatin1String("~/")))
        path = QDir::homePath() + path.mid(1);
    // Lexical normalisation only: symbolic links are left alone.
    return QDir::toNativeSeparators(QDir::cleanPath(QDir(path).absolutePath()));
}

#if defined(Q_OS_UNIX)
static_assert(sizeof(key_t) == sizeof(quint32), "the lock key folds a digest into 32 bits");

// The key of a lock path: its SHA-256 digest folded into 32 bits. ftok()
// would keep only 16 bits of the key file's inode, so two profiles' files
// could share one key.
key_t keyOfLockPath(const QString &lockFile) {
    const QFileInfo file(lockFile);
    const QString folder = QFileInfo(file.absolutePath()).canonicalFilePath();
    if (folder.isEmpty())
        return -1;
    const QByteArray digest = QCryptographicHash::hash(QFile::encodeName(folder + QLatin1Char('/') + file.fileName()),
                                                       QCryptographicHash::Sha256);
    quint32 folded = 0;
    for (qsizetype at = 0; at + 4 <= digest.size(); at += 4)
        folded ^= qFromLittleEndian<quint32>(digest.constData() + at);
    // IPC_PRIVATE (0) makes a new segment at every call, and -1 is the
    // failure value; either gets a fixed stand-in.
    if (folded == 0 || folded == 0xffffffffu)
        folded = 0x4c4b5652u;
    return key_t(folded);
}

// The System V key of the lock, kept to a key file in the runtime folder
// that this user made and nobody else can replace. -1 when there is none.
key_t lockKey(const QString &lockFile, bool create) {
    if (lockFile.isEmpty())
        return -1;
    const QByteArray path = QFile::encodeName(lockFile);
    if (create) {
        const int fd = ::open(path.constData(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
        if (fd >= 0)
            ::close(fd);
    }
    struct stat info {};
    if (::lstat(path.constData(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::getuid())
        return -1;
    return keyOfLockPath(lockFile);
}

// What the system knows of the lock segment, read without attaching to it.
struct SegmentState {
    bool exists = false;
    int id = -1;
    qint64 owner = -1;
    int mode = 0;
    qint64 attached = 0;
    bool everAttached = false;
    qint64 size = 0;
};

SegmentState inspectSegment(key_t key) {
    SegmentState state;
    if (key == -1)
        return state;
    const int id = ::shmget(key, 0, 0);
    if (id == -1) {
        // A segment we may not even look at is someone else's.
        if (errno == EACCES) {
            state.exists = true;
            state.owner = -2;
        }
        return state;
    }
    struct shmid_ds info {};
    state.exists = true;
    state.id = id;
    if (::shmctl(id, IPC_STAT, &info) != 0) {
        // Removed between the two calls (its owner let go of the lock): it
        // is gone, not someone else's.
        if (errno == EIDRM || errno == EINVAL)
            return SegmentState{};
        state.owner = -2;
        return state;
    }
    state.owner = qint64(info.shm_perm.uid);
    state.mode = int(info.shm_perm.mode & 0777);
    state.attached = qint64(info.shm_nattch);
    state.everAttached = info.shm_atime != 0;
    state.size = qint64(info.shm_segsz);
    return state;
}

// The segment's bytes, up to the record and the profile digest; a segment
// smaller than the record gives nothing.
std::optional<QByteArray> readSegment(const SegmentState &state) {
    if (state.size < SingleInstanceService::RECORD_SIZE)
        return std::nullopt;
    void *address = ::shmat(state.id, nullptr, SHM_RDONLY);
    if (address == reinterpret_cast<void *>(-1))
        return std::nullopt;
    std::atomic_thread_fence(std::memory_order_acquire);
    QByteArray bytes(static_cast<const char *>(address),
                     qsizetype(std::min<qint64>(state.size, SingleInstanceService::SEGMENT_SIZE)));
    ::shmdt(address);
    return bytes;
}
#endif

// The record is written payload first and marker last, so a reader never
// takes a half-written record for a whole one.
void writeRecordInto(void *target, const QByteArray &record) {
    auto *bytes = static_cast<char *>(target);
    std::memcpy(bytes + 4, record.constData() + 4, size_t(record.size() - 4));
    std::atomic_thread_fence(std::memory_order_release);
    std::memcpy(bytes, record.constData(), 4);
}

} // namespace

SingleInstanceService::SingleInstanceService(const QString &profileDir, const QString &version, QObject *parent)
    : QObject(parent), m_profileDir(profileDir), m_version(version), m_key(instanceKeyFor(profileDir)),
      m_profileDigest(profileDigestFor(profileDir)) {
    prepareNames(nullptr);
}

bool SingleInstanceService::prepareNames(QString *problem) {
#if defined(Q_OS_UNIX)
    const QString folder = runtimeFolder(problem);
    if (folder.isEmpty()) {
        m_socketName.clear();
        m_lockFile.clear();
        return false;
    }
    m_socketName = folder + QLatin1Char('/') + m_key + QStringLiteral(".socket");
    m_lockFile = folder + QLatin1Char('/') + m_key + QStringLiteral(".lock");
#else
    Q_UNUSED(problem);
    m_socketName = m_key;
    if (!m_segment)
        m_segment = std::make_unique<QSharedMemory>(m_key);
#endif
    return true;
}

QString SingleInstanceService::runtimeFolder(QString *problem) {
#if defined(Q_OS_UNIX)
    const QString runtime = QString::fromLocal8Bit(qgetenv("XDG_RUNTIME_DIR"));
    const QString folder = !runtime.isEmpty() && QFileInfo(runtime).isDir()
                               ? QDir(runtime).filePath(QStringLiteral("larkspan"))
                               : QDir(QDir::tempPath()).filePath(QStringLiteral("larkspan-%1").arg(::getuid()));
    auto refuse = [&](const QString &why) {
        if (problem)
            *problem = QStringLiteral("the folder %1 for the lock %2").arg(folder, why);
        return QString();
    };
    const QByteArray path = QFile::encodeName(folder);
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        return refuse(QStringLiteral("cannot be created (%1)").arg(QString::fromLocal8Bit(std::strerror(errno))));
    struct stat info {};
    if (::lstat(path.constData(), &info) != 0 || !S_ISDIR(info.st_mode))
        return refuse(QStringLiteral("is not a folder"));
    if (info.st_uid != ::getuid())
        return refuse(QStringLiteral("belongs to another user"));
    if ((info.st_mode & 077) != 0)
        return refuse(QStringLiteral("is open to other users (mode %1)").arg(info.st_mode & 0777, 3, 8, QLatin1Char('0')));
    return folder;
#else
    Q_UNUSED(problem);
    return QDir::tempPath();
#endif
}

QString SingleInstanceService::lockFileFor(const QString &profileDir) {
    const QString folder = runtimeFolder();
    return folder.isEmpty() ? QString() : folder + QLatin1Char('/') + instanceKeyFor(profileDir) + QStringLiteral(".lock");
}

QString SingleInstanceService::socketNameFor(const QString &profileDir) {
#if defined(Q_OS_UNIX)
    const QString folder = runtimeFolder();
    return folder.isEmpty() ? QString()
                            : folder + QLatin1Char('/') + instanceKeyFor(profileDir) + QStringLiteral(".socket");
#else
    return instanceKeyFor(profileDir);
#endif
}

std::optional<qint64> SingleInstanceService::lockKeyFor(const QString &profileDir) {
#if defined(Q_OS_UNIX)
    const QString lockFile = lockFileFor(profileDir);
    const key_t key = lockFile.isEmpty() ? key_t(-1) : keyOfLockPath(lockFile);
    if (key == key_t(-1))
        return std::nullopt;
    return qint64(key);
#else
    Q_UNUSED(profileDir);
    return std::nullopt;
#endif
}

std::optional<std::pair<qint64, QString>> SingleInstanceService::readOwnerRecord(const QString &profileDir) {
#if defined(Q_OS_UNIX)
    const SegmentState state = inspectSegment(lockKey(lockFileFor(profileDir), false));
    if (!state.exists || state.owner != qint64(::getuid()))
        return std::nullopt;
    const auto bytes = readSegment(state);
    return bytes ? decodeRecord(*bytes) : std::nullopt;
#else
    QSharedMemory probe(instanceKeyFor(profileDir));
    if (!probe.attach(QSharedMemory::ReadOnly))
        return std::nullopt;
    const QByteArray bytes(static_cast<const char *>(probe.constData()), int(std::min<qsizetype>(probe.size(), RECORD_SIZE)));
    probe.detach();
    return decodeRecord(bytes);
#endif
}

SingleInstanceService::~SingleInstanceService() { release(); }

QString SingleInstanceService::instanceKeyFor(const QString &profileDir) {
    const QByteArray digest =
        QCryptographicHash::hash(expandProfilePath(profileDir).toUtf8(), QCryptographicHash::Sha256).toHex();
    return QStringLiteral("larkspan-") + QString::fromLatin1(digest.left(16));
}

QByteArray SingleInstanceService::profileDigestFor(const QString &profileDir) {
    return QCryptographicHash::hash(expandProfilePath(profileDir).toUtf8(), QCryptographicHash::Sha256);
}

QByteArray SingleInstanceService::encodeSegment(qint64 pid, const QString &version, const QString &profileDir) {
    return encodeRecord(pid, version) + profileDigestFor(profileDir);
}

QByteArray SingleInstanceService::encodeRecord(qint64 pid, const QString &version) {
    QByteArray record(RECORD_SIZE, '\0');
    std::memcpy(record.data(), kMagic.constData(), 4);
    qToLittleEndian<quint32>(quint32(pid), record.data() + 4);
    const QByteArray text = version.toUtf8().left(64);
    std::memcpy(record.data() + 8, text.constData(), size_t(text.size()));
    return record;
}

std::optional<std::pair<qint64, QString>> SingleInstanceService::decodeRecord(const QByteArray &bytes) {
    if (bytes.size() < RECORD_SIZE || bytes.left(4) != kMagic)
        return std::nullopt;
    const qint64 pid = qFromLittleEndian<quint32>(bytes.constData() + 4);
    QByteArray text = bytes.mid(8, 64);
    while (text.endsWith('\0'))
        text.chop(1);
    return std::make_pair(pid, QString::fromUtf8(text));
}

bool SingleInstanceService::isOwnInstance(qint64 pid) {
    if (!isProcessAlive(pid))
        return false;
#if defined(Q_OS_LINUX)
    const QString proc = QStringLiteral("/proc/%1").arg(pid);
    struct stat info {};
    if (::stat(QFile::encodeName(proc).constData(), &info) != 0 || info.st_uid != ::getuid())
        return false;
    // The same executable file as ours; a rebuilt one shows " (deleted)".
    auto exeOf = [](const QString &link) {
        QString target = QFile::symLinkTarget(link);
        if (target.endsWith(QLatin1String(" (deleted)")))
            target.chop(10);
        return target;
    };
    const QString theirs = exeOf(proc + QStringLiteral("/exe"));
    return !theirs.isEmpty() && theirs == exeOf(QStringLiteral("/proc/self/exe"));
#else
    // Nothing here tells which program a pid runs, so none is taken for ours.
    Q_UNUSED(pid);
    return false;
#endif
}

AcquireResult SingleInstanceService::acquire() {
    QString problem;
    if (!prepareNames(&problem))
        return {AcquireStatus::ERROR, std::nullopt, std::nullopt, problem};
    // A segment no process holds is left by an owner that died: acquireOnce
    // clears it. A launch probing at the same moment holds it for an instant,
    // so a few more looks are taken before a holder that is not one of our
    // instances is believed.
    for (int attempt = 0;; ++attempt) {
        AcquireResult result = acquireOnce();
        if (result.status != AcquireStatus::SECONDARY)
            return result;
        if (result.ownerPid && ownerIsLive(*result.ownerPid)) {
            if (m_ownerServesProfile)
                return result;
            // A live instance of another profile holds the segment under
            // this profile's key. It is neither raised nor ended from here:
            // this launch goes on without the lock.
            m_ownerPid.reset();
            m_ownerVersion.reset();
            return {AcquireStatus::ERROR, std::nullopt, std::nullopt,
                    QStringLiteral("the lock %1 is held by the instance (PID %2) of another profile")
                        .arg(m_lockFile)
                        .arg(*result.ownerPid)};
        }
        m_ownerPid.reset();
        m_ownerVersion.reset();
        if (attempt >= 20) {
            // The record names no instance of ours that answers: it is stale,
            // whoever still maps the segment. Unlinking it takes nothing from
            // that process (its mapping stays), so the lock is taken over
            // without signalling anyone.
            clearStaleLock();
            return acquireOnce();
        }
        QThread::msleep(50);
    }
}

void SingleInstanceService::clearStaleLock() {
#if defined(Q_OS_UNIX)
    const SegmentState state = inspectSegment(lockKey(m_lockFile, false));
    if (state.exists && state.id >= 0 && state.owner == qint64(::getuid()))
        ::shmctl(state.id, IPC_RMID, nullptr);
#endif
}

bool SingleInstanceService::lockNamesOwner(qint64 pid) {
#if defined(Q_OS_UNIX)
    const SegmentState state = inspectSegment(lockKey(m_lockFile, false));
    if (!state.exists || state.owner != qint64(::getuid()))
        return false;
    const auto bytes = readSegment(state);
    const auto record = bytes ? decodeRecord(*bytes) : std::nullopt;
    return record && record->first == pid && bytes->mid(RECORD_SIZE) == m_profileDigest;
#else
    Q_UNUSED(pid);
    return true;
#endif
}

bool SingleInstanceService::ownerIsLive(qint64 pid) {
    if (isOwnInstance(pid))
        return true;
    // Another build of the program (another path) still answers here.
    return sendMessage(MSG_PING, 500);
}

AcquireResult SingleInstanceService::acquireOnce() {
#if defined(Q_OS_UNIX)
    const key_t key = lockKey(m_lockFile, true);
    if (key == -1)
        return {AcquireStatus::ERROR, std::nullopt, std::nullopt,
                QStringLiteral("the lock's key file %1 cannot be used").arg(m_lockFile)};
    const SegmentState state = inspectSegment(key);
    if (state.exists && state.owner != qint64(::getuid()))
        return {AcquireStatus::ERROR, std::nullopt, std::nullopt,
                QStringLiteral("the lock %1 belongs to another user").arg(m_lockFile)};
    // Every live holder stays attached, so a segment that was attached once
    // and is held by no process now was left by an owner that died, whatever
    // pid its record names.
    if (state.exists && state.attached == 0 && state.everAttached)
        ::shmctl(state.id, IPC_RMID, nullptr);
    const int id = ::shmget(key, SEGMENT_SIZE, IPC_CREAT | IPC_EXCL | 0600);
    if (id != -1) {
        void *address = ::shmat(id, nullptr, 0);
        if (address == reinterpret_cast<void *>(-1)) {
            const QString why = QString::fromLocal8Bit(std::strerror(errno));
            ::shmctl(id, IPC_RMID, nullptr);
            return {AcquireStatus::ERROR, std::nullopt, std::nullopt, why};
        }
        m_shmId = id;
        m_shmAddress = address;
        writeRecordInto(address, encodeSegment(QCoreApplication::applicationPid(), m_version, m_profileDir));
        m_ownerServesProfile = true;
        return {AcquireStatus::PRIMARY, std::nullopt, std::nullopt, std::nullopt};
    }
    if (errno != EEXIST)
        return {AcquireStatus::ERROR, std::nullopt, std::nullopt, QString::fromLocal8Bit(std::strerror(errno))};
    const SegmentState held = inspectSegment(key);
    if (held.exists && held.owner != qint64(::getuid()))
        return {AcquireStatus::ERROR, std::nullopt, std::nullopt,
                QStringLiteral("the lock %1 belongs to another user").arg(m_lockFile)};
    const auto bytes = held.exists ? readSegment(held) : std::nullopt;
    const auto record = bytes ? decodeRecord(*bytes) : std::nullopt;
    // A segment without our digest (another profile's, or one of the record
    // alone) does not serve this profile.
    m_ownerServesProfile = bytes && bytes->mid(RECORD_SIZE) == m_profileDigest;
#else
    if (m_segment->create(RECORD_SIZE)) {
        if (m_segment->lock()) {
            writeRecordInto(m_segment->data(), encodeRecord(QCoreApplication::applicationPid(), m_version));
            m_segment->unlock();
        }
        return {AcquireStatus::PRIMARY, std::nullopt, std::nullopt, std::nullopt};
    }
    if (m_segment->error() != QSharedMemory::AlreadyExists)
        return {AcquireStatus::ERROR, std::nullopt, std::nullopt, m_segment->errorString()};
    std::optional<std::pair<qint64, QString>> record;
    if (m_segment->attach(QSharedMemory::ReadOnly)) {
        if (m_segment->lock()) {
            record = decodeRecord(QByteArray(static_cast<const char *>(m_segment->constData()), RECORD_SIZE));
            m_segment->unlock();
        }
        m_segment->detach();
    }
    // Here the segment's name is the instance key itself, one per profile.
    m_ownerServesProfile = true;
#endif
    if (record) {
        m_ownerPid = record->first;
        m_ownerVersion = record->second;
        return {AcquireStatus::SECONDARY, m_ownerPid, m_ownerVersion, std::nullopt};
    }
    return {AcquireStatus::SECONDARY, std::nullopt, std::nullopt, QStringLiteral("lock held but payload unreadable")};
}

bool SingleInstanceService::holdsLock() const {
#if defined(Q_OS_UNIX)
    return m_shmAddress != nullptr;
#else
    return m_segment && m_segment->isAttached();
#endif
}

bool SingleInstanceService::startListening() {
    if (m_socketName.isEmpty() && !prepareNames(nullptr))
        return false;
    QLocalServer::removeServer(m_socketName);
    m_server = new QLocalServer(this);
    // Only this user may connect; other local users cannot raise or stop us.
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstanceService::onNewConnection);
    return m_server->listen(m_socketName);
}

std::optional<qint64> SingleInstanceService::peerUid(qintptr socketDescriptor) {
#if defined(Q_OS_LINUX)
    struct ucred cred {};
    socklen_t length = sizeof cred;
    if (::getsockopt(int(socketDescriptor), SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0)
        return std::nullopt;
    return qint64(cred.uid);
#elif defined(Q_OS_MACOS) || defined(Q_OS_FREEBSD) || defined(Q_OS_OPENBSD) || defined(Q_OS_NETBSD)
    uid_t uid = 0;
    gid_t gid = 0;
    if (::getpeereid(int(socketDescriptor), &uid, &gid) != 0)
        return std::nullopt;
    return qint64(uid);
#else
    Q_UNUSED(socketDescriptor);
    return std::nullopt;
#endif
}

bool SingleInstanceService::acceptsPeer(std::optional<qint64> uid) {
#if defined(Q_OS_UNIX)
    return uid && *uid == qint64(::getuid());
#else
    // Where the peer cannot be told, nobody is let in.
    Q_UNUSED(uid);
    return false;
#endif
}

void SingleInstanceService::onNewConnection() {
    while (m_server && m_server->hasPendingConnections()) {
        QLocalSocket *socket = m_server->nextPendingConnection();
        if (!socket)
            break;
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!acceptsPeer(peerUid(socket->socketDescriptor()))) {
            socket->abort();
            continue;
        }
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        if (socket->bytesAvailable() > 0)
            onReadyRead(socket);
    }
}

void SingleInstanceService::onReadyRead(QLocalSocket *socket) {
    const QString text = QString::fromUtf8(socket->readAll()).trimmed();
    if (text.isEmpty())
        return;
    if (socket->state() == QLocalSocket::ConnectedState) {
        socket->write(MSG_ACK.toUtf8());
        socket->flush();
        socket->waitForBytesWritten(SOCKET_READ_TIMEOUT_MS);
        socket->disconnectFromServer();
    }
    emit messageReceived(text);
}

bool SingleInstanceService::sendMessage(const QString &msg, int timeoutMs, bool *connected) {
    if (connected)
        *connected = false;
    if (m_socketName.isEmpty())
        return false;
    QLocalSocket socket;
    socket.connectToServer(m_socketName);
    bool acknowledged = false;
    if (socket.waitForConnected(timeoutMs)) {
        if (connected)
            *connected = true;
        socket.write(msg.toUtf8());
        if (socket.waitForBytesWritten(timeoutMs) && socket.waitForReadyRead(SOCKET_READ_TIMEOUT_MS))
            acknowledged = QString::fromUtf8(socket.readAll()).trimmed() == MSG_ACK;
    }
    socket.disconnectFromServer();
    return acknowledged;
}

bool SingleInstanceService::askOwner(const QString &msg, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        bool connected = false;
        if (sendMessage(msg, int(std::max<qint64>(1, timeoutMs - clock.elapsed())), &connected))
            return true;
        // An owner that listens and does not answer, or one that is gone, is
        // not asked again.
        if (connected || clock.elapsed() + ASK_RETRY_MS >= timeoutMs || (m_ownerPid && !isProcessAlive(*m_ownerPid)))
            return false;
        QThread::msleep(ASK_RETRY_MS);
    }
}

bool SingleInstanceService::waitForLockRelease(int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < timeoutMs) {
        const AcquireResult result = acquireOnce();
        if (result.status == AcquireStatus::PRIMARY) {
            m_ownerPid.reset();
            m_ownerVersion.reset();
            return true;
        }
        if (result.status == AcquireStatus::ERROR)
            return false;
        if (!m_ownerServesProfile) {
            // The owner of another profile is not one this launch may end.
            m_ownerPid.reset();
            m_ownerVersion.reset();
        }
        QThread::msleep(100);
    }
    return false;
}

bool SingleInstanceService::forceKillOwner() {
    if (!m_ownerPid)
        return false;
    const qint64 pid = *m_ownerPid;
    if (!isProcessAlive(pid))
        return true;
    // The pid comes from shared memory: kill only our own user's instance
    // of this program, and only while it still holds this profile's lock.
    if (!isOwnInstance(pid) || !lockNamesOwner(pid))
        return false;
    auto goneWithin = [pid](int seconds) {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < qint64(seconds) * 1000) {
            if (!isProcessAlive(pid))
                return true;
            QThread::msleep(250);
        }
        return !isProcessAlive(pid);
    };
#if defined(Q_OS_WIN)
    QProcess::execute(QStringLiteral("taskkill"), {QStringLiteral("/PID"), QString::number(pid)});
    if (goneWithin(SIGTERM_GRACE_S))
        return true;
    QProcess::execute(QStringLiteral("taskkill"), {QStringLiteral("/F"), QStringLiteral("/T"), QStringLiteral("/PID"), QString::number(pid)});
    QThread::msleep(500);
    return !isProcessAlive(pid);
#else
    ::kill(pid_t(pid), SIGTERM);
    if (goneWithin(SIGTERM_GRACE_S))
        return true;
    ::kill(pid_t(pid), SIGKILL);
    QThread::msleep(500);
    int status = 0;
    ::waitpid(pid_t(pid), &status, WNOHANG);
    return !isProcessAlive(pid);
#endif
}

void SingleInstanceService::release() {
    if (m_server) {
        m_server->close();
        QLocalServer::removeServer(m_socketName);
        delete m_server;
        m_server = nullptr;
    }
#if defined(Q_OS_UNIX)
    if (m_shmAddress) {
        ::shmdt(m_shmAddress);
        m_shmAddress = nullptr;
        struct shmid_ds info {};
        // The last holder removes the segment, so the next launch creates it.
        if (::shmctl(m_shmId, IPC_STAT, &info) == 0 && info.shm_nattch == 0)
            ::shmctl(m_shmId, IPC_RMID, nullptr);
        m_shmId = -1;
    }
#else
    if (m_segment && m_segment->isAttached())
        m_segment->detach();
#endif
}

} // namespace larkspan
