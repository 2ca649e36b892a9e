#pragma once
// Texels as the formats store them, shared by the layout encoders: the stored value nearest a colour
// (16-bit formats, bump directions, YUV pairs), palette colours as palette files store them, and the
// little-endian 16-bit word.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "pvr/image.h"

namespace veskar::pvr::detail {

// A normal map's colour (RGB in 0..255, 127.5 the zero) taken to the unit direction on the upper
// half of the sphere nearest it, in the same units: a mean of directions is shorter than one. No
// direction at all is straight up.
inline void ToUnitDirection(float* rgb)
{
    const float x = rgb[0] - 127.5f, y = rgb[1] - 127.5f, z = std::max(0.0f, rgb[2] - 127.5f);
    const float length = std::sqrt(x * x + y * y + z * z);
    if (length < 1e-3f) {
        rgb[0] = rgb[1] = 127.5f, rgb[2] = 255.0f;
        return;
    }
    const float scale = 127.5f / length;
    rgb[0] = 127.5f + x * scale, rgb[1] = 127.5f + y * scale, rgb[2] = 127.5f + z * scale;
}

inline void PutU16(std::uint8_t* p, std::uint16_t v)
{
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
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
