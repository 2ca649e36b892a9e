// AVX-512 path of 8-bit palettised pictures, chosen at run time where the processor has the byte
// permutes (AVX-512 VBMI) and the AVX2 paths are allowed: 64 colours a step, looked up in the palette
// kept in registers, one table of 256 bytes a channel. Only the functions marked VESKAR_AVX512 use
// AVX-512 instructions.
#include <atomic>
#include <cstddef>
#include <cstdint>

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

}  // namespace veskar::pvr::decoding
