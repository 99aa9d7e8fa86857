#pragma once

#include <QString>
#include <stdexcept>

namespace larkspan {

// Base of every error the program raises on purpose. The message is the
// sentence shown to the author, so it is kept as a QString and never
// reformatted on the way up.
class LarkspanError : public std::runtime_error {
public:
    explicit LarkspanError(const QString &message)
        : std::runtime_error(message.toStdString()), m_message(message) {}
    const QString &message() const noexcept { return m_message; }

private:
    QString m_message;
};

// A broken rule or a bad argument: the text is what the author reads.
class InvalidValue : public LarkspanError {
public:
    using LarkspanError::LarkspanError;
};

// A state problem that is not the author's doing ("No active database connection").
class InvalidState : public LarkspanError {
public:
    using LarkspanError::LarkspanError;
};

// A key outside a fixed table (a setting key outside the defaults table).
class UnknownKey : public LarkspanError {
public:
    using LarkspanError::LarkspanError;
};

// A record that is not (or no longer) in the manuscript: a node, an entity,
// a manuscript. Callers that may race a deletion catch this type, not a
// message. It is a kind of InvalidValue (an id that names nothing), so a
// caller refusing any bad argument still catches it.
class NotFound : public InvalidValue {
public:
    using InvalidValue::InvalidValue;
};

// A file the program needs is missing ("schema.sql not located.").
class MissingFile : public LarkspanError {
public:
    using LarkspanError::LarkspanError;
};

// A file-system operation failed; the text carries the system's reason.
class FileSystemError : public LarkspanError {
public:
    using LarkspanError::LarkspanError;
};

// SQLite said no. `code` is SQLite's extended result code.
class DatabaseError : public LarkspanError {
public:
    DatabaseError(const QString &message, int code)
        : LarkspanError(message), m_code(code) {}
    int code() const noexcept { return m_code; }

private:
    int m_code;
};

// A JSON text that does not parse.
class JsonParseError : public LarkspanError {
public:
    using LarkspanError::LarkspanError;
};

// The sentence of an error for the author: our own errors' message; for the
// store's and the libraries' words (SQL, a parser's exception, a library's
// error string) a plain sentence of what happened and what to do, the
// words themselves going to the log (utils/errorlog.cpp).
QString errorText(const std::exception &error);
// The error's full text as raised, for the log (and for tools that print it).
inline QString errorDetail(const std::exception &error) {
    if (const auto *own = dynamic_cast<const LarkspanError *>(&error))
        return own->message();
    return QString::fromUtf8(error.what());
}

} // namespace larkspan
