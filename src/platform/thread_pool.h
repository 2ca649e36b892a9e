#pragma once
// Threads kept for work spread over the processors: started once, given one batch of tasks after
// another, ended with the pool. The one place that decides how many threads such work starts.
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace veskar {

// The threads for work that asks for `requested` of them; 0 asks for one on each processor this
// process may run on (UsableCores()).
unsigned ThreadCount(unsigned requested);

class ThreadPool {
public:
    using Task = std::function<void(std::size_t)>;

    // Starts ThreadCount(threads) threads, which wait for tasks.
    explicit ThreadPool(unsigned threads = 0);
    // Waits for the tasks started (an exception of theirs is dropped), then ends the threads.
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    unsigned Threads() const { return static_cast<unsigned>(threads_.size()); }

    // Starts task(0) .. task(count - 1) on the pool's threads and returns at once. Each index is run
    // once; a task that keeps its thread (a loop that serves until told to stop) leaves the other
    // indices to the other threads, so up to Threads() such tasks run side by side. One batch at a
    // time: Start waits for the batch before it to end first (its exception, if any, is kept for Wait).
    // A task never starts a batch on its own pool.
    void Start(std::size_t count, Task task);
    // Waits until every task of the batch has ended, then rethrows the first exception a task threw;
    // the indices not yet begun when a task threw are not run.
    void Wait();
    // Start and Wait.
    void Run(std::size_t count, Task task)
    {
        Start(count, std::move(task));
        Wait();
    }
    // task(0) on the calling thread and task(1) .. task(count - 1) on the pool's threads, and waits
    // for all: up to Threads() + 1 tasks run side by side. When tasks threw, the first exception of
    // task(0) or else of the pool's goes on once every task begun has ended.
    void RunHere(std::size_t count, const Task& task);

    // body(i) once for every i in 0 .. n - 1, the indices taken in chunks by the pool's threads, and
    // waits; an exception of body is rethrown as by Wait.
    void ForEachIndex(std::size_t n, const Task& body);
    // body(begin, end) once for each of `slices` ranges that cut 0 .. n in order and in equal parts (the
    // last shorter; fewer when n is smaller), one task each, and waits. Which elements a slice holds
    // depends on n and slices only, never on the threads' timing.
    void ForEachSlice(std::size_t n, std::size_t slices, const std::function<void(std::size_t, std::size_t)>& body);
    // As ForEachSlice, the same slices, the first on the calling thread (as by RunHere).
    void ForEachSliceHere(std::size_t n, std::size_t slices, const std::function<void(std::size_t, std::size_t)>& body);

private:
    void Serve();
    // The slices ForEachSlice cuts: `count` of `per` elements (the last shorter).
    static void Slicing(std::size_t n, std::size_t slices, std::size_t& per, std::size_t& count);

    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable wake_, done_;
    std::shared_ptr<const Task> task_;
    std::size_t count_ = 0, next_ = 0, unfinished_ = 0;
    std::exception_ptr failed_;
    bool stop_ = false;
};

// body(i) for every i in 0 .. n - 1 on ThreadCount(threads) threads started for this call (a pool of
// its own), and waits; an exception of body is rethrown as by ThreadPool::Wait.
void ParallelFor(std::size_t n, unsigned threads, const ThreadPool::Task& body);

}  // namespace veskar
