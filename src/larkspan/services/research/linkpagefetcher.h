#pragma once

#include <QByteArray>
#include <QString>
#include <functional>

namespace larkspan {

// Downloads a research link's web page for its preview: one GET with the
// link-preview user agent, 15 seconds on connecting and on each read and 20
// for the whole fetch, at most 1 MiB of the body kept (a longer page is
// cut, not refused), decoded with the charset of its Content-Type.
// Blocking and never throwing: run it on a worker.
class LinkPageFetcher {
public:
    static constexpr double TIMEOUT_SECONDS = 15.0;
    static constexpr double DEADLINE_SECONDS = 20.0;
    static constexpr qint64 MAX_HTML_BYTES = 1048576;
    static constexpr char USER_AGENT[] = "Larkspan/1.0 (link-preview)";

    struct Page {
        bool ok = false;
        QString html;
        QString error;        // "{kind}: {message}" when not ok, for the log
        QString message;      // the same in a sentence for the author
        bool cancelled = false;
        QString finalUrl;     // where the page came from, after redirects
        QString peerEndpoint; // "address port" of the peer that served it
    };

    // `isCancelled` is asked while the fetch waits; true stops it.
    static Page fetch(const QString &url, const std::function<bool()> &isCancelled = {},
                      double deadlineSeconds = DEADLINE_SECONDS);

    // The charset a Content-Type names ("utf-8" when it names none); the
    // value is taken as written, quotes and all.
    static QString charsetOf(const QByteArray &contentType);
    // The bytes decoded in that charset, invalid sequences replaced; an
    // unknown charset decodes as UTF-8.
    static QString decode(const QByteArray &bytes, const QString &charset);
};

} // namespace larkspan
