#pragma once

// Runs independent renderings of many works on a few threads. The callers
// keep the engine's shared state read-only while it runs (a renderer keeps
// what it would cache for itself) and put the results in place afterwards, in
// the works' order, so the output is what one thread gives.

#include <QtGlobal>
#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>
#include <vector>

namespace larkspan {
inline namespace csl {

// Below this many works a thread costs more than it saves.
inline constexpr qsizetype cslParallelMinimum = 64;

// How many threads render a long list: `wanted` when positive, else half the
// machine's cores (the rest stay with the program around the engine), up to
// eight, past which a 5,000-work list gains little more.
inline int cslRenderThreads(int wanted) {
    if (wanted > 0)
        return wanted;
    const unsigned cores = std::thread::hardware_concurrency();
    return int(std::clamp((cores + 1) / 2, 1u, 8u));
}

// Calls `work(i)` for every i in [0, count), on up to `threads` threads. An
// exception stops the run; the one of the lowest index is rethrown, as a
// loop in order would have thrown it first.
template <typename Work>
void cslForEach(qsizetype count, int threads, Work work) {
    if (threads <= 1 || count < cslParallelMinimum) {
        for (qsizetype i = 0; i < count; ++i)
            work(i);
        return;
    }
    std::atomic<qsizetype> next{0};
    std::atomic<qsizetype> failedAt{count};
    std::vector<std::exception_ptr> errors(static_cast<size_t>(count));
    auto run = [&]() {
        for (qsizetype i = next++; i < count && i < failedAt.load(); i = next++) {
            try {
                work(i);
            } catch (...) {
                errors[size_t(i)] = std::current_exception();
                qsizetype was = failedAt.load();
                while (i < was && !failedAt.compare_exchange_weak(was, i)) {
                }
            }
        }
    };
    std::vector<std::thread> pool;
    const int helpers = int(std::min<qsizetype>(threads, count)) - 1;
    pool.reserve(size_t(helpers));
    for (int t = 0; t < helpers; ++t)
        pool.emplace_back(run);
    run();
    for (std::thread &t : pool)
        t.join();
    const qsizetype failed = failedAt.load();
    if (failed < count)
        std::rethrow_exception(errors[size_t(failed)]);
}

} // namespace csl
} // namespace larkspan
