#pragma once
// Error diffusion (Floyd-Steinberg) into the values a pixel format stores.
#include <cstdint>
#include <functional>

#include "pvr/image.h"

namespace veskar::pvr::detail {

// Whether DitherToStored works in this pixel format: ARGB1555, RGB565, ARGB4444 and RGB555.
bool CanDither(std::uint8_t pixelFormat);

// The picture with every pixel a stored value of the format, each pixel's rounding error passed on
// to its neighbours still to come. Channels the format does not store keep their values, as does
// ARGB1555's one-bit alpha (it is rounded). A picture of stored values comes back as it is.
Image DitherToStored(const Image& image, std::uint8_t pixelFormat);

// The same walk over a picture for any set of target colours: `nearest` gives the colour a wanted
// colour becomes; the difference is passed on in the channels given by `channels` (bit i: channel i
// of R, G, B, A). `visit` receives every pixel's result in raster order.
void Diffuse(const Image& image, unsigned channels, const std::function<Rgba(Rgba wanted)>& nearest,
             const std::function<void(int x, int y, Rgba result)>& visit);

}  // namespace veskar::pvr::detail
