#include "utils/guardedhttpget.h"

#include "utils/httpclient.h"

#include <QUrl>

namespace larkspan {

namespace {

GuardedHttpGet::Result failure(const QString &kind, const QString &message) {
    GuardedHttpGet::Result result;
    result.errorKind = kind;
    result.errorMessage = message;
    return result;
}

bool isRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

} // namespace

bool GuardedHttpGet::isWebAddress(const QString &text) {
    return text.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) ||
           text.startsWith(QLatin1String("https://"), Qt::CaseInsensitive);
}

GuardedHttpGet::Result GuardedHttpGet::get(const Request &request) {
    QString url = request.url;
    const QUrl first(url, QUrl::StrictMode);
    const QString firstScheme = first.scheme().toLower();
    if (!first.isValid() || first.host().isEmpty() || (firstScheme != "http" && firstScheme != "https"))
        return failure(QStringLiteral("InvalidURL"), QStringLiteral("not a web address: %1").arg(url));

    QString allowedLocal = request.allowedLocalEndpoint;
    QString scheme = firstScheme;
    for (int hop = 0;; ++hop) {
        HttpRequest http;
        http.url = url;
        http.userAgent = request.userAgent;
        http.connectTimeoutSeconds = request.timeoutSeconds;
        http.readTimeoutSeconds = request.timeoutSeconds;
        http.totalTimeoutSeconds = 0;
        http.maxResponseBytes = request.maxBytes;
        http.keepHeadOfLargerBody = request.keepHeadOfLargerBody;
        http.allowedProtocols = "http,https";
        http.refuseLocalDestinations = hop > 0 || !request.trustAddress;
        http.allowedLocalEndpoint = allowedLocal;
        http.caBundlePath = request.caBundlePath;
        const HttpResponse response = httpRequest(http);
        if (!response.transportOk) {
            Result result = failure(response.errorKind.isEmpty() ? QStringLiteral("TransferError") : response.errorKind,
                                    response.destinationRefused
                                        ? QStringLiteral("%1 is on this machine or the local network").arg(url)
                                        : response.error);
            result.tooLarge = response.tooLarge;
            return result;
        }
        // The author's own address may be on this machine; what it redirects
        // to may come back there, but nowhere else local.
        if (hop == 0 && request.trustAddress)
            allowedLocal = response.peerEndpoint;

        if (isRedirect(response.status) && !response.redirectUrl.isEmpty()) {
            if (hop + 1 > MAX_REDIRECTS)
                return failure(QStringLiteral("TooManyRedirects"),
                               QStringLiteral("more than %1 redirects from %2").arg(MAX_REDIRECTS).arg(request.url));
            const QUrl next(response.redirectUrl);
            const QString nextScheme = next.scheme().toLower();
            if (nextScheme != "http" && nextScheme != "https")
                return failure(QStringLiteral("RedirectRefused"),
                               QStringLiteral("%1 redirects to a %2 address").arg(url, nextScheme));
            if (scheme == "https" && nextScheme == "http")
                return failure(QStringLiteral("RedirectRefused"),
                               QStringLiteral("%1 redirects from https down to http").arg(url));
            url = response.redirectUrl;
            scheme = nextScheme;
            continue;
        }
        if (response.status < 200 || response.status > 299)
            return failure(QStringLiteral("HTTPError"), QStringLiteral("status %1 from %2").arg(response.status).arg(url));

        Result result;
        result.ok = true;
        result.body = response.body;
        result.contentType = response.contentType;
        result.truncated = response.truncated;
        result.finalUrl = url;
        result.peerEndpoint = response.peerEndpoint;
        return result;
    }
}

} // namespace larkspan
