// The decoder against a plain texel-by-texel reference written from the format rules: every pixel
// format over every data format, on random texel words (every bit pattern of the colour fields), on
// sides from 1 upwards, and on every texture of the demo archive; with the AVX2 paths and without them.
#include <gtest/gtest.h>

#include <algorithm>

#include <random>
#include <string>

#include "demo_cache.h"
#include "encode/demo.h"
#include "pvr/colour.h"
#include "pvr/decode.h"
#include "pvr/decode_layouts.h"

namespace veskar::pvr {
namespace {

// Reads the 16-bit word that starts at byte offset; offset + 1 must lie inside d, because
// operator[] is unchecked.
std::uint16_t Word(const std::vector<std::uint8_t>& d, std::size_t offset) { return ReadU16(&d[offset]); }

// Pixel (x, y) of the full-size level, one at a time.
Rgba ReferencePixel(std::uint8_t pf, const Layout& l, int w, int h, const std::vector<std::uint8_t>& d,
                    const Palette& palette, int x, int y)
{
    // Works only from the layout's fields: topOffset is where the full-size level starts, and each
    // kind addresses its texels in its own way.
    switch (l.kind) {
    case Kind::Twiddled: {
        // Twiddled texels are two bytes each, at TwiddleIndex(px, y) counted from topOffset.
        const auto at = [&](int px) { return Word(d, l.topOffset + 2 * std::size_t{TwiddleIndex(px, y, w, h)}); };
        // YUV 4:2:2 pairs horizontal neighbours. Each pixel keeps its own Y from the high byte and
        // takes U from the even texel's low byte and V from the odd texel's low byte. For example
        // x = 5 gives left = 4: Y from texel 5, U from 4, V from 5. A 1-wide texture has no pair
        // and uses FromTexel.
        if (pf == pixel::Yuv422 && w > 1) {
            const int left = x & ~1;
            return FromYuv(at(x) >> 8, at(left) & 255, at(left + 1) & 255);
        }
        return FromTexel(pf, at(x));
    }
    // Linear data is row-major from byte 0 with rows exactly w texels long, so topOffset is not
    // added.
    case Kind::Linear: {
        const auto at = [&](int px) { return Word(d, 2 * (static_cast<std::size_t>(y) * w + px)); };
        if (pf == pixel::Yuv422) {
            const int left = x & ~1;
            // With an odd width the last pixel of each row has no partner and uses its own low
            // byte as U with 128 as V. For example w = 7, x = 6: left + 1 = 7 reaches w.
            if (left + 1 >= w)
                return FromYuv(at(x) >> 8, at(x) & 255, 128);
            return FromYuv(at(x) >> 8, at(left) & 255, at(left + 1) & 255);
        }
        return FromTexel(pf, at(x));
    }
    // One index byte per texel at its twiddled position; the palette needs 256 entries, which
    // RandomPalette and GreyRamp(256) supply.
    case Kind::Pal8: return palette.colours[d[l.topOffset + TwiddleIndex(x, y, w, h)]];
    case Kind::Pal4: {
        // Two indices per byte, the even texel in the low nibble; topTexelShift renumbers texels
        // when the full level starts mid-byte. For example t = 5 reads byte 2 with shift 4, the
        // high nibble.
        const std::size_t t = TwiddleIndex(x, y, w, h) + l.topTexelShift;
        return palette.colours[(d[l.topOffset + t / 2] >> (t % 2 * 4)) & 15];
    }
    case Kind::Vq: {
        // Each index byte covers a 2x2 block, so the index grid has half the sides, never below
        // 1x1 for a 1-pixel side.
        const int gw = std::max(1, w / 2), gh = std::max(1, h / 2);
        const std::size_t e = d[l.topOffset + TwiddleIndex(x / 2, y / 2, gw, gh)];
        // An index past the codebook decodes to transparent black.
        if (e >= static_cast<std::size_t>(l.codebookEntries))
            return 0;
        // Entries are 8 bytes (four 16-bit texels) counted from byte 0, so the codebook lies
        // before topOffset.
        const std::size_t entry = e * 8;
        // Texels in an entry are twiddled, column by column, so pixel (1,0) of the block is texel
        // 2.
        const int texel = (x % 2) * 2 + (y % 2);  // (0,0) (0,1) (1,0) (1,1)
        const std::uint16_t v = Word(d, entry + 2 * static_cast<std::size_t>(texel));
        if (pf == pixel::Yuv422) {
            // The YUV pair shares a row: first = y % 2 picks texel 0 or 1, and its right-hand
            // partner is first + 2.
            const int first = y % 2;  // texels 0 and 2 pair up, 1 and 3
            return FromYuv(v >> 8, Word(d, entry + 2 * first) & 255, Word(d, entry + 2 * (first + 2)) & 255);
        }
        return FromTexel(pf, v);
    }
    }
    // Reached only for a kind none of the cases name; gives transparent black.
    return 0;
}

// Keeps the low byte of each mt19937 draw, so a given seed always repeats the same data and a
// failing case can be rerun.
std::vector<std::uint8_t> RandomBytes(std::size_t n, std::uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> d(n);
    for (std::uint8_t& b : d)
        b = static_cast<std::uint8_t>(rng());
    return d;
}

// The fixed seed gives the same 256 full 32-bit colours, alpha included, on every run.
Palette RandomPalette()
{
    Palette p;
    std::mt19937 rng(7);
    for (int i = 0; i < 256; ++i)
        p.colours.push_back(static_cast<Rgba>(rng()));
    return p;
}

// Decoding into storage used before gives what a fresh picture does, whole data or cut short: the
// storage is left dirty after each use, so that a pixel the decoder does not write shows.
void ExpectSameIntoUsedStorage(std::uint8_t pf, std::uint8_t df, int w, int h, const std::vector<std::uint8_t>& d,
                               const Palette& palette, const Image& fresh, const std::string& what)
{
    // Static, so each call decodes over pixels left by the previous texture, which may have had
    // another size.
    static Image used;
    DecodeDataInto(used, pf, df, w, h, d, &palette);
    EXPECT_TRUE(used.width == w && used.height == h && used.pixels == fresh.pixels) << what << ", into used storage";
    std::fill(used.pixels.begin(), used.pixels.end(), 0xDEADBEEFu);
    // Keeps half the bytes, rounded down. The expectation is a fresh decode of the same cut, not
    // the reference, because short data leaves its missing pixels transparent.
    const std::vector<std::uint8_t> cut(d.begin(), d.begin() + static_cast<long>(d.size() / 2));
    const Image shortFresh = DecodeData(pf, df, w, h, cut, &palette);
    DecodeDataInto(used, pf, df, w, h, cut, &palette);
    EXPECT_TRUE(used.pixels == shortFresh.pixels) << what << ", cut short, into used storage";
    // Filling again here means the next call, in any test, also meets dirty storage.
    std::fill(used.pixels.begin(), used.pixels.end(), 0xDEADBEEFu);
}

// Compares every pixel; reports the first difference with where it is.
void ExpectSameAsReference(std::uint8_t pf, std::uint8_t df, int w, int h, const std::vector<std::uint8_t>& d,
                           const Palette& palette, const std::string& what)
{
    const Image img = DecodeData(pf, df, w, h, d, &palette);
    ASSERT_EQ(img.width, w);
    ASSERT_EQ(img.height, h);
    ExpectSameIntoUsedStorage(pf, df, w, h, d, palette, img, what);
    const Layout l = LayoutOf(df, w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const Rgba want = ReferencePixel(pf, l, w, h, d, palette, x, y);
            // Stops at the first mismatch so that one wrong offset does not log millions of
            // failures.
            if (img.at(x, y) != want) {
                ADD_FAILURE() << what << ": pixel (" << x << ", " << y << ") is " << std::hex << img.at(x, y)
                              << ", the reference gives " << want;
                return;
            }
        }
}

// Runs each test with every set of paths the processor has: SSE2 and the plain ones (0), AVX2 without
// AVX-512 (1), AVX2 with AVX-512 (2).
class DecodeReference : public testing::TestWithParam<int> {
protected:
    // 0 forbids both wide paths, 1 allows AVX2 only, and 2 allows both. A parameter the processor
    // cannot run is skipped, not failed.
    void SetUp() override
    {
        if (GetParam() >= 1 && !decoding::WideVectors())
            GTEST_SKIP() << "this processor has no AVX2";
        if (GetParam() == 2 && !decoding::WidestVectors())
            GTEST_SKIP() << "this processor has no AVX-512 VBMI";
        decoding::AllowWideVectors(GetParam() >= 1);
        decoding::AllowWidestVectors(GetParam() == 2);
    }
    // The switches are global, so both are set back to allowed for the tests that run afterwards.
    void TearDown() override
    {
        decoding::AllowWideVectors(true);
        decoding::AllowWidestVectors(true);
    }
};
INSTANTIATE_TEST_SUITE_P(Paths, DecodeReference, testing::Values(0, 1, 2), [](const testing::TestParamInfo<int>& p) {
    return p.param == 0 ? "Sse2AndPlain" : p.param == 1 ? "Avx2" : "Avx2AndAvx512";
});

TEST_P(DecodeReference, EveryPixelFormatOverEveryDataFormatOnRandomData)
{
    struct Sides {
        int w, h;
    };
    // Twiddled, VQ and palettised data take power-of-two squares, from 1x1, which has no pairs and
    // a 1x1 VQ index grid, up to 1024x1024.
    const Sides squares[] = {{1, 1}, {2, 2}, {4, 4}, {8, 8}, {16, 16}, {32, 32}, {64, 64}, {256, 256}, {1024, 1024}};
    // TwiddledRect takes power-of-two sides that differ, in both orientations.
    const Sides oblongs[] = {{2, 1},   {1, 4},   {8, 4},    {4, 16},  {16, 8},   {8, 32},
                             {64, 16}, {16, 64}, {128, 32}, {512, 8}, {32, 512}, {1024, 256}};
    // Odd widths and widths that are not multiples of 16 or 32 bring up row remainders and the
    // unpaired last YUV texel.
    const Sides linear[] = {{1, 1},  {3, 1},   {7, 5},  {15, 2},  {16, 1},   {17, 3},
                            {31, 9}, {32, 32}, {47, 3}, {96, 64}, {160, 32}, {1000, 40}};
    const std::uint8_t colours[] = {pixel::Argb1555, pixel::Rgb565, pixel::Argb4444,
                                    pixel::Yuv422,   pixel::Bump,   pixel::Rgb555};
    const Palette palette = RandomPalette();
    // Incremented per texture, so each texture gets different bytes while the whole run stays
    // repeatable.
    std::uint32_t seed = 1;
    const auto check = [&](std::uint8_t pf, std::uint8_t df, Sides s) {
        const Layout l = LayoutOf(df, s.w, s.h);
        const std::string what =
            HexCode(pf) + "/" + HexCode(df) + " " + std::to_string(s.w) + "x" + std::to_string(s.h);
        // The data is exactly totalBytes long, so the reference sees full data; the cut-short case
        // is checked in ExpectSameIntoUsedStorage.
        ExpectSameAsReference(pf, df, s.w, s.h, RandomBytes(l.totalBytes, seed++), palette, what);
    };
    for (const std::uint8_t pf : colours) {
        for (const std::uint8_t df : {data::Twiddled, data::TwiddledMips, data::TwiddledMipsAlt, data::Vq, data::VqMips,
                                      data::SmallVq, data::SmallVqMips})
            for (const Sides s : squares)
                check(pf, df, s);
        for (const Sides s : oblongs)
            check(pf, data::TwiddledRect, s);
        for (const std::uint8_t df : {data::Rectangle, data::Stride})
            for (const Sides s : linear)
                check(pf, df, s);
    }
    // ReferencePixel ignores pf for palettised kinds; the pixel format here only travels through
    // the decoder's argument.
    for (const std::uint8_t df : {data::Pal4, data::Pal4Mips, data::Pal8, data::Pal8Mips})
        for (const Sides s : squares)
            check(pixel::Rgb565, df, s);
    for (const std::uint8_t df : {data::Pal4, data::Pal8})
        for (const Sides s : oblongs)
            check(pixel::Argb8888, df, s);
}

// Every Y with every U and V, once twiddled and once in rows: a 4096 x 4096 picture whose pair
// (2i, 2i + 1) of each row holds U, V = the low and high bytes of i + 2048 * row, and Y even and odd by
// the row's half, so that each of the 2^24 triples is decoded against FromYuv.
TEST_P(DecodeReference, EveryYuvTripleInBothLayouts)
{
    constexpr int kSide = 4096;
    const auto word = [](int x, int y) {
        // x / 2 runs 0..2047 and y % 32 runs 0..31, so every 16-bit (U, V) pair appears once in
        // each band of 32 rows. luma runs 0..255 across the 128 bands, even at even x and odd at
        // odd x. For example x = 5, y = 33 gives pair 2050, luma 3 and word 0x0308.
        const int pair = x / 2 + 2048 * (y % 32);
        const int luma = 2 * (y / 32) + x % 2;
        return static_cast<std::uint16_t>((luma << 8) | (x % 2 == 0 ? pair & 255 : pair >> 8));
    };
    for (const std::uint8_t df : {data::Twiddled, data::Rectangle}) {
        // 32 MiB per layout: two bytes for each of the 16M texels.
        std::vector<std::uint8_t> d(2 * std::size_t{kSide} * kSide);
        for (int y = 0; y < kSide; ++y)
            for (int x = 0; x < kSide; ++x) {
                const std::size_t at =
                    df == data::Twiddled ? TwiddleIndex(x, y, kSide, kSide) : static_cast<std::size_t>(y) * kSide + x;
                // Low byte first, the order in which the decoder reads words.
                d[2 * at] = static_cast<std::uint8_t>(word(x, y));
                d[2 * at + 1] = static_cast<std::uint8_t>(word(x, y) >> 8);
            }
        const Image img = DecodeData(pixel::Yuv422, df, kSide, kSide, d);
        ASSERT_EQ(img.width, kSide);
        for (int y = 0; y < kSide; ++y)
            for (int x = 0; x < kSide; ++x) {
                const int left = x & ~1;
                // The expectation comes from word() rather than from d, so a wrong address in
                // either layout shows up.
                const Rgba want = FromYuv(word(x, y) >> 8, word(left, y) & 255, word(left + 1, y) & 255);
                if (img.at(x, y) != want) {
                    ADD_FAILURE() << HexCode(df) << " 4096x4096: pixel (" << x << ", " << y << ") is " << std::hex
                                  << img.at(x, y) << ", the reference gives " << want;
                    return;
                }
            }
    }
}

TEST_P(DecodeReference, EveryTextureOfTheDemoArchive)
{
    std::vector<std::uint32_t> offsets;
    // Fills offsets with the start of each entry in the archive.
    const std::vector<std::uint8_t> archive = test::DemoArchiveBytes(&offsets);
    const Palette grey16 = GreyRamp(16), grey256 = GreyRamp(256);
    ASSERT_FALSE(offsets.empty());
    for (const std::uint32_t e : offsets) {
        // Header fields: byte 4 is the pixel format, 5 the data format, 8 and 10 the width and
        // height, 16 a 16-byte name, and the data starts at 32.
        const std::uint8_t pf = archive[e + 4], df = archive[e + 5];
        const int w = ReadU16(&archive[e + 8]), h = ReadU16(&archive[e + 10]);
        const Layout l = LayoutOf(df, w, h);
        const std::vector<std::uint8_t> data(archive.begin() + e + 32,
                                             archive.begin() + e + 32 + static_cast<long>(l.totalBytes));
        // The archive carries no palette, so palettised textures decode against grey ramps: 16
        // steps for 4-bit indices and 256 for 8-bit.
        const bool four = df == data::Pal4 || df == data::Pal4Mips;
        // The name is NUL-padded; substr cuts at the first NUL, or keeps all 16 bytes when there
        // is none.
        const std::string name(reinterpret_cast<const char*>(&archive[e + 16]), 16);
        ExpectSameAsReference(pf, df, w, h, data, four ? grey16 : grey256,
                              "demo texture " + name.substr(0, name.find('\0')));
    }
}

}  // namespace
}  // namespace veskar::pvr
