// Storage for thumbnails' pixels: small blocks from the heap, larger ones whole pages of their own,
// kept for the next thumbnails of their size up to a few megabytes.
#include <mutex>
#include <new>
#include <unordered_map>
#include <vector>

#include "operations/thumbnails.h"
#include "platform/pages.h"

namespace veskar {

namespace {

// Below this a block comes from the heap: a small thumbnail would waste much of its last page.
constexpr std::size_t kPagedBlockBytes = 16 * 1024;

bool Paged(std::size_t bytes) { return bytes >= kPagedBlockBytes; }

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
    return MapPages(footprint, true);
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
        UnmapPages(block, footprint);
}

std::size_t PixelBlockFootprint(std::size_t bytes)
{
    if (!Paged(bytes))
        return bytes;
    const std::size_t page = PageBytes();
    return (bytes + page - 1) / page * page;
}

}  // namespace veskar
