/*
 * Asks the operating system about a process id without disturbing the process.
 */
#include "utils/processliveness.h"

#if defined(Q_OS_WIN)
#include <windows.h>
#else
#include <cerrno>
#include <csignal>
#include <sys/types.h>
#endif

namespace larkspan {

bool isProcessAlive(qint64 pid) {
    // On POSIX, kill() takes 0 and negative ids as process groups, so they must not reach it.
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

} // namespace larkspan
