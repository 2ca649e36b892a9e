// Every layout encoded and decoded again: exact for the 16-bit formats after their quantisation, for
// palettes that hold every colour and for codebooks that hold every 2x2 block; within a stated error
// for k-means VQ, YUV and bump maps.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "encode/encode.h"
#include "pictures.h"
#include "pvr/colour.h"
#include "pvr/decode.h"

namespace veskar::pvr {
namespace {

using test::Hash;

// Unrelated colours in every pixel: any misplaced texel shows.
Image Noise(int w, int h)
{
    Image img(w, h);
    // Hash(i + 1) gives every pixel its own colour, so a texel put in the wrong place changes the
    // result.
    for (std::size_t i = 0; i < img.pixels.size(); ++i)
        img.pixels[i] = Hash(static_cast<std::uint32_t>(i) + 1);
    return img;
}

// Made of `kinds` distinct colours (or, with block = 2, distinct 2x2 blocks) placed at random.
Image Tiles(int w, int h, int kinds, int block)
{
    Image img(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // One kind per block cell; the factor of 4096 keeps cells of one row apart for widths
            // below 4096 blocks.
            const std::uint32_t tile = Hash(static_cast<std::uint32_t>((y / block) * 4096 + x / block)) % kinds;
            // The pixel's place inside its 2x2 block, 0 to 3; for example, x odd and y even give
            // 2.
            const std::uint32_t sub = block == 1 ? 0 : static_cast<std::uint32_t>((x % 2) * 2 + y % 2);
            // The same kind always gives the same colour or the same 2x2 pattern, so at most
            // `kinds` of them appear.
            img.at(x, y) = Hash(tile * 8 + sub + 12345);
        }
    return img;
}

Image Smooth(int w, int h)
{
    // Red runs 0 to 255 across, green 0 to 255 down, blue follows a sine; w and h must be above 1,
    // since both divide by side minus 1.
    Image img(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.at(x, y) = PackRgba(x * 255 / (w - 1), y * 255 / (h - 1),
                                    static_cast<std::uint32_t>(127.5 + 127 * std::sin(x * 0.1 + y * 0.05)), 255);
    return img;
}

// What the texel format keeps of a colour: encode it to one texel and decode it back.
Rgba Quantise(std::uint8_t pf, Rgba p) { return FromTexel(pf, ToTexel(pf, p)); }

Image Quantised(const Image& img, std::uint8_t pf)
{
    Image out = img;
    for (Rgba& p : out.pixels)
        p = Quantise(pf, p);
    return out;
}

// Palettised formats keep their colours outside the file: the palette is encoded in pf, read back
// and given to Decode.
Image RoundTrip(const Image& img, std::uint8_t pf, std::uint8_t df)
{
    std::vector<Rgba> palette;
    const std::vector<std::uint8_t> file = EncodePvr(img, pf, df, 0, &palette);
    Palette p;
    if (IsPalettised(df))
        p = ReadPalette(EncodePalette(palette, pf));
    const Decoded d = Decode(file, IsPalettised(df) ? &p : nullptr);
    // The streamed message, and so front(), is evaluated only when the check fails.
    EXPECT_TRUE(d.warnings.empty()) << d.warnings.front();
    EXPECT_EQ(d.header.width, img.width);
    EXPECT_EQ(d.header.height, img.height);
    return d.image;
}

// Per-channel differences, 0 to 255: mean over all channels compared, and the largest one.
struct Errors {
    double mean = 0;
    int max = 0;
};

// Channels are taken a byte at a time; without alpha, byte 3 (bits 24 to 31) is skipped and the
// mean divides by 3 per pixel instead of 4.
Errors Compare(const Image& a, const Image& b, bool withAlpha = true)
{
    Errors e;
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < a.pixels.size(); ++i)
        for (int c = 0; c < (withAlpha ? 4 : 3); ++c) {
            const int d = std::abs(static_cast<int>((a.pixels[i] >> (8 * c)) & 255) -
                                   static_cast<int>((b.pixels[i] >> (8 * c)) & 255));
            sum += static_cast<std::uint64_t>(d);
            e.max = std::max(e.max, d);
        }
    e.mean = static_cast<double>(sum) / (static_cast<double>(a.pixels.size()) * (withAlpha ? 4 : 3));
    return e;
}

struct Shape {
    std::uint8_t format;
    int w, h;
};

TEST(RoundTrip, SixteenBitLayoutsAreExactAfterQuantisation)
{
    // Includes 1x1 and 2x2 mip chains, non-square twiddled pictures in both orientations, and a
    // 96-wide stride picture.
    const Shape shapes[] = {
        {data::Twiddled, 32, 32},    {data::TwiddledMips, 32, 32}, {data::TwiddledMipsAlt, 16, 16},
        {data::Rectangle, 30, 20},   {data::Stride, 96, 8},        {data::TwiddledRect, 64, 16},
        {data::TwiddledRect, 8, 32}, {data::TwiddledMips, 1, 1},   {data::TwiddledMipsAlt, 2, 2},
    };
    for (std::uint8_t pf : {pixel::Argb1555, pixel::Rgb565, pixel::Argb4444, pixel::Rgb555})
        for (const Shape& s : shapes) {
            const Image img = Noise(s.w, s.h);
            // Noise makes every texel unique, so only an exact match to the quantised picture
            // passes.
            EXPECT_EQ(RoundTrip(img, pf, s.format).pixels, Quantised(img, pf).pixels)
                << "pixel " << HexCode(pf) << " data " << HexCode(s.format) << " " << s.w << "x" << s.h;
        }
}

TEST(RoundTrip, PalettesHoldingEveryColourAreExact)
{
    const Shape shapes[] = {
        {data::Pal4, 16, 16}, {data::Pal4, 64, 16}, {data::Pal4Mips, 32, 32}, {data::Pal4Mips, 1, 1},
        {data::Pal8, 32, 32}, {data::Pal8, 8, 32},  {data::Pal8Mips, 32, 32}, {data::Pal8Mips, 2, 2},
    };
    for (std::uint8_t pf : {pixel::Argb1555, pixel::Rgb565, pixel::Argb4444, pixel::Argb8888})
        for (const Shape& s : shapes) {
            // 4-bit palettes hold 16 colours and 8-bit ones 256, so Tiles never uses more colours
            // than fit.
            const int colours = (s.format == data::Pal4 || s.format == data::Pal4Mips) ? 16 : 256;
            const Image img = Tiles(s.w, s.h, colours, 1);
            // Argb8888 palette entries keep colours as they are, so no quantisation is expected.
            const Image expected = pf == pixel::Argb8888 ? img : Quantised(img, pf);
            EXPECT_EQ(RoundTrip(img, pf, s.format).pixels, expected.pixels)
                << "palette " << HexCode(pf) << " data " << HexCode(s.format) << " " << s.w << "x" << s.h;
        }
}

TEST(RoundTrip, CodebooksHoldingEveryBlockAreExact)
{
    struct Case {
        std::uint8_t format;
        int side;
        int blocks;
    };
    const Case cases[] = {
        {data::Vq, 64, 256},         {data::VqMips, 32, 200},      {data::Vq, 2, 1},
        {data::SmallVq, 32, 32},     {data::SmallVq, 64, 128},     {data::SmallVq, 16, 16},
        {data::SmallVqMips, 32, 64}, {data::SmallVqMips, 64, 256},
    };
    for (std::uint8_t pf : {pixel::Argb1555, pixel::Rgb565, pixel::Argb4444})
        for (const Case& c : cases) {
            // Tiles with block 2 gives at most `blocks` distinct 2x2 blocks, within each codebook;
            // a 2x2 Vq picture is a single block.
            const Image img = Tiles(c.side, c.side, c.blocks, 2);
            EXPECT_EQ(RoundTrip(img, pf, c.format).pixels, Quantised(img, pf).pixels)
                << "pixel " << HexCode(pf) << " data " << HexCode(c.format) << " " << c.side;
        }
}

TEST(RoundTrip, KMeansVqStaysCloseOnSmoothPictures)
{
    // 64x64 gradient: 1024 distinct blocks for 256 (small VQ: 128) entries. Four blocks to an entry
    // on a slope of 4 levels per pixel, plus RGB565 rounding: a mean error near 4 is what k-means gives.
    const Image img = Smooth(64, 64);
    for (std::uint8_t format : {data::Vq, data::VqMips, data::SmallVq}) {
        const Errors e = Compare(RoundTrip(img, pixel::Rgb565, format), img);
        // The smaller codebook is allowed a larger mean error.
        EXPECT_LT(e.mean, format == data::SmallVq ? 6.5 : 5.0) << HexCode(format);
        EXPECT_LE(e.max, 48) << HexCode(format);
    }
    // 1000 colours cannot all fit in 256 palette entries, so only a loose bound applies.
    const Errors noisy = Compare(RoundTrip(Tiles(64, 64, 1000, 1), pixel::Rgb565, data::Pal8), Tiles(64, 64, 1000, 1));
    EXPECT_LT(noisy.mean, 40.0);  // 1000 random colours in 256: only a sanity bound
}

TEST(RoundTrip, YuvAndBumpStayClose)
{
    const Image img = Smooth(32, 32);
    for (std::uint8_t format : {data::Twiddled, data::Rectangle, data::Stride, data::TwiddledMips, data::Vq}) {
        // The stride layout is tested at 64x32, the others at 32x32.
        const Image pic = format == data::Stride ? Smooth(64, 32) : img;
        const Errors e = Compare(RoundTrip(pic, pixel::Yuv422, format), pic);
        EXPECT_LT(e.mean, 3.0) << HexCode(format);
        // VQ adds codebook error to the YUV loss, so its largest error is allowed to be twice as
        // large.
        EXPECT_LE(e.max, format == data::Vq ? 48 : 24) << HexCode(format);
    }
    // Grey pictures lose nothing but rounding.
    Image grey(16, 16);
    // 256 pixels with grey levels 0 to 255, each level once.
    for (std::size_t i = 0; i < grey.pixels.size(); ++i) {
        const std::uint32_t g = static_cast<std::uint32_t>(i);
        grey.pixels[i] = PackRgba(g, g, g, 255);
    }
    EXPECT_LE(Compare(RoundTrip(grey, pixel::Yuv422, data::Twiddled), grey).max, 1);

    // Bump: normals of a dome survive the trip through the two angles.
    Image dome(32, 32);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            // u and v run from -0.97 to 0.97 over the pixel centres; capping r2 at 0.9 keeps nz at
            // least sqrt(0.1), about 0.32.
            const double u = (x + 0.5) / 16 - 1, v = (y + 0.5) / 16 - 1, r2 = std::min(0.9, u * u + v * v);
            const double nz = std::sqrt(1 - r2), len = std::sqrt(u * u + v * v + nz * nz);
            // Maps a normal component in -1..1 to 0..255.
            auto c = [](double n) { return static_cast<std::uint32_t>(std::lround(127.5 + 127.5 * n)); };
            dome.at(x, y) = PackRgba(c(u / len), c(v / len), c(nz / len), 255);
        }
    // Alpha is left out of the comparison.
    const Errors e = Compare(RoundTrip(dome, pixel::Bump, data::Twiddled), dome, false);
    EXPECT_LT(e.mean, 2.0);
    EXPECT_LE(e.max, 8);
}

TEST(RoundTrip, FileLayoutOfTheEncoder)
{
    // 256x256 VQ: 2048 bytes of codebook (256 entries of four 2-byte texels) plus 128x128 = 16384
    // indices, plus 8 header bytes, gives 18440; GBIX and the PVRT tag add 24, for 18464.
    const std::vector<std::uint8_t> f = EncodePvr(Image(256, 256), pixel::Rgb565, data::Vq, 0x1234);
    ASSERT_EQ(f.size(), 18464u);
    EXPECT_EQ(std::string(f.begin(), f.begin() + 4), "GBIX");
    // The GBIX chunk holds 8 bytes, and the global index passed in is stored at 8.
    EXPECT_EQ(ReadU32(&f[4]), 8u);
    EXPECT_EQ(ReadU32(&f[8]), 0x1234u);
    EXPECT_EQ(std::string(f.begin() + 16, f.begin() + 20), "PVRT");
    EXPECT_EQ(ReadU32(&f[20]), 18440u);
    EXPECT_EQ(f[24], pixel::Rgb565);
    EXPECT_EQ(f[25], data::Vq);
    EXPECT_EQ(ReadU16(&f[28]), 256);
    EXPECT_EQ(ReadU16(&f[30]), 256);
    // These two combinations of size, pixel format and layout must be refused with FormatError.
    EXPECT_THROW(EncodeData(Noise(48, 48), pixel::Rgb565, data::Twiddled), FormatError);
    EXPECT_THROW(EncodeData(Noise(8, 8), pixel::Argb8888, data::Twiddled), FormatError);
}

}  // namespace
}  // namespace veskar::pvr
