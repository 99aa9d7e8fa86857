#pragma once

#include <QObject>
#include <QString>
#include <memory>
#include <optional>

class QLocalServer;
class QLocalSocket;
class QSharedMemory;

namespace larkspan {

enum class AcquireStatus { PRIMARY, SECONDARY, ERROR };

struct AcquireResult {
    AcquireStatus status = AcquireStatus::ERROR;
    std::optional<qint64> ownerPid;
    std::optional<QString> ownerVersion;
    std::optional<QString> errorMessage;
};

// One process per profile folder. The lock is a shared-memory segment named
// after the profile; the primary also listens on a local socket of the same
// name, through which a later launch asks it to come forward or to quit.
// Both live in a folder only this user can create things in (the runtime
// folder), so another local account cannot take the names first.
class SingleInstanceService : public QObject {
    Q_OBJECT
public:
    static inline const QString MSG_RAISE = QStringLiteral("RAISE");
    static inline const QString MSG_FORCE_QUIT = QStringLiteral("FORCE_QUIT");
    static inline const QString MSG_ACK = QStringLiteral("ACK");
    // Asks only for the acknowledgement: is a live instance behind the socket?
    static inline const QString MSG_PING = QStringLiteral("PING");
    static constexpr int SOCKET_CONNECT_TIMEOUT_MS = 3000;
    static constexpr int SOCKET_READ_TIMEOUT_MS = 3000;
    static constexpr int ASK_RETRY_MS = 50;
    static constexpr int QUIT_GRACE_MS = 8000;
    static constexpr int SIGTERM_GRACE_S = 5;
    static constexpr int RECORD_SIZE = 72;
    // After the record the segment holds the SHA-256 digest of the profile
    // folder the owner serves, so a launch never takes an instance of
    // another profile for its own.
    static constexpr int PROFILE_DIGEST_SIZE = 32;
    static constexpr int SEGMENT_SIZE = RECORD_SIZE + PROFILE_DIGEST_SIZE;

    SingleInstanceService(const QString &profileDir, const QString &version, QObject *parent = nullptr);
    ~SingleInstanceService() override;

    AcquireResult acquire();
    bool startListening();
    // `connected`, when given, tells whether anything listened on the socket.
    bool sendMessage(const QString &msg, int timeoutMs = SOCKET_CONNECT_TIMEOUT_MS, bool *connected = nullptr);
    // sendMessage to the owner, asked again while it does not listen yet (it
    // publishes its record a moment before it listens), for up to timeoutMs.
    bool askOwner(const QString &msg, int timeoutMs = SOCKET_CONNECT_TIMEOUT_MS);
    bool waitForLockRelease(int timeoutMs = QUIT_GRACE_MS);
    bool forceKillOwner();
    void release();
    // True while this object is the primary and holds the lock.
    bool holdsLock() const;

    // The local socket's full name, in the runtime folder.
    const QString &key() const { return m_socketName; }
    std::optional<qint64> ownerPid() const { return m_ownerPid; }
    std::optional<QString> ownerVersion() const { return m_ownerVersion; }

    static QString instanceKeyFor(const QString &profileDir);
    static QByteArray encodeRecord(qint64 pid, const QString &version);
    // The record followed by the profile's digest: the whole segment.
    static QByteArray encodeSegment(qint64 pid, const QString &version, const QString &profileDir);
    // SHA-256 of the profile folder's path, expanded and normalised as the
    // instance key's.
    static QByteArray profileDigestFor(const QString &profileDir);
    // (pid, version), or nothing when the bytes are not a readable record.
    static std::optional<std::pair<qint64, QString>> decodeRecord(const QByteArray &bytes);
    // True when `pid` runs as this user and is the same executable as this
    // process, so a pid read from shared memory never kills a stranger.
    // False wherever that cannot be checked.
    static bool isOwnInstance(qint64 pid);

    // The folder holding the lock's key file and the socket: the user's
    // runtime folder ($XDG_RUNTIME_DIR/larkspan), else larkspan-<uid> in the
    // temporary folder; created 0700 and refused unless this user owns it
    // and no one else may write in it. Empty with `problem` set on refusal.
    static QString runtimeFolder(QString *problem = nullptr);
    // The key file of the lock segment and the socket's name for a profile.
    static QString lockFileFor(const QString &profileDir);
    // The System V key of a profile's lock segment: the SHA-256 digest of the
    // key file's canonical path folded into a key, so it follows the whole
    // path and never the file's inode. Nothing without a runtime folder, or
    // where the lock is not a System V segment.
    static std::optional<qint64> lockKeyFor(const QString &profileDir);
    static QString socketNameFor(const QString &profileDir);
    // The owner record in the lock, read without taking it.
    static std::optional<std::pair<qint64, QString>> readOwnerRecord(const QString &profileDir);
    // The uid of a connected local socket's peer, where the system tells it.
    static std::optional<qint64> peerUid(qintptr socketDescriptor);
    // Only a peer known to run as this user may talk to the instance.
    static bool acceptsPeer(std::optional<qint64> uid);

signals:
    void messageReceived(const QString &text);

private:
    AcquireResult acquireOnce();
    // Unlinks a lock whose record names no live instance of ours.
    void clearStaleLock();
    void onNewConnection();
    void onReadyRead(QLocalSocket *socket);
    // The recorded owner is a live instance of ours: the same executable of
    // this user, or something answering on our socket, or a process still
    // holding the segment. Anything else left a stale record behind.
    bool ownerIsLive(qint64 pid);
    // The lock under our key still names `pid` as the owner of this profile.
    bool lockNamesOwner(qint64 pid);
    bool prepareNames(QString *problem);

    QString m_profileDir;
    QString m_version;
    QString m_key;
    QString m_socketName;
    QString m_lockFile;
    QByteArray m_profileDigest;
    // Whether the owner the last look at the lock found serves this profile.
    bool m_ownerServesProfile = true;
    // Unix: a System V segment of our own, keyed by m_lockFile; elsewhere a
    // QSharedMemory under the instance key.
    std::unique_ptr<QSharedMemory> m_segment;
    int m_shmId = -1;
    void *m_shmAddress = nullptr;
    QLocalServer *m_server = nullptr;
    std::optional<qint64> m_ownerPid;
    std::optional<QString> m_ownerVersion;
};

} // namespace larkspan
