#pragma once

#include <QByteArray>
#include <QString>
#include <functional>

namespace larkspan {

// Pictures and documents fetched by address for the research library: a
// picture or document the author asks for by URL (the mounts), and the
// preview picture a link's page names. Blocking; never throws.
class ResearchDownload {
public:
    enum class Kind { Image, Document };

    static constexpr double IMAGE_TIMEOUT_SECONDS = 15.0;
    static constexpr double IMAGE_DEADLINE_SECONDS = 60.0;
    static constexpr int IMAGE_MAX_MB = 25;
    static constexpr double DOCUMENT_TIMEOUT_SECONDS = 30.0;
    static constexpr double DOCUMENT_DEADLINE_SECONDS = 300.0;
    static constexpr int DOCUMENT_MAX_MB = 100;
    static constexpr char USER_AGENT[] = "Larkspan/1.0";

    struct Result {
        bool ok = false;
        QByteArray bytes;
        QString fileName; // the address's last path segment
        QString error;    // the message for the author, when not ok
        bool cancelled = false;
    };

    static qint64 capBytes(Kind kind);
    // The address's last path segment: cut at the first "?", trailing
    // slashes dropped, the text after the last "/"; `fallback` when empty.
    static QString fileNameOf(const QString &url, const QString &fallback);

    // A picture or document the author asked for.
    // Within an overall deadline; `isCancelled` is asked while it waits.
    static Result fetch(const QString &url, Kind kind, const std::function<bool()> &isCancelled = {});

    // The preview picture a page named, already resolved against the page's
    // address. The page chose it, so it may not lead to this machine or the
    // local network, except `pageEndpoint` when the page itself came from
    // there; only image content is taken. Empty when there is no picture.
    // A file the author dropped or typed, read only after its kind and size
    // are looked at: a folder, a device or a pipe is refused (reading one
    // could block or never end), and so is a file larger than `capBytes`,
    // before a byte of it is read. `what` names it ("picture", "document").
    static Result readLocalFile(const QString &path, qint64 capBytes, const QString &what);

    static Result fetchPagePicture(const QString &url, const QString &pageEndpoint,
                                   const std::function<bool()> &isCancelled = {});
};

} // namespace larkspan
