// The HTTP plugin: httpRequest's exchanges, made with libcurl. libcurl and
// the libraries under it (TLS, LDAP, SSH, HTTP/2, IDN) are mapped
// only once this plugin is loaded, on the first exchange.
#include "extras/extraentrypoints.h"
#include "utils/httpclient.h"

#include <algorithm>
#include <arpa/inet.h>
#include <curl/curl.h>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>

namespace larkspan {

namespace {

// State of one exchange, shared by curl's callbacks and curlRequest. It owns none of what it
// points to. The last three flags record why a callback stopped the transfer, which curl's own
// result code does not tell.
struct Sink {
    QByteArray *body;
    qint64 cap;
    const HttpRequest *request = nullptr;
    CURL *curl = nullptr;
    qint64 received = 0;
    bool keepHead = false;
    bool tooLarge = false;
    bool truncated = false;
    bool cancelled = false;
};

// curl hands over the body piece by piece and takes a return value other than the piece's size as
// a failure, so each accepted piece must return n.
size_t writeBody(char *data, size_t size, size_t count, void *user) {
    auto *sink = static_cast<Sink *>(user);
    const size_t n = size * count;
    // With a cap of 100, 90 bytes received and a piece of 20, the limit is passed. If the head is
    // to be kept, 10 more bytes are stored and the body is marked truncated; otherwise none of the
    // piece is used. A body of exactly 100 bytes fits.
    if (sink->received + qint64(n) > sink->cap) {
        if (sink->keepHead && !sink->request->onChunk) {
            sink->body->append(data, qsizetype(sink->cap - sink->received));
            sink->received = sink->cap;
            sink->truncated = true;
        } else {
            sink->tooLarge = true;
        }
        return 0; // makes curl stop with a write error
    }
    sink->received += qint64(n);
    // With onChunk set, the pieces go to the caller and `body` stays empty. curl reports an
    // unknown length as -1, which is passed on as 0. A false return means cancel.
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

// libcurl asks this about once a second, and at every block, even while
// nothing arrives: the road by which a waiting exchange hears Cancel.
int checkCancelled(void *user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto *sink = static_cast<Sink *>(user);
    if (sink->request->isCancelled && sink->request->isCancelled()) {
        // The flag is what lets curlRequest report a cancel; the nonzero return only makes curl
        // abort.
        sink->cancelled = true;
        return 1;
    }
    return 0;
}

// Compares the first `bits` bits, whole bytes first and then the rest under a mask. For 10 bits
// the masks are 0xff and 0xc0: against a second prefix byte of 64, 127 matches (127 & 0xc0 is 64)
// and 128 does not. Both arrays must hold all the bytes that `bits` reaches into.
bool inPrefix(const unsigned char *address, const unsigned char *prefix, int bits) {
    for (int i = 0; bits > 0; ++i, bits -= 8) {
        const unsigned char mask = bits >= 8 ? 0xff : static_cast<unsigned char>(0xff << (8 - bits));
        if ((address[i] & mask) != (prefix[i] & mask))
            return false;
    }
    return true;
}

// This machine, the local network and what is not routed on the internet:
// the places a page must not be able to point the program at.
bool isLocalIpv4(const unsigned char *a) {
    struct Block {
        unsigned char prefix[4];
        int bits;
    };
    // Addresses come in network byte order, so a[0] is the first written number. In the 12-bit
    // entry the second byte is masked with 0xf0: 31 gives 16 and matches, 32 stays 32 and does
    // not.
    static const Block blocks[] = {
        {{0, 0, 0, 0}, 8},      {{10, 0, 0, 0}, 8},     {{100, 64, 0, 0}, 10}, {{127, 0, 0, 0}, 8},
        {{169, 254, 0, 0}, 16}, {{172, 16, 0, 0}, 12},  {{192, 0, 0, 0}, 24},  {{192, 168, 0, 0}, 16},
        {{198, 18, 0, 0}, 15},  {{224, 0, 0, 0}, 4},    {{240, 0, 0, 0}, 4},
    };
    for (const Block &block : blocks)
        if (inPrefix(a, block.prefix, block.bits))
            return true;
    return false;
}

bool isLocalIpv6(const unsigned char *a) {
    static const unsigned char zero[16] = {};
    static const unsigned char loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    static const unsigned char nat64[12] = {0, 0x64, 0xff, 0x9b, 0, 0, 0, 0, 0, 0, 0, 0};
    static const unsigned char linkLocal[2] = {0xfe, 0x80};
    static const unsigned char uniqueLocal[1] = {0xfc};
    static const unsigned char multicast[1] = {0xff};
    if (std::equal(a, a + 16, zero) || std::equal(a, a + 16, loopback))
        return true;
    // An IPv4 address dressed as IPv6 is judged as the IPv4 address.
    if (std::equal(a, a + 12, mapped) || std::equal(a, a + 12, nat64))
        return isLocalIpv4(a + 12);
    // The 7-bit prefix covers first bytes 0xfc and 0xfd; the 10-bit one covers 0xfe followed by
    // 0x80 to 0xbf.
    return inPrefix(a, linkLocal, 10) || inPrefix(a, uniqueLocal, 7) || inPrefix(a, multicast, 8);
}

// Writes address and port with a space between, as an IPv6 address has colons of its own.
// openCheckedSocket compares this text with the allowed endpoint and curlRequest builds
// peerEndpoint in the same form, so the three must change together.
QString endpointOf(const sockaddr *address) {
    char text[INET6_ADDRSTRLEN] = {};
    if (address->sa_family == AF_INET) {
        const auto *in = reinterpret_cast<const sockaddr_in *>(address);
        inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
        return QStringLiteral("%1 %2").arg(QString::fromLatin1(text)).arg(ntohs(in->sin_port));
    }
    if (address->sa_family == AF_INET6) {
        const auto *in6 = reinterpret_cast<const sockaddr_in6 *>(address);
        inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
        return QStringLiteral("%1 %2").arg(QString::fromLatin1(text)).arg(ntohs(in6->sin6_port));
    }
    return {};
}

// Two settings for openCheckedSocket and one answer back: `refused` tells a refusal apart from an
// ordinary failure to connect.
struct DestinationGuard {
    bool refuseLocal = false;
    QString allowedEndpoint;
    bool refused = false;
};

// Runs for every connection curl makes, after the name is resolved, so a
// name that resolves to this machine is caught as surely as a written-out
// address.
curl_socket_t openCheckedSocket(void *user, curlsocktype purpose, curl_sockaddr *address) {
    auto *guard = static_cast<DestinationGuard *>(user);
    if (guard->refuseLocal && purpose == CURLSOCKTYPE_IPCXN) {
        const sockaddr *raw = &address->addr;
        bool local = true; // an address family we cannot judge is refused
        if (raw->sa_family == AF_INET)
            local = isLocalIpv4(reinterpret_cast<const unsigned char *>(
                &reinterpret_cast<const sockaddr_in *>(raw)->sin_addr));
        else if (raw->sa_family == AF_INET6)
            local = isLocalIpv6(reinterpret_cast<const sockaddr_in6 *>(raw)->sin6_addr.s6_addr);
        // The exception holds for one exact address and port: allowing port 8080 does not open
        // 8081 on the same host. An address of an unknown family gives an empty endpoint and so
        // can never match.
        if (local && (guard->allowedEndpoint.isEmpty() || endpointOf(raw) != guard->allowedEndpoint)) {
            guard->refused = true;
            return CURL_SOCKET_BAD;
        }
    }
    return socket(address->family, address->socktype, address->protocol);
}

// Sorts curl's codes into the error names used in the response. It is asked last, after
// curlRequest has ruled out a cancel, a body over the cap and a refused destination.
QString kindOf(CURLcode rc) {
    switch (rc) {
    case CURLE_OPERATION_TIMEDOUT:
        return QStringLiteral("Timeout");
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return QStringLiteral("NameResolutionError");
    case CURLE_COULDNT_CONNECT:
        return QStringLiteral("ConnectionError");
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
        return QStringLiteral("InvalidURL");
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
        return QStringLiteral("SSLError");
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
        return QStringLiteral("ReadError");
    default:
        return QStringLiteral("TransferError");
    }
}

// Keeps the reason phrase of the last status line (the final answer's, after redirects).
size_t readHeader(char *data, size_t size, size_t count, void *user) {
    auto *reason = static_cast<QString *>(user);
    const size_t n = size * count;
    const QByteArray line = QByteArray(data, qsizetype(n)).trimmed();
    if (line.startsWith("HTTP/")) {
        // For "HTTP/1.1 404 Not Found" the offset is 8 + 3 + 2 = 13, which leaves "Not Found",
        // inner space included. "HTTP/2 200" has only two parts and gives an empty reason.
        const QList<QByteArray> parts = line.split(' ');
        *reason = parts.size() > 2 ? QString::fromLatin1(line.mid(parts[0].size() + parts[1].size() + 2)).trimmed()
                                   : QString();
    }
    return n;
}

// Threads that make their first request at the same time wait here until curl's global setup has
// finished.
void initCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Runs one exchange on a handle of its own and blocks until it ends. The callbacks get pointers to
// locals of this function and to `request`, so these must stay in place until curl_easy_perform
// returns.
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
    Sink sink{.body = &response.body,
              .cap = request.maxResponseBytes,
              .request = &request,
              .curl = curl,
              .keepHead = request.keepHeadOfLargerBody};
    DestinationGuard guard{request.refuseLocalDestinations, request.allowedLocalEndpoint};
    curl_slist *headers = nullptr;
    // curl copies each header line into the list, so the temporary string may go. The handle keeps
    // only a pointer to the list, which is why it is freed after the transfer.
    for (const auto &[name, value] : request.headers)
        headers = curl_slist_append(headers, (name + ": " + value).constData());

    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    // Keeps curl from using signals for its timeouts, which would not suit a program with several
    // threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, request.allowedProtocols.constData());
    curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, openCheckedSocket);
    curl_easy_setopt(curl, CURLOPT_OPENSOCKETDATA, &guard);
    // Through a proxy, the socket check would see the proxy's address and not the destination's,
    // so refusing local destinations also means connecting directly. The empty string also
    // overrides proxies set in the environment.
    if (request.bypassProxy || request.refuseLocalDestinations) {
        curl_easy_setopt(curl, CURLOPT_PROXY, "");
        curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    }
    // When redirects are followed, a new connection for a further hop passes through
    // openCheckedSocket as well. A sixth redirect ends the transfer with an error that kindOf
    // reports as "TransferError".
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, request.followRedirects ? 1L : 0L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, request.allowedProtocols.constData());
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, readHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &response.reasonPhrase);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    // Without a path curl keeps its default certificate store; the two checks above apply either
    // way.
    if (!ca.isEmpty())
        curl_easy_setopt(curl, CURLOPT_CAINFO, ca.constData());
    if (!agent.isEmpty())
        curl_easy_setopt(curl, CURLOPT_USERAGENT, agent.constData());
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, long(request.connectTimeoutSeconds * 1000));
    // Zero or less sets no limit on the whole exchange; the connect and low-speed limits still
    // apply.
    if (request.totalTimeoutSeconds > 0)
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, long(request.totalTimeoutSeconds * 1000));
    // A read that delivers nothing for readTimeoutSeconds counts as timed out.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // curl takes whole seconds here and reads 0 as no check at all, hence the floor of 1: 0.4
    // becomes 1, and 2.9 becomes 2.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, long(std::max(1.0, request.readTimeoutSeconds)));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, writeBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    if (request.isCancelled) {
        // curl leaves the progress callback uncalled unless progress is switched on.
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, checkCancelled);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &sink);
    }
    if (headers)
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    if (request.method == "POST") {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        // curl does not copy this body, so it must stay unchanged until the transfer ends. The
        // size is given because curl would otherwise stop at the first zero byte.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.constData());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.body.size()));
    } else if (request.method != "GET") {
        // Setting a body alone would turn the request into a POST; this keeps the given method,
        // such as PUT. Without a body no post fields are set.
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
    // Copied whatever the result, so a caller can read these flags without parsing the error text.
    response.tooLarge = sink.tooLarge;
    response.truncated = sink.truncated;
    response.destinationRefused = guard.refused;
    response.cancelled = sink.cancelled;
    response.timedOut = rc == CURLE_OPERATION_TIMEDOUT;
    curl_off_t pretransfer = 0;
    curl_easy_getinfo(curl, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
    // The pretransfer time stays 0 while the connection is not ready, so a failed lookup or
    // connect counts as not sent. After that point the request counts as sent even if sending it
    // failed.
    response.requestSent = pretransfer > 0 || status > 0;
    // The strings curl returns here belong to the handle, so they are copied before the cleanup
    // below.
    const char *contentType = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &contentType) == CURLE_OK && contentType)
        response.contentType = QByteArray(contentType);
    const char *redirect = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &redirect) == CURLE_OK && redirect)
        response.redirectUrl = QString::fromUtf8(redirect);
    const char *peer = nullptr;
    long peerPort = 0;
    if (curl_easy_getinfo(curl, CURLINFO_PRIMARY_IP, &peer) == CURLE_OK && peer && *peer &&
        curl_easy_getinfo(curl, CURLINFO_PRIMARY_PORT, &peerPort) == CURLE_OK)
        response.peerEndpoint = QStringLiteral("%1 %2").arg(QString::fromLatin1(peer)).arg(peerPort);
    // A truncated body ends in a write error that writeBody caused on purpose, so it counts as
    // success. An HTTP status such as 404 does too, as only the transport is judged here.
    if (rc == CURLE_OK || (sink.truncated && rc == CURLE_WRITE_ERROR)) {
        response.transportOk = true;
    } else if (sink.cancelled) {
        response.errorKind = QStringLiteral("Cancelled");
        response.error = QStringLiteral("cancelled");
    } else if (sink.tooLarge) {
        response.errorKind = QStringLiteral("TooLarge");
        response.error = QStringLiteral("response larger than %1 bytes").arg(request.maxResponseBytes);
    } else if (guard.refused) {
        response.errorKind = QStringLiteral("DestinationRefused");
        response.error = QStringLiteral("the address is on this machine or the local network");
    } else {
        response.errorKind = kindOf(rc);
        response.error = QString::fromUtf8(curl_easy_strerror(rc));
    }
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return response;
}

} // namespace

} // namespace larkspan

// C linkage keeps the exported name plain, so that it can be looked up by name once the plugin is
// loaded. Both pointers must be valid, and the whole response is replaced.
extern "C" LARKSPAN_EXTRA_EXPORT void larkspanHttpRequest(const larkspan::HttpRequest *request,
                                                          larkspan::HttpResponse *response) {
    *response = larkspan::curlRequest(*request);
}
