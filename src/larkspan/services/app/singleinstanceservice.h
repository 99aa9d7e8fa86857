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
class SingleInstanceService : public QObject {
    Q_OBJECT
public:
    static inline const QString MSG_RAISE = QStringLiteral("RAISE");
    static inline const QString MSG_FORCE_QUIT = QStringLiteral("FORCE_QUIT");
    static inline const QString MSG_ACK = QStringLiteral("ACK");
    static constexpr int SOCKET_CONNECT_TIMEOUT_MS = 3000;
    static constexpr int SOCKET_READ_TIMEOUT_MS = 3000;
    static constexpr int QUIT_GRACE_MS = 8000;
    static constexpr int SIGTERM_GRACE_S = 5;
    static constexpr int RECORD_SIZE = 72;

    SingleInstanceService(const QString &profileDir, const QString &version, QObject *parent = nullptr);
    ~SingleInstanceService() override;

    AcquireResult acquire();
    bool startListening();
    bool sendMessage(const QString &msg, int timeoutMs = SOCKET_CONNECT_TIMEOUT_MS);
    bool waitForLockRelease(int timeoutMs = QUIT_GRACE_MS);
    bool forceKillOwner();
    void release();

    const QString &key() const { return m_key; }
    std::optional<qint64> ownerPid() const { return m_ownerPid; }
    std::optional<QString> ownerVersion() const { return m_ownerVersion; }

    static QString instanceKeyFor(const QString &profileDir);
    static QByteArray encodeRecord(qint64 pid, const QString &version);
    // (pid, version), or nothing when the bytes are not a readable record.
    static std::optional<std::pair<qint64, QString>> decodeRecord(const QByteArray &bytes);
    static bool isPidAlive(qint64 pid);
    // True when `pid` runs as this user and is the same program as this
    // process, so a pid read from shared memory never kills a stranger.
    static bool isOwnInstance(qint64 pid);

signals:
    void messageReceived(const QString &text);

private:
    AcquireResult acquireOnce();
    void onNewConnection();
    void onReadyRead(QLocalSocket *socket);
    bool writeOwnRecord(QSharedMemory &segment);
    std::optional<std::pair<qint64, QString>> readRecord(QSharedMemory &segment);
    bool peerIsSameUser(QLocalSocket *socket) const;

    QString m_profileDir;
    QString m_version;
    QString m_key;
    std::unique_ptr<QSharedMemory> m_segment;
    QLocalServer *m_server = nullptr;
    std::optional<qint64> m_ownerPid;
    std::optional<QString> m_ownerVersion;
};

} // namespace larkspan
