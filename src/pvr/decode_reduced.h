#pragma once
// Pictures scaled by block means, and decoding straight to them: each pixel of a reduced (or
// enlarged) picture is the premultiplied mean of the block of texels it covers. VQ textures give
// their means from the codebook's colours, without the whole picture being decoded first; every pixel
// comes out as the whole picture scaled would give it. (Palettised textures decode and scale as fast
// as any direct path: their decoder writes whole squares from the palette.)
#include <cstdint>
#include <span>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "pvr/decode.h"
#include "pvr/decode_reduced_rows.h"

namespace veskar::pvr {

// The blocks a picture of `width` x `height` texels is averaged in: pixel (ox, oy) of the result covers
// the texels [x0[ox], x1[ox]) x [y0[oy], y1[oy]). When enlarging, a block is the one nearest texel.
struct BlockGrid {
    std::vector<int> x0, x1, y0, y1;
    int Width() const { return static_cast<int>(x0.size()); }
    int Height() const { return static_cast<int>(y0.size()); }
    // The most texels a block holds.
    std::uint64_t LargestBlock() const;
};

// The grid that takes width x height texels to outWidth x outHeight pixels: column ox covers the
// texels from ox * width / outWidth up to (ox + 1) * width / outWidth, at least one (rows alike).
BlockGrid GridOf(int width, int height, int outWidth, int outHeight);

// The mean of n texels from their sums of r * a, g * a, b * a and a, as a 0xAARRGGBB word: alpha
// (a + n / 2) / n, each colour (c + n * 255 / 2) / (n * 255), rounded down.
constexpr std::uint32_t PremultipliedMean(std::uint64_t r, std::uint64_t g, std::uint64_t b, std::uint64_t a,
                                          std::uint64_t n)
{
    const std::uint64_t n255 = n * 255;
    const auto colour = [n255](std::uint64_t v) { return static_cast<std::uint32_t>((v + n255 / 2) / n255); };
    return static_cast<std::uint32_t>((a + n / 2) / n) << 24 | colour(r) << 16 | colour(g) << 8 | colour(b);
}

// Blocks up to this many texels have their means worked out in single precision (MeanDivisor).
inline constexpr int kFloatMeanTexels = 64;

// The same means four channels at a time, without a division: for a divisor d and a sum x below 2^23,
// floor(x / d) is floor((x + 0.5) * inv) in single precision, inv the float nearest 1 / d. The true
// quotient (x + 0.5) / d lies at least 0.5 / d from every integer; the two roundings move a quotient
// below 256 by at most 256 * 2^-23 = 2^-15, which is less than 0.5 / d for every d below 2^14: a
// colour's divisor n * 255 is, for n up to 64 texels (whose sums with their halves stay below 2^22).
struct MeanDivisor {
    float add[4];      // half the divisor and 0.5, for r g b a
    float inverse[4];  // 1 / (n * 255) three times, then 1 / n
    explicit MeanDivisor(int n = 1);
};

#if defined(__SSE2__)
// The means of a block's sums (32-bit lanes r*a g*a b*a a) as 32-bit lanes in the order of a
// thumbnail's word, b g r a.
inline __m128i MeanLanes(__m128i sums, const MeanDivisor& d)
{
    const __m128 q = _mm_mul_ps(_mm_add_ps(_mm_cvtepi32_ps(sums), _mm_loadu_ps(d.add)), _mm_loadu_ps(d.inverse));
    return _mm_shuffle_epi32(_mm_cvttps_epi32(q), _MM_SHUFFLE(3, 0, 1, 2));
}

// Four pixels' lanes (from MeanLanes) as four 0xAARRGGBB words.
inline __m128i PackMeans(__m128i p0, __m128i p1, __m128i p2, __m128i p3)
{
    return _mm_packus_epi16(_mm_packs_epi32(p0, p1), _mm_packs_epi32(p2, p3));
}
#endif

// What decoding a VQ texture of width x height straight to a grid needs beside its data, worked out
// once for each size pair: whether every block lies inside one codebook square, which parts of the
// squares the grid uses, and each row's runs (the pixels inside one square column) with the part of
// its square each pixel covers (0 the first column or row, 1 the second, 2 both).
struct VqPlan {
    int width = 0, height = 0;
    bool fits = false;
    bool usedX[3] = {}, usedY[3] = {};
    std::vector<std::uint8_t> parts;      // a pixel column's part
    std::vector<std::uint32_t> cols;      // a run's square column, as its twiddled offset
    std::vector<reduced::RunPick> picks;  // a run's pixels
    std::vector<std::uint32_t> rows;      // a pixel row's square row, as its twiddled offset
    std::vector<std::uint8_t> rowParts;   // a pixel row's part
    std::vector<std::uint8_t> sameRows;   // whether a pixel row covers the texels of the row above
    int longest = 0;                      // the most pixels a run has
    int fourWordRuns = 0;                 // the leading runs whose four words end inside the row
};
VqPlan PlanVq(int width, int height, const BlockGrid& grid);

// Whether DecodeReduced has a path for these codes, sides and grid: VQ textures whose every block lies
// inside one of the codebook's 2 x 2 squares (enlarged, or reduced by up to half: the browser's sizes).
bool CanDecodeReduced(std::uint8_t pixelFormat, std::uint8_t dataFormat, int width, int height, const BlockGrid& grid);

// Decodes texel data (the whole layout: shorter data is not decoded here) straight to the grid's means,
// written to `out` as 0xAARRGGBB words with premultiplied colour, grid.Width() a row. Returns false,
// writing nothing, where CanDecodeReduced says no or the data is short: the caller then decodes the
// whole picture.
bool DecodeReduced(std::uint32_t* out, std::uint8_t pixelFormat, std::uint8_t dataFormat, int width, int height,
                   std::span<const std::uint8_t> data, const BlockGrid& grid);
// The same with the size pair's plan (PlanVq of the sides and grid) worked out before.
bool CanDecodeReduced(std::uint8_t pixelFormat, std::uint8_t dataFormat, const VqPlan& plan);
bool DecodeReduced(std::uint32_t* out, std::uint8_t pixelFormat, std::uint8_t dataFormat,
                   std::span<const std::uint8_t> data, const VqPlan& plan);

}  // namespace veskar::pvr
