/*
 * Allocates anonymous private mappings in whole pages, and aligns blocks of 2 MiB and more on
 * huge-page boundaries with huge pages advised. MapPages and UnmapPages both size the block with
 * PagesFootprint, so both must be given the same byte count.
 */
#include "platform/pages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <new>

namespace veskar {

std::size_t PageBytes()
{
    // Computed once; a function-local static is initialized once even when several threads call.
    static const std::size_t page = [] {
        const long size = ::sysconf(_SC_PAGESIZE);
        return size > 0 ? static_cast<std::size_t>(size) : std::size_t{4096};
    }();
    return page;
}

std::size_t PagesFootprint(std::size_t bytes)
{
    const std::size_t unit = bytes >= kHugePageBytes ? kHugePageBytes : PageBytes();
    // Rounds up to whole units. With 4096-byte pages, 5000 bytes take 8192, and 3 MiB takes 4 MiB
    // in huge pages.
    return (bytes + unit - 1) / unit * unit;
}

void* MapPages(std::size_t bytes, bool populate)
{
    // 0 bytes is treated as 1, giving one page, because mmap refuses a length of 0.
    const std::size_t footprint = PagesFootprint(bytes == 0 ? 1 : bytes);
    const bool huge = footprint >= kHugePageBytes;
    int flags = MAP_PRIVATE | MAP_ANONYMOUS;
#if defined(MAP_POPULATE)
    // A huge block gets no MAP_POPULATE. It is populated below with MADV_POPULATE_WRITE, after
    // trimming and only over the kept part.
    if (populate && !huge)
        flags |= MAP_POPULATE;
#endif
    // A huge block is mapped one huge page larger and cut to the boundary inside it.
    const std::size_t mapped = huge ? footprint + kHugePageBytes : footprint;
    // Anonymous mappings come zeroed, which gives the zeroed block that callers expect.
    void* p = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, flags, -1, 0);
    if (p == MAP_FAILED)
        throw std::bad_alloc();
    if (!huge)
        return p;
    const auto start = reinterpret_cast<std::uintptr_t>(p);
    // Rounds start up to a 2 MiB boundary. For a 4 MiB block the mapping is 6 MiB. If start lies 1
    // MiB past a boundary, the first 1 MiB is unmapped, 4 MiB are kept, and the last 6 − 1 − 4 = 1
    // MiB is unmapped.
    const std::uintptr_t aligned = (start + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
    if (aligned > start)
        ::munmap(p, aligned - start);
    if (const std::size_t tail = start + mapped - (aligned + footprint); tail > 0)
        ::munmap(reinterpret_cast<void*>(aligned + footprint), tail);
    void* block = reinterpret_cast<void*>(aligned);
#if defined(MADV_HUGEPAGE)
    ::madvise(block, footprint, MADV_HUGEPAGE);
#endif
#if defined(MADV_POPULATE_WRITE)
    if (populate)
        ::madvise(block, footprint, MADV_POPULATE_WRITE);  // where the kernel has it; else made on touch
#endif
    return block;
}

void UnmapPages(void* block, std::size_t bytes)
{
    // A null block is ignored. The footprint is recomputed from bytes, so only the aligned block
    // is unmapped, not the trimmed extra.
    if (block != nullptr)
        ::munmap(block, PagesFootprint(bytes == 0 ? 1 : bytes));
}

}  // namespace veskar
