// PNG files as the converters write them, read back by libpng: the pixels come back exactly, opaque
// pictures are written without an alpha channel, the chunks end the file as they should, and a file
// that cannot be written leaves nothing behind.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>

#include "demo_cache.h"
#include "encode/demo.h"
#include "pvr/decode.h"
#include "pvr/picture.h"

namespace veskar::pvr {
namespace {

namespace fs = std::filesystem;

// Each test gets a per-process directory from SetUp, and TearDown removes it with everything in
// it.
class PngWrite : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = fs::temp_directory_path() / ("veskar-png-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Writes the encoded bytes and reads them back through libpng.
    Image RoundTrip(const std::vector<std::uint8_t>& bytes)
    {
        // The same file name is overwritten on each call.
        const std::string path = (dir_ / "p.png").string();
        WriteFileBytes(path, bytes);
        return ReadPng(path);
    }

    fs::path dir_;
};

// A fixed seed gives the same pixels on every run; opaque pictures force the top byte of each
// pixel to 0xFF.
Image RandomPicture(int w, int h, bool opaque, std::uint32_t seed)
{
    std::mt19937 rng(seed);
    Image img(w, h);
    for (Rgba& p : img.pixels)
        p = static_cast<Rgba>(rng()) | (opaque ? 0xFF000000u : 0u);
    return img;
}

// Reports only the first differing pixel, as x,y and both values in hex, then stops.
void ExpectSamePixels(const Image& got, const Image& want, const std::string& what)
{
    ASSERT_EQ(got.width, want.width) << what;
    ASSERT_EQ(got.height, want.height) << what;
    for (std::size_t i = 0; i < want.pixels.size(); ++i)
        if (got.pixels[i] != want.pixels[i]) {
            ADD_FAILURE() << what << ": pixel " << i % want.width << ", " << i / want.width << " is " << std::hex
                          << got.pixels[i] << " instead of " << want.pixels[i];
            return;
        }
}

// Byte 25 is the IHDR colour type: 8 signature bytes, 8 of chunk length and type, 4 each for width
// and height, then 1 for bit depth.
std::uint8_t ColourType(const std::vector<std::uint8_t>& png) { return png.at(25); }

TEST_F(PngWrite, PixelsComeBackExactlyAtEveryLevel)
{
    struct Case {
        const char* what;
        Image image;
    };
    Image oneClear(1, 1, PackRgba(10, 20, 30, 0));
    Image lastPixelClear = RandomPicture(64, 32, true, 5);
    // Clearing bit 31 lowers that pixel's alpha from 255 to 127.
    lastPixelClear.pixels.back() &= 0x7FFFFFFFu;  // one pixel short of opaque keeps the alpha channel
    const Case cases[] = {
        {"1x1 opaque", Image(1, 1, PackRgba(1, 2, 3, 255))},     {"1x1 clear", oneClear},
        {"3x2 with alpha", RandomPicture(3, 2, false, 1)},       {"17x5 opaque", RandomPicture(17, 5, true, 2)},
        {"1000x3 with alpha", RandomPicture(1000, 3, false, 3)}, {"2x700 opaque", RandomPicture(2, 700, true, 4)},
        {"64x32 one pixel not opaque", lastPixelClear},          {"512x512 opaque", RandomPicture(512, 512, true, 6)},
    };
    for (const Case& c : cases) {
        // Decides from the pixels whether the writer must pick colour type 2 (RGB) or 6 (RGBA).
        const bool opaque =
            std::all_of(c.image.pixels.begin(), c.image.pixels.end(), [](Rgba p) { return Alpha(p) == 255; });
        // Every level given to EncodePng must give back the same pixels.
        for (const int level : {0, 1, 6, 12}) {
            const std::vector<std::uint8_t> png = EncodePng(c.image, level);
            const std::string what = std::string(c.what) + " at level " + std::to_string(level);
            EXPECT_EQ(ColourType(png), opaque ? 2 : 6) << what;
            // The file ends with the IEND chunk and its CRC, nothing after it.
            const std::uint8_t iend[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
            // Checked first, so png.end() - 12 stays inside the vector.
            ASSERT_GE(png.size(), 12u);
            EXPECT_TRUE(std::equal(iend, iend + 12, png.end() - 12)) << what;
            ExpectSamePixels(RoundTrip(png), c.image, what);
        }
    }
}

TEST_F(PngWrite, EveryDemoTextureAsTheConverterWritesIt)
{
    std::vector<std::uint32_t> offsets;
    const std::vector<std::uint8_t> archive = test::DemoArchiveBytes(&offsets);
    for (const std::uint32_t e : offsets) {
        // Each entry keeps width and height at +8 and +10, the pixel and data formats at +4 and
        // +5, and its data from +32.
        const int w = ReadU16(&archive[e + 8]), h = ReadU16(&archive[e + 10]);
        const Image img = DecodeData(archive[e + 4], archive[e + 5], w, h, std::span(archive).subspan(e + 32));
        const std::string path = (dir_ / "demo.png").string();
        // Goes through WritePng and a real file, not EncodePng alone.
        WritePng(path, img);
        ExpectSamePixels(ReadPng(path), img, "demo entry at " + std::to_string(e));
    }
}

TEST_F(PngWrite, AFileThatCannotBeWrittenLeavesNothing)
{
    // The parent directory "missing" is never created, so the write must fail.
    const std::string path = (dir_ / "missing" / "p.png").string();
    try {
        WritePng(path, Image(4, 4, PackRgba(1, 2, 3, 255)));
        FAIL() << "no error for " << path;
    } catch (const PictureError& e) {
        EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
    }
    // After the failure, no file of that name may remain.
    EXPECT_FALSE(fs::exists(path));
    // An empty picture cannot be encoded.
    EXPECT_THROW(EncodePng(Image()), PictureError);
}

}  // namespace
}  // namespace veskar::pvr
