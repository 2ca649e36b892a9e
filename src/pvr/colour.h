#pragma once
// Texel words to RGBA and back, for every pixel format.
#include <array>
#include <cstdint>

#include "pvr/image.h"

namespace veskar::pvr {

// Bit replication: the high bits fill the empty low bits.
constexpr std::uint32_t Expand5(std::uint32_t v) { return (v << 3) | (v >> 2); }
constexpr std::uint32_t Expand6(std::uint32_t v) { return (v << 2) | (v >> 4); }
constexpr std::uint32_t Expand4(std::uint32_t v) { return v * 17; }

constexpr Rgba FromArgb1555(std::uint32_t v)
{
    return PackRgba(Expand5((v >> 10) & 31), Expand5((v >> 5) & 31), Expand5(v & 31), (v & 0x8000) ? 255 : 0);
}
constexpr Rgba FromRgb555(std::uint32_t v)
{
    return PackRgba(Expand5((v >> 10) & 31), Expand5((v >> 5) & 31), Expand5(v & 31), 255);
}
constexpr Rgba FromRgb565(std::uint32_t v)
{
    return PackRgba(Expand5((v >> 11) & 31), Expand6((v >> 5) & 63), Expand5(v & 31), 255);
}
constexpr Rgba FromArgb4444(std::uint32_t v)
{
    return PackRgba(Expand4((v >> 8) & 15), Expand4((v >> 4) & 15), Expand4(v & 15), Expand4(v >> 12));
}
constexpr Rgba FromArgb8888(std::uint32_t v) { return PackRgba((v >> 16) & 255, (v >> 8) & 255, v & 255, v >> 24); }

// Bump texel: low byte = rotation, high byte = elevation; shown as normal-map colours.
Rgba FromBump(std::uint16_t v);
// The pixels of all 65,536 bump texels (FromBump(v) is BumpPixels()[v]), for a decoder that looks
// many up in turn.
const Rgba* BumpPixels();

// One 16-bit texel of a non-YUV pixel format (0, 1, 2, 4, 5).
Rgba FromTexel(std::uint8_t pixelFormat, std::uint16_t v);

// YUV422: full range, U and V centred on 128, integer arithmetic truncating toward zero.
// The two texels of a pair share U and V, so their colour offsets are worked out once.
struct YuvChroma {
    int r, g, b;
};
constexpr YuvChroma ChromaOf(int u, int v)
{
    const int du = u - 128, dv = v - 128;
    return {(11 * dv) / 8, -((11 * du + 22 * dv) / 32), (110 * du) / 64};
}
constexpr std::uint32_t ClampByte(int v) { return static_cast<std::uint32_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// Y + offset, clamped to 0..255 and already shifted into its channel, for Y + offset in -256..511.
struct ClampedChannel {
    std::array<std::uint32_t, 768> at{};
    constexpr explicit ClampedChannel(int shift)
    {
        for (int i = 0; i < 768; ++i)
            at[static_cast<std::size_t>(i)] = ClampByte(i - 256) << shift;
    }
    constexpr std::uint32_t operator()(int v) const { return at[static_cast<std::size_t>(v + 256)]; }
};
inline constexpr ClampedChannel kRedChannel{0}, kGreenChannel{8}, kBlueChannel{16};

constexpr Rgba FromYuv(int y, YuvChroma c)
{
    return kRedChannel(y + c.r) | kGreenChannel(y + c.g) | kBlueChannel(y + c.b) | 0xFF000000u;
}
constexpr Rgba FromYuv(int y, int u, int v) { return FromYuv(y, ChromaOf(u, v)); }

// Encoding by truncation.
std::uint16_t ToArgb1555(Rgba p);
std::uint16_t ToRgb565(Rgba p);
std::uint16_t ToArgb4444(Rgba p);
std::uint16_t ToRgb555(Rgba p);
std::uint16_t ToBump(Rgba p);
std::uint16_t ToTexel(std::uint8_t pixelFormat, Rgba p);  // not for YUV

// The texel words of one horizontal YUV pair: first holds U, second V, each with its own Y.
void ToYuvPair(Rgba left, Rgba right, std::uint16_t& first, std::uint16_t& second);

}  // namespace veskar::pvr
