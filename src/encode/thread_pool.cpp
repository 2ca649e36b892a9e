#include "encode/thread_pool.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/cores.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace veskar::pvr::detail {

unsigned ThreadCount(unsigned requested) {
    if (requested > 0) return std::min(requested, 16u);
    return std::clamp(UsableCores(), 1u, 16u);
}

namespace {

// Runs part(0) here, then `join` (which waits for the other parts, still using `part`) whatever
// part(0) does; an exception of part(0) goes on after that.
void RunHereThenJoin(const std::function<void(std::size_t)>& part, const std::function<void()>& join) {
    std::exception_ptr failed;
    try {
        part(0);
    } catch (...) {
        failed = std::current_exception();
    }
    join();
    if (failed) std::rethrow_exception(failed);
}

// Threads kept for the parts of ParallelParts: started when first needed and kept for the life of the
// process. Each waits for its next part by spinning a little before it sleeps: the parallel steps of
// one encoding follow each other closely, and a thread that stays awake keeps its core ready. One
// caller at a time; another finds the crew busy and starts threads of its own.
class Crew {
public:
    static Crew& Shared() {
        static Crew* crew = new Crew;  // (never destroyed: its threads end with the process)
        return *crew;
    }

    // Runs part(0) here and part(1 .. count - 1) on the crew and returns when all are done; false,
    // with nothing run, when another caller has the crew.
    bool TryRun(std::size_t count, const std::function<void(std::size_t)>& part) {
        std::unique_lock<std::mutex> lock(busy_, std::try_to_lock);
        if (!lock.owns_lock()) return false;
        ++round_;
        while (workers_.size() + 1 < count) {
            Worker& w = workers_.emplace_back();
            std::thread([&w] { Serve(w); }).detach();
        }
        for (std::size_t i = 1; i < count; ++i) {
            Worker& w = workers_[i - 1];
            w.part = &part;
            w.index = i;
            w.posted.store(round_, std::memory_order_release);
            w.posted.notify_one();
        }
        RunHereThenJoin(part, [&] {
            for (std::size_t i = 1; i < count; ++i) Await(workers_[i - 1].done, round_);
        });
        return true;
    }

private:
    struct Worker {
        std::atomic<std::uint64_t> posted{0}, done{0};
        const std::function<void(std::size_t)>* part = nullptr;
        std::size_t index = 0;
    };
    // Until the counter reaches `value`: a short spin, then sleeps until it changes.
    static void Await(const std::atomic<std::uint64_t>& counter, std::uint64_t value) {
        for (int spin = 0; spin < 20000; ++spin) {
            if (counter.load(std::memory_order_acquire) >= value) return;
#if defined(__SSE2__)
            _mm_pause();
#endif
        }
        for (std::uint64_t now; (now = counter.load(std::memory_order_acquire)) < value;) counter.wait(now);
    }
    static void Serve(Worker& w) {
        for (std::uint64_t seen = 0;;) {
            Await(w.posted, seen + 1);
            seen = w.posted.load(std::memory_order_acquire);
            (*w.part)(w.index);
            w.done.store(seen, std::memory_order_release);
            w.done.notify_one();
        }
    }
    std::mutex busy_;
    std::deque<Worker> workers_;  // (a deque: workers keep their places as it grows)
    std::uint64_t round_ = 0;
};

}  // namespace

void ParallelParts(std::size_t count, const std::function<void(std::size_t)>& part) {
    if (count <= 1) {
        if (count == 1) part(0);
        return;
    }
    if (Crew::Shared().TryRun(count, part)) return;
    std::vector<std::thread> helpers;
    for (std::size_t i = 1; i < count; ++i) helpers.emplace_back([&part, i] { part(i); });
    RunHereThenJoin(part, [&] {
        for (std::thread& t : helpers) t.join();
    });
}

void ParallelSlices(std::size_t n, unsigned threads, const std::function<void(std::size_t, std::size_t)>& body) {
    const std::size_t slices = n < 2048 ? 1 : ThreadCount(threads);
    const std::size_t per = (n + slices - 1) / slices;
    ParallelParts(slices, [&](std::size_t s) {
        const std::size_t begin = std::min(n, s * per);
        body(begin, std::min(n, begin + per));
    });
}

}  // namespace veskar::pvr::detail
