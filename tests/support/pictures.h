#pragma once
// Pictures and texel bytes that tests build from: scattered values for noise, colours of known alpha,
// the quadrants picture, a picture's texels in a layout.
#include <cstdint>
#include <string>
#include <vector>

#include "encode/encode.h"
#include "pvr/colour.h"
#include "pvr/picture.h"

namespace veskar::test {

// A value whose bits scatter every bit of v (neighbouring inputs give unrelated outputs): unrelated
// colours, noise, choices that look random and are the same every run.
inline std::uint32_t Hash(std::uint32_t v)
{
    v ^= v >> 16;
    v *= 0x7FEB352D;
    v ^= v >> 15;
    v *= 0x846CA68B;
    return v ^ (v >> 16);
}

inline const pvr::Rgba kRed = pvr::PackRgba(255, 0, 0, 255);
inline const pvr::Rgba kGreen = pvr::PackRgba(0, 255, 0, 255);
inline const pvr::Rgba kHalfBlue = pvr::PackRgba(0, 0, 255, 136);  // ARGB4444 alpha 8
inline const pvr::Rgba kClearWhite = pvr::PackRgba(255, 255, 255, 0);

// 8 x 8 quadrants: red, green / half transparent blue, fully transparent white.
inline pvr::Image Quadrants()
{
    pvr::Image img(8, 8);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            img.at(x, y) = y < 4 ? (x < 4 ? kRed : kGreen) : (x < 4 ? kHalfBlue : kClearWhite);
    return img;
}

// Bytes of a vector as a string (entries' data are strings).
inline std::string Bytes(const std::vector<std::uint8_t>& data) { return {data.begin(), data.end()}; }

// The picture's texels encoded in the layout of pixel format pf and data format df.
inline std::string Texels(const pvr::Image& picture, std::uint8_t pf, std::uint8_t df)
{
    return Bytes(pvr::EncodeData(picture, pf, df).data);
}

}  // namespace veskar::test
