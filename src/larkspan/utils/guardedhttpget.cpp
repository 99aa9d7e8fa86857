/*
 * Fetches a web address with GET, following redirects itself so that each new target is checked
 * before it is contacted. get() runs one httpRequest() per hop, carrying along the current
 * address, its scheme, the one local endpoint still allowed and a clock started before the first
 * hop. A redirect that passes the checks goes round the loop again, while anything else ends in a
 * Result. Failures carry a technical kind and message plus flags, which plainError() later turns
 * into a sentence for the user.
 */
#include "utils/guardedhttpget.h"

#include "utils/httpclient.h"

#include <QElapsedTimer>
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

// The flags are tested before the kinds, because a cancelled or oversized transfer also carries an
// error kind and would otherwise be described by that. A kind without a sentence of its own, such
// as "TransferError", falls through to the last line.
QString GuardedHttpGet::Result::plainError() const {
    if (cancelled)
        return QStringLiteral("The fetch was cancelled.");
    if (tooLarge)
        return QStringLiteral("The site sent more than may be kept.");
    // The limit picks the wording: 1 gives "1 second", 15 gives "15 seconds", and 0, meaning no
    // limit was recorded, gives the sentence without a number.
    if (timedOut || errorKind == QLatin1String("Timeout"))
        return limitSeconds == 1 ? QStringLiteral("The site did not answer within 1 second.")
               : limitSeconds > 0 ? QStringLiteral("The site did not answer within %1 seconds.").arg(limitSeconds)
                                  : QStringLiteral("The site stopped answering.");
    if (errorKind == QLatin1String("NameResolutionError"))
        return QStringLiteral("The site's name could not be found. Check the address and the connection.");
    if (errorKind == QLatin1String("ConnectionError"))
        return QStringLiteral("The site could not be reached: it refused the connection or is down.");
    if (errorKind == QLatin1String("SSLError"))
        return QStringLiteral("The site's secure connection could not be trusted, so nothing was fetched.");
    if (errorKind == QLatin1String("HTTPError"))
        return QStringLiteral("The site answered with an error (status %1) instead of what was asked for.").arg(status);
    if (errorKind == QLatin1String("TooManyRedirects") || errorKind == QLatin1String("RedirectRefused"))
        return QStringLiteral("The site sent the request on to somewhere it may not go.");
    if (errorKind == QLatin1String("DestinationRefused"))
        return QStringLiteral("The address leads to this computer or the local network, which is not fetched.");
    if (errorKind == QLatin1String("InvalidURL"))
        return QStringLiteral("That is not a web address.");
    return QStringLiteral("The connection to the site broke off before everything arrived.");
}

bool GuardedHttpGet::isWebAddress(const QString &text) {
    return text.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) ||
           text.startsWith(QLatin1String("https://"), Qt::CaseInsensitive);
}

GuardedHttpGet::Result GuardedHttpGet::get(const Request &request) {
    QString url = request.url;
    const QUrl first(url, QUrl::StrictMode);
    const QString firstScheme = first.scheme().toLower();
    // Strict parsing reports malformed text as invalid instead of repairing it. The host is tested
    // separately, since an address can parse well and still name no host.
    if (!first.isValid() || first.host().isEmpty() || (firstScheme != "http" && firstScheme != "https"))
        return failure(QStringLiteral("InvalidURL"), QStringLiteral("not a web address: %1").arg(url));

    // Starts as the caller's endpoint. A trusted first hop replaces it with its own peer, so at
    // most one local endpoint is open to a later hop.
    QString allowedLocal = request.allowedLocalEndpoint;
    QString scheme = firstScheme;
    QElapsedTimer clock;
    clock.start();
    for (int hop = 0;; ++hop) {
        // Stays 0 without a deadline, which HttpRequest takes as no overall limit. That is why a
        // used-up deadline must return below: passing on a remainder of exactly 0 would lift the
        // limit. With a deadline of 20 s and 12.5 s spent, this hop gets 7.5 s.
        double left = 0;
        if (request.deadlineSeconds > 0) {
            left = request.deadlineSeconds - double(clock.elapsed()) / 1000.0;
            if (left <= 0) {
                Result result = failure(QStringLiteral("Timeout"),
                                        QStringLiteral("no answer within %1 s").arg(request.deadlineSeconds));
                result.timedOut = true;
                result.limitSeconds = request.deadlineSeconds;
                return result;
            }
        }
        HttpRequest http;
        http.url = url;
        http.userAgent = request.userAgent;
        http.connectTimeoutSeconds = request.timeoutSeconds;
        http.readTimeoutSeconds = request.timeoutSeconds;
        http.totalTimeoutSeconds = left;
        http.isCancelled = request.isCancelled;
        http.maxResponseBytes = request.maxBytes;
        http.keepHeadOfLargerBody = request.keepHeadOfLargerBody;
        http.allowedProtocols = "http,https";
        // A trusted address exempts the first hop only; from hop 1 on the target was chosen by the
        // answering site, so the check is on whatever trustAddress says.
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
            result.cancelled = response.cancelled;
            result.timedOut = response.timedOut;
            if (result.timedOut) {
                // Which limit ran out: the whole fetch's, or the wait for bytes.
                const double spent = double(clock.elapsed()) / 1000.0;
                // The half second of slack allows for a transfer that stops slightly before this
                // clock reaches the deadline. With a deadline of 20 s and a timeout of 15 s,
                // stopping after 19.6 s is reported as 20, and stopping after 15.1 s as 15.
                result.limitSeconds = request.deadlineSeconds > 0 && spent >= request.deadlineSeconds - 0.5
                                          ? request.deadlineSeconds
                                          : request.timeoutSeconds;
            }
            return result;
        }
        // The author's own address may be on this machine; what it redirects
        // to may come back there, but nowhere else local.
        if (hop == 0 && request.trustAddress)
            allowedLocal = response.peerEndpoint;

        if (isRedirect(response.status) && !response.redirectUrl.isEmpty()) {
            // Hops count from 0, so the answers to hops 0 to 9 may each redirect once more. A
            // redirect in the answer to hop 10, the eleventh request, ends the fetch.
            if (hop + 1 > MAX_REDIRECTS)
                return failure(QStringLiteral("TooManyRedirects"),
                               QStringLiteral("more than %1 redirects from %2").arg(MAX_REDIRECTS).arg(request.url));
            const QUrl next(response.redirectUrl);
            const QString nextScheme = next.scheme().toLower();
            if (nextScheme != "http" && nextScheme != "https")
                return failure(QStringLiteral("RedirectRefused"),
                               QStringLiteral("%1 redirects to a %2 address").arg(url, nextScheme));
            // Compared with the scheme of the hop just made, not of the first address, so going
            // from http to https and back to http is refused as well.
            if (scheme == "https" && nextScheme == "http")
                return failure(QStringLiteral("RedirectRefused"),
                               QStringLiteral("%1 redirects from https down to http").arg(url));
            url = response.redirectUrl;
            scheme = nextScheme;
            continue;
        }
        // A redirect status without a target also lands here, as does a 304, and both are reported
        // as HTTPError with their number.
        if (response.status < 200 || response.status > 299) {
            Result result =
                failure(QStringLiteral("HTTPError"), QStringLiteral("status %1 from %2").arg(response.status).arg(url));
            // plainError() puts this number into its sentence; failure() alone would leave it 0.
            result.status = response.status;
            return result;
        }

        Result result;
        result.ok = true;
        result.body = response.body;
        result.contentType = response.contentType;
        result.truncated = response.truncated;
        // By now url holds the target of the last redirect followed, or the requested address if
        // there was none.
        result.finalUrl = url;
        result.peerEndpoint = response.peerEndpoint;
        return result;
    }
}

} // namespace larkspan
