// Storage for thumbnails' pixels: small blocks from the heap, larger ones whole pages of their own,
// kept for the next thumbnails of their size up to a few megabytes.
#include <mutex>
#include <new>
#include <unordered_map>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "operations/thumbnails.h"

namespace veskar {

namespace {

// Below this a block comes from the heap: a small thumbnail would waste much of its last page.
constexpr std::size_t kPagedBlockBytes = 16 * 1024;

std::size_t PageBytes()
{
    static const std::size_t page = [] {
        const long size = ::sysconf(_SC_PAGESIZE);
        return size > 0 ? static_cast<std::size_t>(size) : std::size_t{4096};
    }();
    return page;
}

bool Paged(std::size_t bytes) { return bytes >= kPagedBlockBytes; }

#if defined(MAP_POPULATE)
constexpr int kPopulate = MAP_POPULATE;
#else
constexpr int kPopulate = 0;
#endif

}  // namespace

namespace {

// Paged blocks given back are kept for the next thumbnails of their size, up to a few megabytes:
// a full cache drops one thumbnail for each one it takes, and a kept block costs neither a new mapping
// nor fresh pages to fault in.
class PagedBlockPool {
public:
    static constexpr std::size_t kKeptBytes = std::size_t{4} << 20;

    void* Take(std::size_t footprint)
    {
        const std::lock_guard lock(mutex_);
        const auto at = kept_.find(footprint);
        if (at == kept_.end() || at->second.empty())
            return nullptr;
        void* block = at->second.back();
        at->second.pop_back();
        bytes_ -= footprint;
        return block;
    }

    bool Keep(void* block, std::size_t footprint)
    {
        const std::lock_guard lock(mutex_);
        if (bytes_ + footprint > kKeptBytes)
            return false;
        kept_[footprint].push_back(block);
        bytes_ += footprint;
        return true;
    }

private:
    std::mutex mutex_;
    std::unordered_map<std::size_t, std::vector<void*>> kept_;
    std::size_t bytes_ = 0;
};

PagedBlockPool& Pool()
{
    static PagedBlockPool* pool = new PagedBlockPool;  // outlives every thumbnail, even static ones
    return *pool;
}

}  // namespace

void* AllocatePixelBlock(std::size_t bytes)
{
    if (!Paged(bytes))
        return ::operator new(bytes);
    const std::size_t footprint = PixelBlockFootprint(bytes);
    if (void* kept = Pool().Take(footprint))
        return kept;
    // Its pages are made at once (every pixel is written next): one call, not a fault a page.
    void* block = ::mmap(nullptr, footprint, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | kPopulate, -1, 0);
    if (block == MAP_FAILED)
        throw std::bad_alloc();
    return block;
}

void FreePixelBlock(void* block, std::size_t bytes)
{
    if (block == nullptr)
        return;
    if (!Paged(bytes)) {
        ::operator delete(block);
        return;
    }
    const std::size_t footprint = PixelBlockFootprint(bytes);
    if (!Pool().Keep(block, footprint))
        ::munmap(block, footprint);
}

std::size_t PixelBlockFootprint(std::size_t bytes)
{
    if (!Paged(bytes))
        return bytes;
    const std::size_t page = PageBytes();
    return (bytes + page - 1) / page * page;
}

}  // namespace veskar
