/*
 * Gets the bytes of a picture or document from a web address or a local disk and reports the
 * outcome in a Result. The two web methods fill a GuardedHttpGet request with limits chosen by
 * kind and differ in who picked the address: fetch() takes one the author gave, fetchPagePicture()
 * one that a web page named. The local reader takes its cap and the noun for its messages from the
 * caller. No state is kept between calls, and a Result has usable bytes only when ok is set.
 */
#include "services/research/researchdownload.h"

#include "utils/guardedhttpget.h"

#include <QFile>
#include <QFileInfo>

namespace larkspan {

qint64 ResearchDownload::capBytes(Kind kind) {
    // The cast comes first so that the multiplication runs in 64 bits: 25 MB gives 26214400.
    return qint64(kind == Kind::Image ? IMAGE_MAX_MB : DOCUMENT_MAX_MB) * 1024 * 1024;
}

QString ResearchDownload::fileNameOf(const QString &url, const QString &fallback) {
    // Worked through: "a/b.png/?w=2" becomes "a/b.png/", then "a/b.png", then "b.png".
    QString path = url.section(QLatin1Char('?'), 0, 0);
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    // Without a slash lastIndexOf() gives -1, so mid(0) keeps the whole text.
    const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    return name.isEmpty() ? fallback : name;
}

ResearchDownload::Result ResearchDownload::fetch(const QString &url, Kind kind,
                                                 const std::function<bool()> &isCancelled) {
    GuardedHttpGet::Request request;
    request.url = url;
    request.userAgent = QString::fromLatin1(USER_AGENT);
    request.timeoutSeconds = kind == Kind::Image ? IMAGE_TIMEOUT_SECONDS : DOCUMENT_TIMEOUT_SECONDS;
    request.deadlineSeconds = kind == Kind::Image ? IMAGE_DEADLINE_SECONDS : DOCUMENT_DEADLINE_SECONDS;
    request.isCancelled = isCancelled;
    request.maxBytes = capBytes(kind);
    request.trustAddress = true;
    const GuardedHttpGet::Result got = GuardedHttpGet::get(request);
    Result result;
    // Asked before ok, so that the author reads the sentence about the cap and not the general one
    // below.
    if (got.tooLarge) {
        result.error = kind == Kind::Image
                           ? QStringLiteral("Image at URL exceeds the %1 MB cap.").arg(IMAGE_MAX_MB)
                           : QStringLiteral("Document at URL exceeds the %1 MB cap.").arg(DOCUMENT_MAX_MB);
        return result;
    }
    if (!got.ok) {
        // Passed on so that a caller can tell a cancelled fetch from a failed one; the error text
        // is filled in both cases.
        result.cancelled = got.cancelled;
        result.error = QStringLiteral("Could not fetch %1: %2").arg(url, got.plainError());
        return result;
    }
    result.ok = true;
    result.bytes = got.body;
    result.fileName = fileNameOf(url, QStringLiteral("downloaded"));
    return result;
}

ResearchDownload::Result ResearchDownload::readLocalFile(const QString &path, qint64 capBytes, const QString &what) {
    Result result;
    const QFileInfo info(path);
    const QString name = QStringLiteral("\u201c%1\u201d").arg(info.fileName());
    if (!info.exists()) {
        result.error = QStringLiteral("%1 could not be found.").arg(name);
        return result;
    }
    if (!info.isFile()) {
        result.error = QStringLiteral("%1 is not an ordinary file (it is a folder, a device or a pipe), so it cannot "
                                      "be attached.")
                           .arg(name);
        return result;
    }
    // Used for both size checks below; 31457280 bytes are shown as "30.0 MB".
    const auto tooLarge = [&](qint64 size) {
        return QStringLiteral("%1 is %2 MB, more than the %3 MB a %4 may be.")
            .arg(name, QString::number(double(size) / 1024.0 / 1024.0, 'f', 1))
            .arg(capBytes / (1024 * 1024))
            .arg(what);
    };
    if (info.size() > capBytes) {
        result.error = tooLarge(info.size());
        return result;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        result.error = QStringLiteral("Could not open %1: %2").arg(path, file.errorString());
        return result;
    }
    // The file may have grown since it was looked at: never more than the cap.
    QByteArray bytes = file.read(capBytes + 1);
    // The one byte read beyond the cap tells a file of exactly capBytes, which passes, from a
    // larger one.
    if (bytes.size() > capBytes) {
        result.error = tooLarge(bytes.size());
        return result;
    }
    result.ok = true;
    result.bytes = std::move(bytes);
    // The file's own name only: the author's folders stay out of the manuscript.
    result.fileName = info.fileName();
    return result;
}

ResearchDownload::Result ResearchDownload::fetchPagePicture(const QString &url, const QString &pageEndpoint,
                                                            const std::function<bool()> &isCancelled) {
    Result result;
    // Leaves ok false and the error empty, which sets "no picture to fetch" apart from a failed
    // fetch.
    if (!GuardedHttpGet::isWebAddress(url))
        return result;
    GuardedHttpGet::Request request;
    request.url = url;
    request.userAgent = QString::fromLatin1(USER_AGENT);
    request.timeoutSeconds = IMAGE_TIMEOUT_SECONDS;
    request.deadlineSeconds = IMAGE_DEADLINE_SECONDS;
    request.isCancelled = isCancelled;
    request.maxBytes = capBytes(Kind::Image);
    request.trustAddress = false;
    request.allowedLocalEndpoint = pageEndpoint;
    const GuardedHttpGet::Result got = GuardedHttpGet::get(request);
    // An answer without a body counts as a failure even when the request itself went well.
    if (!got.ok || got.body.isEmpty()) {
        result.error = got.ok ? QStringLiteral("empty answer") : got.error();
        return result;
    }
    // Blanks and letter case do not matter and parameters may follow: " Image/PNG; q=1" passes,
    // while "text/html" or a missing type is refused.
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
