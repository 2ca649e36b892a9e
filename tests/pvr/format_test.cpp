// Hand-checked facts of the format: twiddle order, nibble order, colour expansion, YUV, mip offsets,
// codebook sizes and the chunk walk.
#include <gtest/gtest.h>

#include "encode/encode.h"
#include "pvr/colour.h"
#include "pvr/decode.h"
#include "pvr/format.h"

namespace veskar::pvr {
namespace {

// The cases pin the bit interleave: y takes the lowest bit and x the next, alternating upward, so
// (5, 3) with x = 101 and y = 011 gives 1 + 2 + 4 + 32 = 39. A rectangle is a row of 8 x 8 squares
// along its longer side, each 64 indices long: (9, 0) in 16 x 8 is square 1, local (1, 0), so 64 +
// 2 = 66, and (1023, 0) in 1024 x 8 is square 127 with local x 7, so 127 * 64 + 42.
TEST(Twiddle, IndicesOfSquareAndRectangularTextures)
{
    struct Case {
        int x, y, w, h;
        std::uint32_t index;
    };
    const Case cases[] = {
        {1, 0, 8, 8, 2},
        {0, 1, 8, 8, 1},
        {1, 1, 8, 8, 3},
        {2, 0, 8, 8, 8},
        {0, 2, 8, 8, 4},
        {3, 3, 8, 8, 15},
        {4, 0, 8, 8, 32},
        {5, 3, 8, 8, 39},
        {7, 7, 8, 8, 63},
        {9, 0, 16, 8, 66},
        {15, 7, 16, 8, 127},
        {0, 9, 8, 16, 65},
        {1023, 1023, 1024, 1024, 1048575},
        {1023, 0, 1024, 8, 127 * 64 + 42},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TwiddleIndex(c.x, c.y, c.w, c.h), c.index) << c.x << "," << c.y << " in " << c.w << "x" << c.h;
}

// Every index is checked to be below w * h and taken once, so twiddling is a permutation of the
// texels, also for the 1-wide and 1-tall strips.
TEST(Twiddle, EveryTexelOfARectangleGetsItsOwnIndex)
{
    for (auto [w, h] : {std::pair{8, 8}, {32, 8}, {8, 64}, {1, 16}, {16, 1}}) {
        std::vector<bool> seen(static_cast<std::size_t>(w * h));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const std::uint32_t i = TwiddleIndex(x, y, w, h);
                ASSERT_LT(i, seen.size());
                EXPECT_FALSE(seen[i]) << w << "x" << h;
                seen[i] = true;
            }
    }
}

// Each field is widened by repeating its top bits below it. The 6-bit green 32 becomes (32 << 2) |
// (32 >> 4) = 130, the 5-bit blue 16 in 0x8010 becomes 128 + 4 = 132, and the 4-bit nibbles 8, 4,
// 2, 1 of 0x8421 become 136, 68, 34 and 17.
TEST(Colour, ExpansionByBitReplication)
{
    struct Case {
        std::uint8_t format;
        std::uint16_t texel;
        Rgba rgba;
    };
    const Case cases[] = {
        {pixel::Rgb565, 0xF800, PackRgba(255, 0, 0, 255)},     {pixel::Rgb565, 0x0020, PackRgba(0, 4, 0, 255)},
        {pixel::Rgb565, 0x0400, PackRgba(0, 130, 0, 255)},  // 6-bit 32
        {pixel::Argb1555, 0x8010, PackRgba(0, 0, 132, 255)},   {pixel::Argb1555, 0x7FFF, PackRgba(255, 255, 255, 0)},
        {pixel::Argb1555, 0x0001, PackRgba(0, 0, 8, 0)},       {pixel::Argb4444, 0x8421, PackRgba(68, 34, 17, 136)},
        {pixel::Rgb555, 0x7FFF, PackRgba(255, 255, 255, 255)},  // the top bit is no alpha
    };
    for (const Case& c : cases)
        EXPECT_EQ(FromTexel(c.format, c.texel), c.rgba) << std::hex << c.texel;
}

// All 65536 words are checked, so keeping only the top bits of each widened channel must give back
// the exact word in all three formats.
TEST(Colour, TruncationUndoesReplicationForEveryValue)
{
    for (std::uint32_t v = 0; v < 65536; ++v) {
        ASSERT_EQ(ToRgb565(FromRgb565(v)), v);
        ASSERT_EQ(ToArgb4444(FromArgb4444(v)), v);
        ASSERT_EQ(ToArgb1555(FromArgb1555(v)), v);
    }
}

// U and V are centred on 128, so (128, 128, 128) is plain grey. Raising U lifts blue and lowers
// green, and raising V lifts red and lowers green. The results are clamped to 0..255.
TEST(Colour, Yuv)
{
    struct Case {
        int y, u, v;
        Rgba rgba;
    };
    const Case cases[] = {
        {100, 192, 128, PackRgba(100, 78, 210, 255)},
        {128, 128, 128, PackRgba(128, 128, 128, 255)},
        {100, 128, 192, PackRgba(188, 56, 100, 255)},
        {255, 255, 255, PackRgba(255, 125, 255, 255)},  // clamped
        {0, 0, 0, PackRgba(0, 132, 0, 255)},
        {100, 127, 128, PackRgba(100, 100, 99, 255)},  // truncation toward zero: -110/64 -> -1
    };
    for (const Case& c : cases)
        EXPECT_EQ(FromYuv(c.y, c.u, c.v), c.rgba) << c.y << " " << c.u << " " << c.v;
}

TEST(Colour, BumpStraightOutIsTheFlatNormalColour)
{
    EXPECT_EQ(FromBump(0xFF00), PackRgba(128, 128, 255, 255));
    EXPECT_EQ(FromBump(0x0000), PackRgba(255, 128, 128, 255));  // flat, pointing along +x
    EXPECT_EQ(ToBump(PackRgba(128, 128, 255, 255)) >> 8, 0xFF);
}

// Offsets count from the start of the data, codebook included, and the levels run from 1 x 1 up to
// the full size. For TwiddledMips at 64, two bytes come before the 1 x 1 level, then 2 bytes per
// texel of every smaller level: 2 + 2 * (1 + 4 + 16 + 64 + 256 + 1024) = 2732. Adding the
// 8192-byte top level gives 10924. For VQ, one code byte serves both the 1 x 1 and the 2 x 2 level
// after the 2048-byte codebook. Small VQ at 32 has a 512-byte book and codes 1 + 1 + 4 + 16 + 64 =
// 86.
TEST(Layout, MipOffsetsAndTotals)
{
    struct Case {
        std::uint8_t format;
        int side;
        std::size_t top, total;  // from the start of the data, codebook included
    };
    const Case cases[] = {
        {data::TwiddledMips, 2, 4, 12},
        {data::TwiddledMips, 64, 2732, 10924},
        {data::TwiddledMips, 1024, 699052, 2796204},
        {data::TwiddledMipsAlt, 2, 8, 16},
        {data::TwiddledMipsAlt, 64, 2736, 10928},
        {data::TwiddledMipsAlt, 8, 48, 176},
        {data::Pal8Mips, 8, 24, 88},
        {data::Pal8Mips, 1024, 349528, 1398104},
        {data::Pal4Mips, 8, 12, 44},
        {data::Pal4Mips, 256, 10924, 43692},
        {data::VqMips, 8, 2048 + 6, 2048 + 22},
        {data::VqMips, 1024, 2048 + 87382, 2048 + 349526},
        {data::SmallVqMips, 32, 512 + 86, 854},
        {data::TwiddledMips, 1, 2, 4},
        {data::TwiddledMipsAlt, 1, 6, 8},
        {data::Pal8Mips, 1, 3, 4},
        {data::Pal4Mips, 1, 1, 2},
        {data::VqMips, 1, 2048, 2049},
    };
    for (const Case& c : cases) {
        const Layout l = LayoutOf(c.format, c.side, c.side);
        EXPECT_EQ(l.topOffset, c.top) << HexCode(c.format) << " " << c.side;
        EXPECT_EQ(l.totalBytes, c.total) << HexCode(c.format) << " " << c.side;
    }
}

// VQ is 2048 codebook bytes plus one code per 2 x 2 block, so 256 x 256 is 2048 + 128 * 128 =
// 18432. A small VQ book is 8 bytes per entry, so 16 x 16 is 16 * 8 + 64 = 192. Pal4 is half a
// byte per texel, and the stride and rectangle formats are 2 bytes per texel with any side, so 3 x
// 5 takes 30 bytes.
TEST(Layout, SizesWithoutMipmaps)
{
    struct Case {
        std::uint8_t format;
        int w, h;
        std::size_t total;
    };
    const Case cases[] = {
        {data::Vq, 256, 256, 18432},
        {data::SmallVq, 32, 32, 512},
        {data::SmallVq, 16, 16, 192},
        {data::SmallVq, 64, 64, 2048},
        {data::SmallVq, 128, 128, 6144},
        {data::Pal4, 1024, 512, 262144},
        {data::Pal8, 8, 16, 128},
        {data::Twiddled, 8, 8, 128},
        {data::Stride, 640, 480, 614400},
        {data::Rectangle, 3, 5, 30},
        {data::TwiddledRect, 256, 1024, 524288},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LayoutOf(c.format, c.w, c.h).totalBytes, c.total) << HexCode(c.format);
}

// The table gives at least 16 entries and at most 256. At widths 32 and 64 the mipmapped layout
// gets more entries than the plain one.
TEST(Layout, SmallVqCodebookEntriesByWidth)
{
    const std::tuple<int, int, int> cases[] = {{8, 16, 16},    {16, 16, 16},    {32, 32, 64},
                                               {64, 128, 256}, {128, 256, 256}, {1024, 256, 256}};
    for (auto [w, plain, mips] : cases) {
        EXPECT_EQ(SmallVqEntries(data::SmallVq, w), plain) << w;
        EXPECT_EQ(SmallVqEntries(data::SmallVqMips, w), mips) << w;
    }
}

// ADD_FAILURE runs only when LayoutOf returns, and only FormatError is caught. Any other exception
// escapes and fails the test.
TEST(Layout, RefusesWhatTheFormatCannotHold)
{
    const std::tuple<std::uint8_t, int, int, const char*> cases[] = {
        {data::Twiddled, 0, 8, "texture size 0x8 is out of range (sides 1 to 4096)"},
        {data::Twiddled, 8, 4097, "texture size 8x4097 is out of range (sides 1 to 4096)"},
        {data::Twiddled, 48, 64, "twiddled texture sides must be powers of two, not 48x64"},
        {data::TwiddledMips, 64, 32, "mipmapped textures must be square, not 64x32"},
        {0x0A, 64, 64, "unsupported data format 0x0A"},
        {0x00, 64, 64, "unsupported data format 0x00"},
        {0x0E, 64, 64, "unsupported data format 0x0E"},
        {0x13, 64, 64, "unsupported data format 0x13"},
    };
    for (auto [format, w, h, message] : cases) {
        try {
            LayoutOf(format, w, h);
            ADD_FAILURE() << message;
        } catch (const FormatError& e) {
            EXPECT_STREQ(e.what(), message);
        }
    }
    // Stride and rectangle data accept a side that is no power of two (96) and the largest side,
    // 4096.
    EXPECT_NO_THROW(LayoutOf(data::Stride, 96, 480));
    EXPECT_NO_THROW(LayoutOf(data::Rectangle, 4096, 4096));
}

std::vector<std::uint8_t> Bytes(std::initializer_list<int> v) { return std::vector<std::uint8_t>(v.begin(), v.end()); }

// The first argument is taken by value, so its copy is extended and returned and the caller's
// vector is left unchanged.
std::vector<std::uint8_t> Concat(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A chunk is a 4-byte tag and a 4-byte little-endian length, followed by that many bytes. GBIX of
// length 8 takes 16 bytes, and the 16-byte PVRT header then puts the data at 32. The 2-byte
// unknown chunk gives 10 + 16 = 26.
TEST(ChunkWalk, FindsPvrtAfterAnyChunksAndIgnoresItsLength)
{
    const std::vector<std::uint8_t> pvrt =
        PvrFile(pixel::Rgb565, data::Twiddled, 8, 4, std::vector<std::uint8_t>(64, 0), false);
    std::vector<std::uint8_t> lying = pvrt;
    // The data offset is still 16, so the PVRT length field plays no part in where the texels
    // start.
    lying[4] = 0xFF;  // length field far too large
    lying[5] = 0xFF;
    struct Case {
        const char* what;
        std::vector<std::uint8_t> file;
        std::size_t dataOffset;
    };
    const Case cases[] = {
        {"no GBIX", pvrt, 16},
        {"GBIX of length 8", Concat(Bytes({'G', 'B', 'I', 'X', 8, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0}), pvrt), 32},
        {"GBIX of length 4", Concat(Bytes({'G', 'B', 'I', 'X', 4, 0, 0, 0, 7, 0, 0, 0}), pvrt), 28},
        {"an unknown chunk first", Concat(Bytes({'X', 'Y', 'Z', 'W', 2, 0, 0, 0, 1, 2}), pvrt), 26},
        {"a wrong PVRT length", lying, 16},
    };
    for (const Case& c : cases) {
        const Header h = ReadHeader(c.file);
        EXPECT_EQ(h.dataOffset, c.dataOffset) << c.what;
        EXPECT_EQ(h.width, 8) << c.what;
        EXPECT_EQ(h.height, 4) << c.what;
        EXPECT_EQ(h.dataFormat, data::Twiddled) << c.what;
    }
    // The GBIX value is read from the four bytes after its length, little-endian, giving 7.
    EXPECT_TRUE(ReadHeader(cases[1].file).hasGlobalIndex);
    EXPECT_EQ(ReadHeader(cases[1].file).globalIndex, 7u);
}

TEST(ChunkWalk, BrokenFilesGiveTheirReason)
{
    // Byte 24 is the pixel format, 25 the data format and 28 the width, because this file starts
    // with a 16-byte GBIX chunk, the part that "garbage after GBIX" keeps.
    const std::vector<std::uint8_t> good =
        PvrFile(pixel::Rgb565, data::Twiddled, 8, 8, std::vector<std::uint8_t>(128, 0));
    auto withByte = [&](std::size_t at, std::uint8_t v) {
        auto f = good;
        f[at] = v;
        return f;
    };
    struct Case {
        const char* what;
        std::vector<std::uint8_t> file;
        const char* message;
    };
    // A chunk whose length runs past the end of the file ends the walk with "no PVRT chunk" rather
    // than a read out of bounds. Pixel format 6 is refused here because the data format is
    // twiddled, not palettised.
    const Case cases[] = {
        {"empty", {}, "file too short for a PVR header"},
        {"7 bytes", Bytes({'P', 'V', 'R', 'T', 0, 0, 0}), "file too short for a PVR header"},
        {"PVRT header cut", std::vector<std::uint8_t>(good.begin(), good.begin() + 28),
         "file too short for a PVR header"},
        {"garbage after GBIX",
         Concat(std::vector<std::uint8_t>(good.begin(), good.begin() + 16), Bytes({1, 2, 3, 4, 200, 1, 0, 0, 9})),
         "no PVRT chunk in the file"},
        {"huge chunk length", Bytes({'A', 'B', 'C', 'D', 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}),
         "no PVRT chunk in the file"},
        {"reserved data format", withByte(25, 0x0C), "unsupported data format 0x0C"},
        {"pixel format 7", withByte(24, 0x07), "unsupported pixel format 0x07"},
        {"pixel format 6 outside palettes", withByte(24, 0x06), "unsupported pixel format 0x06"},
        {"zero width", withByte(28, 0), "texture size 0x8 is out of range (sides 1 to 4096)"},
    };
    for (const Case& c : cases) {
        try {
            Decode(c.file);
            ADD_FAILURE() << c.what;
        } catch (const FormatError& e) {
            EXPECT_STREQ(e.what(), c.message) << c.what;
        }
    }
}

}  // namespace
}  // namespace veskar::pvr
