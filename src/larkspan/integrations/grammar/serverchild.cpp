/*
 * Starts a process, tells whether it still runs, ends it, and finds out whether it is the one
 * listening on a port. Windows and POSIX have separate implementations that share waitForExit().
 * On POSIX running() is the one place that reaps the child; it records the end in m_exited, and
 * terminate() and kill() signal only while that is unset. m_mutex keeps a signal from crossing a
 * reap; it is not recursive, so each method releases it before calling another that locks.
 * Destroying the object closes the handle but leaves the process alone.
 */
#include "integrations/grammar/serverchild.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QThread>
#include <QElapsedTimer>
#include <vector>

#if defined(Q_OS_WIN)
#include <QRegularExpression>
#include <windows.h>
#else
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(Q_OS_LINUX)
#include <sys/syscall.h>
#endif
// POSIX leaves this declaration to the program; it is passed on so that the child inherits our
// environment.
extern char **environ;
#endif

namespace larkspan {

#if defined(Q_OS_WIN)

namespace {

// One argument as the C runtime's command-line parser reads it back.
QString quotedArgument(const QString &argument) {
    // An empty argument must be quoted too, or it would vanish from the command line.
    if (!argument.isEmpty() && !argument.contains(QRegularExpression(QStringLiteral("[\\s\"]"))))
        return argument;
    QString out = QStringLiteral("\"");
    int backslashes = 0;
    for (const QChar c : argument) {
        if (c == QLatin1Char('\\')) {
            ++backslashes;
            continue;
        }
        // Backslashes are special only before a quote: one backslash and a quote become three
        // backslashes and a quote, while those in C:\My Files stay single.
        if (c == QLatin1Char('"'))
            out += QString(backslashes * 2 + 1, QLatin1Char('\\'));
        else
            out += QString(backslashes, QLatin1Char('\\'));
        backslashes = 0;
        out += c;
    }
    // The closing quote follows, so trailing backslashes are doubled; otherwise the last one would
    // escape it.
    out += QString(backslashes * 2, QLatin1Char('\\'));
    return out + QLatin1Char('"');
}

} // namespace

std::unique_ptr<ServerChild> ServerChild::launch(const QString &program, const QStringList &arguments, QString *error) {
    QStringList parts{quotedArgument(QDir::toNativeSeparators(program))};
    for (const QString &argument : arguments)
        parts << quotedArgument(argument);
    // CreateProcessW may write into this buffer, so it has to be a modifiable string of our own.
    std::wstring commandLine = parts.join(QLatin1Char(' ')).toStdWString();
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    // With no application name given, Windows takes the program from the first word of the command
    // line, hence the quoting of its path. FALSE: no handles are inherited.
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW | DETACHED_PROCESS,
                        nullptr, nullptr, &startup, &info)) {
        if (error)
            *error = QStringLiteral("error %1").arg(GetLastError());
        return nullptr;
    }
    CloseHandle(info.hThread);
    std::unique_ptr<ServerChild> child(new ServerChild);
    child->m_pid = qint64(info.dwProcessId);
    // While this handle stays open Windows does not give the process id to another process.
    child->m_handle = info.hProcess;
    return child;
}

ServerChild::~ServerChild() {
    if (m_handle)
        CloseHandle(HANDLE(m_handle));
}

bool ServerChild::running() {
    std::lock_guard lock(m_mutex);
    if (m_exited)
        return false;
    // A wait of zero only polls: the handle is signalled once the process has ended.
    if (WaitForSingleObject(HANDLE(m_handle), 0) == WAIT_OBJECT_0)
        m_exited = true;
    return !m_exited;
}

bool ServerChild::terminate(int waitMs) {
    {
        std::lock_guard lock(m_mutex);
        if (!m_exited)
            TerminateProcess(HANDLE(m_handle), 1);
    }
    // TerminateProcess returns before the process is gone, so the wait decides the result. The
    // lock is released by now because running() takes it.
    return waitForExit(waitMs);
}

// Windows has no milder request here, so this just repeats the termination with a new wait.
bool ServerChild::kill(int waitMs) { return terminate(waitMs); }

ServerChild::PortOwner ServerChild::portOwner(int) { return PortOwner::Unknown; }

#else

std::unique_ptr<ServerChild> ServerChild::launch(const QString &program, const QStringList &arguments, QString *error) {
    std::vector<QByteArray> words{QFile::encodeName(program)};
    for (const QString &argument : arguments)
        words.push_back(argument.toLocal8Bit());
    std::vector<char *> argv;
    // argv points into the buffers of words, so words must be complete before this loop and stay
    // unchanged until the spawn.
    for (QByteArray &word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // An ignored or blocked signal would be inherited by the child; the empty mask and default
    // actions below make sure SIGTERM from terminate() can reach it.
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
#if defined(POSIX_SPAWN_SETSID)
    flags |= POSIX_SPAWN_SETSID; // away from the program's terminal and process group
#else
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&attributes, 0);
#endif
    posix_spawnattr_setflags(&attributes, flags);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int signal : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGCHLD})
        sigaddset(&defaults, signal);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    pid_t pid = 0;
    // Takes argv[0] as a path without searching PATH, and returns the error number instead of
    // setting errno.
    const int failed = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) {
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(failed));
        return nullptr;
    }
    std::unique_ptr<ServerChild> child(new ServerChild);
    child->m_pid = pid;
#if defined(Q_OS_LINUX) && defined(SYS_pidfd_open)
    // Older kernels have none; the unreaped child's id serves then.
    child->m_pidfd = int(::syscall(SYS_pidfd_open, pid, 0));
#endif
    return child;
}

ServerChild::~ServerChild() {
    // No signal and no waitpid here: ending the child is up to the owner.
    if (m_pidfd >= 0)
        ::close(m_pidfd);
}

bool ServerChild::running() {
    std::lock_guard lock(m_mutex);
    if (m_exited)
        return false;
    int status = 0;
    // WNOHANG returns 0 while the child runs and its id once it has ended, which also reaps it;
    // from then on the id may be reused.
    const pid_t reaped = ::waitpid(pid_t(m_pid), &status, WNOHANG);
    // ECHILD: reaped by someone else, so the id may no longer be this child's.
    if (reaped == pid_t(m_pid) || (reaped < 0 && errno == ECHILD)) {
        m_exited = true;
        if (m_pidfd >= 0) {
            ::close(m_pidfd);
            m_pidfd = -1;
        }
    }
    return !m_exited;
}

namespace {

// Call with m_mutex held and m_exited false, since without a pidfd the plain id is signalled.
bool sendSignal(int pidfd, qint64 pid, int signal) {
#if defined(Q_OS_LINUX) && defined(SYS_pidfd_send_signal)
    if (pidfd >= 0)
        return ::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0) == 0;
#else
    Q_UNUSED(pidfd);
#endif
    return ::kill(pid_t(pid), signal) == 0;
}

} // namespace

bool ServerChild::terminate(int waitMs) {
    if (!running())
        return true;
    {
        // Not reaped yet (only running() reaps, under this lock): the id is still this child's.
        std::lock_guard lock(m_mutex);
        // Tested again because another thread may have reaped the child between running() and this
        // lock.
        if (!m_exited)
            sendSignal(m_pidfd, m_pid, SIGTERM);
    }
    return waitForExit(waitMs);
}

bool ServerChild::kill(int waitMs) {
    // An ended child counts as success, so a kill after a late exit is harmless.
    if (!running())
        return true;
    {
        std::lock_guard lock(m_mutex);
        if (!m_exited)
            sendSignal(m_pidfd, m_pid, SIGKILL);
    }
    return waitForExit(waitMs);
}

// Collects the inodes of the listening sockets on the port and compares them with the sockets the
// child holds open.
ServerChild::PortOwner ServerChild::portOwner(int port) {
#if defined(Q_OS_LINUX)
    // The inodes of the sockets listening on the port, from the kernel's tables.
    QSet<QByteArray> listening;
    // Both tables are needed: an IPv6 socket can take IPv4 connections as well and appears only in
    // tcp6.
    for (const char *table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile file(QString::fromLatin1(table));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> lines = file.read(16 * 1024 * 1024).split('\n');
        // Starts at 1 to skip the table's heading.
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QList<QByteArray> fields = lines[i].simplified().split(' ');
            if (fields.size() < 10 || fields[3] != "0A") // 0A: listening
                continue;
            bool ok = false;
            // The local address is hexadecimal, so "0100007F:1F91" gives 1F91, port 8081. Field 9
            // is the socket's inode.
            const int localPort = fields[1].mid(fields[1].lastIndexOf(':') + 1).toInt(&ok, 16);
            if (ok && localPort == port)
                listening.insert(fields[9]);
        }
    }
    if (listening.isEmpty())
        return PortOwner::Nobody;
    // Somebody listens but our child is dead, so it must be another program.
    if (!running())
        return PortOwner::Other;
    // Every listener on the port must be the child's: one of another
    // program beside it (another address, a shared port) may take the
    // connection.
    QSet<QByteArray> held;
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(m_pid));
    // Links to sockets lead to no file and count as broken; only QDir::System lists those.
    for (const QString &fd : fds.entryList(QDir::System | QDir::NoDotAndDotDot)) {
        const QByteArray target = QFile::encodeName(QFile::symLinkTarget(fds.filePath(fd)));
        // Qt puts the folder before the link's text, so only the part after the last slash counts.
        // From "socket:[12345]", 14 characters, mid(8, 5) takes 12345.
        const QByteArray link = target.mid(target.lastIndexOf('/') + 1);
        if (link.startsWith("socket:["))
            held.insert(link.mid(8, link.size() - 9));
    }
    for (const QByteArray &inode : std::as_const(listening))
        if (!held.contains(inode))
            return PortOwner::Other;
    return PortOwner::Child;
#else
    Q_UNUSED(port);
    return PortOwner::Unknown;
#endif
}

#endif

bool ServerChild::waitForExit(int ms) {
    QElapsedTimer clock;
    clock.start();
    while (running()) {
        // Tested after running(), so a wait of 0 still looks at the child once; the 50 ms sleep
        // can overrun the limit slightly.
        if (clock.elapsed() >= ms)
            return false;
        QThread::msleep(50);
    }
    return true;
}

} // namespace larkspan
