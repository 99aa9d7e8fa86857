#pragma once

#include <QByteArray>
#include <QString>
#include <functional>

namespace larkspan {

// A GET over http or https to an address the author entered or a page
// named, following redirects by our own rules: at most 10, http and https
// only, never from https down to http. Every hop an outside party chose (a
// redirect; the whole fetch when `trustAddress` is false, as for a page's
// preview picture) may not reach this machine or the local network once
// its name is resolved, except the endpoint the author's own page came
// from. Blocking: run it off the GUI thread (see ResearchWork in the GUI).
class GuardedHttpGet {
public:
    struct Request {
        QString url;
        QString userAgent;
        double timeoutSeconds = 15.0; // on connecting and on each read
        // The whole fetch, redirects included, may take no longer (0: no
        // limit): a peer that trickles a byte now and then still ends.
        double deadlineSeconds = 0;
        // Asked while the fetch waits; true stops it (see HttpRequest).
        std::function<bool()> isCancelled;
        qint64 maxBytes = 0;
        // Keep the first maxBytes of a larger body (a page to preview)
        // instead of failing with `tooLarge` (a file to store).
        bool keepHeadOfLargerBody = false;
        // The address itself is the author's: only its redirects are checked.
        bool trustAddress = true;
        // An endpoint ("address port") of this machine or the local network
        // that may still be reached: where the page being previewed came from.
        QString allowedLocalEndpoint;
        // A CA bundle to trust instead of the system's certificates.
        QString caBundlePath;
    };
    struct Result {
        bool ok = false;
        QByteArray body;
        QByteArray contentType;
        bool truncated = false;
        bool tooLarge = false;
        QString errorKind;    // "Timeout", "HTTPError", "RedirectRefused", ...
        QString errorMessage; // what went wrong, in a few words
        QString finalUrl;     // the address that answered, after redirects
        QString peerEndpoint; // "address port" of the peer that answered
        bool cancelled = false;
        bool timedOut = false;
        int status = 0; // an error status's number
        // For a time-out: the limit that ran out, in seconds (the
        // deadline, or the wait for a connection or the next bytes).
        double limitSeconds = 0;
        QString error() const { return errorKind + QStringLiteral(": ") + errorMessage; }
        // The failure in a sentence for the author; the technical kind and
        // message belong in the log.
        QString plainError() const;
    };

    static constexpr int MAX_REDIRECTS = 10;

    static Result get(const Request &request);
    // True for a text that starts "http://" or "https://", in any case.
    static bool isWebAddress(const QString &text);
};

} // namespace larkspan
