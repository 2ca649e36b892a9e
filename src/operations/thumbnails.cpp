// A thumbnail from the archive: the entry's header and layout bytes read in one go, the level to scale
// from picked, the picture decoded (VQ textures straight to the thumbnail's size where their squares
// allow) and scaled.
#include "operations/thumbnails.h"

#include <algorithm>
#include <cstdio>
#include <span>

#include "catalogue/entry.h"
#include "operations/attached_palettes.h"
#include "operations/thumbnail_scale.h"
#include "platform/text.h"
#include "pvr/decode.h"
#include "pvr/decode_reduced.h"
#include "pvr/format.h"

namespace veskar {

namespace {

Thumbnail Failure(int side, int w, int h, std::string reason)
{
    Thumbnail t;
    t.side = side;
    t.textureWidth = w;
    t.textureHeight = h;
    t.error = std::move(reason);
    return t;
}

// The largest picture a worker keeps its decoding storage for: 512 x 512 (1 MB), so that each worker
// holds little while most textures need no fresh pages.
constexpr std::size_t kKeptPictureTexels = std::size_t{1} << 18;

// Layouts up to this many bytes are read with their header in one go; larger ones after it.
constexpr std::size_t kOneReadBytes = std::size_t{64} << 10;

// The thumbnail of a w x h picture (a texture's level) decoded straight to its size; no pixels where
// its layout has no such path (or its data is short).
Thumbnail ReducedThumbnail(const EntryHeader& header, int w, int h, std::span<const std::uint8_t> data, int side)
{
    Thumbnail t;
    if (side <= 0 || w <= 0 || h <= 0)
        return t;
    const ScalePlan& plan = PlanOf(w, h, side);
    const int tw = plan.outWidth, th = plan.outHeight;
    if (!pvr::CanDecodeReduced(header.pixelFormat, header.dataFormat, plan.vq))
        return t;
    t.pixels.resize(static_cast<std::size_t>(tw) * static_cast<std::size_t>(th));
    if (!pvr::DecodeReduced(t.pixels.data(), header.pixelFormat, header.dataFormat, data, plan.vq)) {
        t.pixels = {};
        return t;
    }
    t.side = side;
    t.width = tw;
    t.height = th;
    t.textureWidth = header.width;
    t.textureHeight = header.height;
    return t;
}

}  // namespace

int ThumbnailLevel(std::uint8_t dataFormat, int width, int side)
{
    if (!pvr::IsMipmapped(dataFormat) || side <= 0)
        return width;
    // A small VQ texture's codebook size follows its side: only levels with the same codebook.
    const bool smallVq = dataFormat == pvr::data::SmallVqMips;
    int level = width;
    while (level / 2 >= side &&
           (!smallVq || pvr::SmallVqEntries(dataFormat, level / 2) == pvr::SmallVqEntries(dataFormat, width)))
        level /= 2;
    return level;
}

Thumbnail MakeThumbnail(const FileStream& archive, std::int64_t offset, std::optional<std::int64_t> nextOffset,
                        std::optional<std::size_t> expectedLayoutBytes, int side, const pvr::Palette* palette)
{
    try {
        if (offset < 0)
            return Failure(side, 0, 0, "The texture's offset " + HexText(offset) + " lies before the archive's start.");
        // (The archive's size asked only for its last entry: value_or would ask the system every time.)
        const std::int64_t end = nextOffset ? *nextOffset : archive.Size();
        const std::int64_t room = std::max<std::int64_t>(0, end - offset - std::int64_t(kEntryHeaderSize));
        // The header and the layout bytes the catalogue expects, in one read; a large texture's header
        // first, so that a mipmapped one's levels above the thumbnail's are never read.
        const std::size_t expected = expectedLayoutBytes.value_or(0);
        std::size_t want =
            std::size_t(kEntryHeaderSize) +
            (expected > kOneReadBytes ? 0
                                      : static_cast<std::size_t>(std::min<std::int64_t>(room, std::int64_t(expected))));
        // Each worker keeps its read buffer, which only grows: no fresh pages to fault in and no bytes
        // zeroed for every texture (a small texture after a large one would zero the large one's room).
        static thread_local std::vector<std::uint8_t> bytes;
        if (bytes.size() < want)
            bytes.resize(want);
        std::size_t got = archive.ReadAt(offset, bytes.data(), want);
        if (got < kEntryHeaderSize)
            return Failure(side, 0, 0,
                           "The header of the texture at offset " + HexText(offset) + " lies past the archive's end (" +
                               std::to_string(archive.Size()) + " bytes); the index file does not match the archive.");
        std::uint8_t head[kEntryHeaderSize];
        std::copy_n(bytes.begin(), kEntryHeaderSize, head);
        const EntryHeader header = EntryHeader::Parse(head);
        const std::string sides = SidesText(header.width, header.height);
        pvr::Layout layout;
        try {
            layout = pvr::LayoutOf(header.dataFormat, header.width, header.height);
        } catch (const pvr::FormatError& e) {
            return Failure(side, header.width, header.height,
                           "\"" + header.name + "\" cannot be decoded: " + e.what() + " (pixel format " +
                               pvr::HexCode(header.pixelFormat) + ", data format " + pvr::HexCode(header.dataFormat) +
                               ", " + sides + ").");
        }
        if (static_cast<std::int64_t>(layout.totalBytes) > room)
            return Failure(side, header.width, header.height,
                           "The room of \"" + header.name + "\" holds " + std::to_string(room) +
                               " bytes up to the next texture, but its " + sides + " layout needs " +
                               std::to_string(layout.totalBytes) + ".");
        // The bytes of the level the thumbnail is scaled from (the smaller levels before it): where the
        // first read did not hold them (a large texture, or a header that no longer says what the
        // catalogue read), the rest is read.
        const int level = ThumbnailLevel(header.dataFormat, header.width, side);
        const std::size_t used =
            level == header.width ? layout.totalBytes : pvr::LayoutOf(header.dataFormat, level, level).totalBytes;
        const std::size_t need = std::size_t(kEntryHeaderSize) + used;
        if (got == want && need > want) {
            if (bytes.size() < need)
                bytes.resize(need);
            got += archive.ReadAt(offset + static_cast<std::int64_t>(want), bytes.data() + want, need - want);
        }
        const std::size_t levelBytes = std::min(got, need) - kEntryHeaderSize;
        const int w = level, h = level == header.width ? header.height : level;
        const std::span<const std::uint8_t> data(bytes.data() + kEntryHeaderSize, levelBytes);
        // VQ layouts give the thumbnail's means straight from their codebook.
        if (Thumbnail t = ReducedThumbnail(header, w, h, data, side); !t.pixels.empty())
            return t;
        // Pictures up to 512 x 512 are decoded into the worker's own storage, used again for the next.
        static thread_local pvr::Image kept;
        pvr::Image fresh;
        pvr::Image& picture =
            static_cast<std::size_t>(w) * static_cast<std::size_t>(h) <= kKeptPictureTexels ? kept : fresh;
        pvr::DecodeDataInto(picture, header.pixelFormat, header.dataFormat, w, h, data, palette);
        Thumbnail t = ScaleToFit(picture, side);
        t.textureWidth = header.width;
        t.textureHeight = header.height;
        return t;
    } catch (const std::exception& e) {
        return Failure(side, 0, 0, "The texture at offset " + HexText(offset) + " cannot be read: " + e.what() + ".");
    }
}

}  // namespace veskar
