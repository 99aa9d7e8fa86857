#include "utils/stderrlog.h"

#include <cstdio>

namespace larkspan {

void printStderr(const QString &line) {
    const QByteArray bytes = line.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

} // namespace larkspan
