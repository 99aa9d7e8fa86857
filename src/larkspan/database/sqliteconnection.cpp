/*
 * Wraps one SQLite handle for its whole life, from opening a file to closing it. SQL run with
 * parameters goes through a cache of compiled statements keyed by their text, then is bound,
 * stepped to the end and copied into memory as rows; transactions, the version query and the
 * schema lookups build on that same path. Scripts of several statements bypass the cache. SQLite
 * failures on these paths become a DatabaseError carrying the result code. The handle and the
 * cached statements belong together: statements are finalized first, then the handle is closed.
 */
#include "database/sqliteconnection.h"

#include "utils/errors.h"

#include <QStringList>
#include <QUrl>
#include <sqlite3.h>

namespace larkspan {

namespace {

// Stores a variant by its type; index counts from 1, as SQLite numbers parameters. Under Qt 6 a
// null QString is not a null variant, so it falls through to the text case and is bound as empty
// text, not as NULL.
void bindValue(sqlite3_stmt *stmt, int index, const QVariant &value) {
    if (!value.isValid() || value.isNull()) {
        sqlite3_bind_null(stmt, index);
        return;
    }
    switch (value.typeId()) {
    case QMetaType::Bool:
        sqlite3_bind_int64(stmt, index, value.toBool() ? 1 : 0);
        break;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
        sqlite3_bind_int64(stmt, index, value.toLongLong());
        break;
    case QMetaType::Double:
    case QMetaType::Float:
        sqlite3_bind_double(stmt, index, value.toDouble());
        break;
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        // SQLITE_TRANSIENT makes SQLite take its own copy, which is needed because the local byte
        // array is gone before the statement is stepped.
        sqlite3_bind_blob64(stmt, index, bytes.constData(), sqlite3_uint64(bytes.size()), SQLITE_TRANSIENT);
        break;
    }
    default: {
        const QByteArray text = value.toString().toUtf8();
        sqlite3_bind_text64(stmt, index, text.constData(), sqlite3_uint64(text.size()), SQLITE_TRANSIENT, SQLITE_UTF8);
        break;
    }
    }
}

// Goes by the type of the stored value, not the declared column type, so one column can give
// different variant types from row to row. NULL becomes an invalid QVariant, which bindValue turns
// back into NULL.
QVariant columnValue(sqlite3_stmt *stmt, int col) {
    switch (sqlite3_column_type(stmt, col)) {
    case SQLITE_INTEGER:
        return QVariant(qlonglong(sqlite3_column_int64(stmt, col)));
    case SQLITE_FLOAT:
        return QVariant(sqlite3_column_double(stmt, col));
    case SQLITE_TEXT: {
        // The text is fetched before its byte count, so the count refers to the UTF-8 form.
        // Passing that length keeps any embedded zero characters.
        const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(stmt, col));
        return QVariant(QString::fromUtf8(text, sqlite3_column_bytes(stmt, col)));
    }
    case SQLITE_BLOB: {
        const auto *data = static_cast<const char *>(sqlite3_column_blob(stmt, col));
        return QVariant(QByteArray(data, sqlite3_column_bytes(stmt, col)));
    }
    default:
        return QVariant();
    }
}

} // namespace

SqliteConnection::SqliteConnection(const QString &path) : SqliteConnection(path, Options{}) {}

void SqliteConnection::setBusyTimeout(int milliseconds) {
    checkThread();
    // Kept in the options as well, so they agree with what the handle is told.
    m_options.busyTimeoutMs = milliseconds;
    if (m_db)
        sqlite3_busy_timeout(m_db, milliseconds);
}

SqliteConnection::SqliteConnection(const QString &path, Options options)
    : m_path(path), m_options(options), m_owner(std::this_thread::get_id()) {
    int flags = SQLITE_OPEN_URI;
    switch (options.mode) {
    case Mode::ReadWriteCreate: flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE; break;
    case Mode::ReadWrite: flags |= SQLITE_OPEN_READWRITE; break;
    case Mode::ReadOnly: flags |= SQLITE_OPEN_READONLY; break;
    }
    // Plain paths may contain '?' or '#'; only read-only opening goes
    // through a URI, and then the path is percent-encoded.
    QByteArray name;
    if (options.mode == Mode::ReadOnly) {
        // The slash is left unencoded so the path keeps its folders: "/a b?.db" becomes
        // "file:/a%20b%3F.db?mode=ro", where only the last question mark starts the query.
        name = "file:" + QUrl::toPercentEncoding(path, "/") + "?mode=ro";
    } else {
        flags &= ~SQLITE_OPEN_URI;
        name = path.toUtf8();
    }
    const int rc = sqlite3_open_v2(name.constData(), &m_db, flags, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite usually hands back a handle even when opening fails. The message has to be read
        // from it before the close; a null handle means there was no memory for one.
        const QString message = m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : QString::fromUtf8(sqlite3_errstr(rc));
        sqlite3_close_v2(m_db);
        m_db = nullptr;
        throw DatabaseError(message, rc);
    }
    sqlite3_extended_result_codes(m_db, 1);
    sqlite3_busy_timeout(m_db, options.busyTimeoutMs);
    try {
        if (options.foreignKeys)
            execute(QStringLiteral("PRAGMA foreign_keys = ON;"));
    } catch (...) {
        // No destructor runs for a constructor that throws, so the handle
        // is let go before the error.
        releaseHandle();
        throw;
    }
    // Opening a book reads its whole text several times over (statuses,
    // counts, the root's prose); with the default 2 MiB page cache each
    // pass reads a long book from the file again. The cache grows only as
    // pages are read, so a short book costs no more. It is a hint: a file
    // that is no database refuses it too, and its first real read reports
    // that, as it did before the hint.
    sqlite3_exec(m_db, "PRAGMA cache_size = -65536;", nullptr, nullptr, nullptr);
}

SqliteConnection::~SqliteConnection() { releaseHandle(); }

// Finalizing comes first because sqlite3_close_v2 keeps a connection alive while it still has
// unfinalized statements. Clearing the cache and the pointer makes a second call do nothing.
void SqliteConnection::releaseHandle() noexcept {
    for (sqlite3_stmt *stmt : std::as_const(m_cache))
        sqlite3_finalize(stmt);
    m_cache.clear();
    if (m_db) {
        // Closing with a transaction open rolls it back.
        sqlite3_close_v2(m_db);
        m_db = nullptr;
    }
}

void SqliteConnection::checkThread() const {
    if (m_options.bindToThread && std::this_thread::get_id() != m_owner)
        throw InvalidState(QStringLiteral("The manuscript connection was used from another thread."));
}

void SqliteConnection::raise(int rc, const QString &context) const {
    QString message = QString::fromUtf8(sqlite3_errmsg(m_db));
    if (message.isEmpty())
        message = QString::fromUtf8(sqlite3_errstr(rc));
    Q_UNUSED(context);
    throw DatabaseError(message, rc);
}

// Returns the one compiled statement for this exact text, reset and with no bindings left from its
// last use. The connection owns it, so callers must not finalize it. The thread check is left to
// the callers.
sqlite3_stmt *SqliteConnection::prepare(const QString &sql) {
    auto it = m_cache.constFind(sql);
    if (it != m_cache.constEnd()) {
        sqlite3_reset(it.value());
        sqlite3_clear_bindings(it.value());
        return it.value();
    }
    const QByteArray text = sql.toUtf8();
    sqlite3_stmt *stmt = nullptr;
    // No tail pointer is passed, so only the first statement is compiled: of "A; B;" just A would
    // run. Use executeScript for several.
    const int rc = sqlite3_prepare_v3(m_db, text.constData(), int(text.size()), SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
    if (rc != SQLITE_OK)
        raise(rc, sql);
    if (!stmt) // only white space or a comment
        return nullptr;
    m_cache.insert(sql, stmt);
    return stmt;
}

sqlite3_stmt *SqliteConnection::cachedStatement(const QString &sql) {
    checkThread();
    return prepare(sql);
}

ResultSet SqliteConnection::execute(const QString &sql, const QVariantList &params) {
    checkThread();
    sqlite3_stmt *stmt = prepare(sql);
    if (!stmt)
        return {};
    const int expected = sqlite3_bind_parameter_count(stmt);
    if (expected != params.size()) {
        throw DatabaseError(QStringLiteral("Incorrect number of bindings supplied. The current statement uses %1, and there are %2 supplied.")
                                .arg(expected).arg(params.size()),
                            SQLITE_RANGE);
    }
    for (int i = 0; i < params.size(); ++i)
        bindValue(stmt, i + 1, params[i]);

    // All rows are copied before returning, so a caller may run the same SQL again while looping
    // over the result.
    QList<Row> rows;
    const int columns = sqlite3_column_count(stmt);
    for (;;) {
        const int rc = sqlite3_step(stmt);
        if (rc == SQLITE_ROW) {
            Row row;
            row.reserve(columns);
            for (int c = 0; c < columns; ++c)
                row.append(columnValue(stmt, c));
            rows.append(std::move(row));
            continue;
        }
        if (rc == SQLITE_DONE)
            break;
        // Resetting frees the failed statement for reuse from the cache. It leaves the step's
        // error on the connection, where raise reads it.
        sqlite3_reset(stmt);
        raise(rc, sql);
    }
    // A read-only statement reports -1, which tells it apart from a write that touched 0 rows.
    const int changes = sqlite3_stmt_readonly(stmt) ? -1 : sqlite3_changes(m_db);
    const qint64 lastId = sqlite3_last_insert_rowid(m_db);
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    return ResultSet(std::move(rows), changes, lastId);
}

// Statements run in order and stop at the first failure. Those already done stay in effect unless
// a transaction encloses them.
void SqliteConnection::executeScript(const QString &script) {
    checkThread();
    const QByteArray text = script.toUtf8();
    char *error = nullptr;
    const int rc = sqlite3_exec(m_db, text.constData(), nullptr, nullptr, &error);
    if (rc != SQLITE_OK) {
        const QString message = error ? QString::fromUtf8(error) : QString::fromUtf8(sqlite3_errstr(rc));
        sqlite3_free(error);
        throw DatabaseError(message, rc);
    }
}

void SqliteConnection::begin() { execute(QStringLiteral("BEGIN;")); }

// Does nothing without an open transaction, which also covers SQLite having rolled back by itself
// after an error.
void SqliteConnection::commit() {
    if (inTransaction())
        execute(QStringLiteral("COMMIT;"));
}

void SqliteConnection::rollback() {
    if (inTransaction())
        execute(QStringLiteral("ROLLBACK;"));
}

bool SqliteConnection::inTransaction() const { return m_db && sqlite3_get_autocommit(m_db) == 0; }

int SqliteConnection::userVersion() { return execute(QStringLiteral("PRAGMA user_version;")).scalar().toInt(); }

void SqliteConnection::setUserVersion(int version) {
    // PRAGMA takes no parameters; the value is an integer we produce.
    executeScript(QStringLiteral("PRAGMA user_version = %1;").arg(version));
}

// Includes SQLite's own tables, such as sqlite_sequence when AUTOINCREMENT is used, but no views.
QStringList SqliteConnection::tableNames() {
    QStringList names;
    for (const Row &row : execute(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table'")))
        names << row.value(0).toString();
    return names;
}

QStringList SqliteConnection::columnNames(const QString &table) {
    QStringList names;
    for (const Row &row : execute(QStringLiteral("SELECT name FROM pragma_table_info(?)"), {table}))
        names << row.value(0).toString();
    return names;
}

} // namespace larkspan
