// The HTTP plugin: httpRequest's exchanges, made with libcurl. libcurl and
// the libraries under it (TLS, LDAP, SSH, HTTP/2, IDN) are mapped
// only once this plugin is loaded, on the first exchange.
#include "extras/extraentrypoints.h"
#include "utils/httpclient.h"

#include <curl/curl.h>
#include <mutex>

namespace larkspan {

namespace {

struct Sink {
    QByteArray *body;
    qint64 cap;
    const HttpRequest *request = nullptr;
    CURL *curl = nullptr;
    qint64 received = 0;
    bool tooLarge = false;
    bool cancelled = false;
};

size_t writeBody(char *data, size_t size, size_t count, void *user) {
    auto *sink = static_cast<Sink *>(user);
    const size_t n = size * count;
    if (sink->received + qint64(n) > sink->cap) {
        sink->tooLarge = true;
        return 0; // makes curl stop with a write error
    }
    sink->received += qint64(n);
    if (sink->request->onChunk) {
        curl_off_t length = -1;
        curl_easy_getinfo(sink->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        if (!sink->request->onChunk(data, qint64(n), length > 0 ? qint64(length) : 0)) {
            sink->cancelled = true;
            return 0;
        }
        return n;
    }
    sink->body->append(data, qsizetype(n));
    return n;
}

// Keeps the reason phrase of the last status line (the final answer's, after redirects).
size_t readHeader(char *data, size_t size, size_t count, void *user) {
    auto *reason = static_cast<QString *>(user);
    const size_t n = size * count;
    const QByteArray line = QByteArray(data, qsizetype(n)).trimmed();
    if (line.startsWith("HTTP/")) {
        const QList<QByteArray> parts = line.split(' ');
        *reason = parts.size() > 2 ? QString::fromLatin1(line.mid(parts[0].size() + parts[1].size() + 2)).trimmed()
                                   : QString();
    }
    return n;
}

void initCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

HttpResponse curlRequest(const HttpRequest &request) {
    initCurlOnce();
    HttpResponse response;
    CURL *curl = curl_easy_init();
    if (!curl) {
        response.error = QStringLiteral("could not start an HTTP client");
        return response;
    }
    const QByteArray url = request.url.toUtf8();
    const QByteArray agent = request.userAgent.toUtf8();
    const QByteArray ca = request.caBundlePath.toUtf8();
    Sink sink{&response.body, request.maxResponseBytes, &request, curl};
    curl_slist *headers = nullptr;
    for (const auto &[name, value] : request.headers)
        headers = curl_slist_append(headers, (name + ": " + value).constData());

    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, request.allowedProtocols.constData());
    if (request.bypassProxy) {
        curl_easy_setopt(curl, CURLOPT_PROXY, "");
        curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    }
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, request.followRedirects ? 1L : 0L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, request.allowedProtocols.constData());
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, readHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &response.reasonPhrase);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!ca.isEmpty())
        curl_easy_setopt(curl, CURLOPT_CAINFO, ca.constData());
    if (!agent.isEmpty())
        curl_easy_setopt(curl, CURLOPT_USERAGENT, agent.constData());
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, long(request.connectTimeoutSeconds * 1000));
    if (request.totalTimeoutSeconds > 0)
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, long(request.totalTimeoutSeconds * 1000));
    // A read that delivers nothing for readTimeoutSeconds counts as timed out.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, long(std::max(1.0, request.readTimeoutSeconds)));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, writeBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    if (headers)
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    if (request.method == "POST") {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.constData());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.body.size()));
    } else if (request.method != "GET") {
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.constData());
        if (!request.body.isEmpty()) {
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.constData());
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.body.size()));
        }
    }

    const CURLcode rc = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    response.status = int(status);
    response.tooLarge = sink.tooLarge;
    response.cancelled = sink.cancelled;
    response.timedOut = rc == CURLE_OPERATION_TIMEDOUT;
    curl_off_t pretransfer = 0;
    curl_easy_getinfo(curl, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
    response.requestSent = pretransfer > 0 || status > 0;
    if (rc == CURLE_OK) {
        response.transportOk = true;
    } else if (sink.cancelled) {
        response.error = QStringLiteral("cancelled");
    } else if (sink.tooLarge) {
        response.error = QStringLiteral("response larger than %1 bytes").arg(request.maxResponseBytes);
    } else {
        response.error = QString::fromUtf8(curl_easy_strerror(rc));
    }
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return response;
}

} // namespace

} // namespace larkspan

extern "C" LARKSPAN_EXTRA_EXPORT void larkspanHttpRequest(const larkspan::HttpRequest *request,
                                                          larkspan::HttpResponse *response) {
    *response = larkspan::curlRequest(*request);
}
