#pragma once

#include <QByteArray>
#include <QString>

namespace larkspan {

// Downloads a research link's web page for its preview: one GET with the
// link-preview user agent, 15 seconds on connecting and on each read, at
// most 1 MiB of the body kept (a longer page is cut, not refused), decoded
// with the charset of its Content-Type. Blocking and never throwing.
class LinkPageFetcher {
public:
    static constexpr double TIMEOUT_SECONDS = 15.0;
    static constexpr qint64 MAX_HTML_BYTES = 1048576;
    static constexpr char USER_AGENT[] = "Larkspan/1.0 (link-preview)";

    struct Page {
        bool ok = false;
        QString html;
        QString error;        // "{kind}: {message}" when not ok
        QString finalUrl;     // where the page came from, after redirects
        QString peerEndpoint; // "address port" of the peer that served it
    };

    static Page fetch(const QString &url);

    // The charset a Content-Type names ("utf-8" when it names none); the
    // value is taken as written, quotes and all.
    static QString charsetOf(const QByteArray &contentType);
    // The bytes decoded in that charset, invalid sequences replaced; an
    // unknown charset decodes as UTF-8.
    static QString decode(const QByteArray &bytes, const QString &charset);
};

} // namespace larkspan
