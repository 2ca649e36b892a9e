#pragma once
// The decoders of each kind of layout, which decode.cpp chooses between. `checked` is set when the data
// is shorter than the layout needs: each texel is then looked for first and one that is missing is
// left transparent black; unchecked decoders read without looking and take the faster paths.
#include <cstddef>
#include <cstdint>

#include "pvr/colour.h"
#include "pvr/decode_walk.h"
#include "pvr/format.h"
#include "pvr/image.h"

namespace veskar::pvr::decoding {

// 16-bit texels of every pixel format but palettes (decode_16bit.cpp).
void Twiddled16(bool checked, std::uint8_t pixelFormat, const Source& src, std::size_t top, Image& out);
void Linear16(bool checked, std::uint8_t pixelFormat, const Source& src, Image& out);

// Palette indices of 4 or 8 bits (decode_palette.cpp); `shift` texels are skipped inside the level.
void Palettised(bool checked, Kind kind, const Source& src, std::size_t top, std::size_t shift, const Rgba* colours,
                Image& out);

// VQ: the codebook and the twiddled indices into it (decode_vq.cpp). Returns the number of blocks whose
// index is outside the codebook.
std::size_t Vq(bool checked, std::uint8_t pixelFormat, const Layout& layout, const Source& src, Image& out);

// A row of YUV422 words `in` from texel x on, pair by pair, for the vector paths' last texels; an odd
// width leaves a last texel without a partner, shown with V = 128.
inline void YuvRowEnd(const std::uint8_t* in, Rgba* row, int x, int w)
{
    for (; x + 1 < w; x += 2) {
        const std::uint16_t a = ReadU16(in + 2 * static_cast<std::size_t>(x));
        const std::uint16_t b = ReadU16(in + 2 * static_cast<std::size_t>(x) + 2);
        const YuvChroma c = ChromaOf(a & 255, b & 255);
        row[x] = FromYuv(a >> 8, c);
        row[x + 1] = FromYuv(b >> 8, c);
    }
    if (x < w) {
        const std::uint16_t a = ReadU16(in + 2 * static_cast<std::size_t>(x));
        row[x] = FromYuv(a >> 8, a & 255, 128);
    }
}

// The AVX2 paths (decode_avx2.cpp), taken where the processor has AVX2. Each returns false, having
// written nothing, where it has no path for the format or the sides; the caller then decodes itself.
bool WideVectors();
bool WideTwiddled16(std::uint8_t pixelFormat, const Source& src, std::size_t top, Image& out);
bool WideLinear16(std::uint8_t pixelFormat, const Source& src, Image& out);
// Those of decode_avx2_lookup.cpp: palette indices (shift 0) and twiddled bump texels.
bool WidePalettised(Kind kind, const Source& src, std::size_t top, const Rgba* colours, Image& out);
bool WideBump(const Source& src, std::size_t top, Image& out);
// A VQ codebook entry as its two rows of two pixels; VQ pictures of both sides >= 8 from a table of
// all 256.
struct VqEntry {
    std::uint64_t upper, lower;
};
bool WideVq(const VqEntry* table, const Source& src, std::size_t top, Image& out);

// The AVX-512 paths (decode_avx512.cpp) of 8-bit palette indices and of YUV422, taken where the
// processor has AVX-512 VBMI and both it and the AVX2 paths are allowed; AllowWidestVectors(false)
// leaves the AVX2 paths.
bool WidestVectors();
bool WidestPal8(const Source& src, std::size_t top, const Rgba* colours, Image& out);
// YUV422 in rows and twiddled (both sides >= 8), 32 texels a step.
bool WidestLinearYuv(const Source& src, Image& out);
bool WidestTwiddledYuv(const Source& src, std::size_t top, Image& out);
void AllowWidestVectors(bool allowed);

// Turns the AVX2 paths off (or back on, where the processor has them), so that the SSE2 and plain
// paths can be compared with them on one machine.
void AllowWideVectors(bool allowed);

}  // namespace veskar::pvr::decoding
