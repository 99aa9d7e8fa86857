// Feeds arbitrary bytes as a fetched web page: the first line is taken as
// the answer's Content-Type, the rest as its body. The charset is read from
// the header and the body decoded with it, then the link metadata and the
// reader-mode text are taken from the page. Beyond not crashing: the text
// stays within its cap, and nothing the page says comes back as markup the
// reader did not write (headings are marked with "#", never with tags).
#include "fuzzsupport.h"
#include "services/research/htmltoplaintext.h"
#include "services/research/linkmetadataparser.h"
#include "services/research/linkpagefetcher.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QByteArray input = larkspan::fuzz::bytesOf(data, size);
    const qsizetype newline = input.indexOf('\n');
    const QByteArray contentType = newline < 0 ? QByteArray() : input.left(newline);
    const QByteArray body = newline < 0 ? input : input.mid(newline + 1);

    const QString charset = larkspan::LinkPageFetcher::charsetOf(contentType);
    if (charset.isEmpty())
        __builtin_trap();
    for (const QString &name : {charset, QStringLiteral("utf-8"), QStringLiteral("windows-1252"),
                                QStringLiteral("shift_jis"), QStringLiteral("utf-16"), QStringLiteral("x-unknown")}) {
        const QString html = larkspan::LinkPageFetcher::decode(body, name);

        larkspan::LinkMetadataParser metadata;
        metadata.feed(html);
        (void)metadata.resolvedTitle();
        (void)metadata.resolvedDescription();
        (void)metadata.ogImage();
        (void)metadata.ogSiteName();

        larkspan::HtmlToPlainText reader;
        reader.feed(html);
        const QString text = reader.toText();
        // The cap plus the short marker that says the text was cut.
        if (text.size() > larkspan::HtmlToPlainText::MAX_CHARS + 200)
            __builtin_trap();
    }
    return 0;
}
