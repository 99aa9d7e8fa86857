#pragma once

#include <QByteArray>
#include <QString>
#include <functional>

namespace larkspan {

// Everything a research link's preview takes from the web, in the order
// the link page stores it: the page (LinkPageFetcher), its title and
// description (LinkMetadataParser), its reader text (HtmlToPlainText) and
// its preview picture (ResearchDownload::fetchPagePicture), which is
// fetched only when `wantPicture` and is simply missing when it cannot be
// had. Blocking, within the page's deadline and the picture's; never throws.
class LinkPreview {
public:
    bool ok = false;
    QString error;          // "{kind}: {message}", or empty for an empty page (for the log)
    QString message;        // the failure in a sentence for the author
    bool cancelled = false;
    QString url;            // the address fetched
    QString title;          // empty when the page has none
    QString description;    // the page's description, else its site name
    QString siteName;
    QString readerText;
    QString pictureUrl;     // the og:image address made absolute, when there is one
    QByteArray pictureBytes;
    QString pictureName;

    // `isCancelled` is asked while the page or the picture is awaited.
    static LinkPreview fetch(const QString &url, bool wantPicture, const std::function<bool()> &isCancelled = {});
    // The og:image address resolved against the page's address.
    static QString resolvePictureUrl(const QString &pageUrl, const QString &ogImage);
};

} // namespace larkspan
