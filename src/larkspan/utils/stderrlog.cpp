/*
 * Prints a line to a replaceable sink or, while none is set, to standard error; a mutex guards the
 * shared sink.
 */
#include "utils/stderrlog.h"

#include <cstdio>
#include <mutex>

namespace larkspan {

namespace {
std::mutex gSinkMutex;
std::function<void(const QString &)> gSink;
} // namespace

void printStderr(const QString &line) {
    std::function<void(const QString &)> sink;
    {
        std::lock_guard lock(gSinkMutex);
        // Copied under the lock and called outside it, so a sink may call back in here without a
        // deadlock.
        sink = gSink;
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
    std::lock_guard lock(gSinkMutex);
    gSink = std::move(sink);
}

} // namespace larkspan
