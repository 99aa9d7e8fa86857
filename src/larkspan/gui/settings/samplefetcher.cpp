/*
 * Downloads a list of addresses in turn, each into a part file of its own, and reports the outcome
 * in a single signal. run opens the file and hands it to the fetch function, which writes the
 * body, calls back with progress and throws on failure; defaultFetch does this over HTTPS. The
 * shared cancel flag is read inside the fetch, so a stop reaches run as an exception like any
 * other failure.
 */
#include "gui/settings/samplefetcher.h"

#include "utils/httpclient.h"
#include "utils/version.h"
#include "utils/errors.h"

#include <QDir>
#include <QFile>
#include <stdexcept>
#include <utility>

namespace larkspan {

SampleFetcher::SampleFetcher(FetchFunction fetch, QStringList urls, QString folder, qint64 maxBytes,
                             std::shared_ptr<std::atomic_bool> cancelled)
    : m_fetch(std::move(fetch)), m_urls(std::move(urls)), m_folder(std::move(folder)), m_maxBytes(maxBytes),
      m_cancelled(std::move(cancelled)) {}

void SampleFetcher::defaultFetch(const QString &url, QFile &target, qint64 maxBytes, const std::atomic_bool &cancelled,
                                 const ProgressFunction &progress, const QString &trustedCa) {
    HttpRequest request;
    request.url = url;
    request.userAgent = QStringLiteral("Larkspan-Samples");
    // Verified TLS only, for the address and for every redirect.
    request.allowedProtocols = "https";
    request.followRedirects = true;
    request.connectTimeoutSeconds = TIMEOUT_SECONDS;
    request.readTimeoutSeconds = TIMEOUT_SECONDS;
    request.totalTimeoutSeconds = 0;
    request.maxResponseBytes = maxBytes;
    if (!trustedCa.isEmpty())
        request.caBundlePath = trustedCa;
    else if (const auto bundle = caBundlePath())
        request.caBundlePath = *bundle;
    // A cancel and a failed write both end the transfer by returning false; this flag keeps them
    // apart for the error message below.
    bool writeFailed = false;
    qint64 received = 0;
    request.onChunk = [&](const char *data, qint64 size, qint64 total) {
        if (cancelled.load())
            return false;
        if (target.write(data, size) != size) {
            writeFailed = true;
            return false;
        }
        received += size;
        if (progress)
            progress(received, total);
        return true;
    };
    const HttpResponse response = httpRequest(request);
    // The causes are tested from the most specific to the most general, so a stop made here is not
    // reported as a network error or a bad status.
    if (cancelled.load() || response.cancelled)
        throw InvalidState(writeFailed ? QStringLiteral("could not store the download: %1").arg(target.errorString())
                                        : QStringLiteral("the download was cancelled"));
    if (response.tooLarge)
        throw InvalidState(QStringLiteral("the download is larger than a sample can be"));
    if (!response.transportOk)
        throw InvalidState(response.error.isEmpty() ? QStringLiteral("no answer") : response.error);
    // A redirect that was not followed, or any answer but a body, is no sample.
    if (response.status < 200 || response.status >= 300)
        throw InvalidState(QStringLiteral("HTTP Error %1").arg(response.status));
    // QFile buffers its writes, so a full disk may show only at the flush; unchecked, a truncated
    // file could pass as complete.
    if (!target.flush())
        throw InvalidState(QStringLiteral("could not store the download: %1").arg(target.errorString()));
}

void SampleFetcher::run() {
    QStringList fetched;
    QStringList files;
    QString error;
    for (qsizetype i = 0; i < m_urls.size(); ++i) {
        const QString url = m_urls.at(i);
        // The object's address in hex keeps fetchers that exist at the same time apart in a shared
        // folder; the index keeps one fetcher's files apart.
        const QString path = QDir(m_folder).filePath(QStringLiteral("download-%1-%2.part").arg(quintptr(this), 0, 16).arg(i));
        try {
            QFile target(path);
            if (!target.open(QIODevice::WriteOnly | QIODevice::Truncate))
                throw InvalidState(QStringLiteral("could not store the download: %1").arg(target.errorString()));
            const int index = int(i);
            const int count = int(m_urls.size());
            m_fetch(url, target, m_maxBytes, *m_cancelled, [this, index, count](qint64 received, qint64 total) {
                emit progress(index, count, received, total);
            });
            target.close();
            fetched << url;
            files << path;
        } catch (const std::exception &failure) {
            // The QFile was destroyed, and so closed, when the exception left the try block, which
            // lets the removal work on Windows too.
            QFile::remove(path);
            error = errorText(failure);
            // An empty error means success to the receiver of finished, so a failure without text
            // is given one.
            if (error.isEmpty())
                error = QStringLiteral("the download failed");
            break;
        }
    }
    emit finished(fetched, files, error);
}

} // namespace larkspan
