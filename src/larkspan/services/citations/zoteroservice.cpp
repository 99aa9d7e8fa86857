/*
 * Reads collections and items from Zotero's local HTTP interface and reduces the JSON answers to
 * short, checked lists. The public queries go through getJson, which builds the address, calls the
 * fetcher and parses the body, turning failures of either step into ZoteroUnavailable. The fetcher
 * can be replaced through the constructor; the default one accepts only 127.0.0.1. Calls block
 * until the answer is there, so they belong on a worker thread. Valid JSON of an unexpected shape
 * is no error: what does not fit is skipped, which can leave an empty list.
 */
#include "services/citations/zoteroservice.h"

#include "utils/httpclient.h"
#include "utils/errors.h"

#include <QUrl>
#include <algorithm>

namespace larkspan {

namespace {

QString trimmedOf(QString text, QChar c, bool leading) {
    // Trailing characters are always removed, leading ones only on request: with '/', "/a/b/"
    // gives "a/b" or, without `leading`, "/a/b".
    if (leading)
        while (text.startsWith(c))
            text.remove(0, 1);
    while (text.endsWith(c))
        text.chop(1);
    return text;
}

// Form encoding: UTF-8, spaces as "+", other reserved characters percent-encoded.
QString formEncode(const QString &text) {
    // Spaces are left out of the percent-encoding so the next step can turn them into "+". A "+"
    // in the text is already "%2B" by then, so the two stay distinct: "a b+c" gives "a+b%2Bc".
    QString out = QString::fromLatin1(QUrl::toPercentEncoding(text, QByteArray(" ")));
    return out.replace(QLatin1Char(' '), QLatin1Char('+'));
}

// A name shown in a list: one line, no control characters, bounded.
QString plainText(const QString &text) {
    QString out;
    out.reserve(std::min<qsizetype>(text.size(), 200));
    for (const QChar c : text) {
        if (out.size() >= 200)
            break;
        out += (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
                   ? QLatin1Char(' ')
                   : c;
    }
    return out;
}

QString memberText(const OrderedJson &object, const char *name) {
    // The tests run in this order because a constant JSON object must not be indexed by a name it
    // lacks. A missing member and one that is not a string both give an empty string.
    if (object.is_object() && object.contains(name) && object[name].is_string())
        return jsonString(object[name]);
    return {};
}

} // namespace

ZoteroService::ZoteroService(const QString &baseUrl, Fetcher fetcher, double timeout, const QString &libraryPrefix)
    : m_baseUrl(trimmedOf(baseUrl, QLatin1Char('/'), false)), m_fetcher(fetcher ? std::move(fetcher) : Fetcher(httpFetch)),
      m_timeout(timeout), m_libraryPrefix(trimmedOf(libraryPrefix, QLatin1Char('/'), true)) {}

bool ZoteroService::isZoteroKey(const QString &key) {
    // The digits 0 and 1, the letter O and all lower-case letters are absent, so "ABCD2345" passes
    // and "ABCD2340" does not.
    static const QString alphabet = QStringLiteral("23456789ABCDEFGHIJKLMNPQRSTUVWXYZ");
    if (key.size() != 8)
        return false;
    return std::all_of(key.begin(), key.end(), [](QChar c) { return alphabet.contains(c); });
}

bool ZoteroService::isPathSafeKey(const QString &key) {
    // Looser than isZoteroKey: 1 to 32 ASCII letters or digits. That leaves no slash, dot or
    // percent sign that could change the request path.
    if (key.isEmpty() || key.size() > 32)
        return false;
    return std::all_of(key.begin(), key.end(), [](QChar c) {
        // The range test is needed because isLetterOrNumber also accepts letters and digits of
        // other scripts.
        return c.unicode() < 128 && (c.isLetterOrNumber());
    });
}

QByteArray ZoteroService::httpFetch(const QString &address, double timeout) {
    // The host is compared as text, so "localhost" is refused too; the port is left open.
    const QUrl url(address, QUrl::StrictMode);
    // Zotero listens on this computer only; nothing else is ever asked.
    if (!url.isValid() || url.scheme() != QLatin1String("http") || url.host() != QLatin1String("127.0.0.1") ||
        !url.userInfo().isEmpty())
        throw ZoteroUnavailable(QStringLiteral("Zotero is only reached at http://127.0.0.1 on this computer."));
    HttpRequest request;
    request.allowedProtocols = "http";
    request.bypassProxy = true;
    request.url = address;
    request.headers = {{"Accept", "application/json"}};
    request.connectTimeoutSeconds = timeout;
    request.readTimeoutSeconds = timeout;
    request.totalTimeoutSeconds = 0;
    // A library page is read whole; the cap keeps a misbehaving peer from
    // filling memory.
    request.maxResponseBytes = MAX_BODY_BYTES;
    const HttpResponse response = httpRequest(request);
    // Asked before transportOk, so an answer over the limit gets its own sentence whatever the
    // transport reports.
    if (response.tooLarge)
        throw ZoteroUnavailable(QStringLiteral("Zotero's answer is larger than 16 MB."));
    if (!response.transportOk)
        throw ZoteroUnavailable(response.error);
    if (response.status >= 400)
        throw ZoteroUnavailable(QStringLiteral("HTTP Error %1").arg(response.status));
    return response.body;
}

QString ZoteroService::addressFor(const QString &path, const QList<QPair<QString, QString>> &params) const {
    QString relative = path;
    // Exactly one slash joins base and path. With an empty library prefix the path arrives as
    // "/collections", with a prefix it has no leading slash, and both come out right.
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
        // Whatever standard exception the fetcher throws leaves as ZoteroUnavailable, the one type
        // isAvailable catches.
        body = m_fetcher(addressFor(path, params), m_timeout);
    } catch (const LarkspanError &error) {
        throw ZoteroUnavailable(error.message());
    } catch (const std::exception &error) {
        throw ZoteroUnavailable(QString::fromUtf8(error.what()));
    }
    try {
        // An empty body is not valid JSON, so it ends in the error below as well.
        return OrderedJson::parse(body.toStdString());
    } catch (const std::exception &error) {
        throw ZoteroUnavailable(QStringLiteral("Invalid JSON from Zotero: ") + QString::fromUtf8(error.what()));
    }
}

bool ZoteroService::isAvailable() const {
    try {
        // One record is enough for the probe. Any answer that parses counts as available; its
        // shape is not looked at.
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
        // Without a "data" member this is a null value, for which memberText returns empty
        // strings. The key is taken from the element first and the name from "data" first, each
        // with the other place as fallback.
        const OrderedJson data = element.contains("data") ? element["data"] : OrderedJson();
        QString key = memberText(element, "key");
        if (key.isEmpty())
            key = memberText(data, "key");
        QString name = memberText(data, "name");
        if (name.isEmpty())
            name = memberText(element, "name");
        // The key goes into request paths later: only Zotero's own keys pass.
        if (!key.isEmpty() && isPathSafeKey(key))
            records.append({key, plainText(name)});
        // Counts accepted records only, and stops before the sort: the collections kept are the
        // first in Zotero's order, not the first by name.
        if (records.size() >= MAX_COLLECTIONS)
            break;
    }
    // Letter case is ignored, and collections whose names are then equal keep the order Zotero
    // sent.
    std::stable_sort(records.begin(), records.end(),
                     [](const ZoteroCollection &a, const ZoteroCollection &b) { return a.name.toLower() < b.name.toLower(); });
    return records;
}

QList<OrderedJson> ZoteroService::listItems(const QString &collectionKey, const QString &query, int limit) const {
    // Refused before any request, since the key becomes part of the path below.
    if (!collectionKey.isEmpty() && !isPathSafeKey(collectionKey))
        throw ZoteroUnavailable(QStringLiteral("Not a Zotero collection key."));
    // Zero or a negative number becomes 1 and a larger one is cut to MAX_ITEMS, so the loop below
    // can rely on a limit of at least 1.
    limit = std::clamp(limit, 1, MAX_ITEMS);
    const QString path = collectionKey.isEmpty()
                             ? m_libraryPrefix + QStringLiteral("/items")
                             : m_libraryPrefix + QStringLiteral("/collections/") + collectionKey + QStringLiteral("/items");
    QList<QPair<QString, QString>> params{{QStringLiteral("format"), QStringLiteral("csljson")},
                                          {QStringLiteral("limit"), QString::number(limit)}};
    if (!query.isEmpty())
        params.append({QStringLiteral("q"), query});
    const OrderedJson answer = getJson(path, params);
    OrderedJson items;
    // The list may come inside an object under "items" or as a bare array. With neither, `items`
    // stays null and the result is empty.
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
        // The limit was already part of the request; it is applied again because the answer may
        // hold more. Elements that are not objects do not count towards it.
        if (records.size() >= limit)
            break;
    }
    return records;
}

} // namespace larkspan
