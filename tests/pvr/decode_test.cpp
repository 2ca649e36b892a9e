// Decoding facts that a wrong byte order, pair order or offset would break, and the handling of short
// data, out-of-range indices and palette files.
#include <gtest/gtest.h>

#include <functional>

#include "encode/encode.h"
#include "pvr/colour.h"
#include "pvr/decode.h"

namespace veskar::pvr {
namespace {

// Expected 4-bit grey-ramp colour: i * 17 maps 0..15 onto 0..255, so 15 gives 255.
Rgba Grey16(int i) { return PackRgba(i * 17, i * 17, i * 17, 255); }

// Writes each word with AppendU16, in the byte order the decoder reads back.
std::vector<std::uint8_t> U16s(std::initializer_list<std::uint16_t> words)
{
    std::vector<std::uint8_t> out;
    for (std::uint16_t w : words)
        AppendU16(out, w);
    return out;
}

TEST(Decode, FourBitIndicesTakeTheLowNibbleFirst)
{
    std::vector<std::uint8_t> data(32, 0);
    data[0] = 0x21;
    data[1] = 0x43;
    const Image img = DecodeData(pixel::Argb4444, data::Pal4, 8, 8, data);
    EXPECT_EQ(img.at(0, 0), Grey16(1));
    EXPECT_EQ(img.at(0, 1), Grey16(2));
    EXPECT_EQ(img.at(1, 0), Grey16(3));
    EXPECT_EQ(img.at(1, 1), Grey16(4));
    // Every other byte is 0, so the last texel is index 0, which is black.
    EXPECT_EQ(img.at(7, 7), Grey16(0));
}

TEST(Decode, VqCodebookEntriesAreTwiddledBlocks)
{
    std::vector<std::uint8_t> data = U16s({0xF800, 0x07E0, 0x001F, 0xFFFF});  // red, green, blue, white
    // The codebook is 2048 bytes (256 entries of 8), followed by one index byte per 2x2 block of
    // the 4x4 texture, all zero.
    data.resize(2048 + 4, 0);                                                 // entry 0 for all four blocks
    const Image img = DecodeData(pixel::Rgb565, data::Vq, 4, 4, data);
    for (int by = 0; by < 2; ++by)
        for (int bx = 0; bx < 2; ++bx) {
            EXPECT_EQ(img.at(2 * bx, 2 * by), PackRgba(255, 0, 0, 255));
            // Texel 1 of the entry is (0,1) and texel 2 is (1,0), so green lies below red and blue
            // to its right.
            EXPECT_EQ(img.at(2 * bx, 2 * by + 1), PackRgba(0, 255, 0, 255));
            EXPECT_EQ(img.at(2 * bx + 1, 2 * by), PackRgba(0, 0, 255, 255));
            EXPECT_EQ(img.at(2 * bx + 1, 2 * by + 1), PackRgba(255, 255, 255, 255));
        }
}

TEST(Decode, YuvPairsInLinearTwiddledAndVqData)
{
    const Rgba blueish = PackRgba(100, 78, 210, 255), grey = PackRgba(128, 128, 128, 255);
    // Linear: U, Y0, V, Y1.
    const Image linear =
        DecodeData(pixel::Yuv422, data::Rectangle, 2, 1, std::vector<std::uint8_t>{0xC0, 0x64, 0x80, 0x64});
    EXPECT_EQ(linear.at(0, 0), blueish);
    EXPECT_EQ(linear.at(1, 0), blueish);
    // Twiddled: (0,0) and (1,0) are texels 0 and 2; (0,1) and (1,1) texels 1 and 3.
    const std::vector<std::uint8_t> tw = U16s({0x64C0, 0x8080, 0x6480, 0x8080});
    const Image twiddled = DecodeData(pixel::Yuv422, data::Twiddled, 2, 2, tw);
    EXPECT_EQ(twiddled.at(0, 0), blueish);
    EXPECT_EQ(twiddled.at(1, 0), blueish);
    EXPECT_EQ(twiddled.at(0, 1), grey);
    EXPECT_EQ(twiddled.at(1, 1), grey);
    // A codebook entry pairs texels 0 and 2 (top row), 1 and 3 (bottom row) the same way.
    std::vector<std::uint8_t> vq = tw;
    // 2048 bytes of codebook plus the single index byte of a 2x2, which is 0; entry 0 holds the
    // twiddled words, so the pixels must match.
    vq.resize(2048 + 1, 0);
    const Image book = DecodeData(pixel::Yuv422, data::Vq, 2, 2, vq);
    EXPECT_EQ(book.pixels, twiddled.pixels);
}

TEST(Decode, MipmappedTexturesShowTheirLastLevel)
{
    // 2x2 with mipmaps: the 1x1 slot (4 or 8 bytes, texel last) comes first.
    const std::vector<std::uint8_t> top = U16s({0xF800, 0x07E0, 0x001F, 0xFFFF});
    for (std::uint8_t format : {data::TwiddledMips, data::TwiddledMipsAlt}) {
        // The 0x55 filler must never show in the result.
        std::vector<std::uint8_t> d(format == data::TwiddledMips ? 4 : 8, 0x55);
        d.insert(d.end(), top.begin(), top.end());
        const Image img = DecodeData(pixel::Rgb565, format, 2, 2, d);
        EXPECT_EQ(img.at(0, 0), PackRgba(255, 0, 0, 255)) << HexCode(format);
        EXPECT_EQ(img.at(1, 1), PackRgba(255, 255, 255, 255)) << HexCode(format);
    }
    // 8-bit 4x4: 1x1 slot of 4 bytes, 2x2 level of 4, then the top level.
    std::vector<std::uint8_t> pal8(8, 0x77);
    for (int i = 0; i < 16; ++i)
        pal8.push_back(static_cast<std::uint8_t>(i * 16));
    const Image p8 = DecodeData(pixel::Rgb565, data::Pal8Mips, 4, 4, pal8);
    EXPECT_EQ(Red(p8.at(0, 0)), 0);
    EXPECT_EQ(Red(p8.at(3, 3)), 240);
    // A 1x1 VQ level uses texel 0 of the entry its index names.
    std::vector<std::uint8_t> vq(2048 + 1, 0);
    vq[8] = 0x00;
    vq[9] = 0xF8;  // entry 1, texel 0: red
    vq[2048] = 1;
    EXPECT_EQ(DecodeData(pixel::Rgb565, data::VqMips, 1, 1, vq).at(0, 0), PackRgba(255, 0, 0, 255));
}

TEST(Decode, ShortDataLeavesTheRestTransparentAndWarns)
{
    const Rgba white = PackRgba(255, 255, 255, 255);
    struct Case {
        const char* what;
        std::uint8_t format;
        int w, h;
        std::size_t present;
        std::function<bool(int, int)> expectPresent;
    };
    const Case cases[] = {
        // The first half of a square twiddled texture is its left half.
        {"twiddled", data::Twiddled, 8, 8, 64, [](int x, int) { return x < 4; }},
        {"rectangle", data::Rectangle, 4, 4, 10, [](int x, int y) { return y * 4 + x < 5; }},
        {"stride, odd byte count", data::Stride, 32, 2, 65, [](int x, int y) { return y == 0 && x < 32; }},
        {"mipmapped, top level missing", data::TwiddledMips, 8, 8, 44, [](int, int) { return false; }},
        {"no data at all", data::Twiddled, 8, 8, 0, [](int, int) { return false; }},
    };
    for (const Case& c : cases) {
        // All bytes are 0xFF, so each present Rgb565 texel decodes to white and each missing one
        // to 0.
        const std::vector<std::uint8_t> full(LayoutOf(c.format, c.w, c.h).totalBytes, 0xFF);
        std::vector<std::string> warnings;
        const Image img =
            DecodeData(pixel::Rgb565, c.format, c.w, c.h, std::span(full).first(c.present), nullptr, &warnings);
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x)
                ASSERT_EQ(img.at(x, y), c.expectPresent(x, y) ? white : 0) << c.what << " at " << x << "," << y;
        ASSERT_EQ(warnings.size(), 1u) << c.what;
        // The warning names the full byte count that the layout expects.
        EXPECT_NE(warnings[0].find("bytes short of the " + std::to_string(full.size())), std::string::npos)
            << warnings[0];
    }
}

TEST(Decode, VqWithACutCodebookOrIndexArea)
{
    // Codebook bytes are all 0xFF, so every entry is white; the 16 index bytes belong to the 4x4
    // blocks of an 8x8.
    std::vector<std::uint8_t> data(2048 + 16, 0);
    for (std::size_t i = 0; i < 2048; ++i)
        data[i] = 0xFF;
    for (int i = 0; i < 16; ++i)
        data[2048 + i] = static_cast<std::uint8_t>(i * 16);  // entries 0, 16, ... 240
    std::vector<std::string> warnings;
    // Only entries 0..127 complete: blocks naming entry 128 and above are transparent.
    const Image cut = DecodeData(pixel::Rgb565, data::Vq, 8, 8, std::span(data).first(1024), nullptr, &warnings);
    EXPECT_EQ(cut.at(0, 0), 0u);  // its index byte is missing too
    const Image indexCut =
        DecodeData(pixel::Rgb565, data::Vq, 8, 8, std::span(data).first(2048 + 8), nullptr, &warnings);
    // Index bytes 0..7 are there: block (1,0) is index byte 2, block (2,0) byte 8.
    EXPECT_EQ(indexCut.at(0, 0), PackRgba(255, 255, 255, 255));
    EXPECT_EQ(indexCut.at(2, 0), PackRgba(255, 255, 255, 255));
    EXPECT_EQ(indexCut.at(4, 0), 0u);
    // warnings collects from both decodes, one warning each.
    EXPECT_EQ(warnings.size(), 2u);
}

TEST(Decode, SmallVqIndicesBeyondTheCodebookAreBlankedWithAWarning)
{
    // 16x16 small VQ: 16 entries (128 bytes), 64 index bytes.
    std::vector<std::uint8_t> data(128 + 64, 0);
    for (int i = 0; i < 128; ++i)
        data[i] = 0xFF;
    // Index 200 at block 0, (0,0), and index 16 at block 63, the last twiddled block at (15,15),
    // both lie past the 16 entries.
    data[128 + 0] = 200;
    data[128 + 63] = 16;
    std::vector<std::string> warnings;
    const Image img = DecodeData(pixel::Rgb565, data::SmallVq, 16, 16, data, nullptr, &warnings);
    EXPECT_EQ(img.at(0, 0), 0u);
    EXPECT_EQ(img.at(15, 15), 0u);
    // Block (1,0) is index byte 2, which is 0, a white entry.
    EXPECT_EQ(img.at(2, 0), PackRgba(255, 255, 255, 255));
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0],
              "2 blocks use codebook entries beyond the 16 of this 0x10 texture; they are left transparent black");
}

TEST(Palette, FilesOfEveryEntryFormat)
{
    // The second colour has alpha 0. Rgb565 has no alpha and reads back opaque; every other format
    // keeps 0.
    const std::vector<Rgba> colours = {PackRgba(255, 0, 0, 255), PackRgba(0, 255, 0, 0), PackRgba(0, 0, 255, 255)};
    for (std::uint8_t format : {pixel::Argb1555, pixel::Rgb565, pixel::Argb4444, pixel::Argb8888}) {
        const Palette p = ReadPalette(EncodePalette(colours, format));
        // ReadPalette always yields 256 entries, and any missing entry is opaque black.
        ASSERT_EQ(p.colours.size(), 256u);
        EXPECT_EQ(p.colours[0], PackRgba(255, 0, 0, 255)) << HexCode(format);
        EXPECT_EQ(Green(p.colours[1]), 255) << HexCode(format);
        EXPECT_EQ(Alpha(p.colours[1]), format == pixel::Rgb565 ? 255 : 0) << HexCode(format);
        EXPECT_EQ(p.colours[3], PackRgba(0, 0, 0, 255)) << "entries the file lacks are black";
    }
    std::vector<std::uint8_t> cut = EncodePalette(std::vector<Rgba>(16, PackRgba(255, 255, 255, 255)), pixel::Rgb565);
    // A 16-byte header followed by four 2-byte Rgb565 entries, so entries 0..3 are white and 4
    // onward black.
    cut.resize(16 + 2 * 4);  // says 16 entries, holds 4
    const Palette p = ReadPalette(cut);
    EXPECT_EQ(p.colours[3], PackRgba(255, 255, 255, 255));
    EXPECT_EQ(p.colours[4], PackRgba(0, 0, 0, 255));

    std::vector<std::uint8_t> yuv = EncodePalette(colours, pixel::Rgb565);
    // Byte 8 is set to the YUV entry format, which ReadPalette must refuse; a 3-byte file is
    // refused too.
    yuv[8] = pixel::Yuv422;
    EXPECT_THROW(ReadPalette(yuv), FormatError);
    EXPECT_THROW(ReadPalette(std::vector<std::uint8_t>{'P', 'V', 'P'}), FormatError);
}

TEST(Palette, PalettisedDataUsesTheGivenPaletteElseAGreyRamp)
{
    std::vector<std::uint8_t> data(64, 0);
    // An 8x16 texture at 4 bits is 64 bytes; (0,1) is texel 1, the high nibble of byte 0.
    data[0] = 0xFF;  // (0,0) and (0,1): index 15
    Palette palette;
    palette.colours.assign(256, PackRgba(0, 0, 0, 255));
    palette.colours[15] = PackRgba(10, 20, 30, 40);
    EXPECT_EQ(DecodeData(pixel::Rgb565, data::Pal4, 8, 16, data, &palette).at(0, 1), PackRgba(10, 20, 30, 40));
    // Without a palette, index 15 of the 16-step grey ramp is white, and 8-bit index 128 is grey
    // 128.
    EXPECT_EQ(DecodeData(pixel::Rgb565, data::Pal4, 8, 16, data).at(0, 1), PackRgba(255, 255, 255, 255));
    std::vector<std::uint8_t> eight(256, 0);
    eight[0] = 128;
    EXPECT_EQ(DecodeData(pixel::Rgb565, data::Pal8, 16, 16, eight).at(0, 0), PackRgba(128, 128, 128, 255));
}

}  // namespace
}  // namespace veskar::pvr
