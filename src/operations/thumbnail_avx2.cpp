// The thumbnails' AVX2 loops, chosen at run time where the processor has AVX2: eight texels at a time
// where the SSE2 loops take four. Only the functions marked VESKAR_AVX2 use AVX2 instructions, so that
// nothing this file shares with the others (inline functions of the headers) is compiled for AVX2.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "operations/thumbnail_scale.h"
#include "pvr/decode_layouts.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define VESKAR_HAS_AVX2_PATHS 1
#include <immintrin.h>
#define VESKAR_AVX2 __attribute__((target("avx2")))
#endif

namespace veskar::wide {

namespace {

// A texel's premultiplied channels r*a g*a b*a a, as the SSE2 loops add them.
void AddTexel(std::uint32_t p, std::uint32_t* s)
{
    const std::uint32_t a = p >> 24;
    s[0] += (p & 0xFF) * a;
    s[1] += ((p >> 8) & 0xFF) * a;
    s[2] += ((p >> 16) & 0xFF) * a;
    s[3] += a;
}

// Blocks of at most 2 x 2 texels in 16-bit steps: term k of a texel is c * a + 127 for a colour, a for
// alpha (below 65,153). A column's value over one row is its term; over two rows the halved sum
// (x + x' + 1) >> 1 and, beside it, whether x + x' + 1 was odd. A block's value t is then the
// halved sum of its two columns' values (its one column's value, given twice), less one where both
// columns' sums were even and their values differ in their lowest bit: t is the block's sum plus
// half its divisor, divided by its texels, rounded down, so that a colour is t / 255 and alpha t.
inline std::uint32_t PairTerm(std::uint32_t p, int k)
{
    const std::uint32_t a = p >> 24;
    return k == 3 ? a : ((p >> (8 * k)) & 0xFF) * a + 127;
}

void PairColumnsPlain(const std::uint32_t* top, std::size_t stride, int from, int width, int rows,
                      std::uint16_t* values, std::uint16_t* odd)
{
    for (int x = from; x < width; ++x)
        for (int k = 0; k < 4; ++k) {
            const std::uint32_t t = PairTerm(top[x], k);
            const std::size_t at = static_cast<std::size_t>(x) * 4 + static_cast<std::size_t>(k);
            if (rows == 1) {
                values[at] = static_cast<std::uint16_t>(t);
                continue;
            }
            const std::uint32_t b = PairTerm(top[static_cast<std::size_t>(x) + stride], k);
            values[at] = static_cast<std::uint16_t>((t + b + 1) >> 1);
            odd[at] = static_cast<std::uint16_t>(((t ^ b) & 1) ^ 1);
        }
}

std::uint32_t PairMeanPlain(const std::uint16_t* values, const std::uint16_t* odd, int rows, int a, int b)
{
    std::uint32_t word = 0;
    static constexpr int kShift[4] = {16, 8, 0, 24};  // r g b a into 0xAARRGGBB
    for (int k = 0; k < 4; ++k) {
        const std::uint32_t u = values[a * 4 + k], v = values[b * 4 + k];
        std::uint32_t t = (u + v + 1) >> 1;
        if (rows == 2 && !(odd[a * 4 + k] & odd[b * 4 + k]))
            t -= (u ^ v) & 1;
        word |= (k == 3 ? t : t / 255) << kShift[k];
    }
    return word;
}

#if defined(VESKAR_HAS_AVX2_PATHS)

// The multipliers of four texels' channels in 16-bit lanes (two a 128-bit half): each colour's alpha
// and one for the alpha itself, picked from the texels' bytes (`first` the first texel of each half
// within its 128-bit lane: 0 for the low unpack, 2 for the high one).
VESKAR_AVX2 inline __m256i AlphaMultipliers(__m256i eight, int first)
{
    const char n = -128;  // a byte zeroed
    const char a0 = static_cast<char>(first * 4 + 3), a1 = static_cast<char>(first * 4 + 7);
    const __m256i pick = _mm256_setr_epi8(a0, n, a0, n, a0, n, n, n, a1, n, a1, n, a1, n, n, n, a0, n, a0, n, a0, n, n,
                                          n, a1, n, a1, n, a1, n, n, n);
    const __m256i ones = _mm256_set_epi16(1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0);
    return _mm256_or_si256(_mm256_shuffle_epi8(eight, pick), ones);
}

VESKAR_AVX2 void RunningSumsAvx2(const std::uint32_t* top, std::size_t stride, int w, int rows, std::uint32_t* prefix)
{
    const __m256i zero = _mm256_setzero_si256();
    __m128i run = _mm_setzero_si128();
    _mm_storeu_si128(reinterpret_cast<__m128i*>(prefix), run);
    int x = 0;
    for (; x + 8 <= w; x += 8) {
        // a0 holds the sums of columns x and x + 4, a1 of x + 1 and x + 5, and so on.
        __m256i a0 = zero, a1 = zero, a2 = zero, a3 = zero;
        const std::uint32_t* p = top + x;
        for (int y = 0; y < rows; ++y, p += stride) {
            const __m256i eight = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
            // r*a stays below 2^16.
            const __m256i low = _mm256_mullo_epi16(_mm256_unpacklo_epi8(eight, zero), AlphaMultipliers(eight, 0));
            const __m256i high = _mm256_mullo_epi16(_mm256_unpackhi_epi8(eight, zero), AlphaMultipliers(eight, 2));
            a0 = _mm256_add_epi32(a0, _mm256_unpacklo_epi16(low, zero));
            a1 = _mm256_add_epi32(a1, _mm256_unpackhi_epi16(low, zero));
            a2 = _mm256_add_epi32(a2, _mm256_unpacklo_epi16(high, zero));
            a3 = _mm256_add_epi32(a3, _mm256_unpackhi_epi16(high, zero));
        }
        auto* at = reinterpret_cast<__m128i*>(prefix + static_cast<std::size_t>(x) * 4 + 4);
        const auto add = [&](__m128i* to, __m128i column) {
            run = _mm_add_epi32(run, column);
            _mm_storeu_si128(to, run);
        };
        add(at, _mm256_castsi256_si128(a0));
        add(at + 1, _mm256_castsi256_si128(a1));
        add(at + 2, _mm256_castsi256_si128(a2));
        add(at + 3, _mm256_castsi256_si128(a3));
        add(at + 4, _mm256_extracti128_si256(a0, 1));
        add(at + 5, _mm256_extracti128_si256(a1, 1));
        add(at + 6, _mm256_extracti128_si256(a2, 1));
        add(at + 7, _mm256_extracti128_si256(a3, 1));
    }
    for (; x < w; ++x) {
        alignas(16) std::uint32_t s[4] = {0, 0, 0, 0};
        const std::uint32_t* p = top + x;
        for (int y = 0; y < rows; ++y, p += stride)
            AddTexel(*p, s);
        run = _mm_add_epi32(run, _mm_load_si128(reinterpret_cast<const __m128i*>(s)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(prefix + static_cast<std::size_t>(x) * 4 + 4), run);
    }
}

// Eight texels (0xAABBGGRR) premultiplied as the means round a single texel, as thumbnail words:
// alpha as it is, a colour (c * a + 127) / 255 by (v + 1 + (v >> 8)) >> 8.
VESKAR_AVX2 inline __m256i PremultipliedEight(__m256i eight)
{
    const __m256i zero = _mm256_setzero_si256();
    const __m256i half = _mm256_set1_epi16(127), one = _mm256_set1_epi16(1);
    const auto four = [&](__m256i texels) VESKAR_AVX2 {
        const __m256i alpha = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(texels, 0xFF), 0xFF);
        __m256i v = _mm256_add_epi16(_mm256_mullo_epi16(texels, alpha), half);
        v = _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(v, one), _mm256_srli_epi16(v, 8)), 8);
        v = _mm256_blend_epi16(v, texels, 0x88);
        return _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(v, _MM_SHUFFLE(3, 0, 1, 2)), _MM_SHUFFLE(3, 0, 1, 2));
    };
    return _mm256_packus_epi16(four(_mm256_unpacklo_epi8(eight, zero)), four(_mm256_unpackhi_epi8(eight, zero)));
}

std::uint32_t PremultipliedOne(std::uint32_t p)
{
    const std::uint32_t a = p >> 24;
    const auto c = [a](std::uint32_t v) { return (v * a + 127) / 255; };
    return a << 24 | c(p & 0xFF) << 16 | c((p >> 8) & 0xFF) << 8 | c((p >> 16) & 0xFF);
}

VESKAR_AVX2 void PickPremultipliedAvx2(const std::uint32_t* row, int rowWidth, const int* index, int count,
                                       std::uint32_t* out)
{
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        const int base = index[i];
        if (index[i + 7] - base >= 8 || base + 8 > rowWidth) {
            for (int k = 0; k < 8; ++k)
                out[i + k] = PremultipliedOne(row[index[i + k]]);
            continue;
        }
        const __m256i at =
            _mm256_sub_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(index + i)), _mm256_set1_epi32(base));
        const __m256i texels = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + base));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i),
                            PremultipliedEight(_mm256_permutevar8x32_epi32(texels, at)));
    }
    for (; i < count; ++i)
        out[i] = PremultipliedOne(row[index[i]]);
}

// Two 128-bit rows as one 256-bit value, the first in the low half.
VESKAR_AVX2 inline __m256i Both(const void* low, const void* high)
{
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(static_cast<const __m128i*>(low))),
                                   _mm_loadu_si128(static_cast<const __m128i*>(high)), 1);
}

VESKAR_AVX2 inline __m256 BothFloats(const float* low, const float* high)
{
    return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(low)), _mm_loadu_ps(high), 1);
}

// The means of pixels ox and ox + 1 as 32-bit lanes b g r a, one pixel a 128-bit half: the SSE2
// loop's single-precision steps, two pixels at once.
VESKAR_AVX2 inline __m256i TwoMeans(const std::uint32_t* prefix, const int* x0, const int* x1,
                                    const pvr::MeanDivisor* d, int ox)
{
    const auto at = [prefix](int x) { return prefix + static_cast<std::size_t>(x) * 4; };
    const __m256i sums = _mm256_sub_epi32(Both(at(x1[ox]), at(x1[ox + 1])), Both(at(x0[ox]), at(x0[ox + 1])));
    const __m256 q = _mm256_mul_ps(_mm256_add_ps(_mm256_cvtepi32_ps(sums), BothFloats(d[ox].add, d[ox + 1].add)),
                                   BothFloats(d[ox].inverse, d[ox + 1].inverse));
    return _mm256_shuffle_epi32(_mm256_cvttps_epi32(q), _MM_SHUFFLE(3, 0, 1, 2));
}

VESKAR_AVX2 int MeansAvx2(const std::uint32_t* prefix, const int* x0, const int* x1, const pvr::MeanDivisor* d,
                          int count, std::uint32_t* out)
{
    int ox = 0;
    for (; ox + 4 <= count; ox += 4) {
        // Halves: pixels 0 and 2 in the low one, 1 and 3 in the high one, as words after the packs.
        const __m256i words = _mm256_packs_epi32(TwoMeans(prefix, x0, x1, d, ox), TwoMeans(prefix, x0, x1, d, ox + 2));
        const __m256i bytes = _mm256_packus_epi16(words, words);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + ox),
                         _mm_unpacklo_epi32(_mm256_castsi256_si128(bytes), _mm256_extracti128_si256(bytes, 1)));
    }
    return ox;
}

// The pair terms of texels 0 1 2 3 and 4 5 6 7 of eight, from the unpacks' halves (0 1 | 4 5 and
// 2 3 | 6 7).
VESKAR_AVX2 inline void PairTerms(const std::uint32_t* p, __m256i& low, __m256i& high)
{
    const __m256i zero = _mm256_setzero_si256();
    const __m256i half = _mm256_set_epi16(0, 127, 127, 127, 0, 127, 127, 127, 0, 127, 127, 127, 0, 127, 127, 127);
    const __m256i eight = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i l =
        _mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpacklo_epi8(eight, zero), AlphaMultipliers(eight, 0)), half);
    const __m256i h =
        _mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpackhi_epi8(eight, zero), AlphaMultipliers(eight, 2)), half);
    low = _mm256_permute2x128_si256(l, h, 0x20);
    high = _mm256_permute2x128_si256(l, h, 0x31);
}

// The words of four blocks (as 16-bit lanes b g r a), from the values and oddness of their first
// columns and of their second ones.
VESKAR_AVX2 inline __m256i FourPairWords(__m256i va, __m256i vb, __m256i oa, __m256i ob, int rows)
{
    const __m256i one = _mm256_set1_epi16(1), magic = _mm256_set1_epi16(static_cast<short>(0x8081));
    __m256i t = _mm256_avg_epu16(va, vb);
    if (rows == 2)
        t = _mm256_sub_epi16(
            t, _mm256_andnot_si256(_mm256_and_si256(oa, ob), _mm256_and_si256(_mm256_xor_si256(va, vb), one)));
    // t / 255 for the colours (exact below 65,536), t itself for alpha; r g b a -> b g r a.
    const __m256i q = _mm256_blend_epi16(_mm256_srli_epi16(_mm256_mulhi_epu16(t, magic), 7), t, 0x88);
    return _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(q, _MM_SHUFFLE(3, 0, 1, 2)), _MM_SHUFFLE(3, 0, 1, 2));
}

// The columns of blocks ox .. ox + 3 as picks (PairPicks) read them: blocks ox and ox + 1 from the
// four columns at first[ox] (the low half), ox + 2 and ox + 3 from those at first[ox + 2].
VESKAR_AVX2 inline __m256i PickColumns(const std::uint16_t* at, int low, int high, __m256i pick)
{
    const __m256i l = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + static_cast<std::size_t>(low) * 4));
    const __m256i h = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + static_cast<std::size_t>(high) * 4));
    return _mm256_blend_epi32(_mm256_permutevar8x32_epi32(l, pick), _mm256_permutevar8x32_epi32(h, pick), 0xF0);
}

// Eight columns at a time, then four blocks at a time, each pair of blocks from the four columns
// where the first begins.
VESKAR_AVX2 void PairMeansAvx2(const std::uint32_t* top, std::size_t stride, int w, int rows, const int* first,
                               const int* last, const std::int32_t* picks, int count, std::uint32_t* out)
{
    static thread_local std::vector<std::uint16_t> values, odd;
    // Room for four columns read from any column.
    const std::size_t n = static_cast<std::size_t>(w) + 4;
    if (values.size() < n * 4) {
        values.resize(n * 4);
        odd.resize(n * 4);
    }
    const __m256i one = _mm256_set1_epi16(1);
    int x = 0;
    for (; x + 8 <= w; x += 8) {
        __m256i t0, t1;
        PairTerms(top + x, t0, t1);
        auto* v = reinterpret_cast<__m256i*>(values.data() + static_cast<std::size_t>(x) * 4);
        if (rows == 1) {
            _mm256_storeu_si256(v, t0);
            _mm256_storeu_si256(v + 1, t1);
            continue;
        }
        __m256i b0, b1;
        PairTerms(top + stride + x, b0, b1);
        auto* o = reinterpret_cast<__m256i*>(odd.data() + static_cast<std::size_t>(x) * 4);
        _mm256_storeu_si256(v, _mm256_avg_epu16(t0, b0));
        _mm256_storeu_si256(v + 1, _mm256_avg_epu16(t1, b1));
        _mm256_storeu_si256(o, _mm256_andnot_si256(_mm256_xor_si256(t0, b0), one));
        _mm256_storeu_si256(o + 1, _mm256_andnot_si256(_mm256_xor_si256(t1, b1), one));
    }
    PairColumnsPlain(top, stride, x, w, rows, values.data(), odd.data());
    const std::uint16_t* v = values.data();
    const std::uint16_t* o = odd.data();
    const __m256i zero = _mm256_setzero_si256();
    const auto* pick = reinterpret_cast<const __m256i*>(picks);
    int ox = 0;
    for (; ox + 4 <= count; ox += 4, pick += 2) {
        const int low = first[ox], high = first[ox + 2];
        const __m256i pa = _mm256_loadu_si256(pick), pb = _mm256_loadu_si256(pick + 1);
        const __m256i va = PickColumns(v, low, high, pa), vb = PickColumns(v, low, high, pb);
        const __m256i oa = rows == 2 ? PickColumns(o, low, high, pa) : zero;
        const __m256i ob = rows == 2 ? PickColumns(o, low, high, pb) : zero;
        const __m256i bytes = _mm256_packus_epi16(FourPairWords(va, vb, oa, ob, rows), zero);
        // Blocks ox, ox + 1 in the low half's first eight bytes, ox + 2, ox + 3 in the high half's.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + ox),
                         _mm256_castsi256_si128(_mm256_permute4x64_epi64(bytes, 0x08)));
    }
    for (; ox < count; ++ox)
        out[ox] = PairMeanPlain(v, o, rows, first[ox], last[ox]);
}

#endif  // VESKAR_HAS_AVX2_PATHS

}  // namespace

bool Usable()
{
#if defined(VESKAR_HAS_AVX2_PATHS)
    return pvr::decoding::WideVectors();
#else
    return false;
#endif
}

void RunningSums(const std::uint32_t* top, std::size_t stride, int width, int rows, std::uint32_t* prefix)
{
#if defined(VESKAR_HAS_AVX2_PATHS)
    RunningSumsAvx2(top, stride, width, rows, prefix);
#else
    std::uint32_t run[4] = {0, 0, 0, 0};
    for (int k = 0; k < 4; ++k)
        prefix[k] = 0;
    for (int x = 0; x < width; ++x) {
        const std::uint32_t* p = top + x;
        for (int y = 0; y < rows; ++y, p += stride)
            AddTexel(*p, run);
        for (int k = 0; k < 4; ++k)
            prefix[static_cast<std::size_t>(x) * 4 + 4 + static_cast<std::size_t>(k)] = run[k];
    }
#endif
}

void PairPicks(const int* first, const int* last, int count, std::vector<std::int32_t>& picks)
{
    picks.clear();
    for (int ox = 0; ox + 4 <= count; ox += 4)
        for (const int* columns : {first, last})
            for (int k = 0; k < 4; ++k) {
                const int at = columns[ox + k] - first[ox + (k < 2 ? 0 : 2)];
                picks.push_back(2 * at);
                picks.push_back(2 * at + 1);
            }
}

void PairMeans(const std::uint32_t* top, std::size_t stride, int width, int rows, const int* first, const int* last,
               const std::int32_t* picks, int count, std::uint32_t* out)
{
#if defined(VESKAR_HAS_AVX2_PATHS)
    PairMeansAvx2(top, stride, width, rows, first, last, picks, count, out);
#else
    (void)picks;
    std::vector<std::uint16_t> values(static_cast<std::size_t>(width) * 4), odd(values.size());
    PairColumnsPlain(top, stride, 0, width, rows, values.data(), odd.data());
    for (int ox = 0; ox < count; ++ox)
        out[ox] = PairMeanPlain(values.data(), odd.data(), rows, first[ox], last[ox]);
#endif
}

void PickPremultiplied(const std::uint32_t* row, int rowWidth, const int* index, int count, std::uint32_t* out)
{
#if defined(VESKAR_HAS_AVX2_PATHS)
    PickPremultipliedAvx2(row, rowWidth, index, count, out);
#else
    (void)rowWidth;
    for (int i = 0; i < count; ++i)
        out[i] = PremultipliedOne(row[index[i]]);
#endif
}

int Means(const std::uint32_t* prefix, const int* x0, const int* x1, const pvr::MeanDivisor* divisors, int count,
          std::uint32_t* out)
{
#if defined(VESKAR_HAS_AVX2_PATHS)
    return MeansAvx2(prefix, x0, x1, divisors, count, out);
#else
    (void)prefix, (void)x0, (void)x1, (void)divisors, (void)count, (void)out;
    return 0;
#endif
}

}  // namespace veskar::wide
