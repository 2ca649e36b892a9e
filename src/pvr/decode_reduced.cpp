#include "pvr/decode_reduced.h"

#include <algorithm>
#include <array>

#include "pvr/colour.h"
#include "pvr/decode_reduced_rows.h"
#include "pvr/decode_walk.h"
#include "pvr/format.h"

namespace veskar::pvr {

std::uint64_t BlockGrid::LargestBlock() const
{
    int widest = 0, tallest = 0;
    for (std::size_t i = 0; i < x0.size(); ++i)
        widest = std::max(widest, x1[i] - x0[i]);
    for (std::size_t i = 0; i < y0.size(); ++i)
        tallest = std::max(tallest, y1[i] - y0[i]);
    return static_cast<std::uint64_t>(widest) * static_cast<std::uint64_t>(tallest);
}

BlockGrid GridOf(int width, int height, int outWidth, int outHeight)
{
    BlockGrid g;
    const auto spans = [](int from, int to, std::vector<int>& first, std::vector<int>& last) {
        first.resize(static_cast<std::size_t>(to));
        last.resize(static_cast<std::size_t>(to));
        for (int o = 0; o < to; ++o) {
            first[o] = static_cast<int>(static_cast<std::int64_t>(o) * from / to);
            last[o] = std::max(first[o] + 1, static_cast<int>(static_cast<std::int64_t>(o + 1) * from / to));
        }
    };
    spans(width, outWidth, g.x0, g.x1);
    spans(height, outHeight, g.y0, g.y1);
    return g;
}

MeanDivisor::MeanDivisor(int n)
{
    const int colourHalf = n * 255 / 2, alphaHalf = n / 2;
    for (int k = 0; k < 3; ++k) {
        add[k] = static_cast<float>(colourHalf) + 0.5f;
        inverse[k] = 1.0f / static_cast<float>(n * 255);
    }
    add[3] = static_cast<float>(alphaHalf) + 0.5f;
    inverse[3] = 1.0f / static_cast<float>(n);
}

namespace {

// A texel's premultiplied channels r*a g*a b*a a, the terms of a block's sums.
struct Sums {
    std::uint32_t v[4] = {0, 0, 0, 0};
    static Sums Of(Rgba p)
    {
        const std::uint32_t a = p >> 24;
        return {{(p & 0xFF) * a, ((p >> 8) & 0xFF) * a, ((p >> 16) & 0xFF) * a, a}};
    }
    Sums& operator+=(const Sums& o)
    {
        for (int k = 0; k < 4; ++k)
            v[k] += o.v[k];
        return *this;
    }
};

// The mean of a block of n texels (at most kFloatMeanTexels) from its sums, the same word either way.
std::uint32_t Mean(const Sums& s, const MeanDivisor& d, int n)
{
#if defined(__SSE2__)
    (void)n;
    const __m128i lanes = MeanLanes(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s.v)), d);
    const __m128i words = _mm_packs_epi32(lanes, lanes);
    return static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(words, words)));
#else
    (void)d;
    return PremultipliedMean(s.v[0], s.v[1], s.v[2], s.v[3], static_cast<std::uint64_t>(n));
#endif
}

bool SameRows(const BlockGrid& g, int oy) { return oy > 0 && g.y0[oy] == g.y0[oy - 1] && g.y1[oy] == g.y1[oy - 1]; }

// Which part of a codebook square a block of columns (or rows) covers: 0 the first of its two, 1 the
// second, 2 both; -1 when it reaches into another square.
int SquarePart(int first, int last)
{
    if (last - first == 2 && first % 2 == 0)
        return 2;
    return last - first == 1 ? first % 2 : -1;
}

bool VqFits(int width, int height, const BlockGrid& grid)
{
    if (width < 2 || height < 2 || width % 2 != 0 || height % 2 != 0)
        return false;
    for (int ox = 0; ox < grid.Width(); ++ox)
        if (SquarePart(grid.x0[ox], grid.x1[ox]) < 0)
            return false;
    for (int oy = 0; oy < grid.Height(); ++oy)
        if (SquarePart(grid.y0[oy], grid.y1[oy]) < 0)
            return false;
    return true;
}

// The codebook's squares as pixels: entry e's texel (dx, dy) is book[4e + dx * 2 + dy]; entries the
// texture does not have are transparent black, as the decoder leaves blocks that name them.
std::array<Rgba, 1024> Codebook(std::uint8_t pf, const std::uint8_t* data, int entries)
{
    std::array<Rgba, 1024> book{};
    if (pf == pixel::Yuv422) {
        for (int e = 0; e < entries && e < 256; ++e) {
            const std::uint8_t* t = data + static_cast<std::size_t>(e) * 8;
            Rgba* b = &book[static_cast<std::size_t>(e) * 4];
            // Texels 0 and 2 form the top pair, 1 and 3 the bottom pair.
            const std::uint16_t t0 = ReadU16(t), t1 = ReadU16(t + 2), t2 = ReadU16(t + 4), t3 = ReadU16(t + 6);
            b[0] = FromYuv(t0 >> 8, t0 & 255, t2 & 255);
            b[2] = FromYuv(t2 >> 8, t0 & 255, t2 & 255);
            b[1] = FromYuv(t1 >> 8, t1 & 255, t3 & 255);
            b[3] = FromYuv(t3 >> 8, t1 & 255, t3 & 255);
        }
        return book;
    }
    // The 16-bit formats one loop each, their conversion inlined.
    const auto fill = [&](auto convert) {
        const int n = std::min(entries, 256) * 4;
        for (int i = 0; i < n; ++i)
            book[static_cast<std::size_t>(i)] = convert(ReadU16(data + 2 * static_cast<std::size_t>(i)));
    };
    switch (pf) {
    case pixel::Argb1555: fill([](std::uint16_t v) { return FromArgb1555(v); }); break;
    case pixel::Rgb565: fill([](std::uint16_t v) { return FromRgb565(v); }); break;
    case pixel::Argb4444: fill([](std::uint16_t v) { return FromArgb4444(v); }); break;
    case pixel::Rgb555: fill([](std::uint16_t v) { return FromRgb555(v); }); break;
    default: fill([pf](std::uint16_t v) { return FromTexel(pf, v); }); break;
    }
    return book;
}

// Every block inside one codebook square: its mean is one of nine per entry (which columns and rows
// of the square it covers), worked out once for the parts the grid uses, then looked up. A row is
// written run by run, a run the pixels inside one square column: its entry read once, its pixels
// picked from the entry's means.
void VqReduced(std::uint32_t* out, std::uint8_t pf, const Layout& l, const std::uint8_t* data, int width, int height,
               const BlockGrid& grid)
{
    const std::array<Rgba, 1024> book = Codebook(pf, data, l.codebookEntries);
    const int tw = grid.Width(), th = grid.Height();
    // Each worker keeps its tables for the next texture.
    static thread_local std::vector<std::uint32_t> means, runCols;
    static thread_local std::vector<std::uint8_t> parts;
    static thread_local std::vector<reduced::RunPick> picks;
    parts.resize(static_cast<std::size_t>(tw));
    runCols.clear();
    picks.clear();
    const decoding::TwiddleTables twiddle(width / 2, height / 2);
    bool usedX[3] = {}, usedY[3] = {};
    int longest = 0;
    for (int ox = 0; ox < tw;) {
        const int square = grid.x0[ox] / 2;
        const int start = ox;
        for (; ox < tw && grid.x0[ox] / 2 == square; ++ox) {
            const int p = SquarePart(grid.x0[ox], grid.x1[ox]);
            usedX[p] = true;
            parts[static_cast<std::size_t>(ox)] = static_cast<std::uint8_t>(p);
        }
        runCols.push_back(twiddle.col[static_cast<std::size_t>(square)]);
        reduced::RunPick pick;
        pick.count = ox - start;
        for (int k = 0; k < 16; ++k)  // 4 words of the entry's means, word j the part of pixel start + j
            pick.control[k] = static_cast<std::uint8_t>(
                4 * (start + k / 4 < ox ? parts[static_cast<std::size_t>(start + k / 4)] : 0) + k % 4);
        picks.push_back(pick);
        longest = std::max(longest, ox - start);
    }
    for (int oy = 0; oy < th; ++oy)
        usedY[SquarePart(grid.y0[oy], grid.y1[oy])] = true;
    // Each entry's texels premultiplied, then the sums of its halves and its whole square: part
    // (px, py) of entry e is means[9e + 3py + px], px and py 0 the first column (row), 1 the second,
    // 2 both; one word more past the last entry, so that four words may be read from any part.
    // Parts the grid does not use are never read; entries the texture does not have are transparent
    // black, as their blocks decode.
    const int entries = std::max(0, std::min(l.codebookEntries, 256));
    means.resize(256 * 9 + 1);
    std::fill(means.begin() + static_cast<std::ptrdiff_t>(entries) * 9, means.end(), 0u);
    const MeanDivisor one(1), two(2), four(4);
    for (int e = 0; e < entries; ++e) {
        const Rgba* b = &book[static_cast<std::size_t>(e) * 4];
        const Sums p00 = Sums::Of(b[0]), p01 = Sums::Of(b[1]), p10 = Sums::Of(b[2]), p11 = Sums::Of(b[3]);
        Sums left = p00, right = p10, top = p00, bottom = p01;
        left += p01;
        right += p11;
        top += p10;
        bottom += p11;
        Sums whole = left;
        whole += right;
        std::uint32_t* m = &means[static_cast<std::size_t>(e) * 9];
        const auto put = [&](int px, int py, const Sums& s, const MeanDivisor& d, int n) {
            if (usedX[px] && usedY[py])
                m[py * 3 + px] = Mean(s, d, n);
        };
        put(0, 0, p00, one, 1);
        put(0, 1, p01, one, 1);
        put(1, 0, p10, one, 1);
        put(1, 1, p11, one, 1);
        put(2, 0, top, two, 2);
        put(2, 1, bottom, two, 2);
        put(0, 2, left, two, 2);
        put(1, 2, right, two, 2);
        put(2, 2, whole, four, 4);
    }
    // The runs the wide loop writes (four words each, the next run's overwriting the rest): those whose
    // four words end inside the row; the others one pixel at a time.
    const int runs = static_cast<int>(picks.size());
    int wideRuns = 0;
    if (longest <= 4 && reduced::WideRows())
        for (int ox = 0; wideRuns < runs && ox + 4 <= tw; ox += picks[static_cast<std::size_t>(wideRuns++)].count) {
        }
    const std::uint8_t* indices = data + l.topOffset;
    for (int oy = 0; oy < th; ++oy) {
        std::uint32_t* row = out + static_cast<std::size_t>(oy) * static_cast<std::size_t>(tw);
        if (SameRows(grid, oy)) {
            std::copy_n(row - tw, tw, row);
            continue;
        }
        const std::uint8_t* line = indices + twiddle.row[static_cast<std::size_t>(grid.y0[oy] / 2)];
        const std::uint32_t* byRow = means.data() + 3 * SquarePart(grid.y0[oy], grid.y1[oy]);
        int ox = wideRuns > 0 ? reduced::VqRow(line, byRow, runCols.data(), picks.data(), wideRuns, row) : 0;
        for (int r = wideRuns; r < runs; ++r) {
            const std::uint32_t* m = byRow + std::size_t{line[runCols[static_cast<std::size_t>(r)]]} * 9;
            for (const int end = ox + picks[static_cast<std::size_t>(r)].count; ox < end; ++ox)
                row[ox] = m[parts[static_cast<std::size_t>(ox)]];
        }
    }
}

}  // namespace

bool CanDecodeReduced(std::uint8_t pixelFormat, std::uint8_t dataFormat, int width, int height, const BlockGrid& grid)
{
    return grid.Width() > 0 && grid.Height() > 0 && IsVq(dataFormat) && IsSupportedPixelFormat(pixelFormat) &&
           VqFits(width, height, grid);
}

bool DecodeReduced(std::uint32_t* out, std::uint8_t pixelFormat, std::uint8_t dataFormat, int width, int height,
                   std::span<const std::uint8_t> data, const BlockGrid& grid)
{
    if (!CanDecodeReduced(pixelFormat, dataFormat, width, height, grid))
        return false;
    const Layout l = LayoutOf(dataFormat, width, height);
    if (data.size() < l.totalBytes)
        return false;
    VqReduced(out, pixelFormat, l, data.data(), width, height, grid);
    return true;
}

}  // namespace veskar::pvr
