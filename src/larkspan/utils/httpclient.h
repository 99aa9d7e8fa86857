#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <functional>

namespace larkspan {

// One HTTP(S) exchange, made with libcurl (in the plugin library
// liblarkspan_http, loaded on the first exchange). Blocking: call it from a worker
// thread, never from the GUI thread.
struct HttpRequest {
    QByteArray method = "GET";
    QString url;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    QString userAgent;
    double connectTimeoutSeconds = 5.0;
    // A read that stalls this long fails; the whole exchange may take at
    // most `totalTimeoutSeconds` (0: no overall limit).
    double readTimeoutSeconds = 5.0;
    double totalTimeoutSeconds = 60.0;
    // Bodies larger than this are refused rather than held in memory.
    qint64 maxResponseBytes = 16 * 1024 * 1024;
    // A CA bundle file to trust; empty uses the system's certificates.
    QString caBundlePath;
    // Schemes the address may use ("http", "https" or both, comma-separated).
    QByteArray allowedProtocols = "http,https";
    // Never goes through a proxy, whatever the environment says (loopback peers).
    bool bypassProxy = false;
    // Keep the first maxResponseBytes of a larger body instead of refusing
    // it; the response says `truncated`.
    bool keepHeadOfLargerBody = false;
    // Refuse to connect, once the name is resolved, to an address of this
    // machine or the local network (loopback, private, link-local, ...),
    // except `allowedLocalEndpoint` ("address port", as `peerEndpoint`
    // reports it). Such a request never goes through a proxy, so the address
    // checked is the one talked to.
    bool refuseLocalDestinations = false;
    QString allowedLocalEndpoint;
    // Redirects are followed (at most a few) when set; the answer is the final one's.
    bool followRedirects = false;
    // When set, the body goes here chunk by chunk instead of into `body`
    // (a download written to a file as it arrives). `total` is the final
    // answer's Content-Length, or 0 without one. Answering false stops the
    // exchange and marks the response cancelled.
    std::function<bool(const char *data, qint64 size, qint64 total)> onChunk;
    // Asked often while the exchange waits or runs, from its own thread;
    // answering true stops it at once and marks the response cancelled
    // (the author pressed Cancel, the window is closing).
    std::function<bool()> isCancelled;
};

struct HttpResponse {
    bool transportOk = false; // a response arrived (any status)
    int status = 0;
    QByteArray body;
    QString error; // why the exchange failed, when it did
    bool tooLarge = false;
    bool truncated = false;          // keepHeadOfLargerBody cut the body
    bool destinationRefused = false; // refuseLocalDestinations stopped the connection
    // The failure's category when the exchange failed ("Timeout",
    // "ConnectionError", "NameResolutionError", "SSLError", "InvalidURL", ...).
    QString errorKind;
    QByteArray contentType; // the Content-Type header, empty when absent
    QString redirectUrl;    // a redirect's target, made absolute; not followed
    QString peerEndpoint;   // "address port" of the peer that answered
    // The final status line's reason phrase ("Service Unavailable").
    QString reasonPhrase;
    // The request went out (the connection stood); a time-out after it is a
    // stalled answer, one before it a failed connection.
    bool requestSent = false;
    bool timedOut = false;
    bool cancelled = false;
    // True for a response with a status below 400.
    bool ok() const { return transportOk && status > 0 && status < 400 && !tooLarge; }
};

HttpResponse httpRequest(const HttpRequest &request);

} // namespace larkspan
