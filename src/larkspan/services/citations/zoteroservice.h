#pragma once

#include "utils/errors.h"
#include "utils/jsontext.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <functional>

namespace larkspan {

// Any failure to reach Zotero or to read its answer.
class ZoteroUnavailable : public InvalidState {
public:
    using InvalidState::InvalidState;
};

struct ZoteroCollection {
    QString key;
    QString name;
};

// Read-only access to the library of a Zotero desktop application on this
// computer, through its local HTTP API. Keeps nothing between calls.
class ZoteroService {
public:
    static inline const QString DEFAULT_BASE_URL = QStringLiteral("http://127.0.0.1:23119/api");
    static constexpr double DEFAULT_TIMEOUT = 1.5;
    // Zotero's answers are outside input: bodies and lists are capped.
    static constexpr qint64 MAX_BODY_BYTES = qint64(16) * 1024 * 1024;
    static constexpr int MAX_COLLECTIONS = 200;
    static constexpr int MAX_ITEMS = 500;
    // (address, time-out in seconds) -> body; raises on any failure.
    using Fetcher = std::function<QByteArray(const QString &address, double timeout)>;

    explicit ZoteroService(const QString &baseUrl = DEFAULT_BASE_URL, Fetcher fetcher = {},
                           double timeout = DEFAULT_TIMEOUT, const QString &libraryPrefix = QStringLiteral("users/0"));

    bool isAvailable() const;
    QList<ZoteroCollection> listCollections() const;
    QList<OrderedJson> listItems(const QString &collectionKey = {}, const QString &query = {}, int limit = 100) const;

    // The address of a request, as sent.
    QString addressFor(const QString &path, const QList<QPair<QString, QString>> &params) const;

    // One GET of a loopback address: the host must be 127.0.0.1 written
    // out, plain HTTP, no proxy, no redirect, the body capped.
    static QByteArray httpFetch(const QString &address, double timeout);
    // Zotero's object keys: eight characters of 23456789ABCDEFGHIJKLMNPQRSTUVWXYZ.
    static bool isZoteroKey(const QString &key);
    // A key that may stand in a request path: ASCII letters and digits only.
    static bool isPathSafeKey(const QString &key);

private:
    OrderedJson getJson(const QString &path, const QList<QPair<QString, QString>> &params) const;

    QString m_baseUrl;
    Fetcher m_fetcher;
    double m_timeout;
    QString m_libraryPrefix;
};

} // namespace larkspan
