// The thumbnail service: the rows' offsets and expected layouts, the queue of wanted rows, the
// workers that make their thumbnails, and the cache bounded in bytes.
#include <algorithm>
#include <chrono>
#include <string_view>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "catalogue/entry.h"
#include "operations/attached_palettes.h"
#include "operations/thumbnails.h"
#include "pvr/format.h"

namespace veskar {

namespace {

// The layout bytes the catalogue's header of a row asks for, when its codes and sides give a layout.
std::optional<std::size_t> ExpectedLayoutBytes(const TextureCatalogue& catalogue, std::size_t i)
{
    const EntryValues& v = catalogue.values[i];
    // LayoutOf throws for codes or sides that give no layout; the throw becomes an empty result,
    // so SetArchive leaves that shape's rows at RowInfo::kNone.
    try {
        return pvr::LayoutOf(v.dataFormat, v.width, v.height).totalBytes;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

const pvr::Palette* PaletteOf(const RowPalettes* palettes, int row)
{
    // A missing palette set and a row with no attached palette both give nullptr, and
    // MakeThumbnail is then called without a palette.
    const AttachedPalette* attached = palettes ? palettes->Find(static_cast<std::size_t>(row)) : nullptr;
    return attached ? &attached->palette : nullptr;
}

}  // namespace

ThumbnailService::ThumbnailService(Ready ready, std::size_t cacheBytes, unsigned workers)
    : ready_(std::move(ready)), bound_(cacheBytes), workers_(workers)
{
    // Every worker thread runs Work until the destructor sets stop_, so ready_ is called from
    // these threads, never from the caller's.
    workers_.Start(workers_.Threads(), [this](std::size_t) { Work(); });
}

ThumbnailService::~ThumbnailService()
{
    {
        // A worker already decoding a row still finishes it, inserting it and calling ready_,
        // before it wakes to see stop_; clearing the queue keeps the others from starting new
        // rows.
        const std::lock_guard lock(mutex_);
        stop_ = true;
        queue_.clear();
    }
    wake_.notify_all();
    workers_.Wait();
}

void ThumbnailService::SetArchive(const std::string& archivePath, const TextureCatalogue& catalogue)
{
    std::vector<RowInfo> rows(catalogue.Count());
    std::vector<std::int64_t> sorted(catalogue.Count());
    // Rows of the same formats and sides (most of an archive's) work out their layout once.
    struct Shape {
        std::string_view data, width, height;
        bool operator==(const Shape&) const = default;
    };
    struct ShapeHash {
        std::size_t operator()(const Shape& s) const
        {
            const std::hash<std::string_view> h;
            // The multipliers keep shapes whose width and height strings are swapped from always
            // hashing alike.
            return h(s.data) ^ (h(s.width) * 31) ^ (h(s.height) * 1009);
        }
    };
    std::unordered_map<Shape, std::int64_t, ShapeHash> layouts;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        rows[i].offset = catalogue.values[i].offset;
        const Shape shape{catalogue.dataFormats[i], catalogue.widths[i], catalogue.heights[i]};
        // Only the first row of each shape calls LayoutOf; later rows read the stored bytes. For
        // example, 1,000 rows of one format at 256 x 256 give a single call. The string_views
        // point into the catalogue, which outlives this local map.
        auto [at, added] = layouts.try_emplace(shape, RowInfo::kNone);
        if (added)
            if (const std::optional<std::size_t> bytes = ExpectedLayoutBytes(catalogue, i))
                at->second = static_cast<std::int64_t>(*bytes);
        rows[i].layoutBytes = at->second;
        sorted[i] = rows[i].offset;
    }
    if (!std::is_sorted(sorted.begin(), sorted.end()))
        std::sort(sorted.begin(), sorted.end());
    for (RowInfo& row : rows) {
        // A row's next is the smallest offset strictly above its own, taken as the end of its
        // data. For example, offsets 0, 100, 40 sort to 0, 40, 100, so the row at 40 gets 100 and
        // the row at 100 keeps its default. Rows sharing an offset get the same next.
        const auto next = std::upper_bound(sorted.begin(), sorted.end(), row.offset);
        if (next != sorted.end())
            row.next = *next;
    }
    std::shared_ptr<const FileStream> archive;
    std::string openError;
    // A failed open does not throw: the message is kept, and Work stamps it on each thumbnail of
    // this archive.
    try {
        archive = std::make_shared<const FileStream>(archivePath, FileStream::Mode::ReadShared);
    } catch (const std::exception& e) {
        openError = "The archive \"" + archivePath + "\" cannot be read: " + e.what();
    }
    // The slow work above runs without the lock. Raising archiveChange_ above every change a
    // worker has taken makes any decode still in flight fail the keep test in Work.
    const std::lock_guard lock(mutex_);
    rows_ = std::move(rows);
    archive_ = std::move(archive);
    openError_ = std::move(openError);
    archiveChange_ = ++change_;
    written_.clear();
    queue_.clear();
    inFlight_.clear();
    cache_.clear();
    seen_.clear();
    bytes_ = 0;
}

void ThumbnailService::Clear()
{
    const std::lock_guard lock(mutex_);
    rows_.clear();
    archive_.reset();
    openError_.clear();
    // Empty rows_ make Want queue nothing until the next SetArchive.
    archiveChange_ = ++change_;
    written_.clear();
    queue_.clear();
    inFlight_.clear();
    cache_.clear();
    seen_.clear();
    bytes_ = 0;
}

void ThumbnailService::SetPalettes(std::shared_ptr<const RowPalettes> palettes)
{
    const std::lock_guard lock(mutex_);
    palettes_ = std::move(palettes);
}

void ThumbnailService::SetSide(int side)
{
    const std::lock_guard lock(mutex_);
    // Cached thumbnails of another side stay in the cache and Find still returns them, but
    // CurrentLocked no longer counts them, so Want queues them again.
    side_ = std::max(1, side);
}

int ThumbnailService::Side() const
{
    const std::lock_guard lock(mutex_);
    return side_;
}

void ThumbnailService::Want(const std::vector<int>& rows)
{
    {
        const std::lock_guard lock(mutex_);
        // Each call replaces the queue in the given order. It skips rows already current, and rows
        // in flight for this side whose decode is not older than their last write.
        queue_.clear();
        for (const int row : rows) {
            if (row < 0 || static_cast<std::size_t>(row) >= rows_.size() || CurrentLocked(row))
                continue;
            const auto flying = inFlight_.find(row);
            if (flying != inFlight_.end() && flying->second.side == side_ &&
                flying->second.change >= RowChangeLocked(row))
                continue;
            queue_.push_back(row);
        }
        // With nothing queued or being made, waiters in WaitIdle are released now rather than by a
        // worker.
        if (queue_.empty() && busy_ == 0)
            idle_.notify_all();
    }
    wake_.notify_all();
}

void ThumbnailService::RowsWritten(const std::vector<int>& rows)
{
    const std::lock_guard lock(mutex_);
    ++change_;
    for (const int row : rows) {
        // The row's change now exceeds the change of any decode already running for it, so that
        // result is dropped. Removing the cached entry makes the row not current, so Want queues
        // it again.
        written_[row] = change_;
        const auto at = cache_.find(row);
        if (at == cache_.end())
            continue;
        bytes_ -= at->second.thumbnail->Bytes();
        seen_.erase(at->second.seen);
        cache_.erase(at);
    }
}

std::shared_ptr<const Thumbnail> ThumbnailService::Find(int row)
{
    const std::lock_guard lock(mutex_);
    const auto at = cache_.find(row);
    if (at == cache_.end())
        return nullptr;
    // Moving the row to the front of seen_ marks it most recently used; the stored list iterator
    // stays valid after splice.
    seen_.splice(seen_.begin(), seen_, at->second.seen);
    return at->second.thumbnail;
}

bool ThumbnailService::Current(int row) const
{
    const std::lock_guard lock(mutex_);
    return CurrentLocked(row);
}

bool ThumbnailService::CurrentLocked(int row) const
{
    const auto at = cache_.find(row);
    return at != cache_.end() && at->second.thumbnail->side == side_;
}

std::uint64_t ThumbnailService::RowChangeLocked(int row) const
{
    const auto at = written_.find(row);
    // A row's change is the later of the last archive replacement and its last write, 0 when it
    // was never written.
    return std::max(archiveChange_, at == written_.end() ? 0 : at->second);
}

std::uint64_t ThumbnailService::Change() const
{
    const std::lock_guard lock(mutex_);
    return change_;
}

std::size_t ThumbnailService::CachedBytes() const
{
    const std::lock_guard lock(mutex_);
    return bytes_;
}

std::size_t ThumbnailService::Queued() const
{
    const std::lock_guard lock(mutex_);
    return queue_.size();
}

std::uint64_t ThumbnailService::Made() const
{
    const std::lock_guard lock(mutex_);
    return made_;
}

bool ThumbnailService::Idle() const
{
    const std::lock_guard lock(mutex_);
    return queue_.empty() && busy_ == 0;
}

bool ThumbnailService::WaitIdle(int milliseconds) const
{
    std::unique_lock lock(mutex_);
    // On timeout the predicate is checked once more, so false means work is still queued or in
    // progress.
    return idle_.wait_for(lock, std::chrono::milliseconds(milliseconds),
                          [this] { return queue_.empty() && busy_ == 0; });
}

void ThumbnailService::Insert(int row, std::uint64_t change, std::shared_ptr<const Thumbnail> thumbnail)
{
    // An older entry for the row goes first, so that bytes_ and seen_ stay in step with cache_.
    if (const auto at = cache_.find(row); at != cache_.end()) {
        bytes_ -= at->second.thumbnail->Bytes();
        seen_.erase(at->second.seen);
        cache_.erase(at);
    }
    seen_.push_front(row);
    bytes_ += thumbnail->Bytes();
    cache_.emplace(row, Cached{std::move(thumbnail), change, seen_.begin()});
    // The least recently seen go first; the newest stays even when it alone is over the bound.
    while (bytes_ > bound_ && seen_.size() > 1) {
        const auto last = cache_.find(seen_.back());
        bytes_ -= last->second.thumbnail->Bytes();
        cache_.erase(last);
        seen_.pop_back();
    }
}

void ThumbnailService::Work()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
        if (stop_)
            return;
        const int row = queue_.front();
        queue_.pop_front();
        // Everything the decode needs is copied under the lock. The shared_ptr keeps this archive
        // open even if SetArchive replaces it during the decode.
        const RowInfo info = rows_[static_cast<std::size_t>(row)];
        const std::shared_ptr<const FileStream> archive = archive_;
        const std::shared_ptr<const RowPalettes> palettes = palettes_;
        const std::string openError = openError_;
        const int side = side_;
        const std::uint64_t change = change_;
        // The in-flight mark lets Want skip this row while it is being made.
        inFlight_[row] = InFlight{change, side};
        ++busy_;
        lock.unlock();

        auto thumbnail =
            std::make_shared<Thumbnail>(archive ? MakeThumbnail(*archive, info.offset, info.Next(), info.LayoutBytes(),
                                                                side, PaletteOf(palettes.get(), row))
                                                : Thumbnail{});
        if (!archive) {
            thumbnail->side = side;
            thumbnail->error = openError;
        }

        lock.lock();
        ++made_;
        // A later worker for the same row may have overwritten the mark with a newer change or
        // side; only this worker's own mark is erased.
        if (const auto at = inFlight_.find(row);
            at != inFlight_.end() && at->second.change == change && at->second.side == side)
            inFlight_.erase(at);
        // A decode that began before the archive was replaced or the row was written is discarded.
        const bool keep = change >= RowChangeLocked(row) && static_cast<std::size_t>(row) < rows_.size();
        if (keep)
            Insert(row, change, std::move(thumbnail));
        if (keep && ready_) {
            lock.unlock();
            // ready_ runs without the lock, so the callback may call Find, Want or Current without
            // deadlocking.
            ready_(row, change);
            lock.lock();
        }
        // Idle only once the result has been handed on.
        --busy_;
        if (queue_.empty() && busy_ == 0) {
#ifdef __GLIBC__
            // Each worker's allocations come from its own heap, which keeps the pages of pictures
            // decoded and thumbnails dropped; a burst of work over, they go back to the system.
            lock.unlock();
            // The lock is released during the trim so other threads are not blocked while it runs.
            malloc_trim(0);
            lock.lock();
            // Work that arrived during the trim means the service is not idle; the loop waits
            // again without notifying.
            if (!queue_.empty() || busy_ != 0)
                continue;
#endif
            idle_.notify_all();
        }
    }
}

}  // namespace veskar
