#pragma once

#include "database/resultset.h"
#include "utils/errors.h"

#include <QHash>
#include <QString>
#include <QVariantList>
#include <memory>
#include <thread>

struct sqlite3;
struct sqlite3_stmt;

namespace larkspan {

// One SQLite connection, closed when the object goes. Statements take bound
// parameters only; prepared statements are cached by their text. The
// connection runs in autocommit mode: a statement outside begin()/commit()
// is committed on its own.
class SqliteConnection {
public:
    enum class Mode { ReadWriteCreate, ReadWrite, ReadOnly };

    struct Options {
        Mode mode = Mode::ReadWriteCreate;
        bool foreignKeys = true;
        int busyTimeoutMs = 5000;
        // Refuse use from any thread but the one that opened it.
        bool bindToThread = true;
    };

    explicit SqliteConnection(const QString &path);
    SqliteConnection(const QString &path, Options options);
    ~SqliteConnection();
    SqliteConnection(const SqliteConnection &) = delete;
    SqliteConnection &operator=(const SqliteConnection &) = delete;

    ResultSet execute(const QString &sql, const QVariantList &params = {});
    // Several statements separated by ";"; no parameters.
    void executeScript(const QString &script);

    void begin();
    void commit();
    void rollback();
    bool inTransaction() const;

    // Runs `work` in one transaction: commits when it returns, rolls back
    // and rethrows when it throws. Raises InvalidState when a transaction is
    // already open: a change that silently joined another would be committed
    // or rolled back with it, whatever its own outcome.
    template <typename F>
    auto transaction(F &&work) -> decltype(work());

    int userVersion();
    void setUserVersion(int version);
    QStringList tableNames();
    QStringList columnNames(const QString &table);

    const QString &path() const { return m_path; }
    sqlite3 *handle() const { return m_db; }
    // How long a statement waits on another connection's lock before it fails.
    int busyTimeout() const { return m_options.busyTimeoutMs; }
    void setBusyTimeout(int milliseconds);
    // The prepared statement for `sql` from the connection's cache, reset
    // and without bindings, for callers that step it themselves. The
    // connection finalizes it; reset it after use, and use it no longer than
    // until the next call with the same text.
    sqlite3_stmt *cachedStatement(const QString &sql);

private:
    void checkThread() const;
    // Finalizes the cached statements and closes the handle.
    void releaseHandle() noexcept;
    sqlite3_stmt *prepare(const QString &sql);
    [[noreturn]] void raise(int rc, const QString &context = {}) const;

    sqlite3 *m_db = nullptr;
    QString m_path;
    Options m_options;
    std::thread::id m_owner;
    QHash<QString, sqlite3_stmt *> m_cache;
};

template <typename F>
auto SqliteConnection::transaction(F &&work) -> decltype(work()) {
    if (inTransaction())
        throw InvalidState(QStringLiteral("A change to the manuscript was started while another change was still "
                                          "open, so it was not made."));
    begin();
    try {
        if constexpr (std::is_void_v<decltype(work())>) {
            work();
            commit();
        } else {
            auto result = work();
            commit();
            return result;
        }
    } catch (...) {
        if (inTransaction())
            rollback();
        throw;
    }
}

} // namespace larkspan
