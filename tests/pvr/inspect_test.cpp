// Looking inside texel data: where each mip level lies, each level decoded on its own, the stored value
// of a texel, the palette and the VQ codebook.
#include <gtest/gtest.h>

#include "encode/encode.h"
#include "pvr/colour.h"
#include "pvr/inspect.h"

namespace veskar::pvr {
namespace {

// Each offset counts from the start of the data, codebook included. Each byte count is the size of
// that level's texels or codes only.
struct LevelCase {
    std::uint8_t dataFormat;
    int width, height;
    std::vector<std::size_t> offsets;  // full size first
    std::vector<std::size_t> bytes;
};

// The last check shows the full-size level ends exactly at the layout's total, so it is the last
// level in the data even though it is listed first.
TEST(InspectLevels, SidesOffsetsAndBytesOfEveryLevel)
{
    const std::vector<LevelCase> cases = {
        {data::Twiddled, 16, 8, {0}, {256}},
        {data::Rectangle, 24, 3, {0}, {144}},
        {data::TwiddledMips, 8, 8, {44, 12, 4, 2}, {128, 32, 8, 2}},
        {data::TwiddledMipsAlt, 8, 8, {48, 16, 8, 6}, {128, 32, 8, 2}},
        {data::Pal8Mips, 8, 8, {24, 8, 4, 3}, {64, 16, 4, 1}},
        {data::Pal4Mips, 8, 8, {12, 4, 2, 1}, {32, 8, 2, 1}},
        {data::VqMips, 8, 8, {2054, 2050, 2049, 2048}, {16, 4, 1, 1}},
        // The small levels keep the codebook of the full size: 64 entries at 32 x 32.
        {data::SmallVqMips, 32, 32, {512 + 86, 512 + 22, 512 + 6, 512 + 2, 512 + 1, 512}, {256, 64, 16, 4, 1, 1}},
    };
    for (const LevelCase& c : cases) {
        SCOPED_TRACE(HexCode(c.dataFormat));
        const std::vector<Level> levels = LevelsOf(c.dataFormat, c.width, c.height);
        ASSERT_EQ(levels.size(), c.offsets.size());
        // Only the full-size level takes the given width and height. Each later level halves the
        // side, which is why the cases pass square sides.
        int side = c.width;
        for (std::size_t i = 0; i < levels.size(); ++i, side /= 2) {
            EXPECT_EQ(levels[i].width, i == 0 ? c.width : side);
            EXPECT_EQ(levels[i].height, i == 0 ? c.height : side);
            EXPECT_EQ(levels[i].offset, c.offsets[i]) << "level " << i;
            EXPECT_EQ(levels[i].bytes, c.bytes[i]) << "level " << i;
        }
        EXPECT_EQ(levels.front().offset + levels.front().bytes, LayoutOf(c.dataFormat, c.width, c.height).totalBytes);
    }
    // Even the single texel of the 4-bit 1 x 1 level reports a texel shift of 1.
    EXPECT_EQ(LevelsOf(data::Pal4Mips, 8, 8).back().texelShift, 1u);
    // Mipmapped layouts must be square, and 0x0E is not a data format, so both calls throw.
    EXPECT_THROW(LevelsOf(data::TwiddledMips, 16, 8), FormatError);
    EXPECT_THROW(LevelsOf(0x0E, 8, 8), FormatError);
}

// Four quadrants of plain colours: box filtering keeps them apart down to the 2x2 level, so every
// level shows them in its corners when it is decoded from the right bytes in the right order.
Image Quadrants(int side)
{
    const Rgba red = PackRgba(255, 0, 0, 255), green = PackRgba(0, 255, 0, 255), blue = PackRgba(0, 0, 255, 255),
               white = PackRgba(255, 255, 255, 255);
    Image img(side, side);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            img.at(x, y) = y < side / 2 ? (x < side / 2 ? red : green) : (x < side / 2 ? blue : white);
    return img;
}

TEST(InspectLevels, EveryLevelOfEveryMipmappedLayoutDecodesOnItsOwn)
{
    for (const std::uint8_t df :
         {data::TwiddledMips, data::TwiddledMipsAlt, data::Pal4Mips, data::Pal8Mips, data::VqMips, data::SmallVqMips}) {
        SCOPED_TRACE(HexCode(df));
        const Image source = Quadrants(32);
        // RGB565 holds pure red, green, blue and white exactly, because all-zero and all-one
        // fields widen to 0 and 255. The palette is padded to 256 opaque black entries, which also
        // covers formats that return no palette.
        const Encoded enc = EncodeData(source, pixel::Rgb565, df);
        Palette palette;
        palette.colours = enc.palette;
        palette.colours.resize(256, PackRgba(0, 0, 0, 255));
        const std::vector<Level> levels = LevelsOf(df, 32, 32);
        ASSERT_EQ(levels.size(), 6u);
        // The 1 x 1 level, index 5, mixes all four quadrants, so only its alpha is checked, and
        // index 6 lies past the last level.
        for (std::size_t i = 0; i + 1 < levels.size(); ++i) {
            std::vector<std::string> warnings;
            const Image level = DecodeLevel(pixel::Rgb565, df, 32, 32, i, enc.data, &palette, &warnings);
            const int s = levels[i].width;
            ASSERT_EQ(level.width, s);
            ASSERT_EQ(level.height, s);
            EXPECT_TRUE(warnings.empty());
            EXPECT_EQ(level.at(0, 0), PackRgba(255, 0, 0, 255)) << "level " << s;
            EXPECT_EQ(level.at(s - 1, 0), PackRgba(0, 255, 0, 255)) << "level " << s;
            EXPECT_EQ(level.at(0, s - 1), PackRgba(0, 0, 255, 255)) << "level " << s;
            EXPECT_EQ(level.at(s - 1, s - 1), PackRgba(255, 255, 255, 255)) << "level " << s;
        }
        const Image unit = DecodeLevel(pixel::Rgb565, df, 32, 32, 5, enc.data, &palette);
        EXPECT_EQ(unit.width, 1);
        EXPECT_EQ(Alpha(unit.at(0, 0)), 255);
        EXPECT_THROW(DecodeLevel(pixel::Rgb565, df, 32, 32, 6, enc.data, &palette), FormatError);
    }
}

TEST(InspectLevels, ShortDataLeavesTheMissingTexelsOfALevelTransparent)
{
    const Encoded enc = EncodeData(Quadrants(16), pixel::Rgb565, data::TwiddledMips);
    const Level eight = LevelsOf(data::TwiddledMips, 16, 16)[1];
    // The span ends halfway through the 8 x 8 level. For 8 x 8 the top twiddle bit is x's top bit,
    // so the first 32 texels are those with x < 4.
    const std::span<const std::uint8_t> half(enc.data.data(), eight.offset + eight.bytes / 2);
    std::vector<std::string> warnings;
    const Image level = DecodeLevel(pixel::Rgb565, data::TwiddledMips, 16, 16, 1, half, nullptr, &warnings);
    EXPECT_EQ(level.at(0, 0), PackRgba(255, 0, 0, 255));  // the first half of the twiddled order: left side
    EXPECT_EQ(level.at(7, 7), 0u);
    // One warning stands for the whole cut, not one per missing texel.
    EXPECT_EQ(warnings.size(), 1u);

    const Encoded vq = EncodeData(Quadrants(32), pixel::Rgb565, data::SmallVqMips);
    // The 32 x 32 small VQ codebook alone takes 64 * 8 = 512 bytes, so 100 bytes hold none of
    // level 1's codes. Its texels come back transparent and no exception is raised.
    const Image vqLevel = DecodeLevel(pixel::Rgb565, data::SmallVqMips, 32, 32, 1, std::span(vq.data.data(), 100));
    EXPECT_EQ(vqLevel.at(0, 0), 0u);
}

// blockX and blockY are the texel's place inside its 2 x 2 VQ block, and byteOffset is the byte
// that holds its word, index or code.
struct StoredCase {
    const char* what;
    std::uint8_t dataFormat;
    int width, height;
    std::size_t level;
    int x, y;
    StoredTexel::Kind kind;
    std::size_t byteOffset;
    int blockX, blockY;
};

// Data whose byte i is i * 7 + 3: every stored value tells where it was read.
std::vector<std::uint8_t> Numbered(std::size_t n)
{
    std::vector<std::uint8_t> d(n);
    for (std::size_t i = 0; i < n; ++i)
        d[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return d;
}

TEST(InspectStored, TheValueOfATexelIsReadFromItsPlace)
{
    using K = StoredTexel::Kind;
    // Twiddled words sit at twice the index, so texel 39 is at byte 78 and texel 66 at 132, while
    // the row-by-row rectangle puts (2, 1) at (1 * 24 + 2) * 2 = 52. VQ (5, 2) lies in block (2,
    // 1), whose twiddled place is 1 + 8 = 9, and its place inside the block is (5 % 2, 2 % 2) =
    // (1, 0).
    const std::vector<StoredCase> cases = {
        {"twiddled (5, 3) -> texel 39", data::Twiddled, 8, 8, 0, 5, 3, K::Word, 78, 0, 0},
        {"rectangular twiddled (9, 0) -> texel 66", data::TwiddledRect, 16, 8, 0, 9, 0, K::Word, 132, 0, 0},
        {"rectangle is row by row", data::Rectangle, 24, 3, 0, 2, 1, K::Word, 52, 0, 0},
        {"mip level 4x4 (1, 1) of 0x02", data::TwiddledMips, 8, 8, 1, 1, 1, K::Word, 12 + 6, 0, 0},
        {"8-bit index, twiddled", data::Pal8, 8, 8, 0, 1, 0, K::PaletteIndex, 2, 0, 0},
        {"4-bit index of an odd texel", data::Pal4, 8, 8, 0, 0, 1, K::PaletteIndex, 0, 0, 0},
        {"4-bit 1x1 level: high nibble of byte 1", data::Pal4Mips, 8, 8, 3, 0, 0, K::PaletteIndex, 1, 0, 0},
        {"VQ (5, 2): block (2, 1) -> index 9", data::Vq, 8, 8, 0, 5, 2, K::VqCode, 2048 + 9, 1, 0},
        {"VQ (2, 3): block (1, 1) -> index 3", data::Vq, 8, 8, 0, 2, 3, K::VqCode, 2048 + 3, 0, 1},
        {"small VQ mip level 2x2 (1, 1)", data::SmallVqMips, 32, 32, 4, 1, 1, K::VqCode, 512 + 1, 1, 1},
    };
    const std::vector<std::uint8_t> data = Numbered(4096);
    for (const StoredCase& c : cases) {
        SCOPED_TRACE(c.what);
        const StoredTexel s = StoredTexelAt(c.dataFormat, c.width, c.height, c.level, data, c.x, c.y);
        EXPECT_TRUE(s.present);
        EXPECT_EQ(s.kind, c.kind);
        EXPECT_EQ(s.byteOffset, c.byteOffset);
        const std::uint8_t* p = data.data() + c.byteOffset;
        switch (c.kind) {
        case K::Word: EXPECT_EQ(s.word, ReadU16(p)); break;
        case K::VqCode:
            EXPECT_EQ(s.index, *p);
            EXPECT_EQ(s.blockX, c.blockX);
            EXPECT_EQ(s.blockY, c.blockY);
            break;
        case K::PaletteIndex:
            if (c.dataFormat == data::Pal8)
                EXPECT_EQ(s.index, *p);
            else
                EXPECT_EQ(s.index, *p >> 4);  // odd texels are in the high nibble
            break;
        }
    }
    // An even texel's 4-bit index is the low nibble of its byte.
    EXPECT_EQ(StoredTexelAt(data::Pal4, 8, 8, 0, data, 0, 0).index, data[0] & 15);

    // Ten bytes hold the words of twiddled texels 0 to 4. (1, 1) is texel 3 and is present, (7, 7)
    // is texel 63 and is not, and a place outside the level's own sides throws.
    const std::vector<std::uint8_t> shortData = Numbered(10);
    EXPECT_FALSE(StoredTexelAt(data::Twiddled, 8, 8, 0, shortData, 7, 7).present);
    EXPECT_TRUE(StoredTexelAt(data::Twiddled, 8, 8, 0, shortData, 1, 1).present);
    EXPECT_THROW(StoredTexelAt(data::Twiddled, 8, 8, 0, data, 8, 0), FormatError);
    EXPECT_THROW(StoredTexelAt(data::TwiddledMips, 8, 8, 1, data, 4, 0), FormatError);
}

// An 8x8 VQ texture whose block at twiddled place t uses entry 255 - t.
std::vector<std::uint8_t> VqWithCodes(std::uint8_t pf)
{
    std::vector<std::uint8_t> d = Numbered(kCodebookBytes);
    if (pf == pixel::Yuv422)
        for (std::size_t i = 0; i < d.size(); i += 2)
            d[i] = static_cast<std::uint8_t>(d[i] | 0x80);  // lively U / V
    // An 8 x 8 texture has 4 x 4 blocks, so 16 code bytes follow the 2048-byte codebook.
    for (int t = 0; t < 16; ++t)
        d.push_back(static_cast<std::uint8_t>(255 - t));
    return d;
}

TEST(InspectCodebook, EntriesAreTheBlocksTheDecoderDraws)
{
    for (const std::uint8_t pf : {pixel::Rgb565, pixel::Argb4444, pixel::Yuv422}) {
        SCOPED_TRACE(HexCode(pf));
        const std::vector<std::uint8_t> data = VqWithCodes(pf);
        const std::vector<Rgba> book = CodebookColours(pf, data::Vq, 8, 8, data);
        ASSERT_EQ(book.size(), 1024u);
        const Image img = DecodeData(pf, data::Vq, 8, 8, data);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                const StoredTexel s = StoredTexelAt(data::Vq, 8, 8, 0, data, x, y);
                // Colour index * 4 + blockX * 2 + blockY means each entry's four texels run down
                // the left column first, then the right: the twiddled order inside a 2 x 2 block.
                EXPECT_EQ(img.at(x, y), book[static_cast<std::size_t>(s.index) * 4 + s.blockX * 2 + s.blockY])
                    << x << ", " << y;
            }
    }
    // A 16-wide small VQ book has 16 entries of four colours.
    EXPECT_EQ(CodebookColours(pixel::Rgb565, data::SmallVq, 16, 16, VqWithCodes(pixel::Rgb565)).size(), 64u);
    // Entries past the end of short data stay transparent black.
    const std::vector<std::uint8_t> part = Numbered(20);
    // Twenty bytes hold entries 0 and 1 whole but only half of entry 2. Its first word is there,
    // yet colour 8 stays 0, so a partly present entry is left out whole.
    const std::vector<Rgba> shortBook = CodebookColours(pixel::Rgb565, data::Vq, 8, 8, part);
    EXPECT_EQ(shortBook[4], FromRgb565(ReadU16(part.data() + 8)));
    EXPECT_EQ(shortBook[8], 0u);
    EXPECT_TRUE(CodebookColours(pixel::Rgb565, data::Twiddled, 8, 8, part).empty());
}

// Without a palette, a ramp of 16 or 256 greys is returned, matching the index width and ending in
// opaque white. A format with no indices returns none, and a given palette is returned as it is.
TEST(InspectPalette, PaletteGivenOrGreyRampOfTheIndexWidth)
{
    EXPECT_EQ(PaletteColours(data::Pal4).size(), 16u);
    EXPECT_EQ(PaletteColours(data::Pal4).back(), PackRgba(255, 255, 255, 255));
    EXPECT_EQ(PaletteColours(data::Pal8Mips).size(), 256u);
    EXPECT_TRUE(PaletteColours(data::Vq).empty());
    Palette own;
    own.colours.assign(256, PackRgba(1, 2, 3, 4));
    EXPECT_EQ(PaletteColours(data::Pal8, &own)[200], PackRgba(1, 2, 3, 4));
}

}  // namespace
}  // namespace veskar::pvr
