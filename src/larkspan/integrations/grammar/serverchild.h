#pragma once

#include <QString>
#include <QStringList>
#include <memory>
#include <mutex>

namespace larkspan {

// A child process held by its handle: a pidfd on Linux (the unreaped child's
// id elsewhere on POSIX, which no other process can take until it is
// reaped, and only this class reaps it), the process handle on Windows. A
// signal or a liveness test therefore only ever reaches this very process,
// never one that later got its id.
class ServerChild {
public:
    // Who listens on a loopback port.
    enum class PortOwner {
        Nobody,  // nothing listens there
        Child,   // the listening socket is this child's
        Other,   // another program's
        Unknown, // this platform cannot tell
    };

    // Starts `program` with the arguments, standard streams on the null
    // device, in a session of its own on POSIX. Null with *error set when it
    // cannot be started.
    static std::unique_ptr<ServerChild> launch(const QString &program, const QStringList &arguments, QString *error);
    ~ServerChild();
    ServerChild(const ServerChild &) = delete;
    ServerChild &operator=(const ServerChild &) = delete;

    qint64 pid() const { return m_pid; }
    // False once the child has ended (it is then reaped and never signalled).
    bool running();
    // The terminate request (on Windows this already ends it), then, if need
    // be, the kill; each followed by a wait of up to the given time.
    bool terminate(int waitMs);
    bool kill(int waitMs);
    PortOwner portOwner(int port);

private:
    ServerChild() = default;
    bool waitForExit(int ms);

    std::mutex m_mutex;
    qint64 m_pid = 0;
    bool m_exited = false;
#if defined(Q_OS_WIN)
    void *m_handle = nullptr;
#else
    int m_pidfd = -1;
#endif
};

} // namespace larkspan
