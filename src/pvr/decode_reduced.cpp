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

#if !defined(__SSE2__)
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
#endif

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

#if defined(__SSE2__)
// Two texels' channels in 16-bit lanes, each multiplied by its alpha (the alpha lane by one).
inline __m128i Premultiplied(__m128i two)
{
    const __m128i alphaLanes = _mm_set_epi16(-1, 0, 0, 0, -1, 0, 0, 0);
    const __m128i ones = _mm_set_epi16(1, 0, 0, 0, 1, 0, 0, 0);
    const __m128i alpha = _mm_shufflehi_epi16(_mm_shufflelo_epi16(two, 0xFF), 0xFF);
    return _mm_mullo_epi16(two, _mm_or_si128(_mm_andnot_si128(alphaLanes, alpha), ones));
}
#endif

// Each entry's texels premultiplied, then the sums of its halves and its whole square: part (px, py)
// of entry e is means[9e + 3py + px]. With SSE2 all nine of every entry (as many steps as the parts
// the grid uses would take one at a time), four words written past the last.
void EntryMeans(const std::array<Rgba, 1024>& book, int entries, const VqPlan& plan, std::uint32_t* means)
{
#if defined(__SSE2__)
    (void)plan;
    const MeanDivisor one(1), two(2), four(4);
    const __m128i zero = _mm_setzero_si128();
    for (int e = 0; e < entries; ++e) {
        const __m128i texels =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(&book[static_cast<std::size_t>(e) * 4]));
        const __m128i low = Premultiplied(_mm_unpacklo_epi8(texels, zero));
        const __m128i high = Premultiplied(_mm_unpackhi_epi8(texels, zero));
        const __m128i p00 = _mm_unpacklo_epi16(low, zero), p01 = _mm_unpackhi_epi16(low, zero);
        const __m128i p10 = _mm_unpacklo_epi16(high, zero), p11 = _mm_unpackhi_epi16(high, zero);
        const __m128i left = _mm_add_epi32(p00, p01), right = _mm_add_epi32(p10, p11);
        const __m128i top = _mm_add_epi32(p00, p10), bottom = _mm_add_epi32(p01, p11);
        const __m128i whole = _mm_add_epi32(left, right);
        auto* m = reinterpret_cast<__m128i*>(means + static_cast<std::size_t>(e) * 9);
        _mm_storeu_si128(m,
                         PackMeans(MeanLanes(p00, one), MeanLanes(p10, one), MeanLanes(top, two), MeanLanes(p01, one)));
        _mm_storeu_si128(
            m + 1, PackMeans(MeanLanes(p11, one), MeanLanes(bottom, two), MeanLanes(left, two), MeanLanes(right, two)));
        const __m128i last = MeanLanes(whole, four);
        _mm_storeu_si128(m + 2, PackMeans(last, last, last, last));
    }
#else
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
        std::uint32_t* m = means + static_cast<std::size_t>(e) * 9;
        const auto put = [&](int px, int py, const Sums& s, int n) {
            if (plan.usedX[px] && plan.usedY[py])
                m[py * 3 + px] = PremultipliedMean(s.v[0], s.v[1], s.v[2], s.v[3], static_cast<std::uint64_t>(n));
        };
        put(0, 0, p00, 1);
        put(0, 1, p01, 1);
        put(1, 0, p10, 1);
        put(1, 1, p11, 1);
        put(2, 0, top, 2);
        put(2, 1, bottom, 2);
        put(0, 2, left, 2);
        put(1, 2, right, 2);
        put(2, 2, whole, 4);
    }
#endif
}

// Every block inside one codebook square: its mean is one of nine per entry (which columns and rows
// of the square it covers), worked out once, then looked up. A row is written run by run, a run the
// pixels inside one square column: its entry read once, its pixels picked from the entry's means.
void VqReduced(std::uint32_t* out, std::uint8_t pf, const Layout& l, const std::uint8_t* data, const VqPlan& plan)
{
    const std::array<Rgba, 1024> book = Codebook(pf, data, l.codebookEntries);
    const int tw = static_cast<int>(plan.parts.size()), th = static_cast<int>(plan.rows.size());
    // Each worker keeps its table for the next texture. Parts the grid does not use are never read;
    // entries the texture does not have are transparent black, as their blocks decode; four words
    // may be read from any part.
    static thread_local std::vector<std::uint32_t> means;
    const int entries = std::max(0, std::min(l.codebookEntries, 256));
    means.resize(256 * 9 + 4);
    EntryMeans(book, entries, plan, means.data());
    std::fill(means.begin() + static_cast<std::ptrdiff_t>(entries) * 9, means.end(), 0u);
    const int runs = static_cast<int>(plan.picks.size());
    const int wideRuns = plan.longest <= 4 && reduced::WideRows() ? plan.fourWordRuns : 0;
    const std::uint8_t* indices = data + l.topOffset;
    const std::uint8_t* const parts = plan.parts.data();
    for (int oy = 0; oy < th; ++oy) {
        std::uint32_t* row = out + static_cast<std::size_t>(oy) * static_cast<std::size_t>(tw);
        if (plan.sameRows[static_cast<std::size_t>(oy)]) {
            std::copy_n(row - tw, tw, row);
            continue;
        }
        const std::uint8_t* line = indices + plan.rows[static_cast<std::size_t>(oy)];
        const std::uint32_t* byRow = means.data() + 3 * plan.rowParts[static_cast<std::size_t>(oy)];
        int ox = wideRuns > 0 ? reduced::VqRow(line, byRow, plan.cols.data(), plan.picks.data(), wideRuns, row) : 0;
        for (int r = wideRuns; r < runs; ++r) {
            const std::uint32_t* m = byRow + std::size_t{line[plan.cols[static_cast<std::size_t>(r)]]} * 9;
            for (const int end = ox + plan.picks[static_cast<std::size_t>(r)].count; ox < end; ++ox)
                row[ox] = m[parts[ox]];
        }
    }
}

}  // namespace

VqPlan PlanVq(int width, int height, const BlockGrid& grid)
{
    VqPlan plan;
    plan.width = width;
    plan.height = height;
    plan.fits = grid.Width() > 0 && grid.Height() > 0 && VqFits(width, height, grid);
    if (!plan.fits)
        return plan;
    const int tw = grid.Width(), th = grid.Height();
    const decoding::TwiddleTables twiddle(width / 2, height / 2);
    plan.parts.resize(static_cast<std::size_t>(tw));
    for (int ox = 0; ox < tw;) {
        const int square = grid.x0[ox] / 2;
        const int start = ox;
        for (; ox < tw && grid.x0[ox] / 2 == square; ++ox) {
            const int p = SquarePart(grid.x0[ox], grid.x1[ox]);
            plan.usedX[p] = true;
            plan.parts[static_cast<std::size_t>(ox)] = static_cast<std::uint8_t>(p);
        }
        plan.cols.push_back(twiddle.col[static_cast<std::size_t>(square)]);
        reduced::RunPick pick;
        pick.count = ox - start;
        for (int k = 0; k < 16; ++k)  // 4 words of the entry's means, word j the part of pixel start + j
            pick.control[k] = static_cast<std::uint8_t>(
                4 * (start + k / 4 < ox ? plan.parts[static_cast<std::size_t>(start + k / 4)] : 0) + k % 4);
        plan.picks.push_back(pick);
        plan.longest = std::max(plan.longest, pick.count);
        if (start + 4 <= tw)
            ++plan.fourWordRuns;
    }
    for (int oy = 0; oy < th; ++oy) {
        const int p = SquarePart(grid.y0[oy], grid.y1[oy]);
        plan.usedY[p] = true;
        plan.rowParts.push_back(static_cast<std::uint8_t>(p));
        plan.rows.push_back(twiddle.row[static_cast<std::size_t>(grid.y0[oy] / 2)]);
        plan.sameRows.push_back(SameRows(grid, oy) ? 1 : 0);
    }
    return plan;
}

bool CanDecodeReduced(std::uint8_t pixelFormat, std::uint8_t dataFormat, const VqPlan& plan)
{
    return plan.fits && IsVq(dataFormat) && IsSupportedPixelFormat(pixelFormat);
}

bool DecodeReduced(std::uint32_t* out, std::uint8_t pixelFormat, std::uint8_t dataFormat,
                   std::span<const std::uint8_t> data, const VqPlan& plan)
{
    if (!CanDecodeReduced(pixelFormat, dataFormat, plan))
        return false;
    const Layout l = LayoutOf(dataFormat, plan.width, plan.height);
    if (data.size() < l.totalBytes)
        return false;
    VqReduced(out, pixelFormat, l, data.data(), plan);
    return true;
}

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
    return DecodeReduced(out, pixelFormat, dataFormat, data, PlanVq(width, height, grid));
}

}  // namespace veskar::pvr
