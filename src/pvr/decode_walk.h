#pragma once
// The decoders' common ground: the data as far as it goes, twiddled texel indices by table, and the
// walk over a twiddled picture one 4 x 4 square at a time.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "pvr/format.h"
#include "pvr/image.h"

namespace veskar::pvr::decoding {

// Bytes of the data that are present: `avail` counted from `base`.
struct Source {
    const std::uint8_t* base;
    std::size_t avail;
    bool Has(std::size_t offset, std::size_t n) const { return offset <= avail && n <= avail - offset; }
    std::uint16_t U16(std::size_t offset) const { return ReadU16(base + offset); }
};

// Texel index of (x, y) in twiddled order as colPart[x] + rowPart[y]: only one of x / m and y / m can be
// non-zero, so the block term can be split between the two tables.
struct TwiddleTables {
    std::vector<std::uint32_t> col, row;
    TwiddleTables(int w, int h) : col(static_cast<std::size_t>(w)), row(static_cast<std::size_t>(h))
    {
        const int m = std::min(w, h);
        const std::uint32_t square = static_cast<std::uint32_t>(m) * static_cast<std::uint32_t>(m);
        for (int x = 0; x < w; ++x)
            col[x] = static_cast<std::uint32_t>(x / m) * square + (SpreadBits(static_cast<std::uint32_t>(x % m)) << 1);
        for (int y = 0; y < h; ++y)
            row[y] = static_cast<std::uint32_t>(y / m) * square + SpreadBits(static_cast<std::uint32_t>(y % m));
    }
};

// Twiddled data of both sides >= 4 holds every 4 x 4 square of the picture as 16 texels in a row, in the
// order (0,0) (0,1) (1,0) (1,1) (0,2) (0,3) (1,2) (1,3) (2,0) ... . The block paths read one such
// square at a time and write its four rows.
struct BlockRows {
    // s[0..15] in row order: row r is s[kOrder[4r .. 4r+3]].
    static constexpr int kOrder[16] = {0, 2, 8, 10, 1, 3, 9, 11, 4, 6, 12, 14, 5, 7, 13, 15};
    // Square k of a tile of squares: its column and row are the odd and the even bits of k.
    static constexpr int kDx[16] = {0, 0, 1, 1, 0, 0, 1, 1, 2, 2, 3, 3, 2, 2, 3, 3};
    static constexpr int kDy[16] = {0, 1, 0, 1, 2, 3, 2, 3, 0, 1, 0, 1, 2, 3, 2, 3};
    // The squares of a 16 x 16 tile row by row, so that each run of four completes four lines of
    // pixels.
    static constexpr int kByRows[16] = {0, 2, 8, 10, 1, 3, 9, 11, 4, 6, 12, 14, 5, 7, 13, 15};
};

// Calls block(texels, pixel, stride) for every 4 x 4 square: texels points at its 16 words, pixel at its
// top-left pixel, stride is the picture's width. The squares are taken in tiles of up to 16 x 16 texels
// whose words follow each other in the data, so that every cache line read is used whole at once and
// the picture is written in short runs along 16 rows.
// Bits is the size of a texel: 16 (words), 8 or 4 (palette indices); a square takes 2 * Bits bytes.
template <int Bits = 16, typename Block>
void ForEachBlock(const Source& src, std::size_t top, Image& out, Block&& block)
{
    // A tile starts at a texel index that is a multiple of 16, so 4-bit squares start on whole bytes.
    const auto bytes = [](std::uint32_t texel) { return static_cast<std::size_t>(texel) * Bits / 8; };
    const int w = out.width, h = out.height;
    const int tile = std::min({w, h, 16});
    const int perTile = tile * tile / 16;
    const std::size_t stride = static_cast<std::size_t>(w);
    const TwiddleTables tw(w, h);
    std::size_t offsets[16];  // of square k's top-left pixel inside its tile
    for (int k = 0; k < perTile; ++k)
        offsets[k] =
            4 * (static_cast<std::size_t>(BlockRows::kDy[k]) * stride + static_cast<std::size_t>(BlockRows::kDx[k]));
    for (int y = 0; y < h; y += tile) {
        Rgba* row = &out.at(0, y);
        const std::uint8_t* base = src.base + top + bytes(tw.row[static_cast<std::size_t>(y)]);
        for (int x = 0; x < w; x += tile) {
            const std::uint8_t* t = base + bytes(tw.col[static_cast<std::size_t>(x)]);
            Rgba* p = row + x;
            if (perTile == 16) {
#pragma GCC unroll 16
                for (int i = 0; i < 16; ++i) {
                    const int k = BlockRows::kByRows[i];
                    block(t + 2 * Bits * k, p + offsets[k], stride);
                }
            } else {
                for (int k = 0; k < perTile; ++k)
                    block(t + 2 * Bits * k, p + offsets[k], stride);
            }
        }
    }
}

// Four pixels side by side, stored at once.
inline void StoreRow4(Rgba* p, Rgba a, Rgba b, Rgba c, Rgba d)
{
#if defined(__SSE2__)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_setr_epi32(static_cast<int>(a), static_cast<int>(b),
                                                                   static_cast<int>(c), static_cast<int>(d)));
#else
    p[0] = a, p[1] = b, p[2] = c, p[3] = d;
#endif
}

// The same squares a row of them at a time, left to right: the picture is written four rows at a time,
// which the caches take better than runs along 16 rows when each square's rows are short stores.
template <int Bits = 16, typename Block>
void ForEachBlockInRows(const Source& src, std::size_t top, Image& out, Block&& block)
{
    const auto bytes = [](std::uint32_t texel) { return static_cast<std::size_t>(texel) * Bits / 8; };
    const int w = out.width, h = out.height;
    const std::size_t stride = static_cast<std::size_t>(w);
    const TwiddleTables tw(w, h);
    for (int y = 0; y < h; y += 4) {
        Rgba* row = &out.at(0, y);
        const std::uint8_t* base = src.base + top + bytes(tw.row[static_cast<std::size_t>(y)]);
        for (int x = 0; x < w; x += 4)
            block(base + bytes(tw.col[static_cast<std::size_t>(x)]), row + x, stride);
    }
}

}  // namespace veskar::pvr::decoding
