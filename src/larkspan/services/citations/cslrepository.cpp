/*
 * Reads the public CSL styles repository: one request for the listing of files, another for each
 * style downloaded. Both go through get, which sets the limits and turns every bad answer into an
 * InvalidState. The listing and the download share one file name check, so a name that could not
 * be listed cannot be requested either.
 */
#include "services/citations/cslrepository.h"

#include "utils/httpclient.h"
#include "utils/jsontext.h"
#include "utils/version.h"

#include <QRegularExpression>
#include <QUrl>
#include <algorithm>

namespace larkspan {

namespace {

QString withoutTrailingSlash(QString text) {
    while (text.endsWith(QLatin1Char('/')))
        text.chop(1);
    return text;
}

// A top-level style file name as the repository names them; nothing that
// could climb out of the styles folder or reach into another request.
bool isPlainStyleName(const QString &name) {
    // The character class has no slash, which keeps the name to one path segment, but it does
    // allow dots, so ".." needs its own test: "apa.csl" passes, "a..csl" and "dependent/apa.csl"
    // do not.
    static const QRegularExpression re(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9._-]{0,150}\\.csl$"));
    return re.match(name).hasMatch() && !name.contains(QLatin1String(".."));
}

} // namespace

CslRepository::CslRepository(CslRepositoryEndpoints endpoints) : m_endpoints(std::move(endpoints)) {
    // The addresses are built by adding text that starts with a slash, so a base ending in one
    // would give a double slash.
    m_endpoints.apiBaseUrl = withoutTrailingSlash(m_endpoints.apiBaseUrl);
    m_endpoints.rawBaseUrl = withoutTrailingSlash(m_endpoints.rawBaseUrl);
}

QString CslRepository::shippedCaBundle() { return caBundlePath().value_or(QString()); }

QString CslRepository::listingAddress() const {
    return m_endpoints.apiBaseUrl +
           QStringLiteral("/repos/citation-style-language/styles/git/trees/master?recursive=1");
}

QString CslRepository::styleAddress(const QString &path) const {
    if (!isPlainStyleName(path))
        return {};
    return m_endpoints.rawBaseUrl + QStringLiteral("/citation-style-language/styles/master/") +
           QString::fromLatin1(QUrl::toPercentEncoding(path));
}

QByteArray CslRepository::get(const QString &address, qint64 cap) const {
    HttpRequest request;
    request.url = address;
    request.userAgent = USER_AGENT;
    // The repository is only ever read over verified TLS.
    request.allowedProtocols = "https";
    request.connectTimeoutSeconds = HTTP_TIMEOUT_SECONDS;
    request.readTimeoutSeconds = HTTP_TIMEOUT_SECONDS;
    request.totalTimeoutSeconds = 0;
    request.maxResponseBytes = cap;
    request.caBundlePath = m_endpoints.caBundlePath.isEmpty() ? shippedCaBundle() : m_endpoints.caBundlePath;
    const HttpResponse response = httpRequest(request);
    // Tested before the transport result, so that an answer over the cap is reported by its size
    // even if the transfer also counts as failed. A cap of 32 * 1024 * 1024 bytes reads as 32 MB.
    if (response.tooLarge)
        throw InvalidState(QStringLiteral("The answer is larger than %1 MB.").arg(cap / (1024 * 1024)));
    if (!response.transportOk)
        throw InvalidState(response.error);
    if (response.status >= 400 || response.status < 200)
        throw InvalidState(QStringLiteral("HTTP Error %1").arg(response.status));
    return response.body;
}

QList<CslRepositoryEntry> CslRepository::parseListing(const QByteArray &body) {
    OrderedJson answer;
    try {
        answer = OrderedJson::parse(body.toStdString());
    } catch (const std::exception &error) {
        throw InvalidState(QStringLiteral("Invalid listing: ") + QString::fromUtf8(error.what()));
    }
    QList<CslRepositoryEntry> entries;
    // Valid JSON without a "tree" array gives an empty list, while a body that does not parse
    // throws.
    if (!answer.is_object() || !answer.contains("tree") || !answer["tree"].is_array())
        return entries;
    for (const OrderedJson &element : answer["tree"]) {
        if (!element.is_object() || !element.contains("path") || !element["path"].is_string())
            continue;
        const QString path = jsonString(element["path"]);
        // Styles in sub-folders are the dependent ones; only top-level files count.
        if (!path.endsWith(QLatin1String(".csl")) || path.contains(QLatin1Char('/')) || !isPlainStyleName(path))
            continue;
        entries.append({path, path});
        // The limit applies before sorting, so a longer listing keeps the first entries in the
        // order of the answer, not the first by name.
        if (entries.size() >= MAX_LISTING_ENTRIES)
            break;
    }
    // The comparison goes by character code, so capital letters sort before small ones.
    std::sort(entries.begin(), entries.end(),
              [](const CslRepositoryEntry &a, const CslRepositoryEntry &b) { return a.name < b.name; });
    return entries;
}

QList<CslRepositoryEntry> CslRepository::listStyles() const {
    return parseListing(get(listingAddress(), MAX_LISTING_BYTES));
}

QByteArray CslRepository::downloadStyle(const CslRepositoryEntry &entry) const {
    // The entry comes from the caller and need not stem from parseListing, so its path is checked
    // again here; an empty address stops the download before any request is made.
    const QString address = styleAddress(entry.path);
    if (address.isEmpty())
        throw InvalidState(QStringLiteral("Not a style file name: ") + entry.name.left(200));
    return get(address, MAX_STYLE_BYTES);
}

} // namespace larkspan
