// Thread counts follow the processors the process may run on (its affinity set), not the machine's.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <thread>
#include <vector>

#include "encode/refine.h"
#include "operations/thumbnails.h"
#include "platform/cores.h"

namespace veskar {
namespace {

// The threads of this process now.
int ThreadsRunning()
{
    int n = 0;
    for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
        ++n;
    return n;
}

// Narrows the calling thread's affinity to the first `count` processors of its set for its lifetime.
class NarrowedAffinity {
public:
    explicit NarrowedAffinity(int count)
    {
        CPU_ZERO(&old_);
        ok_ = ::sched_getaffinity(0, sizeof old_, &old_) == 0;
        if (!ok_)
            return;
        cpu_set_t narrow;
        CPU_ZERO(&narrow);
        int kept = 0;
        for (int cpu = 0; cpu < CPU_SETSIZE && kept < count; ++cpu)
            if (CPU_ISSET(cpu, &old_)) {
                CPU_SET(cpu, &narrow);
                ++kept;
            }
        ok_ = kept == count && ::sched_setaffinity(0, sizeof narrow, &narrow) == 0;
    }
    ~NarrowedAffinity() { ::sched_setaffinity(0, sizeof old_, &old_); }
    bool Ok() const { return ok_; }

private:
    cpu_set_t old_;
    bool ok_ = false;
};

TEST(UsableCores, FollowTheAffinitySetAndTheThreadCountsWithIt)
{
    const unsigned all = UsableCores();
    ASSERT_GE(all, 1u);
    for (const int count : {1, 2}) {
        SCOPED_TRACE(count);
        if (static_cast<unsigned>(count) > all)
            continue;
        const NarrowedAffinity narrowed(count);
        ASSERT_TRUE(narrowed.Ok());
        EXPECT_EQ(UsableCores(), static_cast<unsigned>(count));
        // The codebook trainer and the thumbnail service start one thread per usable core.
        EXPECT_EQ(pvr::detail::TrainingThreads(0), static_cast<unsigned>(count));
        const int before = ThreadsRunning();
        {
            const ThumbnailService service(nullptr);
            EXPECT_EQ(ThreadsRunning() - before, count);
        }
    }
    EXPECT_EQ(UsableCores(), all);
}

// A background thread lowers its own priority and no other thread's.
TEST(LowerThisThreadsPriority, LowersTheCallingThreadAlone)
{
    const auto niceOf = [](long thread) { return ::getpriority(PRIO_PROCESS, static_cast<id_t>(thread)); };
    const long self = ::syscall(SYS_gettid);
    const int before = niceOf(self);
    int lowered = 0;
    bool took = false;
    std::thread([&] {
        took = LowerThisThreadsPriority();
        lowered = niceOf(::syscall(SYS_gettid));
    }).join();
    ASSERT_TRUE(took);
    EXPECT_EQ(lowered, 19);
    EXPECT_EQ(niceOf(self), before);
}

}  // namespace
}  // namespace veskar
