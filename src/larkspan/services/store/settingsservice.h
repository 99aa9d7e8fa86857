#pragma once

#include "utils/jsontext.h"
#include "utils/platformfonts.h"

#include <QString>
#include <memory>
#include <optional>

namespace larkspan {

class DBHandler;

// Named settings in three layers: the open manuscript's manuscript_settings
// row, then config.json's "defaults", then the built-in table. Every key
// must be a key of the built-in table. Values are JSON values.
class SettingsService {
public:
    explicit SettingsService(DBHandler &dbHandler);

    OrderedJson get(const QString &key) const;
    // As get, but a manuscript row is decoded as it was written, without
    // turning "true", "false" or digit texts into booleans and numbers, so a
    // text field shows "0123" or "false" exactly as the author typed it.
    OrderedJson getAsWritten(const QString &key) const;
    // A setting read where a default will do: the value when it is of the
    // fallback's kind, else the fallback. A wrong-typed value falls back
    // quietly; a read that fails (a locked or damaged file, an unknown key)
    // falls back too and writes one log line per key and service, so a
    // broken file does not flood the log on every keystroke.
    QString valueOr(const QString &key, const QString &fallback) const;
    bool valueOr(const QString &key, bool fallback) const;
    qint64 valueOr(const QString &key, qint64 fallback) const;
    int valueOr(const QString &key, int fallback) const;
    double valueOr(const QString &key, double fallback) const;
    // The value as stored, of any kind (null included); the fallback only
    // when the read fails.
    OrderedJson valueOr(const QString &key, const OrderedJson &fallback) const;
    // A literal would pick the bool overload; pass a QString.
    bool valueOr(const QString &key, const char *fallback) const = delete;
    void setGlobal(const QString &key, const OrderedJson &value);
    void setManuscript(const QString &key, const OrderedJson &value);
    bool hasManuscriptOverride(const QString &key) const;
    void clearManuscriptOverride(const QString &key);
    void resetAllGlobalToDefaults();
    OrderedJson getAll() const;

    // The instance's copy of the built-in table (an object, in table order).
    const OrderedJson &defaults() const { return *m_defaults; }
    bool isKnownKey(const QString &key) const;
    // The handler whose manuscript and config.json the settings live in.
    DBHandler &dbHandler() const { return m_dbHandler; }

    // Keys only the author's own profile may set: a value a manuscript file
    // carries for them is never read (a file must not pick the server its
    // prose is posted to, nor the folder a program is run from).
    static bool isProfileOnlyKey(const QString &key);

    // The class's own table, before the body font is filled in.
    static const OrderedJson &builtinDefaults();

private:
    void validateKey(const QString &key) const;
    // The manuscript's value, else the global default of config.json (read
    // into `config` when first needed), else the built-in one.
    OrderedJson resolve(const QString &key, std::shared_ptr<const OrderedJson> &config) const;

    // get(key), or nothing when the read fails, which is logged once per key.
    std::optional<OrderedJson> readOrNote(const QString &key) const;

    DBHandler &m_dbHandler;
    const OrderedJson *m_defaults;
    struct ReadFailures;
    // Shared, so a copy of the service logs each key once as well.
    std::shared_ptr<ReadFailures> m_readFailures;
};

} // namespace larkspan
