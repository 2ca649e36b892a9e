#pragma once
// Rows worked on by a pool of threads and collected in row order: what export-all and import-all share.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/thread_pool.h"

namespace veskar::detail {

// hands each result to collect(i, result) on the calling thread in row order. Workers run at most a
// window of rows ahead of the collection, so that the results held do not grow with n. When stopped()
// becomes true no more rows are started; the rows started are finished and collected. Returns false
// when stopped before the last row.
template <typename T, typename Work, typename Collect, typename Stopped>
bool InRowOrder(std::size_t n, unsigned threads, Stopped stopped, Work work, Collect collect)
{
    threads = static_cast<unsigned>(std::min<std::size_t>(ThreadCount(threads), std::max<std::size_t>(1, n)));
    const std::size_t window = std::max<std::size_t>(256, 16 * std::size_t(threads));
    std::vector<std::optional<T>> results(std::min(n, window));
    std::mutex mutex;
    std::condition_variable ready, room;
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> collected{0};  // changed under the mutex
    unsigned waiting = 0;                   // workers waiting for room in the window (under the mutex)
    bool abandoned = false;
    unsigned finished = 0;
    auto worker = [&] {
        for (;;) {
            if (stopped())
                break;
            const std::size_t i = next.fetch_add(1);
            if (i >= n)
                break;
            if (i >= collected.load() + window) {
                std::unique_lock lock(mutex);
                ++waiting;
                room.wait(lock, [&] { return abandoned || i < collected.load() + window; });
                --waiting;
                if (abandoned)
                    break;
            }
            T result = work(i);
            const std::lock_guard lock(mutex);
            results[i % window] = std::move(result);
            ready.notify_one();  // the collecting thread is the only one that waits for results
        }
        const std::lock_guard lock(mutex);
        ++finished;
        ready.notify_all();
    };
    // A worker whose work throws ends, and so do the others (as when the collection stops): the rows
    // collected up to there are kept, and the exception goes on to the caller.
    ThreadPool pool(threads);
    pool.Start(threads, [&](std::size_t) {
        try {
            worker();
        } catch (...) {
            {
                const std::lock_guard lock(mutex);
                abandoned = true;
                ++finished;
            }
            room.notify_all();
            ready.notify_all();
            throw;
        }
    });
    const auto abandon = [&] {
        {
            const std::lock_guard lock(mutex);
            abandoned = true;
        }
        room.notify_all();
        pool.Wait();
    };
    bool complete = true;
    try {
        for (std::size_t i = 0; i < n; ++i) {
            std::unique_lock lock(mutex);
            std::optional<T>& slot = results[i % window];
            ready.wait(lock, [&] { return slot.has_value() || finished == threads; });
            if (!slot) {
                complete = false;
                break;
            }
            T result = std::move(*slot);
            slot.reset();
            collected.fetch_add(1);
            const bool wake = waiting > 0;
            lock.unlock();
            if (wake)
                room.notify_all();
            collect(i, result);
        }
    } catch (...) {
        abandon();
        throw;
    }
    abandon();
    return complete;
}

}  // namespace veskar::detail
