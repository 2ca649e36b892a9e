#pragma once
// An 8-bit RGBA picture, rows top to bottom.
#include <bit>
#include <cstdint>
#include <vector>

namespace veskar::pvr {

static_assert(std::endian::native == std::endian::little, "pixels are packed for little-endian hosts");

// One pixel packed so that its bytes in memory are R, G, B, A.
using Rgba = std::uint32_t;

constexpr Rgba PackRgba(std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a) {
    return r | (g << 8) | (b << 16) | (a << 24);
}
constexpr std::uint8_t Red(Rgba p) { return static_cast<std::uint8_t>(p); }
constexpr std::uint8_t Green(Rgba p) { return static_cast<std::uint8_t>(p >> 8); }
constexpr std::uint8_t Blue(Rgba p) { return static_cast<std::uint8_t>(p >> 16); }
constexpr std::uint8_t Alpha(Rgba p) { return static_cast<std::uint8_t>(p >> 24); }

struct Image {
    int width = 0;
    int height = 0;
    std::vector<Rgba> pixels;  // width * height, row-major

    Image() = default;
    Image(int w, int h, Rgba fill = 0)
        : width(w), height(h), pixels(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), fill) {}
    Rgba& at(int x, int y) { return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + x]; }
    Rgba at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + x]; }
};

}  // namespace veskar::pvr
