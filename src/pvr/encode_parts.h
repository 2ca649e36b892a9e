#pragma once
// Pieces the layout encoders share: the mip chain, texel words, and pixels as vectors.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "pvr/cluster.h"
#include "pvr/encode.h"
#include "pvr/format.h"
#include "pvr/image.h"

namespace veskar::pvr::detail {

// A normal map's colour (RGB in 0..255, 127.5 the zero) taken to the unit direction on the upper
// half of the sphere nearest it, in the same units: a mean of directions is shorter than one. No
// direction at all is straight up.
inline void ToUnitDirection(float* rgb) {
    const float x = rgb[0] - 127.5f, y = rgb[1] - 127.5f, z = std::max(0.0f, rgb[2] - 127.5f);
    const float length = std::sqrt(x * x + y * y + z * z);
    if (length < 1e-3f) {
        rgb[0] = rgb[1] = 127.5f, rgb[2] = 255.0f;
        return;
    }
    const float scale = 127.5f / length;
    rgb[0] = 127.5f + x * scale, rgb[1] = 127.5f + y * scale, rgb[2] = 127.5f + z * scale;
}

// Every texel of a normal map taken back to a unit direction (ToUnitDirection), alpha kept.
void Renormalise(Image& normals);

// The picture and, for mipmapped layouts, its box-filtered halves down to 1 x 1, smallest first as
// stored; for bump maps each half's directions renormalised.
inline std::vector<Image> MipChain(const Image& top, bool mipmaps, std::uint8_t pixelFormat) {
    std::vector<Image> levels{top};
    if (mipmaps)
        while (levels.back().width > 1) {
            levels.push_back(HalfSize(levels.back()));
            if (pixelFormat == pixel::Bump) Renormalise(levels.back());
        }
    std::reverse(levels.begin(), levels.end());
    return levels;
}

inline void PutU16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

template <int D>
Vec<D> ToVec(const Rgba* px) {
    Vec<D> v{};
    for (int i = 0; i < D / 4; ++i) {
        v[4 * i] = Red(px[i]);
        v[4 * i + 1] = Green(px[i]);
        v[4 * i + 2] = Blue(px[i]);
        v[4 * i + 3] = Alpha(px[i]);
    }
    return v;
}

inline Rgba ToRgba(const float* v) {
    auto c = [](float f) { return static_cast<std::uint32_t>(std::clamp(static_cast<int>(f + 0.5f), 0, 255)); };
    return PackRgba(c(v[0]), c(v[1]), c(v[2]), c(v[3]));
}

// The stored value of a 16-bit pixel format nearest to each channel of c (rounding, where ToTexel
// truncates); for bump maps the stored direction nearest c's, for the other formats ToTexel.
std::uint16_t NearestTexel(std::uint8_t pixelFormat, Rgba c);

// The YUV pair (first holds U, second V, each with its own Y) whose shown colours come nearest
// left and right, least squares in RGB with the decoder's truncation and clamping.
void NearestYuvPair(Rgba left, Rgba right, std::uint16_t& first, std::uint16_t& second);

// Palette colours as the palette file stores them, by truncation or by rounding.
Rgba QuantisePaletteColour(Rgba c, std::uint8_t pixelFormat);
Rgba RoundPaletteColour(Rgba c, std::uint8_t pixelFormat);

// Whether the pixel format keeps an alpha channel (ARGB1555, ARGB4444, ARGB8888).
bool HasAlpha(std::uint8_t pixelFormat);

}  // namespace veskar::pvr::detail
