// AVX2 paths, chosen at run time where the processor has AVX2; the SSE2 and plain paths stay for the
// others. Only the functions marked VESKAR_AVX2 use AVX2 instructions, so that nothing this file shares
// with the others (inline functions of the headers) is compiled for AVX2.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "pvr/colour.h"
#include "pvr/decode_avx2.h"
#include "pvr/decode_layouts.h"
#include "pvr/decode_walk.h"

namespace veskar::pvr::decoding {

namespace {

std::atomic<bool> allowed{true};

#if defined(VESKAR_HAS_AVX2_PATHS)

// Sixteen texel words (16-bit lanes) to sixteen pixels. Each 128-bit half is converted on its own:
// lo holds the pixels of words 0-3 and 8-11, hi those of words 4-7 and 12-15.
struct Pixels16 {
    __m256i lo, hi;
};

VESKAR_AVX2 inline __m256i Lanes(int v) { return _mm256_set1_epi16(static_cast<short>(v)); }

// Channels in 16-bit lanes, each 0..255.
VESKAR_AVX2 inline Pixels16 Combine(__m256i r, __m256i g, __m256i b, __m256i a)
{
    const __m256i rg = _mm256_or_si256(r, _mm256_slli_epi16(g, 8));
    const __m256i ba = _mm256_or_si256(b, _mm256_slli_epi16(a, 8));
    return {_mm256_unpacklo_epi16(rg, ba), _mm256_unpackhi_epi16(rg, ba)};
}

// Bit replication by multiplication, as in the SSE2 converters: a field masked in place and scaled so
// that the high half of the product is the replicated value; the low 5-bit field by (f * 33) >> 2.
VESKAR_AVX2 inline __m256i Replicated(__m256i v, int mask, int scale)
{
    return _mm256_mulhi_epu16(_mm256_and_si256(v, Lanes(mask)), Lanes(scale));
}
VESKAR_AVX2 inline __m256i LowField5(__m256i v)
{
    return _mm256_srli_epi16(_mm256_mullo_epi16(_mm256_and_si256(v, Lanes(31)), Lanes(33)), 2);
}

struct Wide565 {
    static constexpr std::uint8_t kFormat = pixel::Rgb565;
    VESKAR_AVX2 static Pixels16 Convert(__m256i v)
    {
        return Combine(Replicated(v, 0xF800, 33 * 8), Replicated(v, 0x07E0, 65 * 128), LowField5(v), Lanes(255));
    }
};
struct Wide1555 {
    static constexpr std::uint8_t kFormat = pixel::Argb1555;
    VESKAR_AVX2 static Pixels16 Convert(__m256i v)
    {
        return Combine(Replicated(v, 0x7C00, 33 * 16), Replicated(v, 0x03E0, 33 * 512), LowField5(v),
                       _mm256_and_si256(_mm256_srai_epi16(v, 15), Lanes(255)));
    }
};
struct Wide555 {
    static constexpr std::uint8_t kFormat = pixel::Rgb555;
    VESKAR_AVX2 static Pixels16 Convert(__m256i v)
    {
        return Combine(Replicated(v, 0x7C00, 33 * 16), Replicated(v, 0x03E0, 33 * 512), LowField5(v), Lanes(255));
    }
};
struct Wide4444 {
    static constexpr std::uint8_t kFormat = pixel::Argb4444;
    VESKAR_AVX2 static Pixels16 Convert(__m256i v)
    {
        __m256i br = _mm256_and_si256(v, Lanes(0x0F0F));  // blue in byte 0, red in byte 1
        br = _mm256_or_si256(br, _mm256_slli_epi16(br, 4));
        const __m256i rb = _mm256_or_si256(_mm256_srli_epi16(br, 8), _mm256_slli_epi16(br, 8));
        __m256i ga = _mm256_and_si256(_mm256_srli_epi16(v, 4), Lanes(0x0F0F));
        ga = _mm256_or_si256(ga, _mm256_slli_epi16(ga, 4));
        return {_mm256_unpacklo_epi8(rb, ga), _mm256_unpackhi_epi8(rb, ga)};
    }
};

// YUV pairs, each in one 32-bit lane (U with the first texel, V with the second), eight a vector. The
// chroma offsets of ChromaOf are worked out in the pair's own lane, so that each offset reaches both of
// its texels by one byte shuffle. Each is trunc(|d| * k) with the sign of d, and trunc(|d| * k) is the
// high half of an unsigned product by an integer multiplier (both factors fit 16 bits):
//   blue  110 du / 64 = 2|du| * 56320 / 2^16,   red  11 dv / 8 = 2|dv| * 45056 / 2^16,
//   green 11 (du + 2 dv) / 32 = |du + 2 dv| * 22528 / 2^16.
struct WideYuv {
    VESKAR_AVX2 static Pixels16 Convert(__m256i words)
    {
        const __m256i d = _mm256_sub_epi16(_mm256_and_si256(words, Lanes(0xFF)), Lanes(128));  // du, dv
        const __m256i scale = _mm256_set1_epi32(static_cast<int>((45056u << 16) | 56320u));
        const __m256i blueRed =
            _mm256_sign_epi16(_mm256_mulhi_epu16(_mm256_abs_epi16(_mm256_add_epi16(d, d)), scale), d);
        const __m256i sum = _mm256_madd_epi16(d, _mm256_set1_epi32(0x00020001));  // du + 2 dv in the low word
        const __m256i green = _mm256_sign_epi16(_mm256_mulhi_epu16(_mm256_abs_epi16(sum), Lanes(22528)), sum);
        const __m256i low = _mm256_setr_epi8(0, 1, 0, 1, 4, 5, 4, 5, 8, 9, 8, 9, 12, 13, 12, 13, 0, 1, 0, 1, 4, 5, 4, 5,
                                             8, 9, 8, 9, 12, 13, 12, 13);
        const __m256i high = _mm256_setr_epi8(2, 3, 2, 3, 6, 7, 6, 7, 10, 11, 10, 11, 14, 15, 14, 15, 2, 3, 2, 3, 6, 7,
                                              6, 7, 10, 11, 10, 11, 14, 15, 14, 15);
        return Pixels(words, _mm256_shuffle_epi8(blueRed, high), _mm256_shuffle_epi8(green, low),
                      _mm256_shuffle_epi8(blueRed, low));
    }
    // Y + offset for sixteen texels, clamped to 0..255 by the saturating packs.
    VESKAR_AVX2 static Pixels16 Pixels(__m256i words, __m256i cr, __m256i cg, __m256i cb)
    {
        const __m256i y = _mm256_srli_epi16(words, 8);
        const __m256i rb = _mm256_packus_epi16(_mm256_add_epi16(y, cr), _mm256_add_epi16(y, cb));  // R0..R7 B0..B7
        const __m256i ga = _mm256_packus_epi16(_mm256_sub_epi16(y, cg), Lanes(255));               // G0..G7 FF..FF
        const __m256i rg = _mm256_unpacklo_epi8(rb, ga);                                           // R0 G0 R1 G1 ...
        const __m256i ba = _mm256_unpackhi_epi8(rb, ga);                                           // B0 FF B1 FF ...
        return {_mm256_unpacklo_epi16(rg, ba), _mm256_unpackhi_epi16(rg, ba)};
    }
};

// Two vectors of words at once; a converter that gains from it converts them together.
template <typename Conv> VESKAR_AVX2 inline void ConvertTwo(__m256i a, __m256i b, Pixels16& pa, Pixels16& pb)
{
    if constexpr (requires { Conv::Convert2(a, b, pa, pb); }) {
        Conv::Convert2(a, b, pa, pb);
    } else {
        pa = Conv::Convert(a);
        pb = Conv::Convert(b);
    }
}

// Two 4 x 4 squares side by side (a and b, 16 twiddled words each) to the four rows of 8 pixels they
// make, the first at p.
template <typename Conv, bool Stream>
VESKAR_AVX2 inline void SquarePair(__m256i a, __m256i b, Rgba* p, std::size_t stride)
{
    // Inside each half (two columns of the square), the words of a row next to each other: rows 0-3
    // then are the 32-bit lanes 0-3, the left two columns in the low half, the right two in the high.
    const __m256i rows = _mm256_setr_epi8(0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15, 0, 1, 4, 5, 2, 3, 6, 7,
                                          8, 9, 12, 13, 10, 11, 14, 15);
    a = _mm256_shuffle_epi8(a, rows);
    b = _mm256_shuffle_epi8(b, rows);
    const __m256i left = _mm256_permute2x128_si256(a, b, 0x20);   // columns 0-1 of a, of b
    const __m256i right = _mm256_permute2x128_si256(a, b, 0x31);  // columns 2-3 of a, of b
    // Rows 0 and 1 (then 2 and 3): a's four words of each in the low half, b's in the high.
    Pixels16 top, bottom;
    ConvertTwo<Conv>(_mm256_unpacklo_epi32(left, right), _mm256_unpackhi_epi32(left, right), top, bottom);
    Store<Stream>(p, top.lo);
    Store<Stream>(p + stride, top.hi);
    Store<Stream>(p + 2 * stride, bottom.lo);
    Store<Stream>(p + 3 * stride, bottom.hi);
}

// Twiddled data of both sides >= 8 holds every 8 x 8 square as 64 words in a row: its 4 x 4 squares
// top left, bottom left, top right, bottom right. The picture is walked in bands of eight rows, so
// that each cache line of the data is read once, whole, and the rows are written in runs of 32 bytes.
template <typename Conv, bool Stream> VESKAR_AVX2 void TwiddledBands(const Source& src, std::size_t top, Image& out)
{
    const int w = out.width, h = out.height;
    const std::size_t stride = static_cast<std::size_t>(w);
    const TwiddleTables tw(w, h);
    for (int y = 0; y < h; y += 8) {
        Rgba* row = &out.at(0, y);
        const std::uint8_t* base = src.base + top + 2 * static_cast<std::size_t>(tw.row[static_cast<std::size_t>(y)]);
        for (int x = 0; x < w; x += 8) {
            const std::uint8_t* t = base + 2 * static_cast<std::size_t>(tw.col[static_cast<std::size_t>(x)]);
            SquarePair<Conv, Stream>(Load(t), Load(t + 64), row + x, stride);
            SquarePair<Conv, Stream>(Load(t + 32), Load(t + 96), row + x + 4 * stride, stride);
        }
    }
    if constexpr (Stream)
        _mm_sfence();
}

template <typename Conv> VESKAR_AVX2 void Twiddled(const Source& src, std::size_t top, Image& out)
{
    if (StreamedOut(out))
        TwiddledBands<Conv, true>(src, top, out);
    else
        TwiddledBands<Conv, false>(src, top, out);
}

// Rows of words, sixteen at a time; a row's last few words by the plain converters.
template <typename Conv> VESKAR_AVX2 void Linear(const Source& src, Image& out)
{
    const int w = out.width, h = out.height;
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* in = src.base + static_cast<std::size_t>(y) * static_cast<std::size_t>(w) * 2;
        Rgba* row = &out.at(0, y);
        int x = 0;
        // Words 0-3 and 8-11 in the low half, 4-7 and 12-15 in the high: lo is pixels 0-7, hi 8-15.
        const auto load = [in](int at) VESKAR_AVX2 {
            return _mm256_permute4x64_epi64(Load(in + 2 * static_cast<std::size_t>(at)), _MM_SHUFFLE(3, 1, 2, 0));
        };
        for (; x + 32 <= w; x += 32) {
            Pixels16 p, q;
            ConvertTwo<Conv>(load(x), load(x + 16), p, q);
            Store<false>(row + x, p.lo);
            Store<false>(row + x + 8, p.hi);
            Store<false>(row + x + 16, q.lo);
            Store<false>(row + x + 24, q.hi);
        }
        if constexpr (std::is_same_v<Conv, WideYuv>) {
            YuvRowEnd(in, row, x, w);
        } else {
            for (; x < w; ++x)
                row[x] = FromTexel(Conv::kFormat, ReadU16(in + 2 * static_cast<std::size_t>(x)));
        }
    }
}

template <typename F> bool WithWide(std::uint8_t pf, F&& f)
{
    switch (pf) {
    case pixel::Argb1555: f(Wide1555{}); return true;
    case pixel::Rgb565: f(Wide565{}); return true;
    case pixel::Argb4444: f(Wide4444{}); return true;
    case pixel::Yuv422: f(WideYuv{}); return true;
    case pixel::Rgb555: f(Wide555{}); return true;
    default: return false;
    }
}

bool Present()
{
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2;
}

#else

bool Present() { return false; }

#endif  // VESKAR_HAS_AVX2_PATHS

}  // namespace

bool WideVectors() { return Present() && allowed.load(std::memory_order_relaxed); }

void AllowWideVectors(bool allow) { allowed.store(allow, std::memory_order_relaxed); }

bool WideTwiddled16(std::uint8_t pf, const Source& src, std::size_t top, Image& out)
{
#if defined(VESKAR_HAS_AVX2_PATHS)
    if (!WideVectors() || out.width < 8 || out.height < 8)
        return false;
    if (pf == pixel::Yuv422 && WidestTwiddledYuv(src, top, out))
        return true;
    return WithWide(pf, [&](auto conv) { Twiddled<decltype(conv)>(src, top, out); });
#else
    (void)pf, (void)src, (void)top, (void)out;
    return false;
#endif
}

bool WideLinear16(std::uint8_t pf, const Source& src, Image& out)
{
#if defined(VESKAR_HAS_AVX2_PATHS)
    if (!WideVectors())
        return false;
    if (pf == pixel::Yuv422 && WidestLinearYuv(src, out))
        return true;
    return WithWide(pf, [&](auto conv) { Linear<decltype(conv)>(src, out); });
#else
    (void)pf, (void)src, (void)out;
    return false;
#endif
}

}  // namespace veskar::pvr::decoding
