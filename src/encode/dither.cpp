/*
 * Floyd-Steinberg error diffusion over an Image. Diffuse walks the pixels in raster order, asks a
 * caller-supplied nearest function for each pixel's target colour, hands the result to visit, and
 * spreads the rounding error forward in the chosen channels. DitherToStored runs it with the
 * nearest stored texel of a 16-bit pixel format, and CanDither names the formats it handles.
 */
#include "encode/dither.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "encode/texels.h"
#include "pvr/colour.h"
#include "pvr/format.h"

namespace veskar::pvr::detail {

bool CanDither(std::uint8_t pf)
{
    return pf == pixel::Argb1555 || pf == pixel::Rgb565 || pf == pixel::Argb4444 || pf == pixel::Rgb555;
}

void Diffuse(const Image& image, unsigned channels, const std::function<Rgba(Rgba wanted)>& nearest,
             const std::function<void(int x, int y, Rgba result)>& visit)
{
    const int w = image.width, h = image.height;
    // Errors carried to the current and the next row, four channels per pixel, one pixel of margin
    // on each side.
    std::vector<float> here(static_cast<std::size_t>(w + 2) * 4, 0.0f), below(here.size(), 0.0f);
    // Pixel x keeps its errors at index (x+1)*4, so the margins absorb spreads to x-1 and x+1 at
    // the row's ends.
    for (int y = 0; y < h; ++y) {
        std::fill(below.begin(), below.end(), 0.0f);
        for (int x = 0; x < w; ++x) {
            const Rgba p = image.at(x, y);
            float want[4];
            std::uint32_t c[4];
            for (int ch = 0; ch < 4; ++ch) {
                // The wanted value is the pixel's channel plus the error carried to it; channel ch
                // is byte ch of the packed value.
                want[ch] = static_cast<float>((p >> (8 * ch)) & 255) + here[static_cast<std::size_t>(x + 1) * 4 + ch];
                // The value is clamped only for the lookup; the error is measured from the
                // unclamped wanted value, so an overshoot still carries forward.
                c[ch] = static_cast<std::uint32_t>(std::clamp(static_cast<int>(std::lround(want[ch])), 0, 255));
            }
            const Rgba result = nearest(PackRgba(c[0], c[1], c[2], c[3]));
            visit(x, y, result);
            for (int ch = 0; ch < 4; ++ch) {
                if (!(channels & (1u << ch)))
                    continue;
                const float e = want[ch] - static_cast<float>((result >> (8 * ch)) & 255);
                if (e == 0)
                    continue;
                // Weights are 7/16 to the right, 3/16 below-left, 5/16 below and 1/16 below-right,
                // summing to the whole error.
                here[static_cast<std::size_t>(x + 2) * 4 + ch] += e * (7.0f / 16);
                below[static_cast<std::size_t>(x) * 4 + ch] += e * (3.0f / 16);
                below[static_cast<std::size_t>(x + 1) * 4 + ch] += e * (5.0f / 16);
                below[static_cast<std::size_t>(x + 2) * 4 + ch] += e * (1.0f / 16);
            }
        }
        // After the swap the next row's errors become current; the old buffer is cleared at the
        // top of the next row.
        std::swap(here, below);
    }
}

Image DitherToStored(const Image& image, std::uint8_t pf)
{
    Image out(image.width, image.height, Image::Unset{});
    // Red, green and blue always; alpha where it has more than one bit.
    const unsigned channels = pf == pixel::Argb4444 ? 15u : 7u;
    const bool keepsAlpha = pf == pixel::Argb1555 || pf == pixel::Argb4444;
    Diffuse(
        image, channels,
        [&](Rgba want) {
            const Rgba q = FromTexel(pf, NearestTexel(pf, want));
            // Formats without alpha keep the wanted alpha byte instead of the texel's.
            return keepsAlpha ? q : (q & 0x00FFFFFFu) | (want & 0xFF000000u);
        },
        [&](int x, int y, Rgba result) { out.at(x, y) = result; });
    return out;
}

}  // namespace veskar::pvr::detail
