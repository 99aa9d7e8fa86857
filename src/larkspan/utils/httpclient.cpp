#include "utils/httpclient.h"

#include "extras/extraentrypoints.h"
#include "utils/extralibrary.h"

namespace larkspan {

HttpResponse httpRequest(const HttpRequest &request) {
    // libcurl and its dependencies live in a plugin of ours, loaded by the
    // first exchange rather than by every start.
    QString error;
    const auto entry =
        reinterpret_cast<HttpRequestEntry>(ExtraLibrary::resolve(HTTP_EXTRA, HTTP_REQUEST_ENTRY, &error));
    HttpResponse response;
    if (!entry) {
        response.error = error;
        return response;
    }
    entry(&request, &response);
    return response;
}

} // namespace larkspan
