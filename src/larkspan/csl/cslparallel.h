#pragma once

// Runs independent renderings of many works on a few threads. The callers
// keep the engine's shared state read-only while it runs (a renderer keeps
// what it would cache for itself) and put the results in place afterwards, in
// the works' order, so the output is what one thread gives.

#include <QtGlobal>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

namespace larkspan {
inline namespace csl {

// Below this many works a thread costs more than it saves.
inline constexpr qsizetype cslParallelMinimum = 64;

// How many threads render a long list: `wanted` when positive, else three
// quarters of the machine's cores (the rest stay with the program around the
// engine), up to twelve. On fifteen cores eleven threads list 5,000 works
// in about a tenth less time than eight; fifteen gain little more.
inline int cslRenderThreads(int wanted) {
    if (wanted > 0)
        return wanted;
    static const unsigned cores = std::thread::hardware_concurrency();
    return int(std::clamp(cores * 3 / 4, 1u, 12u));
}

// Helper threads kept for the length of one call into the engine, which
// runs several rounds of renderings one after the other: starting and
// joining threads for every round costs about a millisecond a round, and
// each new thread readies its collator and caches anew.
class CslWorkers {
public:
    // Starts `threads` - 1 helpers; the calling thread is the last.
    explicit CslWorkers(int threads) {
        helpers.reserve(size_t(std::max(0, threads - 1)));
        for (int t = 1; t < threads; ++t)
            helpers.emplace_back([this] { serve(); });
    }
    ~CslWorkers() {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
        }
        wake.notify_all();
        for (std::thread &t : helpers)
            t.join();
    }
    CslWorkers(const CslWorkers &) = delete;
    CslWorkers &operator=(const CslWorkers &) = delete;

    int size() const { return int(helpers.size()) + 1; }

    // Runs `job` on the calling thread and on every helper that is free to
    // start it before the calling thread is done with it, and returns once
    // all that started have returned. A helper the system has not woken by
    // then is not waited for: `job` shares its work among those that run it.
    // `job` must not throw.
    void run(const std::function<void()> &job) {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            current = &job;
            ++round;
        }
        wake.notify_all();
        job();
        std::unique_lock<std::mutex> lock(mutex);
        current = nullptr; // too late for helpers still asleep
        done.wait(lock, [this] { return running == 0; });
    }

private:
    void serve() {
        unsigned seen = 0;
        for (;;) {
            const std::function<void()> *job = nullptr;
            {
                std::unique_lock<std::mutex> lock(mutex);
                wake.wait(lock, [&] { return stopping || round != seen; });
                if (stopping)
                    return;
                seen = round;
                job = current;
                if (!job)
                    continue;
                ++running;
            }
            (*job)();
            bool last = false;
            {
                const std::lock_guard<std::mutex> lock(mutex);
                last = --running == 0;
            }
            if (last)
                done.notify_one();
        }
    }

    std::mutex mutex;
    std::condition_variable wake, done;
    const std::function<void()> *current = nullptr;
    unsigned round = 0;
    int running = 0; // helpers inside the present job
    bool stopping = false;
    std::vector<std::thread> helpers;
};

// Calls `work(i)` for every i in [0, count), on up to `threads` threads (the
// workers' when given). An exception stops the run; the one of the lowest
// index is rethrown, as a loop in order would have thrown it first. Below
// `minimum` items everything runs on the calling thread.
template <typename Work>
void cslForEach(qsizetype count, int threads, Work work, CslWorkers *workers = nullptr, qsizetype minimum = cslParallelMinimum) {
    if (workers)
        threads = workers->size();
    if (threads <= 1 || count < std::max<qsizetype>(minimum, 2)) {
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
    if (workers) {
        workers->run(run);
    } else {
        std::vector<std::thread> pool;
        const int helpers = int(std::min<qsizetype>(threads, count)) - 1;
        pool.reserve(size_t(helpers));
        for (int t = 0; t < helpers; ++t)
            pool.emplace_back(run);
        run();
        for (std::thread &t : pool)
            t.join();
    }
    const qsizetype failed = failedAt.load();
    if (failed < count)
        std::rethrow_exception(errors[size_t(failed)]);
}

// How many of the first p elements of the stable merge of a[0, na) and
// b[0, nb) come from a, where a's elements go first among equals.
template <typename It, typename Less>
qsizetype cslMergeSplit(qsizetype p, It a, qsizetype na, It b, qsizetype nb, Less &less) {
    qsizetype lo = std::max<qsizetype>(0, p - nb);
    qsizetype hi = std::min(p, na);
    // The first count i of a's elements whose next one does not go before
    // the last of b's taken.
    while (lo < hi) {
        const qsizetype i = (lo + hi) / 2;
        const qsizetype j = p - i;
        if (j > 0 && !less(b[j - 1], a[i]))
            lo = i + 1;
        else
            hi = i;
    }
    return lo;
}

// Sorts [first, last) as std::stable_sort does: in `parts` runs sorted at
// once, then merged pairwise, every merge cut into pieces merged at once,
// the earlier run's elements first among equals. `each(count, task)` calls
// task(i) for every i in [0, count), on as many threads as it likes.
template <typename It, typename Less, typename Each>
void cslStableSort(It first, It last, Less less, int parts, Each each) {
    using Value = typename std::iterator_traits<It>::value_type;
    const qsizetype n = last - first;
    if (parts <= 1 || n < 2 * cslParallelMinimum) {
        std::stable_sort(first, last, less);
        return;
    }
    std::vector<qsizetype> bounds(size_t(parts) + 1);
    for (int k = 0; k <= parts; ++k)
        bounds[size_t(k)] = n * k / parts;
    each(parts, [&](qsizetype k) { std::stable_sort(first + bounds[size_t(k)], first + bounds[size_t(k) + 1], less); });
    std::vector<Value> spare(static_cast<size_t>(n));
    std::vector<Value> runs(std::make_move_iterator(first), std::make_move_iterator(last));
    Value *from = runs.data(), *to = spare.data();
    for (int width = 1; width < parts; width *= 2) {
        const int pairs = (parts + 2 * width - 1) / (2 * width);
        const int pieces = std::max(1, parts / pairs); // of each merge
        each(qsizetype(pairs) * pieces, [&](qsizetype task) {
            const int lo = int(task / pieces) * 2 * width;
            const int mid = std::min(lo + width, parts);
            const int hi = std::min(lo + 2 * width, parts);
            const qsizetype at = bounds[size_t(lo)];
            Value *a = from + at;
            Value *b = from + bounds[size_t(mid)];
            const qsizetype na = b - a, nb = bounds[size_t(hi)] - bounds[size_t(mid)];
            const qsizetype piece = task % pieces;
            const qsizetype p0 = (na + nb) * piece / pieces, p1 = (na + nb) * (piece + 1) / pieces;
            const qsizetype i0 = cslMergeSplit(p0, a, na, b, nb, less), i1 = cslMergeSplit(p1, a, na, b, nb, less);
            std::merge(std::make_move_iterator(a + i0), std::make_move_iterator(a + i1), std::make_move_iterator(b + (p0 - i0)),
                       std::make_move_iterator(b + (p1 - i1)), to + at + p0, less);
        });
        std::swap(from, to);
    }
    std::move(from, from + n, first);
}

} // namespace csl
} // namespace larkspan
