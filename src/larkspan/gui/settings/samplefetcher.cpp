#include "gui/settings/samplefetcher.h"

#include "utils/httpclient.h"
#include "utils/version.h"

#include <stdexcept>
#include <typeinfo>
#include <utility>

namespace larkspan {

namespace {

// Samples are small manuscripts; anything past this is not one.
constexpr qint64 MAX_BODY_BYTES = 256LL * 1024 * 1024;

} // namespace

SampleFetcher::SampleFetcher(FetchFunction fetch, QStringList urls) : m_fetch(std::move(fetch)), m_urls(std::move(urls)) {}

QByteArray SampleFetcher::defaultFetch(const QString &url) {
    HttpRequest request;
    request.url = url;
    request.userAgent = QStringLiteral("Larkspan-Samples");
    request.connectTimeoutSeconds = TIMEOUT_SECONDS;
    request.readTimeoutSeconds = TIMEOUT_SECONDS;
    request.totalTimeoutSeconds = 0;
    request.maxResponseBytes = MAX_BODY_BYTES;
    if (const auto bundle = caBundlePath())
        request.caBundlePath = *bundle;
    const HttpResponse response = httpRequest(request);
    if (response.tooLarge)
        throw std::runtime_error("the download is larger than a sample can be");
    if (!response.transportOk)
        throw std::runtime_error(response.error.isEmpty() ? "no answer" : response.error.toStdString());
    if (response.status >= 400)
        throw std::runtime_error(QStringLiteral("HTTP Error %1").arg(response.status).toStdString());
    return response.body;
}

void SampleFetcher::run() {
    QStringList fetched;
    QByteArrayList bodies;
    QString error;
    for (const QString &url : std::as_const(m_urls)) {
        try {
            bodies << m_fetch(url);
            fetched << url;
        } catch (const std::exception &failure) {
            error = QString::fromUtf8(failure.what());
            if (error.isEmpty())
                error = QString::fromLatin1(typeid(failure).name());
            break;
        }
    }
    emit finished(fetched, bodies, error);
}

} // namespace larkspan
