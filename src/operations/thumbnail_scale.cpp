// Scaling a picture to a thumbnail: every pixel the premultiplied mean of the block of texels it
// covers (pvr::BlockGrid), so that transparent texels lend no colour; when enlarging a block is one
// texel, the nearest. Several ways to the same words: single texels premultiplied four at a time,
// small blocks from running sums of columns with single-precision divisors, larger ones with double
// divisors, and the plain one in 64-bit integers that builds without SSE2 use for everything.
#include <algorithm>
#include <cmath>
#include <tuple>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "operations/thumbnail_scale.h"
#include "operations/thumbnails.h"
#include "pvr/decode_reduced.h"

namespace veskar {

namespace {

// Every pixel from 64-bit sums and integer divisions, block by block: the words every other way
// gives.
void AveragePlain(const pvr::Image& picture, const pvr::BlockGrid& g, std::uint32_t* out)
{
    const int w = picture.width, tw = g.Width(), th = g.Height();
    std::vector<std::uint64_t> columns(static_cast<std::size_t>(w) * 4);
    for (int oy = 0; oy < th; ++oy) {
        std::fill(columns.begin(), columns.end(), 0);
        for (int y = g.y0[oy]; y < g.y1[oy]; ++y)
            for (int x = 0; x < w; ++x) {
                const pvr::Rgba p = picture.at(x, y);
                const std::uint64_t a = p >> 24;
                std::uint64_t* c = columns.data() + static_cast<std::size_t>(x) * 4;
                c[0] += (p & 0xFF) * a;
                c[1] += ((p >> 8) & 0xFF) * a;
                c[2] += ((p >> 16) & 0xFF) * a;
                c[3] += a;
            }
        for (int ox = 0; ox < tw; ++ox) {
            std::uint64_t s[4] = {0, 0, 0, 0};
            for (int x = g.x0[ox]; x < g.x1[ox]; ++x)
                for (int k = 0; k < 4; ++k)
                    s[k] += columns[static_cast<std::size_t>(x) * 4 + static_cast<std::size_t>(k)];
            const std::uint64_t n =
                static_cast<std::uint64_t>(g.x1[ox] - g.x0[ox]) * static_cast<std::uint64_t>(g.y1[oy] - g.y0[oy]);
            out[static_cast<std::size_t>(oy) * static_cast<std::size_t>(tw) + static_cast<std::size_t>(ox)] =
                pvr::PremultipliedMean(s[0], s[1], s[2], s[3], n);
        }
    }
}

#if defined(__SSE2__)

bool SameRows(const pvr::BlockGrid& g, int oy)
{
    return oy > 0 && g.y0[oy] == g.y0[oy - 1] && g.y1[oy] == g.y1[oy - 1];
}

// Two texels' channels in 16-bit lanes, each multiplied by its alpha (the alpha lane by one): r*a
// stays below 2^16.
inline __m128i Premultiplied(__m128i two)
{
    const __m128i alphaLanes = _mm_set_epi16(-1, 0, 0, 0, -1, 0, 0, 0);
    const __m128i ones = _mm_set_epi16(1, 0, 0, 0, 1, 0, 0, 0);
    const __m128i alpha = _mm_shufflehi_epi16(_mm_shufflelo_epi16(two, 0xFF), 0xFF);
    return _mm_mullo_epi16(two, _mm_or_si128(_mm_andnot_si128(alphaLanes, alpha), ones));
}

// The premultiplied channel sums of source rows [y0, y1), one set per source column: r*a, g*a, b*a
// and a. 32 bits hold them: a column sums at most 65,535 rows of at most 255 * 255.
void SumRows(const pvr::Image& picture, int y0, int y1, std::uint32_t* columns)
{
    const int w = picture.width;
    std::fill_n(columns, static_cast<std::size_t>(w) * 4, 0u);
    const __m128i zero = _mm_setzero_si128();
    const auto add = [](std::uint32_t* at, __m128i v) {
        auto* c = reinterpret_cast<__m128i*>(at);
        _mm_storeu_si128(c, _mm_add_epi32(_mm_loadu_si128(c), v));
    };
    for (int y = y0; y < y1; ++y) {
        const pvr::Rgba* row = picture.pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(w);
        int x = 0;
        for (; x + 4 <= w; x += 4) {
            const __m128i four = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x));
            const __m128i low = Premultiplied(_mm_unpacklo_epi8(four, zero));
            const __m128i high = Premultiplied(_mm_unpackhi_epi8(four, zero));
            std::uint32_t* c = columns + static_cast<std::size_t>(x) * 4;
            add(c, _mm_unpacklo_epi16(low, zero));
            add(c + 4, _mm_unpackhi_epi16(low, zero));
            add(c + 8, _mm_unpacklo_epi16(high, zero));
            add(c + 12, _mm_unpackhi_epi16(high, zero));
        }
        for (; x < w; ++x) {
            const pvr::Rgba p = row[x];
            const std::uint32_t alpha = p >> 24;
            std::uint32_t* c = columns + static_cast<std::size_t>(x) * 4;
            c[0] += (p & 0xFF) * alpha;
            c[1] += ((p >> 8) & 0xFF) * alpha;
            c[2] += ((p >> 16) & 0xFF) * alpha;
            c[3] += alpha;
        }
    }
}

// An enlarged picture's pixels, each a single texel premultiplied as the means round it: alpha as it
// is, a colour (c * a + 127) / 255, four at a time ((v + 1 + (v >> 8)) >> 8 is v / 255 for every v
// below 65,535), in the order of a thumbnail's words (0xAARRGGBB).
void PremultiplyRow(const pvr::Rgba* row, int width, std::uint32_t* out)
{
    int x = 0;
    const __m128i zero = _mm_setzero_si128();
    const __m128i alphaLanes = _mm_set_epi16(-1, 0, 0, 0, -1, 0, 0, 0);
    const __m128i half = _mm_set1_epi16(127), one = _mm_set1_epi16(1);
    const auto two = [&](__m128i texels) {
        const __m128i alpha = _mm_shufflehi_epi16(_mm_shufflelo_epi16(texels, 0xFF), 0xFF);
        __m128i v = _mm_add_epi16(_mm_mullo_epi16(texels, alpha), half);
        v = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(v, one), _mm_srli_epi16(v, 8)), 8);
        v = _mm_or_si128(_mm_andnot_si128(alphaLanes, v), _mm_and_si128(alphaLanes, texels));
        // r g b a -> b g r a
        return _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, _MM_SHUFFLE(3, 0, 1, 2)), _MM_SHUFFLE(3, 0, 1, 2));
    };
    for (; x + 4 <= width; x += 4) {
        const __m128i four = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x));
        const __m128i low = two(_mm_unpacklo_epi8(four, zero)), high = two(_mm_unpackhi_epi8(four, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(low, high));
    }
    for (; x < width; ++x) {
        const pvr::Rgba p = row[x];
        out[x] = pvr::PremultipliedMean((p & 0xFF) * (p >> 24), ((p >> 8) & 0xFF) * (p >> 24),
                                        ((p >> 16) & 0xFF) * (p >> 24), p >> 24, 1);
    }
}

// Every block a single texel: with AVX2 each pixel's texel picked from its source row, then
// premultiplied eight at a time; else each source row premultiplied once and its pixels picked from
// it. Rows that cover the row above's texels copy it.
void SingleTexels(const pvr::Image& picture, const pvr::BlockGrid& g, std::uint32_t* out)
{
    const int tw = g.Width(), th = g.Height();
    const bool wide = wide::Usable();
    static thread_local std::vector<std::uint32_t> row;
    if (row.size() < static_cast<std::size_t>(picture.width))
        row.resize(static_cast<std::size_t>(picture.width));
    for (int oy = 0; oy < th; ++oy, out += tw) {
        if (SameRows(g, oy)) {
            std::copy_n(out - tw, tw, out);
            continue;
        }
        if (wide) {
            wide::PickPremultiplied(picture.pixels.data() +
                                        static_cast<std::size_t>(g.y0[oy]) * static_cast<std::size_t>(picture.width),
                                    picture.width, g.x0.data(), tw, out);
            continue;
        }
        PremultiplyRow(picture.pixels.data() +
                           static_cast<std::size_t>(g.y0[oy]) * static_cast<std::size_t>(picture.width),
                       picture.width, row.data());
        for (int ox = 0; ox < tw; ++ox)
            out[ox] = row[static_cast<std::size_t>(g.x0[ox])];
    }
}

// The running sums of source rows [y0, y1) along a row: prefix[4x .. 4x+3] holds the premultiplied
// sums (r*a g*a b*a a) of columns [0, x). They wrap past 2^32; a block's sums, the difference of two,
// are below 2^22 (at most kFloatMeanTexels texels) and come out whole.
void RunningSums(const pvr::Image& picture, int y0, int y1, std::uint32_t* prefix)
{
    const int w = picture.width;
    const std::size_t stride = static_cast<std::size_t>(w);
    const pvr::Rgba* top = picture.pixels.data() + static_cast<std::size_t>(y0) * stride;
    const __m128i zero = _mm_setzero_si128();
    __m128i run = zero;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(prefix), run);
    int x = 0;
    for (; x + 4 <= w; x += 4) {
        __m128i s0 = zero, s1 = zero, s2 = zero, s3 = zero;
        const pvr::Rgba* p = top + x;
        for (int y = y0; y < y1; ++y, p += stride) {
            const __m128i four = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            const __m128i low = Premultiplied(_mm_unpacklo_epi8(four, zero));
            const __m128i high = Premultiplied(_mm_unpackhi_epi8(four, zero));
            s0 = _mm_add_epi32(s0, _mm_unpacklo_epi16(low, zero));
            s1 = _mm_add_epi32(s1, _mm_unpackhi_epi16(low, zero));
            s2 = _mm_add_epi32(s2, _mm_unpacklo_epi16(high, zero));
            s3 = _mm_add_epi32(s3, _mm_unpackhi_epi16(high, zero));
        }
        auto* at = reinterpret_cast<__m128i*>(prefix + static_cast<std::size_t>(x) * 4 + 4);
        run = _mm_add_epi32(run, s0);
        _mm_storeu_si128(at, run);
        run = _mm_add_epi32(run, s1);
        _mm_storeu_si128(at + 1, run);
        run = _mm_add_epi32(run, s2);
        _mm_storeu_si128(at + 2, run);
        run = _mm_add_epi32(run, s3);
        _mm_storeu_si128(at + 3, run);
    }
    for (; x < w; ++x) {
        std::uint32_t s[4] = {0, 0, 0, 0};
        const pvr::Rgba* p = top + x;
        for (int y = y0; y < y1; ++y, p += stride) {
            const std::uint32_t a = *p >> 24;
            s[0] += (*p & 0xFF) * a;
            s[1] += ((*p >> 8) & 0xFF) * a;
            s[2] += ((*p >> 16) & 0xFF) * a;
            s[3] += a;
        }
        run = _mm_add_epi32(run, _mm_loadu_si128(reinterpret_cast<const __m128i*>(s)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(prefix + static_cast<std::size_t>(x) * 4 + 4), run);
    }
}

// Blocks of at most kFloatMeanTexels texels: a block's sums are the difference of two running sums
// (no loop over its columns), its mean four channels at once in single precision, four pixels
// packed and stored together.
void SmallBlocks(const pvr::Image& picture, const ScalePlan& plan, std::uint32_t* out)
{
    const pvr::BlockGrid& g = plan.grid;
    const int tw = g.Width(), th = g.Height();
    const bool wide = wide::Usable();
    static thread_local std::vector<std::uint32_t> prefix;
    if (prefix.size() < (static_cast<std::size_t>(picture.width) + 1) * 4)
        prefix.resize((static_cast<std::size_t>(picture.width) + 1) * 4);
    const auto mean = [&](const pvr::MeanDivisor* d, int ox) {
        const __m128i last =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(prefix.data() + static_cast<std::size_t>(g.x1[ox]) * 4));
        const __m128i first =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(prefix.data() + static_cast<std::size_t>(g.x0[ox]) * 4));
        return pvr::MeanLanes(_mm_sub_epi32(last, first), d[ox]);
    };
    for (int oy = 0; oy < th; ++oy, out += tw) {
        if (SameRows(g, oy)) {
            std::copy_n(out - tw, tw, out);
            continue;
        }
        if (wide && plan.pairs) {
            wide::PairMeans(picture.pixels.data() +
                                static_cast<std::size_t>(g.y0[oy]) * static_cast<std::size_t>(picture.width),
                            static_cast<std::size_t>(picture.width), picture.width, g.y1[oy] - g.y0[oy], g.x0.data(),
                            plan.lastColumn.data(), plan.pairPicks.data(), tw, out);
            continue;
        }
        if (wide)
            wide::RunningSums(
                picture.pixels.data() + static_cast<std::size_t>(g.y0[oy]) * static_cast<std::size_t>(picture.width),
                static_cast<std::size_t>(picture.width), picture.width, g.y1[oy] - g.y0[oy], prefix.data());
        else
            RunningSums(picture, g.y0[oy], g.y1[oy], prefix.data());
        const pvr::MeanDivisor* d = plan.DivisorsFor(g.y1[oy] - g.y0[oy]);
        int ox = wide ? wide::Means(prefix.data(), g.x0.data(), g.x1.data(), d, tw, out) : 0;
        for (; ox + 4 <= tw; ox += 4)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + ox),
                             pvr::PackMeans(mean(d, ox), mean(d, ox + 1), mean(d, ox + 2), mean(d, ox + 3)));
        for (; ox < tw; ++ox) {
            const __m128i words = _mm_packs_epi32(mean(d, ox), _mm_setzero_si128());
            out[ox] = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(words, words)));
        }
    }
}

// Division without a divide instruction for larger blocks: for a divisor d and 0 <= x < 2^31,
// floor(x / d) is floor((x + 0.5) * inv) with inv the double nearest 1 / d. The true quotient
// (x + 0.5) / d lies at least 0.5 / d from every integer, and the two roundings move it by less than
// 2^-20 / d.
struct BlockDivisors {
    double colour = 1, alpha = 1;                // inverses of n * 255 and of n, for a block of n texels
    std::int32_t colourHalf = 0, alphaHalf = 0;  // the halves added first, so that means round
};

// The same means with every block's sums with half the divisor added below 2^31 (the caller checks).
void AverageByInverses(const pvr::Image& picture, const pvr::BlockGrid& g, std::uint32_t* out)
{
    const int tw = g.Width(), th = g.Height();
    std::vector<std::uint32_t> columns(static_cast<std::size_t>(picture.width) * 4);
    std::vector<std::pair<int, std::vector<BlockDivisors>>> byHeight;
    const auto divisorsFor = [&](int rows) -> const std::vector<BlockDivisors>& {
        for (const auto& [height, divisors] : byHeight)
            if (height == rows)
                return divisors;
        std::vector<BlockDivisors> divisors(static_cast<std::size_t>(tw));
        for (int ox = 0; ox < tw; ++ox) {
            const std::int64_t n = std::int64_t{rows} * (g.x1[ox] - g.x0[ox]);
            BlockDivisors& d = divisors[static_cast<std::size_t>(ox)];
            d.colour = 1.0 / static_cast<double>(n * 255);
            d.alpha = 1.0 / static_cast<double>(n);
            d.colourHalf = static_cast<std::int32_t>(n * 255 / 2);
            d.alphaHalf = static_cast<std::int32_t>(n / 2);
        }
        byHeight.emplace_back(rows, std::move(divisors));
        return byHeight.back().second;
    };
    for (int oy = 0; oy < th; ++oy, out += tw) {
        if (SameRows(g, oy)) {
            std::copy_n(out - tw, tw, out);
            continue;
        }
        SumRows(picture, g.y0[oy], g.y1[oy], columns.data());
        const std::vector<BlockDivisors>& divisors = divisorsFor(g.y1[oy] - g.y0[oy]);
        for (int ox = 0; ox < tw; ++ox) {
            const std::uint32_t* c = columns.data() + static_cast<std::size_t>(g.x0[ox]) * 4;
            const std::uint32_t* const last = columns.data() + static_cast<std::size_t>(g.x1[ox]) * 4;
            const BlockDivisors& d = divisors[static_cast<std::size_t>(ox)];
            __m128i sum = _mm_set_epi32(d.alphaHalf, d.colourHalf, d.colourHalf, d.colourHalf);
            for (; c < last; c += 4)
                sum = _mm_add_epi32(sum, _mm_loadu_si128(reinterpret_cast<const __m128i*>(c)));
            const __m128d plusHalf = _mm_set1_pd(0.5);
            const __m128d rg = _mm_mul_pd(_mm_add_pd(_mm_cvtepi32_pd(sum), plusHalf), _mm_set1_pd(d.colour));
            const __m128d ba =
                _mm_mul_pd(_mm_add_pd(_mm_cvtepi32_pd(_mm_shuffle_epi32(sum, _MM_SHUFFLE(1, 0, 3, 2))), plusHalf),
                           _mm_set_pd(d.alpha, d.colour));
            __m128i q = _mm_unpacklo_epi64(_mm_cvttpd_epi32(rg), _mm_cvttpd_epi32(ba));  // r g b a
            q = _mm_shuffle_epi32(q, _MM_SHUFFLE(3, 0, 1, 2));                           // b g r a
            q = _mm_packs_epi32(q, q);
            out[ox] = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(q, q)));
        }
    }
}

#endif  // __SSE2__

// The thumbnail's frame (sides, the texture's sides) with room for its pixels, and the plan that fills
// them; no pixels (and no plan) for an empty picture or side.
std::pair<Thumbnail, const ScalePlan*> Frame(const pvr::Image& picture, int side)
{
    Thumbnail t;
    t.side = side;
    t.textureWidth = picture.width;
    t.textureHeight = picture.height;
    if (picture.width <= 0 || picture.height <= 0 || side <= 0)
        return {std::move(t), nullptr};
    const ScalePlan& plan = PlanOf(picture.width, picture.height, side);
    t.width = plan.outWidth;
    t.height = plan.outHeight;
    t.pixels.resize(static_cast<std::size_t>(plan.outWidth) * static_cast<std::size_t>(plan.outHeight));
    return {std::move(t), &plan};
}

ScalePlan MakePlan(int width, int height, int side)
{
    ScalePlan plan;
    plan.width = width;
    plan.height = height;
    plan.side = side;
    std::tie(plan.outWidth, plan.outHeight) = ThumbnailSides(width, height, side);
    plan.grid = pvr::GridOf(width, height, plan.outWidth, plan.outHeight);
    plan.largest = plan.grid.LargestBlock();
    plan.vq = pvr::PlanVq(width, height, plan.grid);
    const pvr::BlockGrid& grid = plan.grid;
    plan.pairs = plan.largest > 1;
    for (int ox = 0; ox < grid.Width(); ++ox)
        plan.pairs = plan.pairs && grid.x1[ox] - grid.x0[ox] <= 2;
    for (int oy = 0; oy < grid.Height(); ++oy)
        plan.pairs = plan.pairs && grid.y1[oy] - grid.y0[oy] <= 2;
    if (plan.pairs) {
        for (int ox = 0; ox < grid.Width(); ++ox)
            plan.lastColumn.push_back(grid.x1[ox] - 1);
        wide::PairPicks(grid.x0.data(), plan.lastColumn.data(), grid.Width(), plan.pairPicks);
    }
    if (plan.largest > 1 && plan.largest <= static_cast<std::uint64_t>(pvr::kFloatMeanTexels)) {
        const pvr::BlockGrid& g = plan.grid;
        for (int oy = 0; oy < g.Height(); ++oy) {
            const int rows = g.y1[oy] - g.y0[oy];
            if (plan.DivisorsFor(rows) != nullptr)
                continue;
            std::vector<pvr::MeanDivisor> divisors;
            divisors.reserve(static_cast<std::size_t>(g.Width()));
            for (int ox = 0; ox < g.Width(); ++ox)
                divisors.emplace_back(rows * (g.x1[ox] - g.x0[ox]));
            plan.divisors.emplace_back(rows, std::move(divisors));
        }
    }
    return plan;
}

}  // namespace

const ScalePlan& PlanOf(int width, int height, int side)
{
    // A worker meets a few size pairs again and again: the last few plans are kept, the oldest replaced.
    constexpr std::size_t kKept = 16;
    static thread_local std::vector<ScalePlan> kept;
    static thread_local std::size_t next = 0;
    if (kept.capacity() < kKept)
        kept.reserve(kKept);  // never moved: a plan handed out stays where it is until replaced
    for (const ScalePlan& plan : kept)
        if (plan.width == width && plan.height == height && plan.side == side)
            return plan;
    if (kept.size() < kKept) {
        kept.push_back(MakePlan(width, height, side));
        return kept.back();
    }
    ScalePlan& slot = kept[next];
    next = (next + 1) % kKept;
    slot = MakePlan(width, height, side);
    return slot;
}

std::pair<int, int> ThumbnailSides(int width, int height, int side)
{
    const double scale = std::min(static_cast<double>(side) / width, static_cast<double>(side) / height);
    return {std::clamp(static_cast<int>(std::lround(width * scale)), 1, side),
            std::clamp(static_cast<int>(std::lround(height * scale)), 1, side)};
}

Thumbnail ScaleToFit(const pvr::Image& picture, int side)
{
#if defined(__SSE2__)
    auto [t, plan] = Frame(picture, side);
    if (t.pixels.empty())
        return std::move(t);
    const pvr::BlockGrid& grid = plan->grid;
    const std::uint64_t largest = plan->largest;
    if (largest == 1)
        SingleTexels(picture, grid, t.pixels.data());
    else if (largest <= static_cast<std::uint64_t>(pvr::kFloatMeanTexels))
        SmallBlocks(picture, *plan, t.pixels.data());
    else if (largest * (255 * 255 + 255) < (1ull << 31))  // a block's colour sum with half its divisor
        AverageByInverses(picture, grid, t.pixels.data());
    else
        AveragePlain(picture, grid, t.pixels.data());
    return std::move(t);
#else
    return ScaleToFitPlain(picture, side);
#endif
}

Thumbnail ScaleToFitPlain(const pvr::Image& picture, int side)
{
    auto [t, plan] = Frame(picture, side);
    if (!t.pixels.empty())
        AveragePlain(picture, plan->grid, t.pixels.data());
    return std::move(t);
}

}  // namespace veskar
