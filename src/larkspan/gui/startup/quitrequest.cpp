#include "gui/startup/quitrequest.h"

#include "utils/stderrlog.h"

#include <QApplication>
#include <QDialog>
#include <QSocketNotifier>
#include <QWidget>
#include <cstring>

#if defined(Q_OS_UNIX)
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace larkspan {

namespace {

#if defined(Q_OS_UNIX)
// The handler only writes a byte here; the notifier reads it in the event
// loop, where quitting is safe.
int gSignalPipe[2] = {-1, -1};

void onTerminationSignalCaught(int) {
    const int saved = errno;
    const char byte = 1;
    // A full pipe already holds a wake-up: nothing is lost by a failed write.
    [[maybe_unused]] const ssize_t written = ::write(gSignalPipe[1], &byte, 1);
    errno = saved;
}
#endif

} // namespace

QuitRequest::QuitRequest(QObject *parent) : QObject(parent) {}

QuitRequest::~QuitRequest() {
#if defined(Q_OS_UNIX)
    if (!m_watching)
        return;
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGTERM, &action, nullptr);
    delete m_notifier;
    m_notifier = nullptr;
    ::close(gSignalPipe[0]);
    ::close(gSignalPipe[1]);
    gSignalPipe[0] = gSignalPipe[1] = -1;
#endif
}

void QuitRequest::request() {
    m_requested = true;
    if (m_looping) {
        QCoreApplication::quit();
        return;
    }
    dismissModalDialogs();
}

void QuitRequest::dismissModalDialogs() {
    // The dialog's own loop ends and the step that ran it returns; the
    // start-up then sees the request. Its answer is not the author's.
    QWidget *last = nullptr;
    while (QWidget *modal = QApplication::activeModalWidget()) {
        if (modal == last)
            break; // it would not close; the start-up ends once it does
        last = modal;
        if (auto *dialog = qobject_cast<QDialog *>(modal))
            dialog->reject();
        else
            modal->close();
    }
}

int QuitRequest::exec() {
    if (m_requested)
        QMetaObject::invokeMethod(QCoreApplication::instance(), [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
    m_looping = true;
    const int status = QCoreApplication::exec();
    m_looping = false;
    return status;
}

bool QuitRequest::watchTerminationSignal(QString *problem) {
#if defined(Q_OS_UNIX)
    if (m_watching)
        return true;
    if (gSignalPipe[0] != -1) {
        if (problem)
            *problem = QStringLiteral("SIGTERM is already watched by another quit request");
        return false;
    }
    if (::pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        if (problem)
            *problem = QStringLiteral("no pipe for SIGTERM (%1)").arg(QString::fromLocal8Bit(std::strerror(errno)));
        gSignalPipe[0] = gSignalPipe[1] = -1;
        return false;
    }
    struct sigaction action {};
    action.sa_handler = onTerminationSignalCaught;
    sigemptyset(&action.sa_mask);
    // After the first one the default comes back, so a second ends the process.
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    if (::sigaction(SIGTERM, &action, nullptr) != 0) {
        if (problem)
            *problem = QStringLiteral("SIGTERM cannot be caught (%1)").arg(QString::fromLocal8Bit(std::strerror(errno)));
        ::close(gSignalPipe[0]);
        ::close(gSignalPipe[1]);
        gSignalPipe[0] = gSignalPipe[1] = -1;
        return false;
    }
    m_notifier = new QSocketNotifier(gSignalPipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &QuitRequest::onTerminationSignal);
    m_watching = true;
    return true;
#else
    // No SIGTERM here: the take-over ends a process by other means.
    Q_UNUSED(problem);
    return true;
#endif
}

void QuitRequest::onTerminationSignal() {
#if defined(Q_OS_UNIX)
    char bytes[16];
    while (::read(gSignalPipe[0], bytes, sizeof bytes) > 0) {
    }
#endif
    printStderr(QStringLiteral("Larkspan received SIGTERM and is quitting."));
    request();
}

} // namespace larkspan
