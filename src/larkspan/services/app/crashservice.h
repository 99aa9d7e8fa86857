#pragma once

#include <QString>
#include <exception>
#include <functional>
#include <optional>
#include <vector>

namespace larkspan {

// Catches failures no handler caught: writes the report to standard error,
// keeps it as the most recent one, saves it as a crash file in the profile
// (only the newest files survive) and hands it to subscribers. A failure
// escaping an event handler abandons that handler only (the application's
// notify() routes it here); one outside the event loop ends the program
// after capture (std::terminate routes it here).
class CrashService {
public:
    static constexpr int DEFAULT_MAX_CRASH_FILES = 20;
    using Subscriber = std::function<void(const QString &report)>;

    explicit CrashService(const QString &crashDir = {}, int maxCrashFiles = DEFAULT_MAX_CRASH_FILES);
    ~CrashService();

    void install();
    void uninstall();
    bool isInstalled() const { return m_installed; }
    void subscribe(Subscriber callback);
    std::optional<QString> mostRecentTraceback() const { return m_mostRecent; }
    // Records a failure the caller handled, without writing to standard error.
    QString capture(const std::exception_ptr &failure);

    // The uncaught-failure path: report to stderr, remember, save, notify.
    void handleUncaught(const std::exception_ptr &failure);

    const QString &crashDir() const { return m_crashDir; }

    // The service installed in this process, or null.
    static CrashService *installedInstance();
    // Forms the report of a failure: the chain of calls (outermost first)
    // and, on the last line, the failure's type and message.
    static QString formatReport(const std::exception_ptr &failure);

private:
    void record(const QString &report);
    void saveCrashFile(const QString &report);
    void prune();

    QString m_crashDir;
    int m_maxCrashFiles;
    std::optional<QString> m_mostRecent;
    std::vector<Subscriber> m_subscribers;
    bool m_installed = false;
    std::terminate_handler m_previousTerminate = nullptr;
};

} // namespace larkspan
