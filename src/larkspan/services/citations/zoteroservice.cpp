#include "services/citations/zoteroservice.h"

#include "utils/httpclient.h"
#include "utils/errors.h"

#include <QUrl>
#include <algorithm>

namespace larkspan {

namespace {

QString trimmedOf(QString text, QChar c, bool leading) {
    if (leading)
        while (text.startsWith(c))
            text.remove(0, 1);
    while (text.endsWith(c))
        text.chop(1);
    return text;
}

// Form encoding: UTF-8, spaces as "+", other reserved characters percent-encoded.
QString formEncode(const QString &text) {
    QString out = QString::fromLatin1(QUrl::toPercentEncoding(text, QByteArray(" ")));
    return out.replace(QLatin1Char(' '), QLatin1Char('+'));
}

QString memberText(const OrderedJson &object, const char *name) {
    if (object.is_object() && object.contains(name) && object[name].is_string())
        return jsonString(object[name]);
    return {};
}

} // namespace

ZoteroService::ZoteroService(const QString &baseUrl, Fetcher fetcher, double timeout, const QString &libraryPrefix)
    : m_baseUrl(trimmedOf(baseUrl, QLatin1Char('/'), false)), m_fetcher(fetcher ? std::move(fetcher) : Fetcher(httpFetch)),
      m_timeout(timeout), m_libraryPrefix(trimmedOf(libraryPrefix, QLatin1Char('/'), true)) {}

QByteArray ZoteroService::httpFetch(const QString &address, double timeout) {
    HttpRequest request;
    request.url = address;
    request.headers = {{"Accept", "application/json"}};
    request.connectTimeoutSeconds = timeout;
    request.readTimeoutSeconds = timeout;
    request.totalTimeoutSeconds = 0;
    // A library is read whole; the cap only keeps a misbehaving peer from
    // filling memory.
    request.maxResponseBytes = qint64(256) * 1024 * 1024;
    const HttpResponse response = httpRequest(request);
    if (!response.transportOk)
        throw ZoteroUnavailable(response.error);
    if (response.status >= 400)
        throw ZoteroUnavailable(QStringLiteral("HTTP Error %1").arg(response.status));
    return response.body;
}

QString ZoteroService::addressFor(const QString &path, const QList<QPair<QString, QString>> &params) const {
    QString relative = path;
    while (relative.startsWith(QLatin1Char('/')))
        relative.remove(0, 1);
    QString address = m_baseUrl + QLatin1Char('/') + relative;
    if (!params.isEmpty()) {
        QStringList pairs;
        for (const auto &[name, value] : params)
            pairs << formEncode(name) + QLatin1Char('=') + formEncode(value);
        address += QLatin1Char('?') + pairs.join(QLatin1Char('&'));
    }
    return address;
}

OrderedJson ZoteroService::getJson(const QString &path, const QList<QPair<QString, QString>> &params) const {
    QByteArray body;
    try {
        body = m_fetcher(addressFor(path, params), m_timeout);
    } catch (const LarkspanError &error) {
        throw ZoteroUnavailable(error.message());
    } catch (const std::exception &error) {
        throw ZoteroUnavailable(QString::fromUtf8(error.what()));
    }
    try {
        return OrderedJson::parse(body.toStdString());
    } catch (const std::exception &error) {
        throw ZoteroUnavailable(QStringLiteral("Invalid JSON from Zotero: ") + QString::fromUtf8(error.what()));
    }
}

bool ZoteroService::isAvailable() const {
    try {
        getJson(m_libraryPrefix + QStringLiteral("/collections"), {{QStringLiteral("limit"), QStringLiteral("1")}});
        return true;
    } catch (const ZoteroUnavailable &) {
        // Every refusal (no network, bad key, bad answer) arrives as this.
        return false;
    }
}

QList<ZoteroCollection> ZoteroService::listCollections() const {
    const OrderedJson answer =
        getJson(m_libraryPrefix + QStringLiteral("/collections"), {{QStringLiteral("limit"), QStringLiteral("200")}});
    QList<ZoteroCollection> records;
    if (!answer.is_array())
        return records;
    for (const OrderedJson &element : answer) {
        if (!element.is_object())
            continue;
        const OrderedJson data = element.contains("data") ? element["data"] : OrderedJson();
        QString key = memberText(element, "key");
        if (key.isEmpty())
            key = memberText(data, "key");
        QString name = memberText(data, "name");
        if (name.isEmpty())
            name = memberText(element, "name");
        if (!key.isEmpty())
            records.append({key, name});
    }
    std::stable_sort(records.begin(), records.end(),
                     [](const ZoteroCollection &a, const ZoteroCollection &b) { return a.name.toLower() < b.name.toLower(); });
    return records;
}

QList<OrderedJson> ZoteroService::listItems(const QString &collectionKey, const QString &query, int limit) const {
    const QString path = collectionKey.isEmpty()
                             ? m_libraryPrefix + QStringLiteral("/items")
                             : m_libraryPrefix + QStringLiteral("/collections/") + collectionKey + QStringLiteral("/items");
    QList<QPair<QString, QString>> params{{QStringLiteral("format"), QStringLiteral("csljson")},
                                          {QStringLiteral("limit"), QString::number(limit)}};
    if (!query.isEmpty())
        params.append({QStringLiteral("q"), query});
    const OrderedJson answer = getJson(path, params);
    OrderedJson items;
    if (answer.is_object() && answer.contains("items") && answer["items"].is_array())
        items = answer["items"];
    else if (answer.is_array())
        items = answer;
    QList<OrderedJson> records;
    if (!items.is_array())
        return records;
    for (const OrderedJson &element : items) {
        if (element.is_object())
            records.append(element);
        if (records.size() >= limit)
            break;
    }
    return records;
}

} // namespace larkspan
