#pragma once
// SSE2 (every x86-64 processor has it): texel words to pixels eight at a time, the 4 x 4 square walk
// and linear rows built on them.
#if defined(__SSE2__)
#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

#include "pvr/decode_walk.h"

namespace veskar::pvr::decoding {

// Eight texel words (16-bit lanes) to eight RGBA pixels: lo holds pixels 0-3, hi pixels 4-7.
struct Pixels8 {
    __m128i lo, hi;
};

// Channels in 16-bit lanes, each 0..255.
inline Pixels8 Combine(__m128i r, __m128i g, __m128i b, __m128i a)
{
    const __m128i rg = _mm_or_si128(r, _mm_slli_epi16(g, 8));
    const __m128i ba = _mm_or_si128(b, _mm_slli_epi16(a, 8));
    return {_mm_unpacklo_epi16(rg, ba), _mm_unpackhi_epi16(rg, ba)};
}

inline __m128i Lanes(int v) { return _mm_set1_epi16(static_cast<short>(v)); }

// Bit replication by multiplication: a 5-bit field f gives (f * 33) >> 2, a 6-bit field (f * 65) >> 4.
// A field still in place (masked, not shifted) is scaled so that the high half of the product is
// the replicated value.
inline __m128i Replicated(__m128i v, int mask, int scale)
{
    return _mm_mulhi_epu16(_mm_and_si128(v, Lanes(mask)), Lanes(scale));
}
inline __m128i LowField5(__m128i v)
{
    return _mm_srli_epi16(_mm_mullo_epi16(_mm_and_si128(v, Lanes(31)), Lanes(33)), 2);
}

struct Simd565 {
    static Pixels8 Convert(__m128i v)
    {
        return Combine(Replicated(v, 0xF800, 33 * 8), Replicated(v, 0x07E0, 65 * 128), LowField5(v), Lanes(255));
    }
};
struct Simd1555 {
    static Pixels8 Convert(__m128i v)
    {
        return Combine(Replicated(v, 0x7C00, 33 * 16), Replicated(v, 0x03E0, 33 * 512), LowField5(v),
                       _mm_and_si128(_mm_srai_epi16(v, 15), Lanes(255)));
    }
};
struct Simd555 {
    static Pixels8 Convert(__m128i v)
    {
        return Combine(Replicated(v, 0x7C00, 33 * 16), Replicated(v, 0x03E0, 33 * 512), LowField5(v), Lanes(255));
    }
};
struct Simd4444 {
    static Pixels8 Convert(__m128i v)
    {
        __m128i br = _mm_and_si128(v, Lanes(0x0F0F));  // blue in byte 0, red in byte 1, 4 bits each
        br = _mm_or_si128(br, _mm_slli_epi16(br, 4));
        const __m128i rb = _mm_or_si128(_mm_srli_epi16(br, 8), _mm_slli_epi16(br, 8));
        __m128i ga = _mm_and_si128(_mm_srli_epi16(v, 4), Lanes(0x0F0F));
        ga = _mm_or_si128(ga, _mm_slli_epi16(ga, 4));
        return {_mm_unpacklo_epi8(rb, ga), _mm_unpackhi_epi8(rb, ga)};
    }
};

// Signed division by 2^k truncating toward zero, as C++ divides.
template <int K> inline __m128i DivPow2(__m128i x)
{
    const __m128i bias = _mm_and_si128(_mm_srai_epi16(x, 15), Lanes((1 << K) - 1));
    return _mm_srai_epi16(_mm_add_epi16(x, bias), K);
}

// Eight YUV pairs, four in each of a and b, each pair in one 32-bit lane (U with the first texel, V with
// the second); the same arithmetic as ChromaOf and FromYuv, the chroma once per pair.
struct SimdYuv {
    static void Convert2(__m128i a, __m128i b, Pixels8& pa, Pixels8& pb)
    {
        const __m128i low = _mm_set1_epi32(0xFF);
        const __m128i u = _mm_packs_epi32(_mm_and_si128(a, low), _mm_and_si128(b, low));
        const __m128i v =
            _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(a, 16), low), _mm_and_si128(_mm_srli_epi32(b, 16), low));
        const __m128i du = _mm_sub_epi16(u, Lanes(128)), dv = _mm_sub_epi16(v, Lanes(128));
        const __m128i cr = DivPow2<3>(_mm_mullo_epi16(dv, Lanes(11)));
        const __m128i cg = DivPow2<5>(_mm_mullo_epi16(_mm_add_epi16(du, _mm_add_epi16(dv, dv)), Lanes(11)));
        const __m128i cb = DivPow2<6>(_mm_mullo_epi16(du, Lanes(110)));
        pa = Pixels(a, _mm_unpacklo_epi16(cr, cr), _mm_unpacklo_epi16(cg, cg), _mm_unpacklo_epi16(cb, cb));
        pb = Pixels(b, _mm_unpackhi_epi16(cr, cr), _mm_unpackhi_epi16(cg, cg), _mm_unpackhi_epi16(cb, cb));
    }
    // Y + offset for eight texels, clamped to 0..255 by the saturating packs.
    static Pixels8 Pixels(__m128i words, __m128i cr, __m128i cg, __m128i cb)
    {
        const __m128i y = _mm_srli_epi16(words, 8);
        const __m128i rg = _mm_packus_epi16(_mm_add_epi16(y, cr), _mm_sub_epi16(y, cg));  // R0..R7 G0..G7
        const __m128i bb = _mm_packus_epi16(_mm_add_epi16(y, cb), _mm_setzero_si128());
        const __m128i pairs = _mm_unpacklo_epi8(rg, _mm_srli_si128(rg, 8));  // R0 G0 R1 G1 ...
        const __m128i ba = _mm_unpacklo_epi8(bb, _mm_set1_epi8(-1));         // B0 FF B1 FF ...
        return {_mm_unpacklo_epi16(pairs, ba), _mm_unpackhi_epi16(pairs, ba)};
    }
};

// Two sets of eight words at once; a converter that gains from it converts them together.
template <typename Simd> inline void ConvertTwo(__m128i a, __m128i b, Pixels8& pa, Pixels8& pb)
{
    if constexpr (requires { Simd::Convert2(a, b, pa, pb); }) {
        Simd::Convert2(a, b, pa, pb);
    } else {
        pa = Simd::Convert(a);
        pb = Simd::Convert(b);
    }
}

// One 4 x 4 square: its 16 words regrouped as rows 0 and 2, rows 1 and 3, converted and stored.
template <typename Simd, bool Stream> inline void SimdBlock(const std::uint8_t* texels, Rgba* p, std::size_t stride)
{
    const auto gather = [](__m128i q) {
        q = _mm_shufflelo_epi16(q, _MM_SHUFFLE(3, 1, 2, 0));
        q = _mm_shufflehi_epi16(q, _MM_SHUFFLE(3, 1, 2, 0));
        return _mm_shuffle_epi32(q, _MM_SHUFFLE(3, 1, 2, 0));
    };
    const __m128i a = gather(_mm_loadu_si128(reinterpret_cast<const __m128i*>(texels)));
    const __m128i b = gather(_mm_loadu_si128(reinterpret_cast<const __m128i*>(texels + 16)));
    Pixels8 even, odd;  // rows 0 and 2, rows 1 and 3
    ConvertTwo<Simd>(_mm_unpacklo_epi32(a, b), _mm_unpackhi_epi32(a, b), even, odd);
    if constexpr (Stream) {
        _mm_stream_si128(reinterpret_cast<__m128i*>(p), even.lo);
        _mm_stream_si128(reinterpret_cast<__m128i*>(p + stride), odd.lo);
        _mm_stream_si128(reinterpret_cast<__m128i*>(p + 2 * stride), even.hi);
        _mm_stream_si128(reinterpret_cast<__m128i*>(p + 3 * stride), odd.hi);
    } else {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), even.lo);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + stride), odd.lo);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 2 * stride), even.hi);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 3 * stride), odd.hi);
    }
}

inline constexpr std::size_t kStreamBytes = std::size_t{2} << 20;

template <typename Simd> void SimdTwiddled(const Source& src, std::size_t top, Image& out)
{
    // A picture larger than the caches is written past them: no line is read only to be overwritten.
    const bool stream = out.pixels.size() * sizeof(Rgba) >= kStreamBytes && out.width >= 16 &&
                        reinterpret_cast<std::uintptr_t>(out.pixels.data()) % 16 == 0;
    if (stream) {
        ForEachBlock(src, top, out,
                     [](const std::uint8_t* t, Rgba* p, std::size_t stride) { SimdBlock<Simd, true>(t, p, stride); });
        _mm_sfence();
    } else {
        ForEachBlock(src, top, out,
                     [](const std::uint8_t* t, Rgba* p, std::size_t stride) { SimdBlock<Simd, false>(t, p, stride); });
    }
}

// Linear rows of 16-bit words, sixteen at a time; a row's last few words one by one.
template <typename Simd, typename Tail> void SimdLinear(const Source& src, Image& out, Tail&& tail)
{
    const int w = out.width, h = out.height;
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* in = src.base + static_cast<std::size_t>(y) * static_cast<std::size_t>(w) * 2;
        Rgba* row = &out.at(0, y);
        int x = 0;
        for (; x + 16 <= w; x += 16) {
            const std::uint8_t* q = in + 2 * static_cast<std::size_t>(x);
            Pixels8 p, r;
            ConvertTwo<Simd>(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q)),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 16)), p, r);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(row + x), p.lo);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(row + x + 4), p.hi);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(row + x + 8), r.lo);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(row + x + 12), r.hi);
        }
        tail(in, row, x, w);
    }
}

template <typename F> bool WithSimd(std::uint8_t pf, F&& f)
{
    switch (pf) {
    case pixel::Argb1555: f(Simd1555{}); return true;
    case pixel::Rgb565: f(Simd565{}); return true;
    case pixel::Argb4444: f(Simd4444{}); return true;
    case pixel::Rgb555: f(Simd555{}); return true;
    default: return false;
    }
}

}  // namespace veskar::pvr::decoding

#endif  // __SSE2__
