#include "services/research/researchdownload.h"

#include "utils/guardedhttpget.h"

namespace larkspan {

qint64 ResearchDownload::capBytes(Kind kind) {
    return qint64(kind == Kind::Image ? IMAGE_MAX_MB : DOCUMENT_MAX_MB) * 1024 * 1024;
}

QString ResearchDownload::fileNameOf(const QString &url, const QString &fallback) {
    QString path = url.section(QLatin1Char('?'), 0, 0);
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    return name.isEmpty() ? fallback : name;
}

ResearchDownload::Result ResearchDownload::fetch(const QString &url, Kind kind) {
    GuardedHttpGet::Request request;
    request.url = url;
    request.userAgent = QString::fromLatin1(USER_AGENT);
    request.timeoutSeconds = kind == Kind::Image ? IMAGE_TIMEOUT_SECONDS : DOCUMENT_TIMEOUT_SECONDS;
    request.maxBytes = capBytes(kind);
    request.trustAddress = true;
    const GuardedHttpGet::Result got = GuardedHttpGet::get(request);
    Result result;
    if (got.tooLarge) {
        result.error = kind == Kind::Image
                           ? QStringLiteral("Image at URL exceeds the %1 MB cap.").arg(IMAGE_MAX_MB)
                           : QStringLiteral("Document at URL exceeds the %1 MB cap.").arg(DOCUMENT_MAX_MB);
        return result;
    }
    if (!got.ok) {
        result.error = QStringLiteral("Could not fetch %1: %2").arg(url, got.error());
        return result;
    }
    result.ok = true;
    result.bytes = got.body;
    result.fileName = fileNameOf(url, QStringLiteral("downloaded"));
    return result;
}

ResearchDownload::Result ResearchDownload::fetchPagePicture(const QString &url, const QString &pageEndpoint) {
    Result result;
    if (!GuardedHttpGet::isWebAddress(url))
        return result;
    GuardedHttpGet::Request request;
    request.url = url;
    request.userAgent = QString::fromLatin1(USER_AGENT);
    request.timeoutSeconds = IMAGE_TIMEOUT_SECONDS;
    request.maxBytes = capBytes(Kind::Image);
    request.trustAddress = false;
    request.allowedLocalEndpoint = pageEndpoint;
    const GuardedHttpGet::Result got = GuardedHttpGet::get(request);
    if (!got.ok || got.body.isEmpty()) {
        result.error = got.ok ? QStringLiteral("empty answer") : got.error();
        return result;
    }
    if (!got.contentType.trimmed().toLower().startsWith("image/")) {
        result.error = QStringLiteral("%1 is not a picture (%2)").arg(url, QString::fromLatin1(got.contentType));
        return result;
    }
    result.ok = true;
    result.bytes = got.body;
    result.fileName = fileNameOf(url, QStringLiteral("og-image"));
    return result;
}

} // namespace larkspan
