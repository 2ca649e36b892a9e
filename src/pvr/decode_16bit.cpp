// 16-bit texels, twiddled or in rows: RGB and ARGB words, bump texels and YUV422 pairs.
#include <cstddef>
#include <cstdint>

#include "pvr/colour.h"
#include "pvr/decode_layouts.h"
#include "pvr/decode_sse2.h"
#include "pvr/decode_walk.h"

namespace veskar::pvr::decoding {

namespace {

// Each converter pairs a pixel-format code with the conversion of one 16-bit texel word. kFormat
// lets WithSimd pick the matching vector converter for the same format.
struct Conv1555 {
    static constexpr std::uint8_t kFormat = pixel::Argb1555;
    Rgba operator()(std::uint16_t v) const { return FromArgb1555(v); }
};
struct Conv565 {
    static constexpr std::uint8_t kFormat = pixel::Rgb565;
    Rgba operator()(std::uint16_t v) const { return FromRgb565(v); }
};
struct Conv4444 {
    static constexpr std::uint8_t kFormat = pixel::Argb4444;
    Rgba operator()(std::uint16_t v) const { return FromArgb4444(v); }
};
struct Conv555 {
    static constexpr std::uint8_t kFormat = pixel::Rgb555;
    Rgba operator()(std::uint16_t v) const { return FromRgb555(v); }
};
// The table's address is taken once, not at every texel.
struct ConvBump {
    static constexpr std::uint8_t kFormat = pixel::Bump;
    const Rgba* table = BumpPixels();
    Rgba operator()(std::uint16_t v) const { return table[v]; }
};

// Calls f once with the converter for pf. Any code not listed here, Rgb565 included, is decoded as
// RGB565.
template <typename F> void WithConverter(std::uint8_t pf, F&& f)
{
    switch (pf) {
    case pixel::Argb1555: f(Conv1555{}); break;
    case pixel::Argb4444: f(Conv4444{}); break;
    case pixel::Bump: f(ConvBump{}); break;
    case pixel::Rgb555: f(Conv555{}); break;
    default: f(Conv565{}); break;
    }
}

// The square walk with a converter of one texel word at a time (bump texels, or builds without SSE2).
template <typename Conv> void BlockTwiddled16(Conv conv, const Source& src, std::size_t top, Image& out)
{
    // For each 4 x 4 block, t is its texel words and p its top-left pixel. kOrder[4r + c] is the
    // word index inside the block of the texel at row r, column c, so each pixel row is stored as
    // four converted words.
    ForEachBlockInRows(src, top, out, [conv](const std::uint8_t* t, Rgba* p, std::size_t stride) {
#pragma GCC unroll 4
        for (int r = 0; r < 4; ++r) {
            const int* order = &BlockRows::kOrder[4 * r];
            StoreRow4(p + static_cast<std::size_t>(r) * stride, conv(ReadU16(t + 2 * order[0])),
                      conv(ReadU16(t + 2 * order[1])), conv(ReadU16(t + 2 * order[2])),
                      conv(ReadU16(t + 2 * order[3])));
        }
    });
}

// Checked tests every read against the data's length. Unchecked assumes the data covers the whole
// layout, and with both sides at least 4 takes the block walk. Smaller pictures, and checked ones,
// go texel by texel through the twiddle tables.
template <bool Checked, typename Conv> void TwiddledWords(Conv conv, const Source& src, std::size_t top, Image& out)
{
    const int w = out.width, h = out.height;
    if constexpr (!Checked) {
        if (w >= 4 && h >= 4) {
#if defined(__SSE2__)
            // When WithSimd finds no vector converter for this format, such as bump texels, it
            // returns false and the scalar block walk runs instead.
            if (WithSimd(Conv::kFormat, [&](auto simd) { SimdTwiddled<decltype(simd)>(src, top, out); }))
                return;
#endif
            BlockTwiddled16(conv, src, top, out);
            return;
        }
    }
    const TwiddleTables tw(w, h);
    for (int y = 0; y < h; ++y) {
        Rgba* row = &out.at(0, y);
        const std::uint32_t r = tw.row[y];
        for (int x = 0; x < w; ++x) {
            // The tables give a texel offset as col[x] + row[y], counted in words; the factor 2
            // turns it into bytes past top.
            const std::size_t off = top + 2 * static_cast<std::size_t>(tw.col[x] + r);
            if constexpr (Checked) {
                // A texel beyond the end of the data becomes 0, transparent black, as Decode
                // promises for short data.
                if (!src.Has(off, 2)) {
                    row[x] = 0;
                    continue;
                }
            }
            row[x] = conv(src.U16(off));
        }
    }
}

// YUV422 texels come in horizontal pairs that share chroma. The low byte of the first word is U
// and that of the second is V, while each word's high byte is its own Y.
template <bool Checked> void TwiddledYuv(const Source& src, std::size_t top, Image& out)
{
    const int w = out.width, h = out.height;
    if constexpr (!Checked) {
        if (w >= 4 && h >= 4) {
#if defined(__SSE2__)
            SimdTwiddled<SimdYuv>(src, top, out);
#else
            // Without SSE2, each block row is taken two texels at a time; kOrder keeps the two
            // words of a pair next to each other in the row.
            ForEachBlock(src, top, out, [](const std::uint8_t* t, Rgba* p, std::size_t stride) {
                for (int r = 0; r < 4; ++r)
                    for (int i = 0; i < 4; i += 2) {
                        const std::uint16_t a = ReadU16(t + 2 * BlockRows::kOrder[4 * r + i]);
                        const std::uint16_t b = ReadU16(t + 2 * BlockRows::kOrder[4 * r + i + 1]);
                        const YuvChroma c = ChromaOf(a & 255, b & 255);
                        p[r * stride + i] = FromYuv(a >> 8, c);
                        p[r * stride + i + 1] = FromYuv(b >> 8, c);
                    }
            });
#endif
            return;
        }
    }
    const TwiddleTables tw(w, h);
    for (int y = 0; y < h; ++y) {
        Rgba* row = &out.at(0, y);
        const std::uint32_t r = tw.row[y];
        // Pixels are written in pairs, so each step decodes x and x + 1 together.
        for (int x = 0; x + 1 < w; x += 2) {
            const std::size_t o0 = top + 2 * static_cast<std::size_t>(tw.col[x] + r);
            const std::size_t o1 = top + 2 * static_cast<std::size_t>(tw.col[x + 1] + r);
            if constexpr (Checked) {
                // Both words are needed for the shared chroma, so when either is missing both
                // pixels become 0.
                if (!src.Has(o0, 2) || !src.Has(o1, 2)) {
                    row[x] = row[x + 1] = 0;
                    continue;
                }
            }
            const std::uint16_t a = src.U16(o0), b = src.U16(o1);
            const YuvChroma c = ChromaOf(a & 255, b & 255);
            row[x] = FromYuv(a >> 8, c);
            row[x + 1] = FromYuv(b >> 8, c);
        }
    }
}

// Rows are contiguous, so pixel i is the word at byte 2i. The tail lambda converts whatever is
// left at the end of a row after the vector steps.
template <bool Checked, typename Conv> void LinearWords(Conv conv, const Source& src, Image& out)
{
#if defined(__SSE2__)
    if constexpr (!Checked) {
        // x is where the vector steps stopped and w the row's width; the lambda finishes the row
        // one word at a time.
        const auto tail = [conv](const std::uint8_t* in, Rgba* row, int x, int w) {
            for (; x < w; ++x)
                row[x] = conv(ReadU16(in + 2 * static_cast<std::size_t>(x)));
        };
        if (WithSimd(Conv::kFormat, [&](auto simd) { SimdLinear<decltype(simd)>(src, out, tail); }))
            return;
    }
#endif
    const std::size_t n = out.pixels.size();
    for (std::size_t i = 0; i < n; ++i) {
        if constexpr (Checked) {
            if (!src.Has(2 * i, 2)) {
                out.pixels[i] = 0;
                continue;
            }
        }
        out.pixels[i] = conv(src.U16(2 * i));
    }
}

template <bool Checked> void LinearYuv(const Source& src, Image& out)
{
    const int w = out.width, h = out.height;
#if defined(__SSE2__)
    if constexpr (!Checked) {
        SimdLinear<SimdYuv>(src, out, YuvRowEnd);
        return;
    }
#endif
    for (int y = 0; y < h; ++y) {
        Rgba* row = &out.at(0, y);
        // Row y starts at y * w * 2 bytes; for example, with w = 10, row 3 starts at byte 60.
        const std::size_t base = static_cast<std::size_t>(y) * static_cast<std::size_t>(w) * 2;
        int x = 0;
        for (; x + 1 < w; x += 2) {
            const std::size_t o = base + 2 * static_cast<std::size_t>(x);
            if constexpr (Checked) {
                // Four bytes cover both words of the pair.
                if (!src.Has(o, 4)) {
                    row[x] = row[x + 1] = 0;
                    continue;
                }
            }
            const std::uint16_t a = src.U16(o), b = src.U16(o + 2);
            const YuvChroma c = ChromaOf(a & 255, b & 255);
            row[x] = FromYuv(a >> 8, c);
            row[x + 1] = FromYuv(b >> 8, c);
        }
        if (x < w) {  // an odd width leaves a last texel without a partner
            const std::size_t o = base + 2 * static_cast<std::size_t>(x);
            // The lone texel takes Y from its high byte and U from its low byte. V is given as
            // 128, the value whose chroma offset is zero.
            row[x] = src.Has(o, 2) ? FromYuv(src.U16(o) >> 8, src.U16(o) & 255, 128) : 0;
        }
    }
}

}  // namespace

void Twiddled16(bool checked, std::uint8_t pf, const Source& src, std::size_t top, Image& out)
{
    // The AVX2 paths only run for unchecked data. They return false when AVX2 is absent or
    // switched off, or when a twiddled picture is under 8 x 8, and then the SSE2 or scalar paths
    // below decode it.
    if (!checked && (pf == pixel::Bump ? WideBump(src, top, out) : WideTwiddled16(pf, src, top, out)))
        return;
    // A picture one texel wide has no pairs, so its YUV words fall through to WithConverter.
    if (pf == pixel::Yuv422 && out.width > 1) {
        if (checked)
            TwiddledYuv<true>(src, top, out);
        else
            TwiddledYuv<false>(src, top, out);
        return;
    }
    WithConverter(pf, [&](auto conv) {
        if (checked)
            TwiddledWords<true>(conv, src, top, out);
        else
            TwiddledWords<false>(conv, src, top, out);
    });
}

void Linear16(bool checked, std::uint8_t pf, const Source& src, Image& out)
{
    // Here only the AVX2 switch decides; linear rows have no minimum size, because each row's
    // remainder is converted word by word.
    if (!checked && WideLinear16(pf, src, out))
        return;
    if (pf == pixel::Yuv422) {
        if (checked)
            LinearYuv<true>(src, out);
        else
            LinearYuv<false>(src, out);
        return;
    }
    WithConverter(pf, [&](auto conv) {
        if (checked)
            LinearWords<true>(conv, src, out);
        else
            LinearWords<false>(conv, src, out);
    });
}

}  // namespace veskar::pvr::decoding
