// Thumbnails: scaling to fit a square, every layout of the demo archive against its whole picture,
// failing textures with their reasons, the queue that drops what is no longer wanted, the cache's
// bound and the re-decode of written rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>

#include "catalogue/catalogue.h"
#include "encode/demo.h"
#include "encode/encode.h"
#include "fixture.h"
#include "operations/texture.h"
#include "operations/thumbnails.h"
#include "platform/files.h"
#include "pvr/decode.h"
#include "pvr/decode_layouts.h"
#include "pvr/decode_reduced.h"
#include "pvr/format.h"
#include "pvr/inspect.h"

namespace veskar {
namespace {

namespace fs = std::filesystem;
using pvr::PackRgba;

std::uint32_t Argb(std::uint32_t a, std::uint32_t r, std::uint32_t g, std::uint32_t b)
{
    return a << 24 | r << 16 | g << 8 | b;
}

TEST(ScaleToFit, EnlargesByNearestReducesByAverageAndKeepsTheAspect)
{
    // 2 x 1: opaque red, transparent white.
    pvr::Image two(2, 1);
    two.at(0, 0) = PackRgba(255, 0, 0, 255);
    two.at(1, 0) = PackRgba(255, 255, 255, 0);
    const Thumbnail big = ScaleToFit(two, 8);
    ASSERT_EQ(big.width, 8);
    ASSERT_EQ(big.height, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x)
            EXPECT_EQ(big.pixels[static_cast<std::size_t>(y * 8 + x)], x < 4 ? Argb(255, 255, 0, 0) : 0u)
                << x << "," << y;

    // 4 x 4 reduced to 2 x 2: each pixel is the premultiplied mean of its 2 x 2 block.
    pvr::Image four(4, 4, PackRgba(0, 0, 255, 255));
    four.at(0, 0) = PackRgba(255, 255, 255, 0);  // transparent: no colour, a quarter less alpha
    four.at(3, 3) = PackRgba(255, 0, 0, 255);
    const Thumbnail small = ScaleToFit(four, 2);
    ASSERT_EQ(small.width, 2);
    ASSERT_EQ(small.height, 2);
    EXPECT_EQ(small.pixels[0], Argb(191, 0, 0, 191));
    EXPECT_EQ(small.pixels[1], Argb(255, 0, 0, 255));
    EXPECT_EQ(small.pixels[3], Argb(255, 64, 0, 191));
    EXPECT_EQ(small.textureWidth, 4);

    const Thumbnail tall = ScaleToFit(pvr::Image(16, 64, PackRgba(1, 2, 3, 255)), 32);
    EXPECT_EQ(tall.width, 8);
    EXPECT_EQ(tall.height, 32);
}

// Every thumbnail pixel against the premultiplied mean worked out texel by texel, on pictures whose
// widths leave every remainder of the four-texel steps and whose blocks are small, large (past 32-bit
// sums) and single: enlarged, the browser's own sizes, blocks of two heights and widths, one texel,
// blocks of 64 texels and just past them, blocks of at most 2 x 2 texels (and columns past the last
// eight). The plain way gives the same words, and so do the SSE2 loops
// with the AVX2 ones turned off.
TEST(ScaleToFit, EveryPixelIsThePremultipliedMeanOfItsBlock)
{
    struct Case {
        int w, h, side;
    };
    const bool wideHere = pvr::decoding::WideVectors();
    for (const bool wide : {true, false})
        for (const Case c :
             {Case{37, 23, 16},   Case{301, 7, 96},   Case{5, 3, 96},     Case{1024, 1024, 48}, Case{6, 1024, 3},
              Case{512, 256, 1},  Case{64, 64, 96},   Case{128, 128, 96}, Case{128, 64, 96},    Case{512, 512, 96},
              Case{256, 128, 96}, Case{96, 96, 96},   Case{1, 1, 96},     Case{1000, 3, 7},     Case{1024, 1024, 3},
              Case{4096, 16, 96}, Case{255, 257, 97}, Case{768, 768, 96}, Case{776, 776, 96},   Case{600, 600, 96},
              Case{130, 3, 96},   Case{33, 17, 96},   Case{10, 9, 96},    Case{100, 60, 150},   Case{64, 32, 96},
              Case{24, 24, 96},   Case{8, 8, 96},     Case{72, 40, 97},   Case{192, 192, 96},   Case{191, 97, 96},
              Case{150, 149, 96}, Case{13, 190, 96},  Case{127, 127, 96}, Case{128, 96, 96},    Case{2, 2, 1}}) {
            if (wide && !wideHere)
                continue;
            pvr::decoding::AllowWideVectors(wide);
            // Texels of any value, and of channels 0 and 255 only (whose means are often whole numbers).
            for (const bool extremes : {false, true}) {
                pvr::Image img(c.w, c.h);
                std::uint32_t seed = static_cast<std::uint32_t>(c.w * 31 + c.h);
                for (pvr::Rgba& p : img.pixels) {
                    seed = seed * 1664525u + 1013904223u;
                    p = seed % 7 == 0 ? (seed & 0x00FFFFFFu) : seed | (seed % 3 == 0 ? 0xFF000000u : 0u);
                    if (extremes)
                        p = (p & 0x80808080u) / 0x80 * 0xFF;
                }
                const Thumbnail t = ScaleToFit(img, c.side);
                EXPECT_EQ(ScaleToFitPlain(img, c.side).pixels, t.pixels)
                    << c.w << " x " << c.h << " to " << c.side << (extremes ? " (0 and 255)" : "")
                    << (wide ? "" : " (SSE2)");
                for (int oy = 0; oy < t.height; ++oy)
                    for (int ox = 0; ox < t.width; ++ox) {
                        const int x0 = ox * c.w / t.width, x1 = std::max(x0 + 1, (ox + 1) * c.w / t.width);
                        const int y0 = oy * c.h / t.height, y1 = std::max(y0 + 1, (oy + 1) * c.h / t.height);
                        std::uint64_t r = 0, g = 0, b = 0, a = 0;
                        for (int y = y0; y < y1; ++y)
                            for (int x = x0; x < x1; ++x) {
                                const pvr::Rgba p = img.at(x, y);
                                const std::uint64_t alpha = p >> 24;
                                r += (p & 0xFF) * alpha;
                                g += ((p >> 8) & 0xFF) * alpha;
                                b += ((p >> 16) & 0xFF) * alpha;
                                a += alpha;
                            }
                        const std::uint64_t n =
                            static_cast<std::uint64_t>(x1 - x0) * static_cast<std::uint64_t>(y1 - y0);
                        const auto colour = [&](std::uint64_t v) {
                            return static_cast<std::uint32_t>((v + n * 255 / 2) / (n * 255));
                        };
                        const std::uint32_t want =
                            Argb(static_cast<std::uint32_t>((a + n / 2) / n), colour(r), colour(g), colour(b));
                        ASSERT_EQ(t.pixels[static_cast<std::size_t>(oy * t.width + ox)], want)
                            << c.w << " x " << c.h << " to " << c.side << " at " << ox << "," << oy
                            << (extremes ? " (0 and 255)" : "") << (wide ? "" : " (SSE2)");
                    }
            }
        }
    pvr::decoding::AllowWideVectors(true);
}

// The demo base folder, written once for the test program.
class DemoThumbnails : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir = new fs::path(fs::temp_directory_path() / ("veskar-thumbnails-" + std::to_string(::getpid())));
        fs::remove_all(*dir);
        pvr::WriteDemoBase(dir->string());
        archive = new std::string((*dir / "DEMO.DAT").string());
        catalogue = new TextureCatalogue(
            ReadEntryHeaders(*archive, LoadIndexFile((*dir / "System/").string(), *archive).offsets));
    }
    static void TearDownTestSuite()
    {
        fs::remove_all(*dir);
        delete dir;
        delete archive;
        delete catalogue;
    }
    static fs::path* dir;
    static std::string* archive;
    static TextureCatalogue* catalogue;

    std::vector<int> AllRows() const
    {
        std::vector<int> rows;
        for (std::size_t i = 0; i < catalogue->Count(); ++i)
            rows.push_back(static_cast<int>(i));
        return rows;
    }
};
fs::path* DemoThumbnails::dir = nullptr;
std::string* DemoThumbnails::archive = nullptr;
TextureCatalogue* DemoThumbnails::catalogue = nullptr;

TEST_F(DemoThumbnails, EveryLayoutIsItsWholePictureScaled)
{
    std::atomic<int> ready{0};
    ThumbnailService service([&](int, std::uint64_t) { ++ready; });
    // The side the demo's textures are scaled to, and the browser's, which reduces by 4 / 3.
    for (const int side : {64, 96}) {
        ready = 0;
        service.SetSide(side);
        service.SetArchive(*archive, *catalogue);
        service.Want(AllRows());
        ASSERT_TRUE(service.WaitIdle(20000));
        EXPECT_EQ(ready.load(), static_cast<int>(catalogue->Count()));
        int fromLevels = 0;
        for (const int row : AllRows()) {
            const std::shared_ptr<const Thumbnail> t = service.Find(row);
            ASSERT_TRUE(t) << row;
            const EntryTexture texture = ReadEntryTexture(*archive, *catalogue, row);
            const std::string name = catalogue->names[static_cast<std::size_t>(row)];
            if (!texture.Fits()) {
                // The demo's cut rectangle: its room holds less than the layout.
                EXPECT_TRUE(t->Failed()) << name;
                continue;
            }
            ASSERT_FALSE(t->Failed()) << name << ": " << t->error;
            // A mipmapped texture's from its smallest level that still covers the thumbnail.
            const EntryHeader& h = texture.header;
            const int level = ThumbnailLevel(h.dataFormat, h.width, side);
            pvr::Image source = WholePicture(texture);
            if (level != h.width) {
                const std::vector<pvr::Level> levels = pvr::LevelsOf(h.dataFormat, h.width, h.height);
                const auto at =
                    std::find_if(levels.begin(), levels.end(), [&](const pvr::Level& l) { return l.width == level; });
                ASSERT_NE(at, levels.end()) << name;
                source = pvr::DecodeLevel(h.pixelFormat, h.dataFormat, h.width, h.height,
                                          static_cast<std::size_t>(at - levels.begin()), texture.data);
                ++fromLevels;
            }
            const Thumbnail expected = ScaleToFit(source, side);
            EXPECT_EQ(t->side, side) << name;
            EXPECT_EQ(t->width, expected.width) << name;
            EXPECT_EQ(t->height, expected.height) << name;
            EXPECT_EQ(t->pixels, expected.pixels) << name << " at " << side;
            EXPECT_EQ(t->textureWidth, texture.header.width) << name;
            EXPECT_EQ(t->textureHeight, texture.header.height) << name;
        }
        if (side == 64) {
            EXPECT_GT(fromLevels, 0);  // the demo has mipmapped textures larger than 64
        }
    }
}

// VQ texel data decoded straight to a thumbnail's size against the whole picture decoded and
// scaled: every pixel format, codebook sizes, mipmapped layouts (their top level), non-square and tiny
// textures (a square column many pixels wide); sides that enlarge, keep the size, reduce by 4 / 3 and
// by half; with the AVX2 loops and without. Grids whose blocks reach across a codebook square, and
// other layouts, have no reduced path.
TEST(Thumbnails, VqTexturesDecodedStraightToTheirThumbnails)
{
    std::uint32_t seed = 12345;
    struct Case {
        std::uint8_t dataFormat;
        int width, height;
    };
    const Case cases[] = {{pvr::data::Vq, 128, 128},
                          {pvr::data::Vq, 64, 64},
                          {pvr::data::VqMips, 128, 128},
                          {pvr::data::SmallVq, 32, 32},
                          {pvr::data::SmallVqMips, 64, 64},
                          {pvr::data::Vq, 256, 256},
                          {pvr::data::Vq, 128, 64},
                          {pvr::data::Pal8, 128, 128},
                          {pvr::data::Twiddled, 64, 64},
                          {pvr::data::Vq, 8, 8},
                          {pvr::data::Vq, 2, 2},
                          {pvr::data::Vq, 16, 64},
                          {pvr::data::SmallVq, 64, 16}};
    int reduced = 0;
    for (const bool wide : {true, false})
        for (const Case& c : cases) {
            pvr::decoding::AllowWideVectors(wide);
            std::vector<std::uint8_t> data(pvr::LayoutOf(c.dataFormat, c.width, c.height).totalBytes);
            for (std::uint8_t& b : data) {
                seed = seed * 1664525u + 1013904223u;
                b = static_cast<std::uint8_t>(seed >> 24);
            }
            for (const std::uint8_t pixelFormat : {0, 1, 2, 3, 4, 5}) {
                const pvr::Image whole = pvr::DecodeData(pixelFormat, c.dataFormat, c.width, c.height, data);
                for (const int side : {96, 64, 48, 32, 100, 200, 7, 3, 300}) {
                    const Thumbnail expected = ScaleToFitPlain(whole, side);
                    const pvr::BlockGrid grid = pvr::GridOf(c.width, c.height, expected.width, expected.height);
                    const std::string what = std::string(wide ? "wide " : "") + pvr::HexCode(c.dataFormat) + " " +
                                             std::to_string(c.width) + " x " + std::to_string(c.height) +
                                             " pixel format " + std::to_string(pixelFormat) + " to " +
                                             std::to_string(side);
                    std::vector<std::uint32_t> out(expected.pixels.size());
                    const bool made =
                        pvr::DecodeReduced(out.data(), pixelFormat, c.dataFormat, c.width, c.height, data, grid);
                    EXPECT_EQ(made, pvr::CanDecodeReduced(pixelFormat, c.dataFormat, c.width, c.height, grid)) << what;
                    // The browser's sizes (96 and 64) of VQ textures up to 128 always have one.
                    const bool browser =
                        pvr::IsVq(c.dataFormat) && c.width <= 128 && (side == 96 || side == 64 || side == 200);
                    if (browser) {
                        EXPECT_TRUE(made) << what;
                    }
                    if (!pvr::IsVq(c.dataFormat) || (c.width >= 256 && side < c.width)) {
                        EXPECT_FALSE(made) << what;
                    }
                    if (!made)
                        continue;
                    ++reduced;
                    ASSERT_TRUE(std::equal(out.begin(), out.end(), expected.pixels.begin())) << what;
                }
            }
            // Short data is left to the whole decode, which says what is missing.
            std::vector<std::uint32_t> out(96 * 96);
            EXPECT_FALSE(pvr::DecodeReduced(out.data(), 1, c.dataFormat, c.width, c.height,
                                            std::span(data).first(data.size() - 1),
                                            pvr::GridOf(c.width, c.height, 96, 96)));
        }
    pvr::decoding::AllowWideVectors(true);
    EXPECT_GT(reduced, 100);
}

// The level a thumbnail is scaled from: the smallest that is no smaller than the thumbnail, the whole
// texture when it has no levels or is no larger; small VQ keeps to the levels of its own codebook size.
TEST(Thumbnails, MipmappedTexturesAreScaledFromTheLevelNearestAboveTheSide)
{
    struct Case {
        std::uint8_t dataFormat;
        int width, side, level;
    };
    const Case cases[] = {
        {pvr::data::TwiddledMips, 512, 96, 128}, {pvr::data::TwiddledMips, 128, 64, 64},
        {pvr::data::TwiddledMips, 64, 96, 64},   {pvr::data::Twiddled, 512, 96, 512},
        {pvr::data::VqMips, 1024, 1, 1},         {pvr::data::Pal4Mips, 256, 100, 128},
        {pvr::data::Pal8Mips, 256, 128, 128},    {pvr::data::SmallVqMips, 64, 8, 64},
        {pvr::data::Vq, 256, 96, 256},           {pvr::data::TwiddledMipsAlt, 256, 33, 64},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ThumbnailLevel(c.dataFormat, c.width, c.side), c.level)
            << pvr::HexCode(c.dataFormat) << " " << c.width << " for " << c.side;
}

// Textures of more than 64 KB are read header first, then what their thumbnail needs: a mipmapped one's
// levels up to the one it is scaled from, a plain one (or one of a rectangle's layout) its whole layout;
// every pixel as from the whole texture.
TEST(Thumbnails, LargeTexturesGiveTheSamePixelsFromTheBytesTheirThumbnailsNeed)
{
    struct Case {
        std::uint8_t pixelFormat, dataFormat;
        int width, height;
    };
    const Case cases[] = {{1, pvr::data::TwiddledMips, 512, 512}, {2, pvr::data::Pal8Mips, 256, 256},
                          {0, pvr::data::VqMips, 512, 512},       {2, pvr::data::Twiddled, 256, 256},
                          {1, pvr::data::Rectangle, 512, 128},    {1, pvr::data::TwiddledMips, 64, 64}};
    std::vector<test::Entry> entries;
    for (const Case& c : cases)
        entries.push_back({.pixelFormat = c.pixelFormat,
                           .dataFormat = c.dataFormat,
                           .width = static_cast<std::uint16_t>(c.width),
                           .height = static_cast<std::uint16_t>(c.height),
                           .name = "t" + std::to_string(entries.size()),
                           .data = test::Pattern(pvr::LayoutOf(c.dataFormat, c.width, c.height).totalBytes,
                                                 static_cast<unsigned>(entries.size() + 7))});
    test::BaseFolder base;
    const std::string archive = base.WriteArchive("L.DAT", entries);
    const TextureCatalogue catalogue = ReadEntryHeaders(archive, base.Offsets());
    ThumbnailService service(nullptr, kDefaultThumbnailCacheBytes, 2);
    service.SetSide(96);
    service.SetArchive(archive, catalogue);
    service.Want({0, 1, 2, 3, 4, 5});
    ASSERT_TRUE(service.WaitIdle(20000));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const std::shared_ptr<const Thumbnail> t = service.Find(static_cast<int>(i));
        ASSERT_TRUE(t && !t->Failed()) << i << (t ? ": " + t->error : "");
        const std::vector<std::uint8_t> data(entries[i].data.begin(), entries[i].data.end());
        const int level = ThumbnailLevel(c.dataFormat, c.width, 96);
        pvr::Image source = pvr::DecodeData(c.pixelFormat, c.dataFormat, c.width, c.height, data);
        if (level != c.width) {
            const std::vector<pvr::Level> levels = pvr::LevelsOf(c.dataFormat, c.width, c.height);
            const auto at =
                std::find_if(levels.begin(), levels.end(), [&](const pvr::Level& l) { return l.width == level; });
            ASSERT_NE(at, levels.end()) << i;
            source = pvr::DecodeLevel(c.pixelFormat, c.dataFormat, c.width, c.height,
                                      static_cast<std::size_t>(at - levels.begin()), data);
        }
        EXPECT_EQ(t->pixels, ScaleToFit(source, 96).pixels) << pvr::HexCode(c.dataFormat) << " " << c.width;
        EXPECT_EQ(t->textureWidth, c.width);
    }
}

TEST(Thumbnails, FailingTexturesSayWhy)
{
    test::BaseFolder base;
    const std::string archive = base.WriteArchive(
        "T.DAT",
        {{.pixelFormat = 1, .dataFormat = 1, .width = 8, .height = 8, .name = "short", .data = test::Pattern(40)},
         {.pixelFormat = 1, .dataFormat = 0x0E, .width = 8, .height = 8, .name = "odd", .data = test::Pattern(128)},
         {.pixelFormat = 1, .dataFormat = 1, .width = 4, .height = 4, .name = "fine", .data = test::Pattern(32)}});
    std::vector<std::string> offsets = base.Offsets();
    const TextureCatalogue catalogue = ReadEntryHeaders(archive, offsets);
    ThumbnailService service(nullptr, kDefaultThumbnailCacheBytes, 1);
    service.SetArchive(archive, catalogue);
    service.Want({0, 1, 2});
    ASSERT_TRUE(service.WaitIdle(10000));
    EXPECT_EQ(service.Find(0)->error,
              "The room of \"short\" holds 40 bytes up to the next texture, but its 8 x 8 layout needs 128.");
    EXPECT_NE(service.Find(1)->error.find("\"odd\" cannot be decoded: "), std::string::npos) << service.Find(1)->error;
    EXPECT_NE(service.Find(1)->error.find("data format 0x0E, 8 x 8"), std::string::npos) << service.Find(1)->error;
    EXPECT_FALSE(service.Find(2)->Failed());

    // An archive that is gone: every row says so, nothing crashes.
    service.SetArchive(base.Path() + "/GONE.DAT", catalogue);
    service.Want({2});
    ASSERT_TRUE(service.WaitIdle(10000));
    EXPECT_NE(service.Find(2)->error.find("GONE.DAT\" cannot be read"), std::string::npos) << service.Find(2)->error;
}

TEST_F(DemoThumbnails, TheCacheKeepsItsBoundAndDropsTheLeastRecentlySeen)
{
    // Room for about three 64 x 64 thumbnails.
    ThumbnailService service(nullptr, 3 * (64 * 64 * 4 + 200), 1);
    service.SetSide(64);
    service.SetArchive(*archive, *catalogue);
    service.Want({0, 1, 2});
    ASSERT_TRUE(service.WaitIdle(10000));
    ASSERT_TRUE(service.Find(0));  // row 0 seen: row 1 is now the least recently seen
    service.Want({3});
    ASSERT_TRUE(service.WaitIdle(10000));
    EXPECT_LE(service.CachedBytes(), service.CacheBound());
    EXPECT_TRUE(service.Find(0));
    EXPECT_FALSE(service.Find(1));
    EXPECT_TRUE(service.Find(3));

    // A dropped row is decoded again when it is wanted; a cached one is not.
    const std::uint64_t made = service.Made();
    service.Want({0, 1});
    ASSERT_TRUE(service.WaitIdle(10000));
    EXPECT_EQ(service.Made(), made + 1);
    EXPECT_TRUE(service.Find(1));
    EXPECT_LE(service.CachedBytes(), service.CacheBound());
}

TEST_F(DemoThumbnails, RowsNoLongerWantedAreDropped)
{
    // The only worker is held in the first result's callback while the wanted rows change.
    std::mutex gate;
    std::unique_lock hold(gate);
    std::vector<int> done;
    std::mutex doneMutex;
    ThumbnailService service(
        [&](int row, std::uint64_t) {
            const std::lock_guard open(gate);
            const std::lock_guard lock(doneMutex);
            done.push_back(row);
        },
        kDefaultThumbnailCacheBytes, 1);
    service.SetArchive(*archive, *catalogue);
    service.Want({0, 1, 2, 3, 4, 5});
    while (service.Queued() == 6)
        std::this_thread::yield();  // row 0 taken by the worker
    service.Want({7, 8});
    EXPECT_EQ(service.Queued(), 2u);
    hold.unlock();
    ASSERT_TRUE(service.WaitIdle(10000));
    EXPECT_EQ(done, (std::vector<int>{0, 7, 8}));
}

TEST(Thumbnails, WrittenRowsAreDecodedAgainAndLateResultsDiscarded)
{
    test::BaseFolder base;
    const std::string archive = base.WriteArchive(
        "W.DAT",
        {{.pixelFormat = 1, .dataFormat = 9, .width = 4, .height = 4, .name = "a", .data = std::string(32, '\0')},
         {.pixelFormat = 1, .dataFormat = 9, .width = 4, .height = 4, .name = "b", .data = std::string(32, '\0')}});
    const TextureCatalogue catalogue = ReadEntryHeaders(archive, base.Offsets());
    ThumbnailService service(nullptr, kDefaultThumbnailCacheBytes, 1);
    service.SetSide(4);
    service.SetArchive(archive, catalogue);
    service.Want({0, 1});
    ASSERT_TRUE(service.WaitIdle(10000));
    EXPECT_EQ(service.Find(0)->pixels[0], Argb(255, 0, 0, 0));

    // Row 0's texels become white (RGB565 0xFFFF).
    {
        FileStream out(archive, FileStream::Mode::WriteExisting);
        const std::string white(32, '\xFF');
        out.WriteAt(32, white.data(), white.size());
    }
    const std::uint64_t before = service.Change();
    service.RowsWritten({0});
    EXPECT_GT(service.Change(), before);
    EXPECT_FALSE(service.Find(0));
    EXPECT_TRUE(service.Find(1));  // untouched rows keep theirs
    service.Want({0, 1});
    ASSERT_TRUE(service.WaitIdle(10000));
    ASSERT_TRUE(service.Find(0));
    EXPECT_EQ(service.Find(0)->pixels[0], Argb(255, 255, 255, 255));
}

}  // namespace
}  // namespace veskar
