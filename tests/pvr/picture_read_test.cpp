// Reading PNG and BMP pictures: every PNG colour type and bit depth, interlaced too, and the BMP
// forms our converters and common editors write; hostile files fail with their reason.
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>

#include "pvr/format.h"
#include "pvr/picture.h"

namespace veskar::pvr {
namespace {

// A PNG written by libpng itself from rows of raw samples as the colour type and depth store them.
struct PngShape {
    int colourType;
    int bitDepth;
    bool interlaced;
    int width, height;
    // The row arrives zero-filled and sized by png_get_rowbytes, so the bit-packed fills below can
    // OR their bits in without clearing first.
    std::function<void(std::vector<std::uint8_t>& row, int y)> fill;  // the stored samples of row y
    // Written as a PLTE chunk only when non-empty; the index-based cases need it.
    std::vector<png_color> palette;
    // Alpha of palette entries in order, written as tRNS when non-empty; by the PNG rules, entries
    // past its end stay opaque.
    std::vector<png_byte> transparency;
};

// libpng write callback: png_get_io_ptr returns the vector handed to png_set_write_fn, so the
// whole file collects in memory.
void Append(png_structp png, png_bytep data, png_size_t n)
{
    auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + n);
}

std::vector<std::uint8_t> WriteTestPng(const PngShape& shape)
{
    std::vector<std::uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &out, Append, nullptr);
    // The header takes the shape's colour type and depth as they are, so every combination under
    // test is written exactly as a PNG stores it.
    png_set_IHDR(png, info, shape.width, shape.height, shape.bitDepth, shape.colourType,
                 shape.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (!shape.palette.empty())
        png_set_PLTE(png, info, shape.palette.data(), static_cast<int>(shape.palette.size()));
    if (!shape.transparency.empty())
        png_set_tRNS(png, info, shape.transparency.data(), static_cast<int>(shape.transparency.size()), nullptr);
    png_write_info(png, info);
    // With the swap, the high byte of each 16-bit sample is the one Put16 stores second, so V ends
    // up in the byte an 8-bit reader keeps.
    if (shape.bitDepth == 16)
        png_set_swap(png);  // rows are filled little-endian below
    // Adam7 gives 7 passes, no interlace gives 1; libpng wants every full row in each pass and
    // picks out that pass's pixels itself.
    const int passes = png_set_interlace_handling(png);
    std::vector<std::vector<std::uint8_t>> rows(shape.height);
    for (int y = 0; y < shape.height; ++y) {
        // For 13 pixels this is 2 bytes at 1-bit grey, 13 at 8-bit grey and 78 at 16-bit RGB.
        rows[y].assign(png_get_rowbytes(png, info), 0);
        shape.fill(rows[y], y);
    }
    for (int pass = 0; pass < passes; ++pass)
        for (int y = 0; y < shape.height; ++y)
            png_write_row(png, rows[y].data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

// Sample values of pixel (x, y) in 0..255, used to fill and to check.
std::uint8_t V(int x, int y, int c) { return static_cast<std::uint8_t>(x * 37 + y * 11 + c * 71); }

// `at` counts 16-bit samples, not bytes, so sample n takes bytes 2n and 2n+1.
void Put16(std::vector<std::uint8_t>& row, std::size_t at, std::uint8_t v)
{
    row[2 * at] = 0x5A;  // low byte, dropped when reading
    row[2 * at + 1] = v;
}

// Each case writes a PNG through libpng, reads it with ReadPng and checks every pixel against the
// RGBA it must expand to.
TEST(ReadPicture, PngColourTypesAndDepthsToRgba)
{
    const int w = 13, h = 7;  // odd sides exercise the interlace passes
    struct Case {
        const char* name;
        PngShape shape;
        std::function<Rgba(int, int)> expected;
    };
    // Four entries: red 80i, green 255-60i, blue 9; for example, entry 2 is (160, 135, 9).
    std::vector<png_color> palette;
    for (int i = 0; i < 4; ++i)
        palette.push_back({static_cast<png_byte>(i * 80), static_cast<png_byte>(255 - i * 60), 9});
    const std::vector<Case> cases = {
        {"grey 1-bit",
         {PNG_COLOR_TYPE_GRAY,
          1,
          false,
          w,
          h,
          [](auto& r, int y) {
              // Leftmost pixel in bit 7: pixel x sits in byte x/8 under mask 0x80 >> x%8; for x =
              // 9 that is byte 1, mask 0x40.
              for (int x = 0; x < w; ++x)
                  if ((x + y) % 2)
                      r[x / 8] |= 0x80 >> (x % 8);
          },
          {},
          {}},
         [](int x, int y) {
             // A 1-bit grey sample of 1 expands to full scale, 255.
             const std::uint32_t g = (x + y) % 2 ? 255 : 0;
             return PackRgba(g, g, g, 255);
         }},
        {"grey 8-bit interlaced",
         {PNG_COLOR_TYPE_GRAY,
          8,
          true,
          w,
          h,
          [](auto& r, int y) {
              for (int x = 0; x < w; ++x)
                  r[x] = V(x, y, 0);
          },
          {},
          {}},
         [](int x, int y) { return PackRgba(V(x, y, 0), V(x, y, 0), V(x, y, 0), 255); }},
        {"grey + alpha 16-bit",
         {PNG_COLOR_TYPE_GRAY_ALPHA,
          16,
          false,
          w,
          h,
          [](auto& r, int y) {
              // Two samples per pixel, grey at 2x and alpha at 2x+1; only the high bytes, V(x,y,0)
              // and V(x,y,3), survive the read.
              for (int x = 0; x < w; ++x)
                  Put16(r, 2 * x, V(x, y, 0)), Put16(r, 2 * x + 1, V(x, y, 3));
          },
          {},
          {}},
         [](int x, int y) { return PackRgba(V(x, y, 0), V(x, y, 0), V(x, y, 0), V(x, y, 3)); }},
        {"RGB 8-bit",
         {PNG_COLOR_TYPE_RGB,
          8,
          false,
          w,
          h,
          [](auto& r, int y) {
              for (int x = 0; x < w; ++x)
                  for (int c = 0; c < 3; ++c)
                      r[3 * x + c] = V(x, y, c);
          },
          {},
          {}},
         [](int x, int y) { return PackRgba(V(x, y, 0), V(x, y, 1), V(x, y, 2), 255); }},
        {"RGB 16-bit interlaced",
         {PNG_COLOR_TYPE_RGB,
          16,
          true,
          w,
          h,
          [](auto& r, int y) {
              // Three 16-bit samples per pixel, red, green and blue at 3x, 3x+1 and 3x+2.
              for (int x = 0; x < w; ++x)
                  for (int c = 0; c < 3; ++c)
                      Put16(r, 3 * x + c, V(x, y, c));
          },
          {},
          {}},
         [](int x, int y) { return PackRgba(V(x, y, 0), V(x, y, 1), V(x, y, 2), 255); }},
        {"RGBA 8-bit interlaced",
         {PNG_COLOR_TYPE_RGBA,
          8,
          true,
          w,
          h,
          [](auto& r, int y) {
              for (int x = 0; x < w; ++x)
                  for (int c = 0; c < 4; ++c)
                      r[4 * x + c] = V(x, y, c);
          },
          {},
          {}},
         [](int x, int y) { return PackRgba(V(x, y, 0), V(x, y, 1), V(x, y, 2), V(x, y, 3)); }},
        {"palette 2-bit with transparency",
         {PNG_COLOR_TYPE_PALETTE,
          2,
          false,
          w,
          h,
          [](auto& r, int y) {
              // Four indices per byte, leftmost in the top two bits: for x = 5 this is byte 1,
              // shift 6 - 2 = 4.
              for (int x = 0; x < w; ++x)
                  r[x / 4] |= static_cast<std::uint8_t>(((x + y) % 4) << (6 - 2 * (x % 4)));
          },
          palette,
          {0, 128}},
         [&](int x, int y) {
             // tRNS {0, 128} makes index 0 fully clear and index 1 half clear; indices 2 and 3 lie
             // past its end and read as 255.
             const int i = (x + y) % 4;
             return PackRgba(palette[i].red, palette[i].green, palette[i].blue, i == 0 ? 0 : i == 1 ? 128 : 255);
         }},
    };
    // The process id keeps test processes that run at the same time from sharing the file.
    const std::string path =
        (std::filesystem::temp_directory_path() / ("veskar-read-" + std::to_string(::getpid()) + ".png")).string();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case writes to the same path, and ReadPng reads it back from disk.
        WriteFileBytes(path, WriteTestPng(c.shape));
        const Image img = ReadPng(path);
        ASSERT_EQ(img.width, w);
        ASSERT_EQ(img.height, h);
        // A failing ASSERT ends the whole test at the first wrong pixel and reports its x,y.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                ASSERT_EQ(img.at(x, y), c.expected(x, y)) << x << "," << y;
    }
    std::filesystem::remove(path);
}

// Rewrites the IHDR sides and its CRC.
std::vector<std::uint8_t> WithSides(std::vector<std::uint8_t> png, std::uint32_t w, std::uint32_t h)
{
    // IHDR follows the 8-byte signature and its own length: type at 12..15, big-endian width at
    // 16..19, height at 20..23.
    for (int i = 0; i < 4; ++i)
        png[16 + i] = static_cast<std::uint8_t>(w >> (24 - 8 * i)),
                 png[20 + i] = static_cast<std::uint8_t>(h >> (24 - 8 * i));
    // The CRC covers the chunk type and its 13 data bytes, 17 bytes from offset 12, and is stored
    // big-endian right after them at 29..32.
    const std::uint32_t crc = static_cast<std::uint32_t>(::crc32(0, png.data() + 12, 17));
    for (int i = 0; i < 4; ++i)
        png[29 + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
    return png;
}

TEST(ReadPicture, HostilePngsFailWithTheirReason)
{
    // One colour at 64x64 gives a small file with a single image-data chunk to damage.
    const std::vector<std::uint8_t> good = EncodePng(Image(64, 64, PackRgba(1, 2, 3, 255)));
    std::vector<std::uint8_t> badCrc = good, badData = good;
    // Of that CRC, occupying bytes size-16 to size-13, this flips the third byte.
    badCrc[good.size() - 14] ^= 0xFF;   // the CRC of the last IDAT chunk (IEND takes the last 12 bytes)
    // The Adler-32 value is the last 4 data bytes before that CRC, size-20 to size-17; this flips
    // its first byte.
    badData[good.size() - 20] ^= 0xFF;  // the zlib checksum at the end of the image data
    const struct {
        const char* name;
        std::vector<std::uint8_t> bytes;
        const char* reason;
    } cases[] = {
        {"truncated",
         std::vector<std::uint8_t>(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2)),
         "truncated"},
        {"bad CRC", badCrc, "CRC"},
        {"bad data checksum", badData, "incorrect data check"},
        {"side of 0", WithSides(good, 0, 64), ""},
        {"side above 4096", WithSides(good, 4097, 64), "sides must be 1 to 4096"},
        {"far beyond the file", WithSides(good, 4096, 4096), "but the file holds only"},
        {"no PNG", {'B', 'M', 0, 0}, "not a PNG picture"},
    };
    // Each case must throw PictureError with the reason inside its message; the empty reason
    // matches any message, so "side of 0" checks only that it fails.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            DecodePngBytes(c.bytes);
            // Non-fatal, so the remaining cases still run.
            ADD_FAILURE() << "decoded";
        } catch (const PictureError& e) {
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
        }
    }
}

// Only depths of whole bytes get pixel data; the 1-, 4- and 16-bit headers built here test refusal
// and nothing else.
std::vector<std::uint8_t> Bmp(int w, int h, int bits, std::uint32_t compression, std::uint32_t headerSize,
                              const std::vector<std::uint32_t>& masks = {})
{
    // Rows pad to 4 bytes: 5 pixels at 24 bits take 15 bytes, stored as 16.
    const std::size_t stride = (static_cast<std::size_t>(w) * (bits / 8) + 3) & ~std::size_t{3};
    // Bit-field masks after a 40-byte header add 4 bytes each (14+40+12 = 66 for three); a
    // 124-byte header holds them itself, so the data starts at 138.
    const std::size_t offset = 14 + headerSize + (headerSize == 40 ? masks.size() * 4 : 0);
    // A negative height marks top-down rows; the file holds |h| of them.
    std::vector<std::uint8_t> b(offset + stride * static_cast<std::size_t>(h < 0 ? -h : h), 0);
    auto put = [&](std::size_t at, std::uint32_t v) { std::memcpy(&b[at], &v, 4); };
    b[0] = 'B', b[1] = 'M';
    // File size at 2 and pixel-data offset at 10, both little-endian as memcpy stores them on the
    // platforms this runs on.
    put(2, static_cast<std::uint32_t>(b.size()));
    put(10, static_cast<std::uint32_t>(offset));
    // Info header: its size at 14, signed width and height at 18 and 22, planes at 26, bits at 28,
    // compression at 30 (0 plain, 3 bit fields).
    put(14, headerSize);
    put(18, static_cast<std::uint32_t>(w));
    put(22, static_cast<std::uint32_t>(h));
    b[26] = 1;
    b[28] = static_cast<std::uint8_t>(bits);
    put(30, compression);
    // The masks start at 54 both ways: right after a 40-byte header, and at offset 40 inside a V5
    // header.
    for (std::size_t i = 0; i < masks.size(); ++i)
        put(54 + 4 * i, masks[i]);
    // File row y holds V(x, y, ...) whatever the direction; the test works out which picture row
    // that becomes.
    for (int y = 0; y < (h < 0 ? -h : h); ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p =
                &b[offset + static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) * (bits / 8)];
            if (bits < 24)
                continue;  // only the header matters for other depths
            // Stored blue, green, red, so the decoded red must be V(x, y, 0).
            p[0] = V(x, y, 2), p[1] = V(x, y, 1), p[2] = V(x, y, 0);
            if (bits == 32)
                p[3] = V(x, y, 3);
        }
    return b;
}

TEST(ReadPicture, BmpForms)
{
    const int w = 5, h = 3;
    const struct {
        const char* name;
        std::vector<std::uint8_t> bytes;
        // topDown: the height is stored negative. alpha: the fourth byte must come back as alpha
        // rather than 255.
        bool topDown, alpha;
    } cases[] = {
        {"24-bit bottom-up", Bmp(w, h, 24, 0, 40), false, false},
        {"24-bit top-down", Bmp(w, -h, 24, 0, 40), true, false},
        {"32-bit with alpha", Bmp(w, h, 32, 0, 40), false, true},
        {"32-bit bit fields, V5 header", Bmp(w, -h, 32, 3, 124, {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000}), true,
         true},
        {"32-bit bit fields without alpha", Bmp(w, h, 32, 3, 40, {0x00FF0000, 0x0000FF00, 0x000000FF}), false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Image img = DecodeBmpBytes(c.bytes);
        ASSERT_EQ(img.width, w);
        ASSERT_EQ(img.height, h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // A bottom-up file keeps the bottom row first: with h = 3, picture row 0 is file
                // row 2.
                const int fy = c.topDown ? y : h - 1 - y;
                // The bit-field case with only three masks still stores V(x,y,3) in the fourth
                // byte, and it must be ignored in favour of 255.
                ASSERT_EQ(img.at(x, y), PackRgba(V(x, fy, 0), V(x, fy, 1), V(x, fy, 2), c.alpha ? V(x, fy, 3) : 255));
            }
    }
    // What our own writer writes reads back.
    Image picture(7, 4);
    // 28 pixels fill the 7x4 picture; for example i = 27 gives (243, 228, 81).
    for (int i = 0; i < 28; ++i)
        picture.pixels[i] = PackRgba(i * 9, 255 - i, i * 3, 255);
    EXPECT_TRUE(DecodeBmpBytes(EncodeBmp(picture)).pixels == picture.pixels);
}

// A palettised BMP as paint programs write them: the palette after the 40-byte header, rows of indices
// padded to 4 bytes, high bits first; `used` colours (0: all of them).
std::vector<std::uint8_t> IndexedBmp(int w, int h, int bits, std::uint32_t used)
{
    // A used count of 0 means a full palette: 4 bits give 16 entries.
    const std::uint32_t colours = used == 0 ? 1u << bits : used;
    // Rows pad to 32 bits: 9 pixels at 4 bits are 36 bits, so 8 bytes; at 1 bit they take 4 bytes.
    const std::size_t stride = ((static_cast<std::size_t>(w) * bits + 31) / 32) * 4;
    // Four bytes per palette entry (blue, green, red, unused), right after the 54 header bytes.
    const std::size_t offset = 14 + 40 + 4 * colours;
    std::vector<std::uint8_t> b(offset + stride * static_cast<std::size_t>(h), 0);
    auto put = [&](std::size_t at, std::uint32_t v) { std::memcpy(&b[at], &v, 4); };
    b[0] = 'B', b[1] = 'M';
    put(10, static_cast<std::uint32_t>(offset));
    put(14, 40);
    put(18, static_cast<std::uint32_t>(w));
    put(22, static_cast<std::uint32_t>(h));
    b[26] = 1;
    b[28] = static_cast<std::uint8_t>(bits);
    // The used-colour count sits at 46; 0 is written as it is, so the reader must treat it as a
    // full palette.
    put(46, used);
    // Entry i is red 255-i, green 5i and blue 3i, each cut to 8 bits; for example, entry 100 has
    // green 500 mod 256 = 244.
    for (std::uint32_t i = 0; i < colours; ++i) {
        b[54 + 4 * i] = static_cast<std::uint8_t>(i * 3);        // blue
        b[54 + 4 * i + 1] = static_cast<std::uint8_t>(i * 5);    // green
        b[54 + 4 * i + 2] = static_cast<std::uint8_t>(255 - i);  // red
    }
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Indices cycle through the palette, so a partial palette is only ever indexed inside
            // its range.
            const unsigned index = static_cast<unsigned>(x + y) % colours;
            const std::size_t bit = static_cast<std::size_t>(x) * bits;
            // High bits first: at 4 bits, x = 3 is bit 12, so byte 1, shift 8 - 4 - 4 = 0, the low
            // nibble.
            b[offset + static_cast<std::size_t>(y) * stride + bit / 8] |=
                static_cast<std::uint8_t>(index << (8 - bits - bit % 8));
        }
    return b;
}

TEST(ReadPicture, PalettisedBmps)
{
    const int w = 9, h = 3;
    // Full palettes at 1, 4 and 8 bits, plus partial ones of 5 and 200 entries, where the used
    // count decides the palette size.
    for (const auto& [bits, used] : {std::pair{1, 0u}, {4, 0u}, {4, 5u}, {8, 0u}, {8, 200u}}) {
        SCOPED_TRACE(std::to_string(bits) + " bits, " + std::to_string(used) + " colours");
        const Image img = DecodeBmpBytes(IndexedBmp(w, h, bits, used));
        const unsigned colours = used == 0 ? 1u << bits : used;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const unsigned i = static_cast<unsigned>(x + (h - 1 - y)) % colours;  // stored bottom-up
                ASSERT_EQ(img.at(x, y), PackRgba(255 - i, i * 5, i * 3, 255)) << x << "," << y;
            }
    }
    // A 4x1 picture at 4 bits has one row of 4 padded bytes, so size-4 is its first byte; 0x70
    // sets pixel 0 to index 7.
    std::vector<std::uint8_t> beyond = IndexedBmp(4, 1, 4, 2);
    beyond[beyond.size() - 4] = 0x70;  // colour 7 of 2
    try {
        DecodeBmpBytes(beyond);
        ADD_FAILURE() << "decoded";
    } catch (const PictureError& e) {
        EXPECT_NE(std::string(e.what()).find("is colour 7 of a palette of 2"), std::string::npos) << e.what();
    }
}

// Pictures are read by what the file holds; other formats are named, with the formats that are read.
TEST(ReadPicture, ByContentWhateverTheName)
{
    // A per-process directory holds files whose names lie about their content.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("veskar-read-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    Image picture(3, 2, PackRgba(1, 2, 3, 255));
    // The extensions are swapped on purpose, so only the bytes can pick the decoder.
    WriteFileBytes((dir / "really-a-png.bmp").string(), EncodePng(picture));
    WriteFileBytes((dir / "really-a-bmp.png").string(), EncodeBmp(picture));
    EXPECT_TRUE(ReadPicture((dir / "really-a-png.bmp").string()).pixels == picture.pixels);
    EXPECT_TRUE(ReadPicture((dir / "really-a-bmp.png").string()).pixels == picture.pixels);
    // The expected message is the path, a fixed lead, this suffix and the list of read formats;
    // WebP and GIF are named by their bytes, TGA only by its name, plain text by nothing.
    const struct {
        const char* name;
        std::string bytes;
        const char* seems;
    } others[] = {
        {"photo.webp", std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), ", but a WebP picture."},
        {"anim.gif", "GIF89a....", ", but a GIF picture."},
        {"old.tga", std::string("\0\0\x02\0\0\0\0\0", 8), ", but a TGA picture by its name."},
        {"notes.png", "hello", "."},
    };
    for (const auto& o : others) {
        const std::string path = (dir / o.name).string();
        WriteFileBytes(path, std::vector<std::uint8_t>(o.bytes.begin(), o.bytes.end()));
        try {
            ReadPicture(path);
            ADD_FAILURE() << o.name << " was read";
        } catch (const PictureError& e) {
            // The whole message is compared, so any change to its wording must be made here too.
            EXPECT_EQ(std::string(e.what()),
                      path + " is neither a PNG, a BMP nor a JPEG picture" + o.seems +
                          " Pictures are read as PNG (any bit depth or colour type), BMP "
                          "(uncompressed, 1, 4, 8, 24 or 32 bits) or JPEG; save it as PNG and try again");
        }
    }
    std::filesystem::remove_all(dir);
}

// JPEG pictures are read by content (whatever the name), opaque; a broken one names its reason.
TEST(ReadPicture, JpegByContent)
{
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("veskar-jpeg-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // Red steps 16 per column (0 to 240), green 32 per row (0 to 224), blue stays 128.
    Image picture(16, 8);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x)
            picture.at(x, y) = PackRgba(x * 16, y * 32, 128, 255);
    const std::vector<std::uint8_t> jpeg = EncodeJpeg(picture, 95);
    // The .png name shows that the bytes, not the name, choose JPEG.
    WriteFileBytes((dir / "photo.png").string(), jpeg);
    const Image read = ReadPicture((dir / "photo.png").string());
    ASSERT_EQ(read.width, 16);
    ASSERT_EQ(read.height, 8);
    // Largest difference in any colour channel over all pixels; JPEG is lossy, so only a bound is
    // checked.
    int worst = 0;
    for (std::size_t i = 0; i < read.pixels.size(); ++i) {
        EXPECT_EQ(Alpha(read.pixels[i]), 255);
        worst = std::max({worst, std::abs(Red(read.pixels[i]) - Red(picture.pixels[i])),
                          std::abs(Green(read.pixels[i]) - Green(picture.pixels[i])),
                          std::abs(Blue(read.pixels[i]) - Blue(picture.pixels[i]))});
    }
    EXPECT_LE(worst, 24);
    const std::string broken = (dir / "broken.jpg").string();
    // 20 bytes keep the start of the JPEG stream but cut off everything after it.
    WriteFileBytes(broken, std::vector<std::uint8_t>(jpeg.begin(), jpeg.begin() + 20));
    try {
        ReadPicture(broken);
        ADD_FAILURE() << "a cut JPEG was read";
    } catch (const PictureError& e) {
        // rfind at position 0 tests that the message begins with this text.
        EXPECT_EQ(std::string(e.what()).rfind(broken + " is not a readable JPEG picture: ", 0), 0u) << e.what();
    }
    std::filesystem::remove_all(dir);
}

TEST(ReadPicture, HostileBmpsFailWithTheirReason)
{
    std::vector<std::uint8_t> huge = Bmp(4, 4, 24, 0, 40);
    // Width 0x1000 little-endian: rows would need 12288 bytes each, while the file holds four rows
    // of 12.
    std::memcpy(&huge[18], "\x00\x10\x00\x00", 4);  // 4096 wide, still 4 rows
    std::vector<std::uint8_t> minHeight = Bmp(4, 4, 24, 0, 40);
    // Height 0x80000000 is the most negative int32; negating it for a top-down picture would not
    // fit in int32, so the side check must refuse it.
    std::memcpy(&minHeight[22], "\x00\x00\x00\x80", 4);
    // 8x8 at 24 bits is 8 rows of 24 bytes; cutting 10 bytes leaves the last row short.
    const std::vector<std::uint8_t> full = Bmp(8, 8, 24, 0, 40);
    // An 8-bit header of 40 bytes starts the data right after it at 54, leaving no room for the
    // 1024 bytes of 256 palette entries.
    const struct {
        const char* name;
        std::vector<std::uint8_t> bytes;
        const char* reason;
    } cases[] = {
        {"truncated", std::vector<std::uint8_t>(full.begin(), full.end() - 10), "but the file holds"},
        {"declared far beyond the file", huge, "but the file holds"},
        {"side of 0", Bmp(0, 4, 24, 0, 40), "sides must be 1 to 4096"},
        {"side above 4096", Bmp(4097, 1, 24, 0, 40), "sides must be 1 to 4096"},
        {"smallest height", minHeight, "sides must be 1 to 4096"},
        {"8-bit without room for its palette", Bmp(4, 4, 8, 0, 40), "its palette of 256 colours does not fit"},
        {"16-bit", Bmp(4, 4, 16, 0, 40), "not an uncompressed BMP picture of 1, 4, 8, 24 or 32 bits (16 bits"},
        {"run-length", Bmp(4, 4, 24, 1, 40), "compression 1"},
    };
    // As for PNG, each case must throw PictureError whose message contains its reason.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            DecodeBmpBytes(c.bytes);
            ADD_FAILURE() << "decoded";
        } catch (const PictureError& e) {
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
        }
    }
}

}  // namespace
}  // namespace veskar::pvr
