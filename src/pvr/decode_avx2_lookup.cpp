// AVX2 paths of the decoders whose texels are looked up in a table: 4-bit and 8-bit palette indices
// and bump texels. Like decode_avx2.cpp, only the functions marked VESKAR_AVX2 use AVX2 instructions.
#include <cstddef>
#include <cstdint>

#include "pvr/colour.h"
#include "pvr/decode_avx2.h"
#include "pvr/decode_layouts.h"
#include "pvr/decode_walk.h"

namespace veskar::pvr::decoding {

namespace {

#if defined(VESKAR_HAS_AVX2_PATHS)

// Twiddled data of both sides >= 8 holds every 8 x 8 square as 64 texels in a row. The picture is
// walked in bands of eight rows; square(texels, pixel, stride) writes the eight rows of 8 pixels of
// the square whose texels start at `texels` (Bits per texel) and whose top-left pixel is `pixel`.
template <int Bits, bool Stream, typename Square>
VESKAR_AVX2 void Bands(const Source& src, std::size_t top, Image& out, Square&& square)
{
    const auto bytes = [](std::uint32_t texel) { return static_cast<std::size_t>(texel) * Bits / 8; };
    const int w = out.width, h = out.height;
    const std::size_t stride = static_cast<std::size_t>(w);
    const TwiddleTables tw(w, h);
    for (int y = 0; y < h; y += 8) {
        Rgba* row = &out.at(0, y);
        const std::uint8_t* base = src.base + top + bytes(tw.row[static_cast<std::size_t>(y)]);
        for (int x = 0; x < w; x += 8)
            square(base + bytes(tw.col[static_cast<std::size_t>(x)]), row + x, stride);
    }
    if constexpr (Stream)
        _mm_sfence();
}

template <int Bits, typename Square>
VESKAR_AVX2 void Walk(const Source& src, std::size_t top, Image& out, Square&& square)
{
    if (StreamedOut(out))
        Bands<Bits, true>(src, top, out, [&](const std::uint8_t* t, Rgba* p, std::size_t stride) VESKAR_AVX2 {
            square.template operator()<true>(t, p, stride);
        });
    else
        Bands<Bits, false>(src, top, out, [&](const std::uint8_t* t, Rgba* p, std::size_t stride) VESKAR_AVX2 {
            square.template operator()<false>(t, p, stride);
        });
}

// The 16 colours of a 4-bit palette as four tables of one channel each, one byte an entry, in both
// halves of a vector: a byte shuffle by sixteen indices looks sixteen channel values up at once.
struct Channels {
    __m256i r, g, b, a;
};

VESKAR_AVX2 Channels ChannelsOf(const Rgba* colours)
{
    alignas(16) std::uint8_t planes[4][16];
    for (int i = 0; i < 16; ++i)
        for (int c = 0; c < 4; ++c)
            planes[c][i] = static_cast<std::uint8_t>(colours[i] >> (8 * c));
    const auto plane = [&](int c) VESKAR_AVX2 {
        return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(planes[c])));
    };
    return {plane(0), plane(1), plane(2), plane(3)};
}

// Four rows of 8 pixels from indices whose 32-bit lane k of the low half holds row k's columns 0-3,
// of the high half its columns 4-7; row k is written at p + k * step.
template <bool Stream> VESKAR_AVX2 inline void Rows4(__m256i idx, const Channels& c, Rgba* p, std::size_t step)
{
    const __m256i r = _mm256_shuffle_epi8(c.r, idx), g = _mm256_shuffle_epi8(c.g, idx);
    const __m256i b = _mm256_shuffle_epi8(c.b, idx), a = _mm256_shuffle_epi8(c.a, idx);
    const __m256i rg01 = _mm256_unpacklo_epi8(r, g), ba01 = _mm256_unpacklo_epi8(b, a);
    const __m256i rg23 = _mm256_unpackhi_epi8(r, g), ba23 = _mm256_unpackhi_epi8(b, a);
    Store<Stream>(p, _mm256_unpacklo_epi16(rg01, ba01));
    Store<Stream>(p + step, _mm256_unpackhi_epi16(rg01, ba01));
    Store<Stream>(p + 2 * step, _mm256_unpacklo_epi16(rg23, ba23));
    Store<Stream>(p + 3 * step, _mm256_unpackhi_epi16(rg23, ba23));
}

// An 8 x 8 square of 4-bit indices is 32 bytes: byte b holds texels 2b (low nibble, an even row) and
// 2b + 1 (high nibble, the odd row below), and its bits are x0 y1 x1 y2 x2 from the lowest. The
// high half of the vector is columns 4-7; inside each half the bytes are put in row order, four
// rows of four, so that the low nibbles are the even rows and the high nibbles the odd ones.
struct Pal4Square {
    Channels c;
    template <bool Stream> VESKAR_AVX2 void operator()(const std::uint8_t* t, Rgba* p, std::size_t stride) const
    {
        const __m256i rows = _mm256_setr_epi8(0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15, 0, 1, 4, 5, 2, 3, 6,
                                              7, 8, 9, 12, 13, 10, 11, 14, 15);
        const __m256i nibble = _mm256_set1_epi8(15);
        const __m256i bytes = _mm256_shuffle_epi8(Load(t), rows);
        Rows4<Stream>(_mm256_and_si256(bytes, nibble), c, p, 2 * stride);
        Rows4<Stream>(_mm256_and_si256(_mm256_srli_epi16(bytes, 4), nibble), c, p + stride, 2 * stride);
    }
};

// Texel index of row r, column c inside an 8 x 8 square, at [8r + c].
struct SquareOrder {
    int at[64];
    constexpr SquareOrder() : at{}
    {
        for (int r = 0; r < 8; ++r)
            for (int c = 0; c < 8; ++c)
                at[8 * r + c] = static_cast<int>(SpreadBits(static_cast<std::uint32_t>(r)) |
                                                 (SpreadBits(static_cast<std::uint32_t>(c)) << 1));
    }
};
inline constexpr SquareOrder kSquare{};

// One table entry a texel, eight texels a row put together in a vector (a gather is slower).
template <bool Stream, typename Index>
VESKAR_AVX2 inline void LookedUpSquare(const Rgba* table, Index index, Rgba* p, std::size_t stride)
{
#pragma GCC unroll 8
    for (int r = 0; r < 8; ++r) {
        const int* at = &kSquare.at[8 * r];
        __m128i lo = _mm_cvtsi32_si128(static_cast<int>(table[index(at[0])]));
        lo = _mm_insert_epi32(lo, static_cast<int>(table[index(at[1])]), 1);
        lo = _mm_insert_epi32(lo, static_cast<int>(table[index(at[2])]), 2);
        lo = _mm_insert_epi32(lo, static_cast<int>(table[index(at[3])]), 3);
        __m128i hi = _mm_cvtsi32_si128(static_cast<int>(table[index(at[4])]));
        hi = _mm_insert_epi32(hi, static_cast<int>(table[index(at[5])]), 1);
        hi = _mm_insert_epi32(hi, static_cast<int>(table[index(at[6])]), 2);
        hi = _mm_insert_epi32(hi, static_cast<int>(table[index(at[7])]), 3);
        Store<Stream>(p + static_cast<std::size_t>(r) * stride,
                      _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1));
    }
}

struct Pal8Square {
    const Rgba* colours;
    template <bool Stream> VESKAR_AVX2 void operator()(const std::uint8_t* t, Rgba* p, std::size_t stride) const
    {
        LookedUpSquare<Stream>(
            colours, [t](int i) { return t[i]; }, p, stride);
    }
};

struct BumpSquare {
    const Rgba* table;
    template <bool Stream> VESKAR_AVX2 void operator()(const std::uint8_t* t, Rgba* p, std::size_t stride) const
    {
        LookedUpSquare<Stream>(
            table, [t](int i) { return ReadU16(t + 2 * i); }, p, stride);
    }
};

// Written through the caches whatever the size: a picture used again (as the browser's workers use
// theirs) is still in them, and this path is fast enough for that to count.
VESKAR_AVX2 void Pal4(const Source& src, std::size_t top, const Rgba* colours, Image& out)
{
    const Pal4Square square{ChannelsOf(colours)};
    Bands<4, false>(src, top, out, [&](const std::uint8_t* t, Rgba* p, std::size_t stride) VESKAR_AVX2 {
        square.operator()<false>(t, p, stride);
    });
}
VESKAR_AVX2 void Pal8(const Source& src, std::size_t top, const Rgba* colours, Image& out)
{
    Walk<8>(src, top, out, Pal8Square{colours});
}
VESKAR_AVX2 void Bump(const Source& src, std::size_t top, Image& out)
{
    Walk<16>(src, top, out, BumpSquare{BumpPixels()});
}

// VQ pictures of both sides >= 8: each 4 x 4 square of the index grid (16 bytes, twiddled) makes 8 x 8
// pixels. A row of four blocks is two rows of 8 pixels: the upper and the lower halves of four entries.
template <bool Stream> VESKAR_AVX2 void VqBands(const VqEntry* table, const Source& src, std::size_t top, Image& out)
{
    const int w = out.width, h = out.height;
    const std::size_t stride = static_cast<std::size_t>(w);
    const TwiddleTables tw(w / 2, h / 2);
    const auto entry = [table](std::uint8_t i)
                           VESKAR_AVX2 { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(&table[i])); };
    for (int by = 0; by < h / 2; by += 4) {
        Rgba* row = &out.at(0, 2 * by);
        const std::uint8_t* base = src.base + top + tw.row[static_cast<std::size_t>(by)];
        for (int bx = 0; bx < w / 2; bx += 4) {
            const std::uint8_t* t = base + tw.col[static_cast<std::size_t>(bx)];
            Rgba* p = row + 2 * bx;
#pragma GCC unroll 4
            for (int r = 0; r < 4; ++r) {
                const int* order = &BlockRows::kOrder[4 * r];
                const __m256i a =
                    _mm256_inserti128_si256(_mm256_castsi128_si256(entry(t[order[0]])), entry(t[order[2]]), 1);
                const __m256i b =
                    _mm256_inserti128_si256(_mm256_castsi128_si256(entry(t[order[1]])), entry(t[order[3]]), 1);
                Store<Stream>(p + static_cast<std::size_t>(2 * r) * stride, _mm256_unpacklo_epi64(a, b));
                Store<Stream>(p + static_cast<std::size_t>(2 * r + 1) * stride, _mm256_unpackhi_epi64(a, b));
            }
        }
    }
    if constexpr (Stream)
        _mm_sfence();
}

#endif  // VESKAR_HAS_AVX2_PATHS

}  // namespace

bool WidePalettised(Kind kind, const Source& src, std::size_t top, const Rgba* colours, Image& out)
{
#if defined(VESKAR_HAS_AVX2_PATHS)
    if (!WideVectors() || out.width < 8 || out.height < 8)
        return false;
    if (kind == Kind::Pal4)
        Pal4(src, top, colours, out);
    else if (!WidestPal8(src, top, colours, out))
        Pal8(src, top, colours, out);
    return true;
#else
    (void)kind, (void)src, (void)top, (void)colours, (void)out;
    return false;
#endif
}

bool WideVq(const VqEntry* table, const Source& src, std::size_t top, Image& out)
{
#if defined(VESKAR_HAS_AVX2_PATHS)
    if (!WideVectors() || out.width < 8 || out.height < 8)
        return false;
    if (StreamedOut(out))
        VqBands<true>(table, src, top, out);
    else
        VqBands<false>(table, src, top, out);
    return true;
#else
    (void)table, (void)src, (void)top, (void)out;
    return false;
#endif
}

bool WideBump(const Source& src, std::size_t top, Image& out)
{
#if defined(VESKAR_HAS_AVX2_PATHS)
    if (!WideVectors() || out.width < 8 || out.height < 8)
        return false;
    Bump(src, top, out);
    return true;
#else
    (void)src, (void)top, (void)out;
    return false;
#endif
}

}  // namespace veskar::pvr::decoding
