/*
 * Turns an exception into a text report, then stores and distributes it. install() puts
 * onTerminate in place as the process's terminate handler, which finds the service through the
 * file-wide gInstalled pointer and calls handleUncaught. That method and capture() both go through
 * formatReport and record, and differ in that only handleUncaught writes to standard error. record
 * remembers the report, saves it to a file, which may prune old ones, and then calls the
 * subscribers.
 */
#include "services/app/crashservice.h"

#include "utils/clock.h"
#include "utils/errorlog.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdio>
#include <cstdlib>
#include <cxxabi.h>
#include <typeinfo>

#if defined(__GLIBC__)
#include <execinfo.h>
#endif

namespace larkspan {

namespace {

// Not owned. uninstall(), which the destructor also calls, clears it so that onTerminate never
// reaches a destroyed service.
CrashService *gInstalled = nullptr;

QString demangle(const char *name) {
    int status = 0;
    // The buffer comes from malloc, hence std::free below, which accepts null too. When the name
    // cannot be demangled the raw one is used.
    char *text = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    QString out = status == 0 && text ? QString::fromUtf8(text) : QString::fromUtf8(name);
    std::free(text);
    return out;
}

QString callChain() {
#if defined(__GLIBC__)
    void *frames[64];
    // Holds at most the 64 innermost frames. With a count of 10, the loop below writes frames 9
    // down to 3, seven lines.
    const int count = backtrace(frames, 64);
    char **symbols = backtrace_symbols(frames, count);
    if (!symbols)
        return {};
    QStringList lines;
    // Outermost call first; skip the frames of the capture itself.
    for (int i = count - 1; i >= 3; --i)
        lines << QStringLiteral("  at ") + QString::fromUtf8(symbols[i]);
    // backtrace_symbols allocates one block for the array and its strings, so a single free
    // releases both.
    std::free(symbols);
    return QStringLiteral("Traceback (most recent call last):\n") + lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
#else
    return QStringLiteral("Traceback (most recent call last):\n");
#endif
}

void onTerminate() {
    if (CrashService *service = gInstalled) {
        // Null when std::terminate was called with no exception in flight; there is then nothing
        // to report.
        if (std::exception_ptr failure = std::current_exception())
            service->handleUncaught(failure);
    }
    // A terminate handler must not return.
    std::abort();
}

} // namespace

CrashService::CrashService(const QString &crashDir, int maxCrashFiles)
    : m_crashDir(crashDir.isEmpty() ? QDir::home().filePath(QStringLiteral(".Larkspan/crashes")) : crashDir),
      m_maxCrashFiles(maxCrashFiles) {}

CrashService::~CrashService() { uninstall(); }

CrashService *CrashService::installedInstance() { return gInstalled; }

void CrashService::install() {
    // A second install would save onTerminate itself as the previous handler, and uninstall would
    // then restore the wrong one.
    if (m_installed)
        return;
    m_previousTerminate = std::set_terminate(onTerminate);
    gInstalled = this;
    m_installed = true;
}

void CrashService::uninstall() {
    if (!m_installed)
        return;
    std::set_terminate(m_previousTerminate);
    m_previousTerminate = nullptr;
    // Another instance may have installed itself since; its pointer is left alone.
    if (gInstalled == this)
        gInstalled = nullptr;
    m_installed = false;
}

void CrashService::subscribe(Subscriber callback) { m_subscribers.push_back(std::move(callback)); }

// Expects a non-null failure, as std::rethrow_exception requires. Rethrowing is the way to get at
// the type and message behind the pointer.
QString CrashService::formatReport(const std::exception_ptr &failure) {
    QString typeName = QStringLiteral("UnknownError");
    QString message;
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception &error) {
        typeName = demangle(typeid(error).name());
        message = QString::fromUtf8(error.what());
    } catch (...) { // NOLINT: a crash report names whatever was thrown, standard or not
        // Something thrown that is no std::exception has a type but no message: a thrown int ends
        // the report with "int: ".
        if (const std::type_info *type = abi::__cxa_current_exception_type())
            typeName = demangle(type->name());
    }
    try {
        return callChain() + typeName + QStringLiteral(": ") + message + QLatin1Char('\n');
    } catch (const std::exception &error) {
        ignoreError(error, "the report still goes out, without its call chain");
        return typeName + QStringLiteral(": ") + message + QStringLiteral("\n(traceback formatting failed)\n");
    }
}

void CrashService::handleUncaught(const std::exception_ptr &failure) {
    const QString report = formatReport(failure);
    const QByteArray bytes = report.toUtf8();
    // Written and flushed before record(), so the report is already out if saving it fails or the
    // process aborts.
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
    record(report);
}

QString CrashService::capture(const std::exception_ptr &failure) {
    const QString report = formatReport(failure);
    record(report);
    return report;
}

void CrashService::record(const QString &report) {
    m_mostRecent = report;
    saveCrashFile(report);
    // Iterates over a copy, because a callback may call subscribe() and so reallocate the member
    // vector.
    const std::vector<Subscriber> subscribers = m_subscribers;
    for (const Subscriber &callback : subscribers) {
        try {
            callback(report);
        } catch (const std::exception &error) {
            // It must not stop the others nor be captured again.
            logError(QStringLiteral("a crash report subscriber failed"), error);
        }
    }
}

void CrashService::saveCrashFile(const QString &report) {
    if (!QDir().mkpath(m_crashDir))
        return;
    const QString stamp = Clock::now().toUTC().toString(QStringLiteral("yyyyMMddTHHmmss")) + QLatin1Char('Z');
    const QDir dir(m_crashDir);
    QString name = QStringLiteral("crash-%1.txt").arg(stamp);
    // The stamp has a resolution of one second, so further reports in the same second get "-1",
    // "-2" and so on before ".txt".
    for (int n = 1; QFileInfo::exists(dir.filePath(name)); ++n)
        name = QStringLiteral("crash-%1-%2.txt").arg(stamp).arg(n);
    QFile file(dir.filePath(name));
    // NewOnly refuses a file that has appeared since the check above, so an earlier report is not
    // overwritten.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return;
    const QByteArray bytes = report.toUtf8();
    // Pruning is skipped after a short write, so an incomplete report does not cost an older one.
    if (file.write(bytes) != bytes.size())
        return;
    file.close();
    prune();
}

void CrashService::prune() {
    const QDir dir(m_crashDir);
    QFileInfoList files;
    // Only names of the form crash-*.txt count or are deleted; other files in the folder stay.
    for (const QFileInfo &info : dir.entryInfoList(QDir::Files))
        if (info.fileName().startsWith(QLatin1String("crash-")) && info.fileName().endsWith(QLatin1String(".txt")))
            files << info;
    if (files.size() <= m_maxCrashFiles)
        return;
    std::sort(files.begin(), files.end(),
              [](const QFileInfo &a, const QFileInfo &b) { return a.lastModified() < b.lastModified(); });
    // The oldest come first after sorting: with 23 files and a limit of 20, indexes 0 to 2 are
    // removed.
    for (qsizetype i = 0; i < files.size() - m_maxCrashFiles; ++i)
        QFile::remove(files[i].absoluteFilePath());
}

} // namespace larkspan
