// The platform's own pieces: descriptors owned once, files mapped whole, the thread pool, memory
// pages, names and the small texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "fixture.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/mapped_file.h"
#include "platform/pages.h"
#include "platform/text.h"
#include "platform/thread_pool.h"
#include "platform/unique_fd.h"

namespace veskar {
namespace {

// Whether fd is an open descriptor of this process.
bool IsOpen(int fd)
{
    FdInfo info;
    // Describe is taken to return 0 for any number it can describe, so a number that was closed
    // and then reused by a later open also counts as open here.
    return Describe(fd, info) == 0;
}

TEST(UniqueFd, ClosesOnceAndAfterAMoveNotAtAll)
{
    test::BaseFolder base;
    const std::string path = base.Path() + "/file";
    base.WriteFile("file", "bytes");

    // Moved: the handle moved from closes nothing; the one moved to closes when it goes.
    int number = -1;
    {
        // Declared outside the inner scope so that the handle moved to outlives the one moved
        // from, whose end is where a wrongly owning moved-from handle would close the descriptor.
        UniqueFd moved;
        {
            UniqueFd first = OpenForReading(path);
            ASSERT_TRUE(first);
            number = first.Get();
            moved = std::move(first);
            // A moved-from handle tests false and reports -1 as its number.
            EXPECT_FALSE(first);
            EXPECT_EQ(first.Get(), -1);
        }
        // Checked after `first` has gone out of scope, so its destructor has already run.
        EXPECT_TRUE(IsOpen(number)) << "the moved-from handle closed the descriptor";
        // Move construction is checked as well as the move assignment above.
        UniqueFd again(std::move(moved));
        EXPECT_FALSE(moved);
        EXPECT_EQ(again.Get(), number);
    }
    // The outer scope's end destroys `again`, the last owner, which closes the descriptor.
    EXPECT_FALSE(IsOpen(number));

    // Closed once: after Reset the number is free for the next open, which the handle, when it goes,
    // leaves alone.
    UniqueFd other;
    {
        UniqueFd once = OpenForReading(path);
        number = once.Get();
        // Reset closes at once and returns 0 when the close succeeds.
        EXPECT_EQ(once.Reset(), 0);
        EXPECT_FALSE(once);
        other = OpenForReading(path);
        // The system hands out the lowest free number, so the reopen normally gets the number just
        // closed; if it does not, the test stops here because the check below would show nothing.
        ASSERT_EQ(other.Get(), number) << "the system gave another number; the reuse cannot be shown";
    }
    // `once` was destroyed at the scope's end; had it closed its old number again, it would have
    // closed the descriptor `other` now owns.
    EXPECT_TRUE(IsOpen(other.Get()));

    // Released: not closed by the handle; owned by whoever took it.
    int released = -1;
    {
        UniqueFd handle = OpenForReading(path);
        // Release hands the number to the caller and leaves the handle empty, so its destructor
        // closes nothing.
        released = handle.Release();
        EXPECT_FALSE(handle);
    }
    EXPECT_TRUE(IsOpen(released));
    // A temporary takes ownership again and closes through Reset; its destructor then has nothing
    // left to close.
    UniqueFd(released).Reset();
    EXPECT_FALSE(IsOpen(released));
}

TEST(UniqueFd, OpeningFailsWithTheReason)
{
    test::BaseFolder base;
    // Cleared first, so the ENOENT checked below can only come from this call.
    errno = 0;
    EXPECT_FALSE(OpenForReading(base.Path() + "/missing"));
    EXPECT_EQ(errno, ENOENT);
    std::filesystem::create_symlink(base.Path() + "/System/Header.sys", base.Path() + "/link");
    // The link's target is opened when links are followed, which shows the target exists.
    EXPECT_TRUE(OpenForReading(base.Path() + "/link"));
    // The second argument false refuses to follow a symbolic link at the final name, and the
    // refusal is reported as ELOOP.
    EXPECT_FALSE(OpenForReading(base.Path() + "/link", false));
    EXPECT_EQ(errno, ELOOP);
    EXPECT_TRUE(CreateNewFile(base.Path() + "/new"));
    // CreateNewFile refuses a name that already exists instead of truncating it, and reports
    // EEXIST.
    EXPECT_FALSE(CreateNewFile(base.Path() + "/new"));
    EXPECT_EQ(errno, EEXIST);
}

TEST(MappedFile, MapsAFileWholeAnEmptyOneAsNoBytesAndRefusesWhatIsNotThere)
{
    test::BaseFolder base;
    base.WriteFile("full", "twelve bytes");
    base.WriteFile("empty", "");

    // The access hint changes nothing in what is read: the bytes are the whole file.
    const MappedFile full = MappedFile::Open(base.Path() + "/full", MappedFile::Access::Sequential);
    EXPECT_EQ(std::string(full.Bytes().begin(), full.Bytes().end()), "twelve bytes");

    // An empty file maps as zero bytes instead of failing, and TryOpen also succeeds on it.
    MappedFile empty = MappedFile::Open(base.Path() + "/empty");
    EXPECT_EQ(empty.Size(), 0u);
    EXPECT_TRUE(empty.Bytes().empty());
    ASSERT_TRUE(MappedFile::TryOpen(base.Path() + "/empty"));

    MappedFile taken = MappedFile::Open(base.Path() + "/full");
    // Move assignment replaces the empty mapping with the full one and leaves the source with size
    // 0.
    empty = std::move(taken);
    EXPECT_EQ(empty.Size(), 12u);
    EXPECT_EQ(taken.Size(), 0u);

    const std::string missing = base.Path() + "/missing";
    try {
        MappedFile::Open(missing);
        ADD_FAILURE() << "a missing file was mapped";
    } catch (const Error& e) {
        // The error text is the quoted path followed by the system's description of errno.
        EXPECT_EQ(std::string(e.what()), "Cannot open file \"" + missing + "\". No such file or directory");
    }
    // A directory is refused the same way as a missing file: Open throws and TryOpen gives false.
    EXPECT_THROW(MappedFile::Open(base.Path() + "/System"), Error);
    EXPECT_FALSE(MappedFile::TryOpen(missing));
    EXPECT_FALSE(MappedFile::TryOpen(base.Path() + "/System"));
}

// Waits until `count` tasks are inside at once; false after a while (then fewer threads ran them).
class Meeting {
public:
    explicit Meeting(std::size_t count) : count_(count) {}
    // Each arrival counts itself and wakes every waiter so they recheck the count; wait_for
    // releases the mutex while waiting, so later tasks can still arrive.
    bool Arrive()
    {
        std::unique_lock lock(mutex_);
        ++arrived_;
        all_.notify_all();
        // The predicate is checked before waiting, so the last arrival returns true at once; a
        // true result means all `count_` tasks were inside together before 20 seconds passed.
        return all_.wait_for(lock, std::chrono::seconds(20), [&] { return arrived_ >= count_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable all_;
    // `arrived_` is never reset, so one Meeting serves one group of tasks.
    std::size_t count_, arrived_ = 0;
};

TEST(ThreadPool, RunsEveryIndexOnceOnTheThreadsItWasGivenBatchAfterBatch)
{
    for (const unsigned threads : {1u, 3u, 8u}) {
        ThreadPool pool(threads);
        EXPECT_EQ(pool.Threads(), threads);
        std::mutex mutex;
        std::set<std::thread::id> seen;
        const auto note = [&] {
            const std::lock_guard lock(mutex);
            seen.insert(std::this_thread::get_id());
        };

        // As many tasks as threads all run at the same time.
        Meeting meeting(threads);
        std::atomic<int> met{0};
        // Each task stays inside Arrive until `threads` tasks are inside at once, so a pool that
        // ran fewer tasks at a time would let Arrive time out and leave `met` short.
        pool.Run(threads, [&](std::size_t) {
            note();
            met += meeting.Arrive() ? 1 : 0;
        });
        EXPECT_EQ(met.load(), static_cast<int>(threads)) << threads << " threads";

        // Every index once, over many batches, on the same threads (none started for a batch).
        constexpr std::size_t kCount = 10007;
        // The size is fixed at construction because atomics cannot be copied or moved, which rules
        // out resizing later.
        std::vector<std::atomic<int>> runs(kCount);
        for (int batch = 0; batch < 50; ++batch)
            pool.ForEachIndex(kCount, [&](std::size_t i) {
                // Relaxed order is enough here: the counts are only read after ForEachIndex has
                // returned.
                runs[i].fetch_add(1, std::memory_order_relaxed);
                // Only every thousandth index takes the lock, 11 per batch (0 to 10000), which
                // keeps the lock from serialising the batch.
                if (i % 1000 == 0)
                    note();
            });
        EXPECT_TRUE(std::all_of(runs.begin(), runs.end(), [](const std::atomic<int>& r) { return r.load() == 50; }));
        // `seen` gathers ids from the meeting and from all 50 batches, so exactly `threads` ids
        // means the batches ran on the same threads the meeting saw.
        EXPECT_EQ(seen.size(), threads);
        // The calling thread ran none of the tasks of Run or ForEachIndex.
        EXPECT_EQ(seen.count(std::this_thread::get_id()), 0u);
    }
}

TEST(ThreadPool, SlicesCutTheRangeInOrderWhateverTheThreads)
{
    struct Case {
        std::size_t n, slices;
        std::vector<std::pair<std::size_t, std::size_t>> want;
    };
    // The expected slices are ceil(n / slices) long, with the last one shorter: 10 in 3 gives 4, 4
    // and 2. Slices past n are dropped, so 2 in 5 gives two slices of one. A range of 0 gives
    // none.
    const Case cases[] = {
        {10, 3, {{0, 4}, {4, 8}, {8, 10}}},
        {10, 1, {{0, 10}}},
        {2, 5, {{0, 1}, {1, 2}}},
        {0, 4, {}},
    };
    const std::thread::id caller = std::this_thread::get_id();
    for (const unsigned threads : {1u, 4u}) {
        ThreadPool pool(threads);
        for (const Case& c : cases) {
            std::mutex mutex;
            std::vector<std::pair<std::size_t, std::size_t>> got;
            pool.ForEachSlice(c.n, c.slices, [&](std::size_t begin, std::size_t end) {
                const std::lock_guard lock(mutex);
                got.emplace_back(begin, end);
            });
            // Slices finish in any order, so they are sorted before being compared.
            std::sort(got.begin(), got.end());
            EXPECT_EQ(got, c.want) << c.n << " in " << c.slices << " on " << threads;
            // The same slices with the first on the calling thread.
            std::vector<std::pair<std::size_t, std::size_t>> here;
            // Starts true when no slices are expected, because then no callback runs to set it.
            bool firstHere = c.want.empty();
            pool.ForEachSliceHere(c.n, c.slices, [&](std::size_t begin, std::size_t end) {
                const std::lock_guard lock(mutex);
                here.emplace_back(begin, end);
                // The slice that begins at 0 is the first, the one ForEachSliceHere runs on the
                // caller.
                if (begin == 0)
                    firstHere = std::this_thread::get_id() == caller;
            });
            std::sort(here.begin(), here.end());
            EXPECT_EQ(here, c.want) << c.n << " in " << c.slices << " on " << threads << " and the caller";
            EXPECT_TRUE(firstHere) << c.n << " in " << c.slices;
        }
    }
}

TEST(ThreadPool, RunHereTakesTheFirstTaskOnTheCallingThreadBesideThePoolsThreads)
{
    const std::thread::id caller = std::this_thread::get_id();
    ThreadPool pool(3);
    for (int batch = 0; batch < 20; ++batch) {
        // Threads() + 1 tasks meet: the caller's and one on each of the pool's threads.
        Meeting meeting(4);
        std::vector<std::thread::id> ran(4);
        std::atomic<int> met{0};
        pool.RunHere(4, [&](std::size_t i) {
            ran[i] = std::this_thread::get_id();
            met += meeting.Arrive() ? 1 : 0;
        });
        ASSERT_EQ(met.load(), 4);
        EXPECT_EQ(ran[0], caller);
        // Four distinct ids: the caller and each of the pool's three threads ran exactly one task.
        EXPECT_EQ(std::set<std::thread::id>(ran.begin(), ran.end()).size(), 4u);
        EXPECT_EQ(std::count(ran.begin() + 1, ran.end(), caller), 0);
    }
    // One task runs here alone; none runs nothing.
    std::thread::id one;
    pool.RunHere(1, [&](std::size_t) { one = std::this_thread::get_id(); });
    EXPECT_EQ(one, caller);
    pool.RunHere(0, [](std::size_t) { ADD_FAILURE() << "a task of none ran"; });

    // An exception of the caller's task goes on once the pool's tasks ended, and goes before theirs.
    std::atomic<int> ended{0};
    // Only tasks 1 and 2 arrive; task 0 throws without arriving.
    Meeting begun(2);
    try {
        pool.RunHere(3, [&](std::size_t i) {
            if (i == 0)
                throw std::runtime_error("task 0 failed");
            begun.Arrive();  // (both begun: neither is left out by the other's exception)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            ++ended;
            throw std::logic_error("a pool task failed");
        });
        ADD_FAILURE() << "the exception was lost";
    } catch (const std::runtime_error& e) {
        // The caller's runtime_error is the one that reaches the catch, ahead of the logic_errors
        // both pool tasks threw.
        EXPECT_STREQ(e.what(), "task 0 failed");
    }
    // Both pool tasks slept and counted before RunHere let task 0's exception go on.
    EXPECT_EQ(ended.load(), 2) << "RunHere returned before the pool's tasks ended";
    // When the caller's task succeeds, a pool task's exception still reaches the caller.
    EXPECT_THROW(pool.RunHere(2,
                              [](std::size_t i) {
                                  if (i == 1)
                                      throw std::logic_error("task 1 failed");
                              }),
                 std::logic_error);
    // The pool serves the next batch as before.
    std::atomic<int> next{0};
    pool.RunHere(4, [&](std::size_t) { ++next; });
    EXPECT_EQ(next.load(), 4);
}

TEST(ThreadPool, AnExceptionOfATaskReachesTheCallerOnceTheOthersEnded)
{
    ThreadPool pool(4);
    std::atomic<int> running{0}, ended{0};
    try {
        pool.Run(4, [&](std::size_t i) {
            ++running;
            if (i == 2)
                throw std::runtime_error("task 2 failed");
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            ++ended;
        });
        ADD_FAILURE() << "the exception was lost";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "task 2 failed");
    }
    // Every started task other than the thrower finished before Run rethrew.
    EXPECT_EQ(ended.load() + 1, running.load()) << "Run returned before the other tasks ended";

    // Once thrown, the rest of the batch is not begun; the pool serves the next batch as before.
    std::atomic<int> after{0};
    EXPECT_THROW(pool.ForEachIndex(100000,
                                   [&](std::size_t i) {
                                       if (i == 0)
                                           throw std::logic_error("first index");
                                       ++after;
                                   }),
                 std::logic_error);
    // Fewer than the 99999 other indices ran, so indices not yet begun were skipped once index 0
    // threw.
    EXPECT_LT(after.load(), 100000 - 1);
    std::atomic<int> next{0};
    pool.ForEachIndex(100, [&](std::size_t) { ++next; });
    EXPECT_EQ(next.load(), 100);

    // Start returns at once; Wait gives the exception.
    pool.Start(1, [](std::size_t) { throw std::runtime_error("later"); });
    EXPECT_THROW(pool.Wait(), std::runtime_error);
    // The exception was handed over by the first Wait, so this one returns normally.
    pool.Wait();  // given once
}

TEST(ThreadPool, ParallelForOnItsOwnThreads)
{
    std::vector<int> runs(1000);
    // Each of the 1000 indices ran exactly once.
    ParallelFor(runs.size(), 3, [&](std::size_t i) { ++runs[i]; });
    EXPECT_EQ(std::count(runs.begin(), runs.end(), 1), 1000);
    EXPECT_EQ(ThreadCount(5), 5u);
    // A request of 0 still yields at least one thread.
    EXPECT_GE(ThreadCount(0), 1u);
}

TEST(Pages, BlocksAreWritableZeroedAndHugeOnesOnTheirBoundary)
{
    // The sizes are one byte, less than a huge page, exactly one huge page, and three huge pages
    // and a bit.
    for (const std::size_t bytes : {std::size_t{1}, std::size_t{20000}, kHugePageBytes, 3 * kHugePageBytes + 5}) {
        for (const bool populate : {false, true}) {
            auto* p = static_cast<std::uint8_t*>(MapPages(bytes, populate));
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(p[0], 0);
            EXPECT_EQ(p[bytes - 1], 0);
            // Both ends are written to show the whole requested range is mapped writable.
            p[0] = p[bytes - 1] = 7;
            if (bytes >= kHugePageBytes) {
                // Only blocks of at least a huge page must start on a huge-page boundary.
                EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % kHugePageBytes, 0u) << bytes;
            }
            EXPECT_GE(PagesFootprint(bytes), bytes);
            UnmapPages(p, bytes);
        }
    }
    // The footprint is rounded up to whole huge pages: one byte past one huge page takes two.
    EXPECT_EQ(PagesFootprint(kHugePageBytes + 1), 2 * kHugePageBytes);
}

TEST(Folders, WhatStandsAtANameAndTheRegularFilesOfAFolder)
{
    test::BaseFolder base;
    base.WriteFile("Temp/file", "12345");
    std::filesystem::create_symlink(base.Path() + "/Temp/file", base.Path() + "/Temp/link");
    std::filesystem::create_directory(base.Path() + "/Temp/folder");

    EXPECT_EQ(LookAt(base.Path() + "/Temp/file").kind, NameInfo::Kind::Regular);
    EXPECT_EQ(LookAt(base.Path() + "/Temp/file").size, 5);
    // LookAt reports the link itself, not the regular file it points to.
    EXPECT_EQ(LookAt(base.Path() + "/Temp/link").kind, NameInfo::Kind::Link);
    EXPECT_EQ(LookAt(base.Path() + "/Temp/folder").kind, NameInfo::Kind::Directory);
    const NameInfo missing = LookAt(base.Path() + "/Temp/missing");
    EXPECT_EQ(missing.kind, NameInfo::Kind::Missing);
    // A failed look carries the errno value, here ENOENT.
    EXPECT_EQ(missing.error, ENOENT);
    EXPECT_FALSE(NameTaken(base.Path() + "/Temp/missing"));

    std::vector<FolderEntry> entries;
    // ListFolder gives no order, so the entries are sorted by name before checking.
    ASSERT_EQ(ListFolder(base.Path() + "/Temp", entries), 0);
    std::sort(entries.begin(), entries.end(),
              [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
    // Three entries means "." and ".." are not listed.
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].name, "file");
    EXPECT_TRUE(entries[0].regular);
    // Only regular files are marked regular; a link to a regular file is not.
    EXPECT_FALSE(entries[1].regular);  // folder
    EXPECT_FALSE(entries[2].regular);  // link
    // A failed listing returns its errno value.
    EXPECT_EQ(ListFolder(base.Path() + "/Temp/missing", entries), ENOENT);

    EXPECT_EQ(MakeDirectory(base.Path() + "/Temp/folder"), EEXIST);
    EXPECT_EQ(RenameName(base.Path() + "/Temp/file", base.Path() + "/Temp/moved"), 0);
    EXPECT_EQ(RemoveName(base.Path() + "/Temp/moved"), 0);
    // Removing the same name a second time gives ENOENT.
    EXPECT_EQ(RemoveName(base.Path() + "/Temp/moved"), ENOENT);
    // value_or("") makes an empty result fail the comparison instead of throwing.
    EXPECT_EQ(ResolvedPath(base.Path() + "/Temp/folder/..").value_or(""),
              std::filesystem::canonical(base.Path() + "/Temp").string());
}

TEST(Text, HexSidesAndLetterCase)
{
    EXPECT_EQ(HexText(0), "0");
    EXPECT_EQ(HexText(0x1A2B), "1A2B");
    // The second argument pads with leading zeros to at least that many digits.
    EXPECT_EQ(HexText(0xAB, 4), "00AB");
    // -1 comes out as 16 digits, so the value is taken as a 64-bit unsigned number.
    EXPECT_EQ(HexText(-1), "FFFFFFFFFFFFFFFF");
    EXPECT_EQ(SidesText(256, 128), "256 x 128");
    // Only ASCII letters are lowered; bytes above 0x7F pass through unchanged.
    EXPECT_EQ(LowerAscii("PiCTURE.PNG \xC3\x89"), "picture.png \xC3\x89");  // UTF-8 kept
    EXPECT_TRUE(EqualNoCase("DEMO.DAT.txt", "demo.dat.TXT"));
    EXPECT_FALSE(EqualNoCase("demo", "demos"));
    EXPECT_TRUE(EndsWithNoCase("sky.PVR", ".pvr"));
    // A name no longer than the suffix, without its dot, does not end with it.
    EXPECT_FALSE(EndsWithNoCase("pvr", ".pvr"));
}

}  // namespace
}  // namespace veskar
