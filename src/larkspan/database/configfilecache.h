#pragma once

#include <QByteArray>
#include <QMutex>
#include <QString>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

namespace larkspan {

// The last config.json the handler read or wrote, parsed, so the many
// readers of one action (a settings page, a registry scan) do not read and
// parse the file again each. The file on disk stays the truth: a change of
// its size, times or identity, or a rewrite too recent for the file
// system's clock to tell apart (then the bytes are compared), makes the
// next read go to the file.
class ConfigFileCache {
public:
    // The parsed object for `path` when the file still holds what was cached.
    std::optional<nlohmann::ordered_json> lookup(const QString &path);
    // The same without a copy, for readers that change nothing: the object
    // stays as it is while they hold it, whatever the cache does next.
    std::shared_ptr<const nlohmann::ordered_json> lookupShared(const QString &path);
    // What was just read from `path`; `bytes` are the file's whole contents.
    void store(const QString &path, const QByteArray &bytes, const nlohmann::ordered_json &parsed);
    // What was just written to `path`: `written` was dumped into `bytes`.
    void storeWritten(const QString &path, const QByteArray &bytes, const nlohmann::ordered_json &written);
    void invalidate();

private:
    // What the file system tells of a file without reading it.
    struct Stamp {
        bool exists = false;
        qint64 size = 0;
        qint64 modifiedNs = 0;
        qint64 changedNs = 0;
        quint64 inode = 0;
        bool operator==(const Stamp &other) const = default;
    };
    static Stamp stampOf(const QString &path);
    // Whether the file at `path` holds exactly `bytes`.
    static bool holds(const QString &path, const QByteArray &bytes);
    static qint64 nowNs();
    void fill(const QString &path, const QByteArray &bytes, const nlohmann::ordered_json &parsed);

    QMutex m_mutex;
    bool m_valid = false;
    QString m_path;
    Stamp m_stamp;
    // When the stamp was taken: a file changed within the clock's step
    // before it may change again without a new stamp.
    qint64 m_stampedAtNs = 0;
    QByteArray m_bytes;
    std::shared_ptr<const nlohmann::ordered_json> m_parsed;
};

} // namespace larkspan
