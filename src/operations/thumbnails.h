#pragma once
// Thumbnails of an archive's textures for a browser of many at once: worker threads decode each
// texture's whole picture from the archive (its header and layout bytes read in one go, nothing written
// anywhere) and scale it to fit a square; a cache bounded in bytes keeps the results, least recently
// seen dropped first. Callers say which rows they want, most urgent first; rows that were queued and
// are no longer wanted are dropped before they are decoded.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "catalogue/catalogue.h"
#include "platform/files.h"
#include "platform/thread_pool.h"
#include "pvr/image.h"

namespace veskar {

class RowPalettes;
namespace pvr {
struct Palette;
}

inline constexpr std::size_t kDefaultThumbnailCacheBytes = std::size_t{64} << 20;

// Storage for a thumbnail's pixels. Blocks of a few pages and more are whole pages of their own,
// mapped when made and given back to the system when dropped, so that what the cache counts is what
// it holds resident: no part-used pages of freed thumbnails are left behind in the heap.
void* AllocatePixelBlock(std::size_t bytes);
void FreePixelBlock(void* block, std::size_t bytes);
// What a block of `bytes` takes: whole pages for a paged one.
std::size_t PixelBlockFootprint(std::size_t bytes);

template <typename T> struct PageBlockAllocator {
    using value_type = T;
    PageBlockAllocator() = default;
    template <typename U> PageBlockAllocator(const PageBlockAllocator<U>&) {}
    T* allocate(std::size_t n) { return static_cast<T*>(AllocatePixelBlock(n * sizeof(T))); }
    void deallocate(T* p, std::size_t n) { FreePixelBlock(p, n * sizeof(T)); }
    // Pixels made by resize() are left as they are (default-initialised, not zeroed): every
    // thumbnail writes each of its pixels, and zeroing them first cost as much as scaling.
    template <typename U> void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>)
    {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args> void construct(U* p, Args&&... args)
    {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
    template <typename U> bool operator==(const PageBlockAllocator<U>&) const { return true; }
};

// A texture's whole picture scaled to fit a square of `side` pixels, its aspect kept: nearest when
// enlarged, averaged when reduced. Pixels are 0xAARRGGBB words with premultiplied colour, rows top to
// bottom. A texture that cannot be decoded has no pixels and says why in `error`.
struct Thumbnail {
    int side = 0;
    int width = 0;
    int height = 0;
    int textureWidth = 0;
    int textureHeight = 0;
    std::vector<std::uint32_t, PageBlockAllocator<std::uint32_t>> pixels;
    std::string error;

    bool Failed() const { return !error.empty(); }
    std::size_t Bytes() const
    {
        return sizeof(Thumbnail) + PixelBlockFootprint(pixels.capacity() * sizeof(std::uint32_t)) + error.size();
    }
};

// The sides of the thumbnail of a width x height picture in a square of `side` (each at least 1).
std::pair<int, int> ThumbnailSides(int width, int height, int side);

// The picture scaled to fit side x side, as a thumbnail holds it (no error).
Thumbnail ScaleToFit(const pvr::Image& picture, int side);
// The same words the plain way: 64-bit sums and integer divisions, as builds without SSE2 scale.
Thumbnail ScaleToFitPlain(const pvr::Image& picture, int side);

// The side of the level a mipmapped texture's thumbnail is scaled from: its smallest level that is no
// smaller than the thumbnail's side (`width` itself for a texture without levels). Mip levels are
// stored smallest first, so a level's bytes are the start of the texture's, laid out as a texture of
// the level's side.
int ThumbnailLevel(std::uint8_t dataFormat, int width, int side);

// The thumbnail of catalogue row `mark`: the header read at its offset and the layout bytes after it,
// in one read where the catalogue's header still holds; a mipmapped texture's scaled from the level
// that ThumbnailLevel picks. `nextOffset` is where the next entry starts
// (empty: the archive's end). Never throws; an unreadable or undecodable texture gives its reason.
// Palettised textures are decoded with `palette`, else the grey ramp.
Thumbnail MakeThumbnail(const FileStream& archive, std::int64_t offset, std::optional<std::int64_t> nextOffset,
                        std::optional<std::size_t> expectedLayoutBytes, int side,
                        const pvr::Palette* palette = nullptr);

class ThumbnailService {
public:
    // Called on a worker thread once the cache holds the row's new thumbnail (or its failure); `change`
    // is the change number it belongs to.
    using Ready = std::function<void(int row, std::uint64_t change)>;

    explicit ThumbnailService(Ready ready, std::size_t cacheBytes = kDefaultThumbnailCacheBytes, unsigned workers = 0);
    ~ThumbnailService();
    ThumbnailService(const ThumbnailService&) = delete;
    ThumbnailService& operator=(const ThumbnailService&) = delete;

    // The archive whose rows (catalogue positions) are asked for from now on; what was cached or
    // queued is dropped. An archive that cannot be opened gives every row that reason.
    void SetArchive(const std::string& archivePath, const TextureCatalogue& catalogue);
    void Clear();

    // The palettes attached to the archive's rows (RowPalettes::Find), used from the next decode on;
    // RowsWritten then makes the thumbnails of the rows whose palette changed again.
    void SetPalettes(std::shared_ptr<const RowPalettes> palettes);

    // The square thumbnails are made for; a thumbnail of another side counts as out of date.
    void SetSide(int side);
    int Side() const;

    // The rows wanted now, most urgent first. Replaces the queue: rows queued before and missing here
    // are dropped; rows cached for the current change and side, or being decoded, are not queued again.
    void Want(const std::vector<int>& rows);

    // The archive's bytes of these rows were written: the change number goes up, their thumbnails are
    // dropped, and decodes of them under way are discarded when they end.
    void RowsWritten(const std::vector<int>& rows);

    // The cached thumbnail of a row, if any (it may be of another side than the current one: check
    // `side`); marks it as the most recently seen.
    std::shared_ptr<const Thumbnail> Find(int row);
    // Whether the cache holds a thumbnail of the row for the current change and side.
    bool Current(int row) const;

    std::uint64_t Change() const;
    std::size_t CachedBytes() const;
    std::size_t CacheBound() const { return bound_; }
    std::size_t Queued() const;
    // Thumbnails made since the service was created, and whether any work is queued or under way.
    std::uint64_t Made() const;
    bool Idle() const;
    // Waits until no work is queued or under way, at most `milliseconds`; returns whether it is idle.
    bool WaitIdle(int milliseconds) const;

private:
    // 24 bytes a row: a large archive's rows cost little more than the list's own.
    struct RowInfo {
        static constexpr std::int64_t kNone = -1;
        std::int64_t offset = 0;
        std::int64_t next = kNone;         // where the next entry starts; none: the archive's end
        std::int64_t layoutBytes = kNone;  // what the catalogue's header asks for; none: no layout
        std::optional<std::int64_t> Next() const { return next == kNone ? std::nullopt : std::optional(next); }
        std::optional<std::size_t> LayoutBytes() const
        {
            return layoutBytes == kNone ? std::nullopt : std::optional(static_cast<std::size_t>(layoutBytes));
        }
    };
    struct Cached {
        std::shared_ptr<const Thumbnail> thumbnail;
        std::uint64_t change = 0;
        std::list<int>::iterator seen;
    };
    void Work();
    bool CurrentLocked(int row) const;
    std::uint64_t RowChangeLocked(int row) const;
    void Insert(int row, std::uint64_t change, std::shared_ptr<const Thumbnail> thumbnail);

    const Ready ready_;
    const std::size_t bound_;

    mutable std::mutex mutex_;
    mutable std::condition_variable wake_;
    mutable std::condition_variable idle_;
    bool stop_ = false;
    std::shared_ptr<const FileStream> archive_;
    std::shared_ptr<const RowPalettes> palettes_;
    std::string openError_;
    std::vector<RowInfo> rows_;
    int side_ = 96;
    std::uint64_t change_ = 0;                        // goes up with every archive and every write
    std::uint64_t archiveChange_ = 0;                 // the change at which the archive was set
    std::unordered_map<int, std::uint64_t> written_;  // row -> the change that last wrote it
    std::deque<int> queue_;
    struct InFlight {
        std::uint64_t change = 0;
        int side = 0;
    };
    std::unordered_map<int, InFlight> inFlight_;  // row -> the change and side its decode started at
    std::unordered_map<int, Cached> cache_;
    std::list<int> seen_;  // most recently seen first
    std::size_t bytes_ = 0;
    std::uint64_t made_ = 0;
    int busy_ = 0;
    ThreadPool workers_;  // last: its threads use everything above
};

}  // namespace veskar
