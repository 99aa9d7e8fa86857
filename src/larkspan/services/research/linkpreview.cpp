/*
 * Fetches a page once, feeds the same HTML to a metadata parser and a plain-text reader, and
 * gathers what they find in one LinkPreview. A failed page hands over its error fields and ends
 * the work. The picture comes last, because its address depends on the metadata and on where the
 * page was finally served from.
 */
#include "services/research/linkpreview.h"

#include "services/research/htmltoplaintext.h"
#include "services/research/linkmetadataparser.h"
#include "services/research/linkpagefetcher.h"
#include "services/research/researchdownload.h"

#include <QUrl>

namespace larkspan {

QString LinkPreview::resolvePictureUrl(const QString &pageUrl, const QString &ogImage) {
    // An absolute picture address stays as it is; "../a.png" on a page at "/x/y/z" becomes
    // "/x/a.png" on the same host.
    return QUrl(pageUrl).resolved(QUrl(ogImage)).toString();
}

LinkPreview LinkPreview::fetch(const QString &url, bool wantPicture, const std::function<bool()> &isCancelled) {
    LinkPreview preview;
    preview.url = url;
    const LinkPageFetcher::Page page = LinkPageFetcher::fetch(url, isCancelled);
    if (!page.ok) {
        preview.error = page.error;
        preview.message = page.message;
        preview.cancelled = page.cancelled;
        return preview;
    }
    if (page.html.isEmpty())
        return preview; // not ok, and no error: the page was empty
    preview.ok = true;

    LinkMetadataParser metadata;
    metadata.feed(page.html);
    HtmlToPlainText reader;
    reader.feed(page.html);
    preview.title = metadata.resolvedTitle().value_or(QString());
    preview.siteName = metadata.ogSiteName().value_or(QString()).trimmed();
    // Falls back on siteName, which therefore has to be filled first.
    preview.description = metadata.resolvedDescription().value_or(preview.siteName);
    preview.readerText = reader.toText();

    const QString ogImage = metadata.ogImage().value_or(QString()).trimmed();
    if (!ogImage.isEmpty()) {
        // Relative addresses are taken from where the page really came from.
        preview.pictureUrl = resolvePictureUrl(page.finalUrl.isEmpty() ? url : page.finalUrl, ogImage);
        if (wantPicture) {
            // ok was settled by the page alone, so a failed picture changes neither it nor error.
            const ResearchDownload::Result picture =
                ResearchDownload::fetchPagePicture(preview.pictureUrl, page.peerEndpoint, isCancelled);
            if (picture.ok) {
                preview.pictureBytes = picture.bytes;
                preview.pictureName = picture.fileName;
            }
        }
    }
    return preview;
}

} // namespace larkspan
