#include "utils/stderrlog.h"

#include <cstdio>
#include <mutex>

namespace larkspan {

namespace {
std::mutex g_sinkMutex;
std::function<void(const QString &)> g_sink;
} // namespace

void printStderr(const QString &line) {
    std::function<void(const QString &)> sink;
    {
        std::lock_guard lock(g_sinkMutex);
        sink = g_sink;
    }
    if (sink) {
        sink(line);
        return;
    }
    const QByteArray bytes = line.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

void setStderrSink(std::function<void(const QString &)> sink) {
    std::lock_guard lock(g_sinkMutex);
    g_sink = std::move(sink);
}

} // namespace larkspan
