#include "services/research/linkpagefetcher.h"

#include "utils/guardedhttpget.h"

#include <QRegularExpression>
#include <QStringDecoder>
#include <QStringList>

namespace larkspan {

QString LinkPageFetcher::charsetOf(const QByteArray &contentType) {
    const QString header = contentType.isEmpty() ? QStringLiteral("text/html") : QString::fromLatin1(contentType);
    for (const QString &rawPart : header.split(QLatin1Char(';'))) {
        const QString part = rawPart.trimmed();
        if (!part.toLower().startsWith(QLatin1String("charset=")))
            continue;
        const QString value = part.mid(part.indexOf(QLatin1Char('=')) + 1).trimmed();
        return value.isEmpty() ? QStringLiteral("utf-8") : value;
    }
    return QStringLiteral("utf-8");
}

QString LinkPageFetcher::decode(const QByteArray &bytes, const QString &charset) {
    // Qt's decoders reach ICU for every charset it knows, so the legacy
    // encodings of older pages read right; what neither knows reads as UTF-8.
    // ICU forgives stray punctuation in a name; a charset name never has any,
    // so a quoted one is as unknown as a misspelt one.
    static const QRegularExpression nameRule(QStringLiteral("^[A-Za-z0-9._:+-]+$"));
    QStringDecoder decoder;
    if (nameRule.match(charset).hasMatch())
        decoder = QStringDecoder(charset.toLatin1().constData(), QStringDecoder::Flag::Default);
    if (!decoder.isValid())
        decoder = QStringDecoder(QStringDecoder::Utf8, QStringDecoder::Flag::Default);
    QString text = decoder.decode(bytes);
    return text;
}

LinkPageFetcher::Page LinkPageFetcher::fetch(const QString &url, const std::function<bool()> &isCancelled,
                                             double deadlineSeconds) {
    GuardedHttpGet::Request request;
    request.url = url;
    request.userAgent = QString::fromLatin1(USER_AGENT);
    request.timeoutSeconds = TIMEOUT_SECONDS;
    request.deadlineSeconds = deadlineSeconds;
    request.isCancelled = isCancelled;
    request.maxBytes = MAX_HTML_BYTES;
    request.keepHeadOfLargerBody = true;
    request.trustAddress = true;
    const GuardedHttpGet::Result result = GuardedHttpGet::get(request);
    Page page;
    if (!result.ok) {
        page.error = result.error();
        page.message = result.plainError();
        page.cancelled = result.cancelled;
        return page;
    }
    page.ok = true;
    page.html = decode(result.body, charsetOf(result.contentType));
    page.finalUrl = result.finalUrl;
    page.peerEndpoint = result.peerEndpoint;
    return page;
}

} // namespace larkspan
