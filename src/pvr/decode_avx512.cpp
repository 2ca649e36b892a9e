// AVX-512 paths, chosen at run time where the processor has the byte permutes (AVX-512 VBMI) and the
// AVX2 paths are allowed: 8-bit palettised pictures, 64 colours a step, looked up in the palette kept
// in registers, one table of 256 bytes a channel; YUV422 pictures, twiddled and in rows, 32 texels a
// step. Only the functions marked VESKAR_AVX512 use AVX-512 instructions.
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "pvr/colour.h"
#include "pvr/decode_avx2.h"
#include "pvr/decode_layouts.h"
#include "pvr/decode_walk.h"

#if defined(VESKAR_HAS_AVX2_PATHS)
// GCC 12's AVX-512 headers start some intrinsics from an undefined vector, which it then warns of.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#define VESKAR_AVX512 __attribute__((target("avx2,avx512f,avx512bw,avx512vbmi")))
#endif

namespace veskar::pvr::decoding {

namespace {

std::atomic<bool> allowed{true};

#if defined(VESKAR_HAS_AVX2_PATHS)

// Byte i of an 8 x 8 square put in order is texel kPlace[i] of its 64 twiddled ones. The order is the
// one the interleaving below needs: in the four results (Q0..Q3, each two rows of 8 pixels), row y is
// Q[y / 2], its low half for even y, its high half for odd; pixel (x, y) is then byte
// 16 * (2 * (y % 2) + x / 4) + 4 * (y / 2) + x % 4.
struct Placing {
    std::uint8_t at[64];
    constexpr Placing() : at{}
    {
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                at[16 * (2 * (y % 2) + x / 4) + 4 * (y / 2) + x % 4] = static_cast<std::uint8_t>(
                    SpreadBits(static_cast<std::uint32_t>(y)) | (SpreadBits(static_cast<std::uint32_t>(x)) << 1));
    }
};
inline constexpr Placing kPlace{};

// One channel of the 256 colours: four registers of 64 bytes.
struct Channel {
    __m512i t0, t1, t2, t3;
};

VESKAR_AVX512 inline __m512i LookUp(const Channel& c, __m512i idx, __mmask64 upper)
{
    const __m512i low = _mm512_permutex2var_epi8(c.t0, idx, c.t1);   // entries 0-127
    const __m512i high = _mm512_permutex2var_epi8(c.t2, idx, c.t3);  // entries 128-255
    return _mm512_mask_blend_epi8(upper, low, high);
}

VESKAR_AVX512 void Pal8(const Source& src, std::size_t top, const Rgba* colours, Image& out)
{
    alignas(64) std::uint8_t planes[4][256];
    for (int i = 0; i < 256; ++i)
        for (int c = 0; c < 4; ++c)
            planes[c][i] = static_cast<std::uint8_t>(colours[i] >> (8 * c));
    const auto channel = [&](int c) VESKAR_AVX512 {
        const auto part = [&](int k) VESKAR_AVX512 { return _mm512_load_si512(planes[c] + 64 * k); };
        return Channel{part(0), part(1), part(2), part(3)};
    };
    const Channel r = channel(0), g = channel(1), b = channel(2), a = channel(3);
    const __m512i place = _mm512_loadu_si512(kPlace.at);

    const int w = out.width, h = out.height;
    const std::size_t stride = static_cast<std::size_t>(w);
    const TwiddleTables tw(w, h);
    for (int y = 0; y < h; y += 8) {
        Rgba* row = &out.at(0, y);
        const std::uint8_t* base = src.base + top + tw.row[static_cast<std::size_t>(y)];
        for (int x = 0; x < w; x += 8) {
            const __m512i idx =
                _mm512_permutexvar_epi8(place, _mm512_loadu_si512(base + tw.col[static_cast<std::size_t>(x)]));
            const __mmask64 upper = _mm512_movepi8_mask(idx);
            const __m512i vr = LookUp(r, idx, upper), vg = LookUp(g, idx, upper);
            const __m512i vb = LookUp(b, idx, upper), va = LookUp(a, idx, upper);
            const __m512i rgLow = _mm512_unpacklo_epi8(vr, vg), baLow = _mm512_unpacklo_epi8(vb, va);
            const __m512i rgHigh = _mm512_unpackhi_epi8(vr, vg), baHigh = _mm512_unpackhi_epi8(vb, va);
            const __m512i q[4] = {_mm512_unpacklo_epi16(rgLow, baLow), _mm512_unpackhi_epi16(rgLow, baLow),
                                  _mm512_unpacklo_epi16(rgHigh, baHigh), _mm512_unpackhi_epi16(rgHigh, baHigh)};
            Rgba* p = row + x;
            for (int j = 0; j < 4; ++j) {
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + static_cast<std::size_t>(2 * j) * stride),
                                    _mm512_castsi512_si256(q[j]));
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + static_cast<std::size_t>(2 * j + 1) * stride),
                                    _mm512_extracti64x4_epi64(q[j], 1));
            }
        }
    }
}

VESKAR_AVX512 inline __m512i Lanes512(int v) { return _mm512_set1_epi16(static_cast<short>(v)); }

// The YUV converter of decode_avx2.cpp on 32 texels: lo and hi are its pixels 0-15 and 16-31 when
// each 128-bit lane k of the words holds words 4k..4k+3 and 16+4k..19+4k.
VESKAR_AVX512 inline void Yuv32(__m512i words, __m512i& lo, __m512i& hi)
{
    const __m512i d = _mm512_sub_epi16(_mm512_and_si512(words, Lanes512(0xFF)), Lanes512(128));
    const __m512i scale = _mm512_set1_epi32(static_cast<int>((45056u << 16) | 56320u));
    // |offset| by the high half of a product, negated where the difference is negative.
    const __m512i br = _mm512_mulhi_epu16(_mm512_abs_epi16(_mm512_add_epi16(d, d)), scale);
    const __m512i blueRed = _mm512_mask_sub_epi16(br, _mm512_movepi16_mask(d), _mm512_setzero_si512(), br);
    const __m512i sum = _mm512_madd_epi16(d, _mm512_set1_epi32(0x00020001));  // du + 2 dv in the low word
    const __m512i g = _mm512_mulhi_epu16(_mm512_abs_epi16(sum), Lanes512(22528));
    const __m512i green = _mm512_mask_sub_epi16(g, _mm512_movepi16_mask(sum), _mm512_setzero_si512(), g);
    const __m512i low = _mm512_broadcast_i32x4(_mm_setr_epi8(0, 1, 0, 1, 4, 5, 4, 5, 8, 9, 8, 9, 12, 13, 12, 13));
    const __m512i high = _mm512_broadcast_i32x4(_mm_setr_epi8(2, 3, 2, 3, 6, 7, 6, 7, 10, 11, 10, 11, 14, 15, 14, 15));
    const __m512i y = _mm512_srli_epi16(words, 8);
    const __m512i rb = _mm512_packus_epi16(_mm512_add_epi16(y, _mm512_shuffle_epi8(blueRed, high)),
                                           _mm512_add_epi16(y, _mm512_shuffle_epi8(blueRed, low)));
    const __m512i ga = _mm512_packus_epi16(_mm512_sub_epi16(y, _mm512_shuffle_epi8(green, low)), Lanes512(255));
    const __m512i rg = _mm512_unpacklo_epi8(rb, ga), ba = _mm512_unpackhi_epi8(rb, ga);
    lo = _mm512_unpacklo_epi16(rg, ba);
    hi = _mm512_unpackhi_epi16(rg, ba);
}

// Word p of the vector for rows 4v..4v+3 of an 8 x 8 square of 64 twiddled words: lane k = p / 8 holds
// columns 4 (k % 2) .. +3 of row 4v + k / 2 in its low half and of row 4v + 2 + k / 2 in its high half,
// so that Yuv32's lo is rows 4v and 4v + 1, its hi rows 4v + 2 and 4v + 3, eight pixels each.
struct YuvPlacing {
    std::uint16_t at[2][32];
    constexpr YuvPlacing() : at{}
    {
        for (int v = 0; v < 2; ++v)
            for (int p = 0; p < 32; ++p) {
                const int k = p / 8, half = p % 8 / 4;
                const int row = 4 * v + k / 2 + 2 * half, col = 4 * (k % 2) + p % 4;
                at[v][p] = static_cast<std::uint16_t>(SpreadBits(static_cast<std::uint32_t>(row)) |
                                                      (SpreadBits(static_cast<std::uint32_t>(col)) << 1));
            }
    }
};
inline constexpr YuvPlacing kYuvPlace{};

template <bool Stream> VESKAR_AVX512 void TwiddledYuvBands(const Source& src, std::size_t top, Image& out)
{
    const __m512i upper = _mm512_loadu_si512(kYuvPlace.at[0]), lower = _mm512_loadu_si512(kYuvPlace.at[1]);
    const int w = out.width, h = out.height;
    const std::size_t stride = static_cast<std::size_t>(w);
    const TwiddleTables tw(w, h);
    for (int y = 0; y < h; y += 8) {
        Rgba* row = &out.at(0, y);
        const std::uint8_t* base = src.base + top + 2 * static_cast<std::size_t>(tw.row[static_cast<std::size_t>(y)]);
        for (int x = 0; x < w; x += 8) {
            const std::uint8_t* t = base + 2 * static_cast<std::size_t>(tw.col[static_cast<std::size_t>(x)]);
            const __m512i first = _mm512_loadu_si512(t), second = _mm512_loadu_si512(t + 64);
            const __m512i halves[2] = {_mm512_permutex2var_epi16(first, upper, second),
                                       _mm512_permutex2var_epi16(first, lower, second)};
            for (int v = 0; v < 2; ++v) {
                __m512i lo, hi;
                Yuv32(halves[v], lo, hi);
                Rgba* p = row + x + static_cast<std::size_t>(4 * v) * stride;
                Store<Stream>(p, _mm512_castsi512_si256(lo));
                Store<Stream>(p + stride, _mm512_extracti64x4_epi64(lo, 1));
                Store<Stream>(p + 2 * stride, _mm512_castsi512_si256(hi));
                Store<Stream>(p + 3 * stride, _mm512_extracti64x4_epi64(hi, 1));
            }
        }
    }
    if constexpr (Stream)
        _mm_sfence();
}

VESKAR_AVX512 void LinearYuv(const Source& src, Image& out)
{
    const int w = out.width, h = out.height;
    const __m512i order = _mm512_setr_epi64(0, 4, 1, 5, 2, 6, 3, 7);
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* in = src.base + static_cast<std::size_t>(y) * static_cast<std::size_t>(w) * 2;
        Rgba* row = &out.at(0, y);
        int x = 0;
        for (; x + 32 <= w; x += 32) {
            __m512i lo, hi;
            Yuv32(_mm512_permutexvar_epi64(order, _mm512_loadu_si512(in + 2 * static_cast<std::size_t>(x))), lo, hi);
            _mm512_storeu_si512(row + x, lo);
            _mm512_storeu_si512(row + x + 16, hi);
        }
        YuvRowEnd(in, row, x, w);
    }
}

bool Present()
{
    static const bool present =
        __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi");
    return present;
}

#else

bool Present() { return false; }

#endif  // VESKAR_HAS_AVX2_PATHS

}  // namespace

bool WidestVectors() { return Present() && allowed.load(std::memory_order_relaxed) && WideVectors(); }

void AllowWidestVectors(bool allow) { allowed.store(allow, std::memory_order_relaxed); }

bool WidestPal8(const Source& src, std::size_t top, const Rgba* colours, Image& out)
{
#if defined(VESKAR_HAS_AVX2_PATHS)
    if (!WidestVectors() || out.width < 8 || out.height < 8)
        return false;
    Pal8(src, top, colours, out);
    return true;
#else
    (void)src, (void)top, (void)colours, (void)out;
    return false;
#endif
}

bool WidestTwiddledYuv(const Source& src, std::size_t top, Image& out)
{
#if defined(VESKAR_HAS_AVX2_PATHS)
    if (!WidestVectors() || out.width < 8 || out.height < 8)
        return false;
    if (StreamedOut(out))
        TwiddledYuvBands<true>(src, top, out);
    else
        TwiddledYuvBands<false>(src, top, out);
    return true;
#else
    (void)src, (void)top, (void)out;
    return false;
#endif
}

bool WidestLinearYuv(const Source& src, Image& out)
{
#if defined(VESKAR_HAS_AVX2_PATHS)
    if (!WidestVectors())
        return false;
    LinearYuv(src, out);
    return true;
#else
    (void)src, (void)out;
    return false;
#endif
}

}  // namespace veskar::pvr::decoding
