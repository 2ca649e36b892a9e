/*
 * Converts between 16-bit texel words and packed RGBA pixels. The header's inline functions unpack
 * the simple formats, and this code packs them by truncating each channel. Bump texels are read
 * through a table of all 65,536 words built on first use. FromTexel and ToTexel choose by
 * pixel-format code, and ToYuvPair packs a horizontal pixel pair into two YUV422 words.
 */
#include "pvr/colour.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "pvr/format.h"

namespace veskar::pvr {

namespace {

// The table is a function-local static, so the trigonometry runs once and later calls only index
// it; the language makes that first initialisation happen once even when several threads call at
// once.
const std::array<Rgba, 65536>& BumpTable()
{
    static const std::array<Rgba, 65536> table = [] {
        std::array<Rgba, 65536> t{};
        for (std::uint32_t v = 0; v < 65536; ++v) {
            // The low byte spans the whole circle, so 0 and 255 land on the same angle; the high
            // byte runs from the horizon (nz 0) at 0 to straight up (nz 1) at 255.
            const double rotation = (v & 255) / 255.0 * 2.0 * std::numbers::pi;
            const double elevation = (v >> 8) / 255.0 * 0.5 * std::numbers::pi;
            const double nx = std::cos(elevation) * std::cos(rotation);
            const double ny = std::cos(elevation) * std::sin(rotation);
            const double nz = std::sin(elevation);
            // Maps a component in -1..1 to 0..255: -1 gives 0, 1 gives 255, and 0 gives 127.5,
            // which lround takes away from zero to 128.
            auto channel = [](double n) { return static_cast<std::uint32_t>(std::lround(n * 127.5 + 127.5)); };
            t[v] = PackRgba(channel(nx), channel(ny), channel(nz), 255);
        }
        return t;
    }();
    return table;
}

}  // namespace

Rgba FromBump(std::uint16_t v) { return BumpTable()[v]; }

const Rgba* BumpPixels() { return BumpTable().data(); }

Rgba FromTexel(std::uint8_t pf, std::uint16_t v)
{
    switch (pf) {
    case pixel::Argb1555: return FromArgb1555(v);
    case pixel::Rgb565: return FromRgb565(v);
    case pixel::Argb4444: return FromArgb4444(v);
    case pixel::Bump: return FromBump(v);
    case pixel::Rgb555: return FromRgb555(v);
    // Any code not listed above reads as RGB565.
    default: return FromRgb565(v);
    }
}

std::uint16_t ToArgb1555(Rgba p)
{
    // Each channel keeps only its top bits: alpha 128 and above sets bit 15, and red 200
    // (11001000) shifted by 3 gives 25.
    return static_cast<std::uint16_t>(((Alpha(p) >> 7) << 15) | ((Red(p) >> 3) << 10) | ((Green(p) >> 3) << 5) |
                                      (Blue(p) >> 3));
}
std::uint16_t ToRgb555(Rgba p) { return static_cast<std::uint16_t>(ToArgb1555(p) & 0x7FFF); }
std::uint16_t ToRgb565(Rgba p)
{
    return static_cast<std::uint16_t>(((Red(p) >> 3) << 11) | ((Green(p) >> 2) << 5) | (Blue(p) >> 3));
}
std::uint16_t ToArgb4444(Rgba p)
{
    return static_cast<std::uint16_t>(((Alpha(p) >> 4) << 12) | ((Red(p) >> 4) << 8) | ((Green(p) >> 4) << 4) |
                                      (Blue(p) >> 4));
}

std::uint16_t ToBump(Rgba p)
{
    // The inverse of the table: red and green give x and y in -1..1, and z is clamped to 0..1 so
    // that asin stays defined and the elevation stays in 0..pi/2.
    const double nx = (Red(p) - 127.5) / 127.5, ny = (Green(p) - 127.5) / 127.5;
    const double nz = std::clamp((Blue(p) - 127.5) / 127.5, 0.0, 1.0);
    const double elevation = std::asin(nz);
    // atan2 answers in -pi..pi, and the negative half is moved up so that the rotation runs 0..2pi
    // like the table's.
    double rotation = std::atan2(ny, nx);
    if (rotation < 0)
        rotation += 2.0 * std::numbers::pi;
    const long s = std::lround(elevation / (0.5 * std::numbers::pi) * 255.0);
    const long r = std::lround(rotation / (2.0 * std::numbers::pi) * 255.0);
    return static_cast<std::uint16_t>((std::clamp(s, 0L, 255L) << 8) | std::clamp(r, 0L, 255L));
}

std::uint16_t ToTexel(std::uint8_t pf, Rgba p)
{
    switch (pf) {
    case pixel::Argb1555: return ToArgb1555(p);
    case pixel::Rgb565: return ToRgb565(p);
    case pixel::Argb4444: return ToArgb4444(p);
    case pixel::Bump: return ToBump(p);
    case pixel::Rgb555: return ToRgb555(p);
    default: return ToRgb565(p);
    }
}

void ToYuvPair(Rgba left, Rgba right, std::uint16_t& first, std::uint16_t& second)
{
    // The exact inverse of FromYuv's matrix: its luma weights are (5, 10, 2) / 17.
    auto luma = [](double r, double g, double b) { return (5.0 * r + 10.0 * g + 2.0 * b) / 17.0; };
    // U and V come from the pair's average colour, while each word keeps the luma of its own
    // pixel.
    const double r = (Red(left) + Red(right)) / 2.0, g = (Green(left) + Green(right)) / 2.0,
                 b = (Blue(left) + Blue(right)) / 2.0;
    const double y = luma(r, g, b);
    const auto byte = [](double v) { return static_cast<std::uint16_t>(std::clamp(std::lround(v), 0L, 255L)); };
    // 32/55 and 8/11 undo ChromaOf's offsets, blue = y + 110 du / 64 and red = y + 11 dv / 8.
    const std::uint16_t u = byte(128.0 + (b - y) * 32.0 / 55.0);
    const std::uint16_t v = byte(128.0 + (r - y) * 8.0 / 11.0);
    first = static_cast<std::uint16_t>((byte(luma(Red(left), Green(left), Blue(left))) << 8) | u);
    second = static_cast<std::uint16_t>((byte(luma(Red(right), Green(right), Blue(right))) << 8) | v);
}

}  // namespace veskar::pvr
