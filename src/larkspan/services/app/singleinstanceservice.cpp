#include "services/app/singleinstanceservice.h"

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

#if defined(Q_OS_UNIX)
#include <cerrno>
#include <csignal>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/wait.h>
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

} // namespace

SingleInstanceService::SingleInstanceService(const QString &profileDir, const QString &version, QObject *parent)
    : QObject(parent), m_profileDir(profileDir), m_version(version), m_key(instanceKeyFor(profileDir)),
      m_segment(std::make_unique<QSharedMemory>(m_key)) {}

SingleInstanceService::~SingleInstanceService() { release(); }

QString SingleInstanceService::instanceKeyFor(const QString &profileDir) {
    const QByteArray digest =
        QCryptographicHash::hash(expandProfilePath(profileDir).toUtf8(), QCryptographicHash::Sha256).toHex();
    return QStringLiteral("larkspan-") + QString::fromLatin1(digest.left(16));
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

bool SingleInstanceService::isPidAlive(qint64 pid) {
    if (pid <= 0)
        return false;
#if defined(Q_OS_WIN)
    HANDLE process = OpenProcess(0x1000, FALSE, DWORD(pid));
    if (!process)
        return false;
    DWORD code = 0;
    const BOOL ok = GetExitCodeProcess(process, &code);
    CloseHandle(process);
    return ok && code == 259;
#else
    if (::kill(pid_t(pid), 0) == 0)
        return true;
    return errno == EPERM;
#endif
}

bool SingleInstanceService::isOwnInstance(qint64 pid) {
    if (!isPidAlive(pid))
        return false;
#if defined(Q_OS_LINUX)
    const QString proc = QStringLiteral("/proc/%1").arg(pid);
    QFile status(proc + QStringLiteral("/status"));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    bool sameUser = false;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("Uid:")) {
            const QList<QByteArray> fields = line.mid(4).simplified().split(' ');
            sameUser = !fields.isEmpty() && fields.first().toLongLong() == qint64(::getuid());
            break;
        }
    }
    if (!sameUser)
        return false;
    const QString exe = QFileInfo(proc + QStringLiteral("/exe")).symLinkTarget();
    const QString self = QCoreApplication::instance() ? QCoreApplication::applicationFilePath() : QString();
    // Same executable name: the program may have been rebuilt or moved in
    // between, but a process of another program never matches.
    const QString exeName = QFileInfo(exe.endsWith(QLatin1String(" (deleted)")) ? exe.chopped(10) : exe).fileName();
    return !exeName.isEmpty() && exeName == QFileInfo(self).fileName();
#else
    return true;
#endif
}

std::optional<std::pair<qint64, QString>> SingleInstanceService::readRecord(QSharedMemory &segment) {
    if (!segment.lock())
        return std::nullopt;
    const int size = int(std::min<qsizetype>(segment.size(), RECORD_SIZE));
    const QByteArray bytes(static_cast<const char *>(segment.constData()), size);
    segment.unlock();
    return decodeRecord(bytes);
}

bool SingleInstanceService::writeOwnRecord(QSharedMemory &segment) {
    if (!segment.lock())
        return false;
    const QByteArray record = encodeRecord(QCoreApplication::applicationPid(), m_version);
    std::memcpy(segment.data(), record.constData(), size_t(RECORD_SIZE));
    segment.unlock();
    return true;
}

AcquireResult SingleInstanceService::acquire() {
    // A segment whose recorded owner has died is stale. Another process may
    // be attached to it for a moment (a launch probing at the same time), so
    // it can outlive one probe; try a few times before calling it held, so a
    // dead owner never keeps a launch out.
    for (int attempt = 0;; ++attempt) {
        AcquireResult result = acquireOnce();
        const bool staleOwner = result.status == AcquireStatus::SECONDARY && result.ownerPid && !isPidAlive(*result.ownerPid);
        if (!staleOwner || attempt >= 20)
            return result;
        m_ownerPid.reset();
        m_ownerVersion.reset();
        QThread::msleep(50);
    }
}

AcquireResult SingleInstanceService::acquireOnce() {
#if !defined(Q_OS_WIN)
    {
        QSharedMemory probe(m_key);
        if (probe.attach()) {
            const auto record = readRecord(probe);
            if (record && isPidAlive(record->first)) {
                probe.detach();
                m_ownerPid = record->first;
                m_ownerVersion = record->second;
                return {AcquireStatus::SECONDARY, m_ownerPid, m_ownerVersion, std::nullopt};
            }
            // Dropping the last attachment of a dead owner's segment removes it.
            probe.detach();
        }
    }
#endif
    if (m_segment->create(RECORD_SIZE)) {
        writeOwnRecord(*m_segment);
        return {AcquireStatus::PRIMARY, std::nullopt, std::nullopt, std::nullopt};
    }
    if (m_segment->error() == QSharedMemory::AlreadyExists) {
        std::optional<std::pair<qint64, QString>> record;
        if (m_segment->attach()) {
            record = readRecord(*m_segment);
            m_segment->detach();
        }
        if (record) {
            m_ownerPid = record->first;
            m_ownerVersion = record->second;
            return {AcquireStatus::SECONDARY, m_ownerPid, m_ownerVersion, std::nullopt};
        }
        return {AcquireStatus::SECONDARY, std::nullopt, std::nullopt, QStringLiteral("lock held but payload unreadable")};
    }
    return {AcquireStatus::ERROR, std::nullopt, std::nullopt, m_segment->errorString()};
}

bool SingleInstanceService::startListening() {
    QLocalServer::removeServer(m_key);
    m_server = new QLocalServer(this);
    // Only this user may connect; other local users cannot raise or stop us.
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstanceService::onNewConnection);
    return m_server->listen(m_key);
}

bool SingleInstanceService::peerIsSameUser(QLocalSocket *socket) const {
#if defined(Q_OS_LINUX)
    struct ucred cred {};
    socklen_t length = sizeof cred;
    if (::getsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0)
        return false;
    return cred.uid == ::getuid();
#else
    Q_UNUSED(socket);
    return true;
#endif
}

void SingleInstanceService::onNewConnection() {
    while (m_server && m_server->hasPendingConnections()) {
        QLocalSocket *socket = m_server->nextPendingConnection();
        if (!socket)
            break;
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!peerIsSameUser(socket)) {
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

bool SingleInstanceService::sendMessage(const QString &msg, int timeoutMs) {
    QLocalSocket socket;
    socket.connectToServer(m_key);
    bool acknowledged = false;
    if (socket.waitForConnected(timeoutMs)) {
        socket.write(msg.toUtf8());
        if (socket.waitForBytesWritten(timeoutMs) && socket.waitForReadyRead(SOCKET_READ_TIMEOUT_MS))
            acknowledged = QString::fromUtf8(socket.readAll()).trimmed() == MSG_ACK;
    }
    socket.disconnectFromServer();
    return acknowledged;
}

bool SingleInstanceService::waitForLockRelease(int timeoutMs) {
    m_segment = std::make_unique<QSharedMemory>(m_key);
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < timeoutMs) {
        if (m_segment->create(RECORD_SIZE)) {
            writeOwnRecord(*m_segment);
            m_ownerPid.reset();
            m_ownerVersion.reset();
            return true;
        }
#if !defined(Q_OS_WIN)
        QSharedMemory probe(m_key);
        if (probe.attach()) {
            const auto record = readRecord(probe);
            if (record)
                (void)isPidAlive(record->first);
            probe.detach();
        }
#endif
        QThread::msleep(100);
    }
    return false;
}

bool SingleInstanceService::forceKillOwner() {
    if (!m_ownerPid)
        return false;
    const qint64 pid = *m_ownerPid;
    if (!isPidAlive(pid))
        return true;
    // The pid comes from shared memory: kill only our own user's instance
    // of this program.
    if (!isOwnInstance(pid))
        return false;
    auto goneWithin = [pid](int seconds) {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < qint64(seconds) * 1000) {
            if (!isPidAlive(pid))
                return true;
            QThread::msleep(250);
        }
        return !isPidAlive(pid);
    };
#if defined(Q_OS_WIN)
    QProcess::execute(QStringLiteral("taskkill"), {QStringLiteral("/PID"), QString::number(pid)});
    if (goneWithin(SIGTERM_GRACE_S))
        return true;
    QProcess::execute(QStringLiteral("taskkill"), {QStringLiteral("/F"), QStringLiteral("/T"), QStringLiteral("/PID"), QString::number(pid)});
    QThread::msleep(500);
    return !isPidAlive(pid);
#else
    ::kill(pid_t(pid), SIGTERM);
    if (goneWithin(SIGTERM_GRACE_S))
        return true;
    ::kill(pid_t(pid), SIGKILL);
    QThread::msleep(500);
    int status = 0;
    ::waitpid(pid_t(pid), &status, WNOHANG);
    return !isPidAlive(pid);
#endif
}

void SingleInstanceService::release() {
    if (m_server) {
        m_server->close();
        QLocalServer::removeServer(m_key);
        delete m_server;
        m_server = nullptr;
    }
    if (m_segment && m_segment->isAttached())
        m_segment->detach();
}

} // namespace larkspan
