/*
 * ThreadPool runs one batch at a time. Start publishes a task and a count under the mutex. The
 * workers in Serve claim indices through next_ and count unfinished_ down. Wait blocks until
 * unfinished_ is 0 and rethrows the first exception. Start, Wait and the destructor all wait for
 * the batch in flight. A failing index cancels the indices not yet begun. The ForEach and RunHere
 * helpers build on this.
 */
#include "platform/thread_pool.h"

#include <algorithm>
#include <atomic>
#include <utility>

#include "platform/cores.h"

namespace veskar {

// 0 means one thread for each usable core.
unsigned ThreadCount(unsigned requested) { return requested > 0 ? requested : UsableCores(); }

ThreadPool::ThreadPool(unsigned threads)
{
    const unsigned count = ThreadCount(threads);
    threads_.reserve(count);
    for (unsigned i = 0; i < count; ++i)
        threads_.emplace_back([this] { Serve(); });
}

ThreadPool::~ThreadPool()
{
    std::unique_lock lock(mutex_);
    // stop_ is set only after the batch in flight has finished, so no worker exits with indices
    // left.
    done_.wait(lock, [&] { return unfinished_ == 0; });
    stop_ = true;
    lock.unlock();
    wake_.notify_all();
    for (std::thread& t : threads_)
        t.join();
}

void ThreadPool::Start(std::size_t count, Task task)
{
    // The task is shared so that each worker keeps it alive while running it unlocked, even after
    // Wait resets task_ or a later Start replaces it.
    auto shared = std::make_shared<const Task>(std::move(task));
    std::unique_lock lock(mutex_);
    // Waits for the previous batch to end. A count of 0 returns here and runs nothing.
    done_.wait(lock, [&] { return unfinished_ == 0; });
    if (count == 0)
        return;
    task_ = std::move(shared);
    count_ = count;
    next_ = 0;
    unfinished_ = count;
    lock.unlock();
    wake_.notify_all();
}

void ThreadPool::Wait()
{
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return unfinished_ == 0; });
    task_.reset();
    if (std::exception_ptr failed = std::exchange(failed_, nullptr))
        std::rethrow_exception(failed);
}

void ThreadPool::Serve()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        // Wakes on stop_ or on unclaimed indices. When stop_ is set, the destructor has already
        // seen unfinished_ reach 0.
        wake_.wait(lock, [&] { return stop_ || next_ < count_; });
        if (next_ >= count_)
            return;  // stopped, nothing left to run
        const std::size_t i = next_++;
        const std::shared_ptr<const Task> task = task_;
        lock.unlock();
        std::exception_ptr failed;
        try {
            (*task)(i);
        } catch (...) {
            failed = std::current_exception();
        }
        lock.lock();
        if (failed) {
            if (!failed_)
                failed_ = failed;
            // For example, with count_ = 10 and index 3 failing after next_ reached 4, the 6
            // unbegun indices are removed. The decrement below covers this one, and tasks still
            // running decrement on their own.
            unfinished_ -= count_ - next_;  // what has not begun is not run
            next_ = count_;
        }
        // Only the last index to finish wakes the waiters.
        if (--unfinished_ == 0)
            done_.notify_all();
    }
}

void ThreadPool::ForEachIndex(std::size_t n, const Task& body)
{
    if (n == 0)
        return;
    // For n = 1000 on 4 threads there are 4 tasks, and chunk = 1000 / 32 = 31, so about 33 chunks
    // are taken through the atomic counter. Below 8 indices per task, chunk is 1.
    const std::size_t tasks = std::min<std::size_t>(Threads(), n);
    // Chunks small enough that the threads finish together, large enough that taking one costs little.
    const std::size_t chunk = std::max<std::size_t>(1, n / (tasks * 8));
    std::atomic<std::size_t> next{0};
    Run(tasks, [&](std::size_t) {
        // fetch_add may go past n, and the loop test stops the task then.
        for (std::size_t begin; (begin = next.fetch_add(chunk)) < n;)
            for (std::size_t i = begin, end = std::min(n, begin + chunk); i < end; ++i)
                body(i);
    });
}

void ThreadPool::RunHere(std::size_t count, const Task& task)
{
    if (count == 0)
        return;
    // The calling thread runs index 0 itself and the pool runs 1..count−1, shifted by one. Wait is
    // called even when task(0) threw, so the pool never outlives this frame's task reference. The
    // caller's own exception takes precedence.
    if (count > 1)
        Start(count - 1, [&task](std::size_t i) { task(i + 1); });
    std::exception_ptr failed;
    try {
        task(0);
    } catch (...) {
        failed = std::current_exception();
    }
    if (count > 1) {
        try {
            Wait();
        } catch (...) {
            if (!failed)
                failed = std::current_exception();
        }
    }
    if (failed)
        std::rethrow_exception(failed);
}

void ThreadPool::Slicing(std::size_t n, std::size_t slices, std::size_t& per, std::size_t& count)
{
    per = count = 0;
    if (n == 0 || slices == 0)
        return;
    const std::size_t parts = std::min(slices, n);
    // For n = 10 and 4 slices, per = 3 and count = 4, giving [0,3), [3,6), [6,9) and [9,10). With
    // 6 slices, per = 2 and count = 5: fewer slices than asked, because per is rounded up.
    per = (n + parts - 1) / parts;
    count = (n + per - 1) / per;
}

void ThreadPool::ForEachSlice(std::size_t n, std::size_t slices,
                              const std::function<void(std::size_t, std::size_t)>& body)
{
    std::size_t per, count;
    Slicing(n, slices, per, count);
    Run(count, [&](std::size_t s) { body(s * per, std::min(n, (s + 1) * per)); });
}

void ThreadPool::ForEachSliceHere(std::size_t n, std::size_t slices,
                                  const std::function<void(std::size_t, std::size_t)>& body)
{
    std::size_t per, count;
    Slicing(n, slices, per, count);
    RunHere(count, [&](std::size_t s) { body(s * per, std::min(n, (s + 1) * per)); });
}

void ParallelFor(std::size_t n, unsigned threads, const ThreadPool::Task& body)
{
    // A pool of at most n threads (at least 1) is made for this call and joined when it returns.
    ThreadPool pool(static_cast<unsigned>(std::min<std::size_t>(ThreadCount(threads), std::max<std::size_t>(n, 1))));
    pool.ForEachIndex(n, body);
}

}  // namespace veskar
