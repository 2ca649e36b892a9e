/*
 * Builds the levels a mipmapped texture stores by halving the picture again and again with a 2 x 2
 * box filter until its width reaches 1. For bump maps each new half has its texels renormalised to
 * unit directions. The list is reversed at the end so that the smallest level comes first and the
 * full-size picture last. Without mipmaps only the picture is returned.
 */
#include "encode/mip_chain.h"

#include <algorithm>
#include <cmath>

#include "encode/encode.h"
#include "encode/texels.h"
#include "pvr/format.h"

namespace veskar::pvr {

namespace detail {

void Renormalise(Image& normals)
{
    for (Rgba& p : normals.pixels) {
        float n[3] = {static_cast<float>(Red(p)), static_cast<float>(Green(p)), static_cast<float>(Blue(p))};
        ToUnitDirection(n);
        // Rounds to the nearest integer and clamps to 0 to 255 before repacking; alpha is passed
        // through unchanged.
        auto channel = [](float v) { return static_cast<std::uint32_t>(std::clamp(std::lround(v), 0L, 255L)); };
        p = PackRgba(channel(n[0]), channel(n[1]), channel(n[2]), Alpha(p));
    }
}

std::vector<Image> MipChain(const Image& top, bool mipmaps, std::uint8_t pixelFormat)
{
    std::vector<Image> levels{top};
    if (mipmaps)
        while (levels.back().width > 1) {
            levels.push_back(HalfSize(levels.back()));
            if (pixelFormat == pixel::Bump)
                Renormalise(levels.back());
        }
    std::reverse(levels.begin(), levels.end());
    return levels;
}

}  // namespace detail

Image HalfSize(const Image& img)
{
    // A side of 1 stays 1, and the min in the read below then uses the edge texel twice.
    const int w = std::max(1, img.width / 2), h = std::max(1, img.height / 2);
    Image out(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint32_t acc[4] = {0, 0, 0, 0};
            for (int dy = 0; dy < 2; ++dy)
                for (int dx = 0; dx < 2; ++dx) {
                    const Rgba p = img.at(std::min(2 * x + dx, img.width - 1), std::min(2 * y + dy, img.height - 1));
                    acc[0] += Red(p);
                    acc[1] += Green(p);
                    acc[2] += Blue(p);
                    acc[3] += Alpha(p);
                }
            // Adding 2 rounds the four-texel average to nearest: a sum of 5 gives 7 / 4 = 1.
            out.at(x, y) = PackRgba((acc[0] + 2) / 4, (acc[1] + 2) / 4, (acc[2] + 2) / 4, (acc[3] + 2) / 4);
        }
    return out;
}

}  // namespace veskar::pvr
