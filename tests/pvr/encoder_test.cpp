// The encoder's guarantees beyond a round trip: the same bytes for any number of threads, pictures of
// stored values kept exactly (with and without dithering), dithering that keeps a flat colour's mean,
// a mipmapped VQ texture whose full-size level keeps close to the same picture without mip levels, and
// codewords stored as the nearest value their format shows.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "encode/encode.h"
#include "encode/texels.h"
#include "pictures.h"
#include "pvr/colour.h"
#include "pvr/decode.h"

namespace veskar::pvr {
namespace {

using test::Hash;

// Soft shapes, edges and a little noise, with alpha that varies: a painted texture in miniature.
Image Painted(int side, bool alpha)
{
    Image img(side, side);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            const double u = static_cast<double>(x) / side, v = static_cast<double>(y) / side;
            const bool disc = (u - 0.6) * (u - 0.6) + (v - 0.4) * (v - 0.4) < 0.05;
            const int n = static_cast<int>(Hash(static_cast<std::uint32_t>(y * side + x)) % 9) - 4;
            auto c = [&](double t) { return static_cast<std::uint32_t>(std::clamp(static_cast<int>(t) + n, 0, 255)); };
            const double r = disc ? 230 : 200 * u + 30 * std::sin(v * 17), g = 120 + 100 * std::sin(u * 9 + v * 4),
                         b = disc ? 40 : 255 * v;
            img.at(x, y) = PackRgba(c(r), c(g), c(b), alpha ? c(255 * (1 - u * v)) : 255);
        }
    return img;
}

Image Stored(const Image& img, std::uint8_t pf)
{
    Image out = img;
    for (Rgba& p : out.pixels)
        p = FromTexel(pf, ToTexel(pf, p));
    return out;
}

double PsnrOf(const Image& a, const Image& b)
{
    double sum = 0;
    for (std::size_t i = 0; i < a.pixels.size(); ++i)
        for (int c = 0; c < 4; ++c) {
            const double d = static_cast<double>((a.pixels[i] >> (8 * c)) & 255) - ((b.pixels[i] >> (8 * c)) & 255);
            sum += d * d;
        }
    return 10 * std::log10(255.0 * 255.0 / std::max(1e-9, sum / (4.0 * a.pixels.size())));
}

TEST(Encoder, SameBytesForAnyNumberOfThreads)
{
    struct Case {
        std::uint8_t pf, df;
        int side;
    };
    // Enough blocks (128 x 128) or colours (64 x 64) for the work to be split between threads.
    const Case cases[] = {
        {pixel::Rgb565, data::Vq, 128},         {pixel::Argb4444, data::VqMips, 128}, {pixel::Argb1555, data::Vq, 128},
        {pixel::Rgb565, data::SmallVqMips, 64}, {pixel::Yuv422, data::Vq, 128},       {pixel::Rgb565, data::Pal8, 64},
        {pixel::Argb4444, data::Pal4Mips, 128}, {pixel::Bump, data::Vq, 128},
    };
    for (const Case& c : cases) {
        const Image img = Painted(c.side, c.pf == pixel::Argb4444 || c.pf == pixel::Argb1555);
        EncodeOptions one, two;
        one.threads = 1;
        two.threads = 2;
        const Encoded a = EncodeData(img, c.pf, c.df, one), b = EncodeData(img, c.pf, c.df, two);
        EXPECT_EQ(a.data, b.data) << HexCode(c.pf) << " " << HexCode(c.df);
        EXPECT_EQ(a.palette, b.palette) << HexCode(c.pf) << " " << HexCode(c.df);
    }
}

TEST(Encoder, PictureOfAtMost256StoredBlocksImportsExactly)
{
    // 256 distinct 2 x 2 blocks of stored values, placed at random: every VQ layout with 256 entries
    // gives back the picture itself, and its mip levels do not take entries from it.
    for (std::uint8_t pf : {pixel::Argb1555, pixel::Rgb565, pixel::Argb4444, pixel::Rgb555})
        for (std::uint8_t df : {data::Vq, data::VqMips, data::SmallVqMips}) {
            Image img(128, 128);
            for (int y = 0; y < 128; ++y)
                for (int x = 0; x < 128; ++x) {
                    const std::uint32_t block = Hash(static_cast<std::uint32_t>((y / 2) * 64 + x / 2)) % 256;
                    img.at(x, y) = Hash(block * 4 + static_cast<std::uint32_t>((x % 2) * 2 + y % 2) + 99);
                }
            img = Stored(img, pf);
            const Encoded e = EncodeData(img, pf, df);
            EXPECT_EQ(DecodeData(pf, df, 128, 128, e.data).pixels, img.pixels) << HexCode(pf) << " " << HexCode(df);
        }
}

TEST(Encoder, DitheringKeepsPicturesOfStoredValues)
{
    for (std::uint8_t pf : {pixel::Argb1555, pixel::Rgb565, pixel::Argb4444, pixel::Rgb555})
        for (std::uint8_t df : {data::Twiddled, data::TwiddledMips, data::TwiddledMipsAlt, data::Rectangle}) {
            const Image img = Stored(Painted(32, true), pf);
            EncodeOptions dither;
            dither.dither = true;
            const Encoded plain = EncodeData(img, pf, df), dithered = EncodeData(img, pf, df, dither);
            if (df == data::Twiddled || df == data::Rectangle)
                EXPECT_EQ(dithered.data, plain.data) << HexCode(pf) << " " << HexCode(df);
            else  // the box-filtered mip levels are not stored values: only the full-size level must stay
                EXPECT_EQ(DecodeData(pf, df, 32, 32, dithered.data).pixels, img.pixels)
                    << HexCode(pf) << " " << HexCode(df);
        }
    // Palettised: a picture of the palette's own colours (the first 16 for 4-bit data).
    std::vector<Rgba> palette(256);
    for (std::size_t i = 0; i < palette.size(); ++i)
        palette[i] = Hash(static_cast<std::uint32_t>(i) + 7);
    EncodeOptions dither;
    dither.dither = true;
    for (std::uint8_t df : {data::Pal8, data::Pal4}) {
        Image img(64, 64);
        const std::uint32_t entries = df == data::Pal8 ? 256 : 16;
        for (std::size_t i = 0; i < img.pixels.size(); ++i)
            img.pixels[i] = palette[Hash(static_cast<std::uint32_t>(i)) % entries];
        EXPECT_EQ(EncodeIndexed(img, df, palette, dither).data, EncodeIndexed(img, df, palette).data) << HexCode(df);
    }
}

TEST(Encoder, DitheringKeepsTheMeanOfAFlatColour)
{
    // Grey 100 lies between RGB565's stored reds and blues 99 and 107 (greens 97 and 101): alone every
    // texel becomes 99; dithered, the stored values mix so that the picture's mean stays near 100.
    const Image grey(64, 64, PackRgba(100, 100, 100, 255));
    EncodeOptions dither;
    dither.dither = true;
    const Image plain =
        DecodeData(pixel::Rgb565, data::Twiddled, 64, 64, EncodeData(grey, pixel::Rgb565, data::Twiddled).data);
    const Image mixed =
        DecodeData(pixel::Rgb565, data::Twiddled, 64, 64, EncodeData(grey, pixel::Rgb565, data::Twiddled, dither).data);
    double red = 0, green = 0;
    for (Rgba p : mixed.pixels)
        red += Red(p), green += Green(p);
    red /= static_cast<double>(mixed.pixels.size());
    green /= static_cast<double>(mixed.pixels.size());
    EXPECT_EQ(Red(plain.pixels[0]), 99);
    EXPECT_NEAR(red, 100.0, 0.3);
    EXPECT_NEAR(green, 100.0, 0.3);
    // Palettised against black and white only: dithered, about 100/255 of the texels are white.
    std::vector<Rgba> bw(16, PackRgba(0, 0, 0, 255));
    bw[1] = PackRgba(255, 255, 255, 255);
    Palette p;
    p.colours = bw;
    p.colours.resize(256, PackRgba(0, 0, 0, 255));
    const Image shown =
        DecodeData(pixel::Argb8888, data::Pal4, 64, 64, EncodeIndexed(grey, data::Pal4, bw, dither).data, &p);
    double white = 0;
    for (Rgba q : shown.pixels)
        white += Red(q) == 255;
    EXPECT_NEAR(white / static_cast<double>(shown.pixels.size()), 100.0 / 255, 0.01);
}

// The normal map of a height field (central differences).
Image NormalsOf(int side, const std::function<double(double, double)>& height)
{
    Image img(side, side);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            const double dx = height(x + 1, y) - height(x - 1, y), dy = height(x, y + 1) - height(x, y - 1);
            const double length = std::sqrt(dx * dx + dy * dy + 4.0);
            auto c = [&](double n) { return static_cast<std::uint32_t>(std::lround(n / length * 127.5 + 127.5)); };
            img.at(x, y) = PackRgba(c(-dx), c(-dy), c(2.0), 255);
        }
    return img;
}

// A smooth normal map (a rolling height field): thousands of distinct blocks, each close to its
// neighbours, so that VQ comes close to exact.
Image SmoothNormals(int side)
{
    return NormalsOf(
        side, [](double x, double y) { return 4.0 * std::sin(x / 30.0) + 4.0 * std::cos(y / 30.0 + x / 300.0); });
}

// A flat bump map with a patch of bumps: a few more distinct blocks than a codebook holds, so that the
// full-size level comes near exact and the smaller levels' blocks compete for its codewords.
Image FlatWithBumps(int side)
{
    constexpr double from = 8, patch = 30;
    return NormalsOf(side, [](double x, double y) {
        if (x < from || y < from || x >= from + patch || y >= from + patch)
            return 0.0;
        return 2.0 * std::sin((x - from - patch / 2.0) / 3.0) * std::cos((y - from - patch / 2.0) / 4.0);
    });
}

TEST(Encoder, MipmappedVqKeepsItsFullSizeLevel)
{
    // The shared codebook is weighted by what is seen: the full-size level of a VQ + mipmaps texture
    // stays within 0.5 dB of the same picture as plain VQ, also for bump maps near exact, whose mip
    // levels hold renormalised directions.
    struct Case {
        std::uint8_t pf;
        Image img;
    };
    const Case cases[] = {{pixel::Rgb565, Painted(64, false)},
                          {pixel::Rgb565, Painted(128, false)},
                          {pixel::Bump, SmoothNormals(256)},
                          {pixel::Bump, FlatWithBumps(64)}};
    for (const Case& c : cases) {
        const int side = c.img.width;
        const double plain =
            PsnrOf(c.img, DecodeData(c.pf, data::Vq, side, side, EncodeData(c.img, c.pf, data::Vq).data));
        const double mips =
            PsnrOf(c.img, DecodeData(c.pf, data::VqMips, side, side, EncodeData(c.img, c.pf, data::VqMips).data));
        EXPECT_GT(mips, plain - 0.5) << HexCode(c.pf) << " " << side << ": " << plain << " dB without mip levels";
    }
}

long Gap(Rgba a, Rgba b)
{
    long g = 0;
    for (int c = 0; c < 24; c += 8) {
        const long d = static_cast<long>((a >> c) & 255) - static_cast<long>((b >> c) & 255);
        g += d * d;
    }
    return g;
}

TEST(Encoder, CodewordsAreStoredAsTheNearestShownValue)
{
    // A codeword is the mean of its blocks. The mean of two normals leaning opposite ways is shorter
    // than one and points straight up: stored as the nearest direction, not at the elevation its
    // height alone would give.
    const Rgba mean = PackRgba(128, 128, 229, 255);  // (0.6, 0, 0.8) and (-0.6, 0, 0.8)
    EXPECT_EQ(FromBump(detail::NearestTexel(pixel::Bump, mean)), PackRgba(128, 128, 255, 255));
    for (const double angle : {0.3, 1.2, 2.5, 4.0, 5.9}) {
        const Rgba unit = PackRgba(static_cast<std::uint32_t>(std::lround(127.5 + 127.5 * 0.6 * std::cos(angle))),
                                   static_cast<std::uint32_t>(std::lround(127.5 + 127.5 * 0.6 * std::sin(angle))),
                                   static_cast<std::uint32_t>(std::lround(127.5 + 127.5 * 0.8)), 255);
        EXPECT_LE(Gap(FromBump(detail::NearestTexel(pixel::Bump, unit)), unit), 3) << angle;
    }

    // A YUV pair: what a pair shows without clamping comes back exactly, and any other pair at
    // least as near as the conversion through the luma weights gives.
    auto shown = [](std::uint16_t first, std::uint16_t second, Rgba& left, Rgba& right) {
        left = FromYuv(first >> 8, first & 255, second & 255);
        right = FromYuv(second >> 8, first & 255, second & 255);
    };
    for (std::uint32_t n = 0; n < 2000; ++n) {
        const std::uint32_t h = Hash(n);
        Rgba left, right, l2, r2;
        std::uint16_t first, second;
        // Words of Y in 80..175 and chroma within 32 of the centre show without clamping.
        const std::uint16_t a = static_cast<std::uint16_t>(((80 + (h & 63) + ((h >> 6) & 31)) << 8) |
                                                           (96 + ((h >> 11) & 63))),
                            b = static_cast<std::uint16_t>(((80 + ((h >> 17) & 63) + ((h >> 23) & 31)) << 8) |
                                                           (96 + ((h >> 26) & 63)));
        shown(a, b, left, right);
        detail::NearestYuvPair(left, right, first, second);
        shown(first, second, l2, r2);
        ASSERT_EQ(Gap(left, l2) + Gap(right, r2), 0) << n;

        left = Hash(h) | 0xFF000000u, right = Hash(h + 1) | 0xFF000000u;
        detail::NearestYuvPair(left, right, first, second);
        shown(first, second, l2, r2);
        std::uint16_t f0, s0;
        Rgba l0, r0;
        ToYuvPair(left, right, f0, s0);
        shown(f0, s0, l0, r0);
        ASSERT_LE(Gap(left, l2) + Gap(right, r2), Gap(left, l0) + Gap(right, r0)) << n;
    }
}

}  // namespace
}  // namespace veskar::pvr
