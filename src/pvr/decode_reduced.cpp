#include "pvr/decode_reduced.h"

#include <algorithm>
#include <array>

#include "pvr/colour.h"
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

// Where a texel (x, y) of a twiddled w x h texture lies: col[x] + row[y] (one block term of the two
// is zero).
struct Twiddle {
    std::vector<std::uint32_t> col, row;
    Twiddle(int w, int h) : col(static_cast<std::size_t>(w)), row(static_cast<std::size_t>(h))
    {
        const int m = std::min(w, h);
        const std::uint32_t square = static_cast<std::uint32_t>(m) * static_cast<std::uint32_t>(m);
        for (int x = 0; x < w; ++x)
            col[x] = static_cast<std::uint32_t>(x / m) * square + (SpreadBits(static_cast<std::uint32_t>(x % m)) << 1);
        for (int y = 0; y < h; ++y)
            row[y] = static_cast<std::uint32_t>(y / m) * square + SpreadBits(static_cast<std::uint32_t>(y % m));
    }
};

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
    for (int e = 0; e < entries && e < 256; ++e) {
        const std::uint8_t* t = data + static_cast<std::size_t>(e) * 8;
        Rgba* b = &book[static_cast<std::size_t>(e) * 4];
        if (pf == pixel::Yuv422) {
            // Texels 0 and 2 form the top pair, 1 and 3 the bottom pair.
            const std::uint16_t t0 = ReadU16(t), t1 = ReadU16(t + 2), t2 = ReadU16(t + 4), t3 = ReadU16(t + 6);
            b[0] = FromYuv(t0 >> 8, t0 & 255, t2 & 255);
            b[2] = FromYuv(t2 >> 8, t0 & 255, t2 & 255);
            b[1] = FromYuv(t1 >> 8, t1 & 255, t3 & 255);
            b[3] = FromYuv(t3 >> 8, t1 & 255, t3 & 255);
        } else {
            for (int i = 0; i < 4; ++i)
                b[i] = FromTexel(pf, ReadU16(t + 2 * i));
        }
    }
    return book;
}

// Every block inside one codebook square: its mean is one of nine per entry (which columns and rows
// of the square it covers), worked out once for the parts the grid uses, then looked up.
void VqReduced(std::uint32_t* out, std::uint8_t pf, const Layout& l, const std::uint8_t* data, int width, int height,
               const BlockGrid& grid)
{
    const std::array<Rgba, 1024> book = Codebook(pf, data, l.codebookEntries);
    const int tw = grid.Width(), th = grid.Height();
    std::vector<std::uint32_t> col(static_cast<std::size_t>(tw)), part(static_cast<std::size_t>(tw));
    const Twiddle twiddle(width / 2, height / 2);
    bool usedX[3] = {}, usedY[3] = {};
    for (int ox = 0; ox < tw; ++ox) {
        const int p = SquarePart(grid.x0[ox], grid.x1[ox]);
        usedX[p] = true;
        part[ox] = static_cast<std::uint32_t>(p) * 3;
        col[ox] = twiddle.col[static_cast<std::size_t>(grid.x0[ox] / 2)];
    }
    for (int oy = 0; oy < th; ++oy)
        usedY[SquarePart(grid.y0[oy], grid.y1[oy])] = true;
    static constexpr int kFirst[3] = {0, 1, 0}, kLast[3] = {1, 2, 2};
    std::vector<std::uint32_t> means(256 * 9, 0);
    const int entries = std::min(l.codebookEntries, 256);
    for (int px = 0; px < 3; ++px)
        for (int py = 0; py < 3; ++py) {
            if (!usedX[px] || !usedY[py])
                continue;
            const int n = (kLast[px] - kFirst[px]) * (kLast[py] - kFirst[py]);
            const MeanDivisor d(n);
            for (int e = 0; e < entries; ++e) {
                Sums s;
                for (int dx = kFirst[px]; dx < kLast[px]; ++dx)
                    for (int dy = kFirst[py]; dy < kLast[py]; ++dy)
                        s += Sums::Of(book[static_cast<std::size_t>(e * 4 + dx * 2 + dy)]);
                means[static_cast<std::size_t>(e * 9 + px * 3 + py)] = Mean(s, d, n);
            }
        }
    const std::uint8_t* indices = data + l.topOffset;
    for (int oy = 0; oy < th; ++oy) {
        std::uint32_t* row = out + static_cast<std::size_t>(oy) * static_cast<std::size_t>(tw);
        if (SameRows(grid, oy)) {
            std::copy_n(row - tw, tw, row);
            continue;
        }
        const std::uint8_t* line = indices + twiddle.row[static_cast<std::size_t>(grid.y0[oy] / 2)];
        const std::uint32_t* byRow = means.data() + SquarePart(grid.y0[oy], grid.y1[oy]);
        for (int ox = 0; ox < tw; ++ox)
            row[ox] = byRow[std::size_t{line[col[ox]]} * 9 + part[ox]];
    }
}

// Each block's sum from the palette's premultiplied colours, the index of every texel read where the
// twiddled layout keeps it; blocks of one texel look their mean up.
template <int Bits>
void PaletteReduced(std::uint32_t* out, const Layout& l, const std::uint8_t* data, int width, int height,
                    const BlockGrid& grid, const Rgba* colours)
{
    constexpr int kColours = Bits == 8 ? 256 : 16;
    Sums sums[kColours];
    std::uint32_t single[kColours];
    const MeanDivisor one(1);
    for (int i = 0; i < kColours; ++i) {
        sums[i] = Sums::Of(colours[i]);
        single[i] = Mean(sums[i], one, 1);
    }
    const Twiddle twiddle(width, height);
    const std::uint8_t* base = data + l.topOffset;
    const std::size_t shift = l.topTexelShift;
    const auto index = [&](int x, int y) -> std::uint32_t {
        const std::size_t t = twiddle.col[static_cast<std::size_t>(x)] + twiddle.row[static_cast<std::size_t>(y)] + shift;
        if constexpr (Bits == 8)
            return base[t];
        else
            return (base[t >> 1] >> ((t & 1) * 4)) & 15;
    };
    const int tw = grid.Width(), th = grid.Height();
    // The divisors of each column of pixels for the height of block last met.
    std::vector<MeanDivisor> divisors(static_cast<std::size_t>(tw));
    int divisorsHeight = 0;
    for (int oy = 0; oy < th; ++oy) {
        std::uint32_t* row = out + static_cast<std::size_t>(oy) * static_cast<std::size_t>(tw);
        if (SameRows(grid, oy)) {
            std::copy_n(row - tw, tw, row);
            continue;
        }
        const int y0 = grid.y0[oy], y1 = grid.y1[oy];
        if (y1 - y0 != divisorsHeight) {
            divisorsHeight = y1 - y0;
            for (int ox = 0; ox < tw; ++ox)
                divisors[static_cast<std::size_t>(ox)] = MeanDivisor(divisorsHeight * (grid.x1[ox] - grid.x0[ox]));
        }
        for (int ox = 0; ox < tw; ++ox) {
            const int x0 = grid.x0[ox], x1 = grid.x1[ox];
            if (x1 - x0 == 1 && y1 - y0 == 1) {
                row[ox] = single[index(x0, y0)];
                continue;
            }
            Sums s;
            for (int y = y0; y < y1; ++y)
                for (int x = x0; x < x1; ++x)
                    s += sums[index(x, y)];
            row[ox] = Mean(s, divisors[static_cast<std::size_t>(ox)], (x1 - x0) * (y1 - y0));
        }
    }
}

}  // namespace

bool CanDecodeReduced(std::uint8_t pixelFormat, std::uint8_t dataFormat, int width, int height, const BlockGrid& grid)
{
    if (grid.Width() <= 0 || grid.Height() <= 0)
        return false;
    if (IsVq(dataFormat))
        return IsSupportedPixelFormat(pixelFormat) && VqFits(width, height, grid);
    if (IsPalettised(dataFormat))
        return grid.LargestBlock() <= static_cast<std::uint64_t>(kFloatMeanTexels);
    return false;
}

bool DecodeReduced(std::uint32_t* out, std::uint8_t pixelFormat, std::uint8_t dataFormat, int width, int height,
                   std::span<const std::uint8_t> data, const BlockGrid& grid, const Palette* palette)
{
    if (!CanDecodeReduced(pixelFormat, dataFormat, width, height, grid))
        return false;
    const Layout l = LayoutOf(dataFormat, width, height);
    if (data.size() < l.totalBytes)
        return false;
    if (l.kind == Kind::Vq) {
        VqReduced(out, pixelFormat, l, data.data(), width, height, grid);
        return true;
    }
    const Palette grey = GreyRamp(l.kind == Kind::Pal4 ? 16 : 256);
    const Palette& pal = palette && palette->colours.size() >= 256 ? *palette : grey;
    if (l.kind == Kind::Pal4)
        PaletteReduced<4>(out, l, data.data(), width, height, grid, pal.colours.data());
    else
        PaletteReduced<8>(out, l, data.data(), width, height, grid, pal.colours.data());
    return true;
}

}  // namespace veskar::pvr
