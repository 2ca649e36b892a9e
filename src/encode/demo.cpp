/*
 * Builds a set of drawn demo textures, encodes each in its listed PVR pixel and data format, and
 * packs them into one archive in a base folder, together with an offset index and a header
 * template. DemoTextures pairs each texture's codes and sides with a drawing function. The pattern
 * generators all go through Fill, and text is stamped by DrawText from the built-in 5x7 font.
 * DemoArchive walks that list in order, so the list order is also the order of the offsets it
 * reports. WriteDemoBase creates the System and Temp folders before writing DEMO.DAT, its hex
 * index and Header.sys.
 */
#include "encode/demo.h"

#include "platform/files.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numbers>
#include <system_error>

#include "encode/encode.h"
#include "platform/errors.h"
#include "pvr/colour.h"
#include "pvr/decode.h"
#include "pvr/format.h"

namespace veskar::pvr {

namespace {

// 5x7 capital letters and digits, one string of '0'/'1' per row.
struct Glyph {
    char c;
    // Seven rows from top to bottom, each five characters wide; only '1' marks a dot, and any
    // other character is left unpainted.
    const char* rows[7];
};

// Searched linearly by FindGlyph. It holds capitals and digits only, so lowercase letters, spaces
// and punctuation find no glyph.
const Glyph kFont[] = {
    {'A', {"01110", "10001", "10001", "11111", "10001", "10001", "10001"}},
    {'B', {"11110", "10001", "10001", "11110", "10001", "10001", "11110"}},
    {'C', {"01110", "10001", "10000", "10000", "10000", "10001", "01110"}},
    {'D', {"11110", "10001", "10001", "10001", "10001", "10001", "11110"}},
    {'E', {"11111", "10000", "10000", "11110", "10000", "10000", "11111"}},
    {'F', {"11111", "10000", "10000", "11110", "10000", "10000", "10000"}},
    {'G', {"01110", "10001", "10000", "10111", "10001", "10001", "01111"}},
    {'H', {"10001", "10001", "10001", "11111", "10001", "10001", "10001"}},
    {'I', {"01110", "00100", "00100", "00100", "00100", "00100", "01110"}},
    {'J', {"00111", "00010", "00010", "00010", "00010", "10010", "01100"}},
    {'K', {"10001", "10010", "10100", "11000", "10100", "10010", "10001"}},
    {'L', {"10000", "10000", "10000", "10000", "10000", "10000", "11111"}},
    {'M', {"10001", "11011", "10101", "10101", "10001", "10001", "10001"}},
    {'N', {"10001", "10001", "11001", "10101", "10011", "10001", "10001"}},
    {'O', {"01110", "10001", "10001", "10001", "10001", "10001", "01110"}},
    {'P', {"11110", "10001", "10001", "11110", "10000", "10000", "10000"}},
    {'Q', {"01110", "10001", "10001", "10001", "10101", "10010", "01101"}},
    {'R', {"11110", "10001", "10001", "11110", "10100", "10010", "10001"}},
    {'S', {"01111", "10000", "10000", "01110", "00001", "00001", "11110"}},
    {'T', {"11111", "00100", "00100", "00100", "00100", "00100", "00100"}},
    {'U', {"10001", "10001", "10001", "10001", "10001", "10001", "01110"}},
    {'V', {"10001", "10001", "10001", "10001", "10001", "01010", "00100"}},
    {'W', {"10001", "10001", "10001", "10101", "10101", "10101", "01010"}},
    {'X', {"10001", "10001", "01010", "00100", "01010", "10001", "10001"}},
    {'Y', {"10001", "10001", "01010", "00100", "00100", "00100", "00100"}},
    {'Z', {"11111", "00001", "00010", "00100", "01000", "10000", "11111"}},
    {'0', {"01110", "10001", "10011", "10101", "11001", "10001", "01110"}},
    {'1', {"00100", "01100", "00100", "00100", "00100", "00100", "01110"}},
    {'2', {"01110", "10001", "00001", "00010", "00100", "01000", "11111"}},
    {'3', {"11111", "00010", "00100", "00010", "00001", "10001", "01110"}},
    {'4', {"00010", "00110", "01010", "10010", "11111", "00010", "00010"}},
    {'5', {"11111", "10000", "11110", "00001", "00001", "10001", "01110"}},
    {'6', {"00110", "01000", "10000", "11110", "10001", "10001", "01110"}},
    {'7', {"11111", "00001", "00010", "00100", "01000", "01000", "01000"}},
    {'8', {"01110", "10001", "10001", "01110", "10001", "10001", "01110"}},
    {'9', {"01110", "10001", "10001", "01111", "00001", "00010", "01100"}},
};

// Returns the first entry whose character matches, or nullptr when the font has none, which
// DrawText treats as a blank.
const Glyph* FindGlyph(char c)
{
    for (const Glyph& g : kFont)
        if (g.c == c)
            return &g;
    return nullptr;
}

// Draws text with its top-left corner at (x0, y0), each font dot a scale x scale square.
void DrawText(Image& img, int x0, int y0, int scale, const std::string& text, Rgba colour)
{
    // Character i starts 6*scale pixels after character i-1: five dot columns plus one blank
    // column of spacing. A character without a glyph is skipped but keeps its slot, so "A B"
    // leaves a gap where the space is.
    for (std::size_t i = 0; i < text.size(); ++i) {
        const Glyph* g = FindGlyph(text[i]);
        if (!g)
            continue;
        const int gx = x0 + static_cast<int>(i) * 6 * scale;
        for (int r = 0; r < 7; ++r)
            for (int c = 0; c < 5; ++c) {
                if (g->rows[r][c] != '1')
                    continue;
                for (int dy = 0; dy < scale; ++dy)
                    for (int dx = 0; dx < scale; ++dx) {
                        const int x = gx + c * scale + dx, y = y0 + r * scale + dy;
                        // Dots outside the picture are clipped pixel by pixel, so text may start
                        // off the edge or run past it without writing out of bounds.
                        if (x >= 0 && y >= 0 && x < img.width && y < img.height)
                            img.at(x, y) = colour;
                    }
            }
    }
}

// Text centred in the picture, as large as fits.
void DrawCentredText(Image& img, const std::string& text, Rgba colour)
{
    // Width of the text in dots; the last character needs no trailing spacing column. Example:
    // "565" gives 3*6-1 = 17.
    const int columns = static_cast<int>(text.size()) * 6 - 1;
    // The largest whole scale that leaves two pixels of margin on each side, and never less than
    // 1. For "565" on 256x256: min(252/17, 252/7) = min(14, 36) = 14, so the text is 238 by 98
    // pixels and starts at (9, 79).
    const int scale = std::max(1, std::min((img.width - 4) / columns, (img.height - 4) / 7));
    DrawText(img, (img.width - columns * scale) / 2, (img.height - 7 * scale) / 2, scale, text, colour);
}

// Rounds to the nearest integer and clamps to 0..255, so pattern values that overshoot saturate
// instead of wrapping: -0.4 becomes 0 and 255.6 becomes 255.
std::uint32_t Byte(double v) { return static_cast<std::uint32_t>(std::clamp(std::lround(v), 0L, 255L)); }

// Calls f once per pixel in raster order and stores the colour it returns; every pattern generator
// below is built on it.
Image Fill(int w, int h, const std::function<Rgba(int, int)>& f)
{
    Image img(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.at(x, y) = f(x, y);
    return img;
}

// Position as a fraction of the last index, so the last pixel reaches exactly 1.0; a side of 1
// gives 0. Example: x = 127 of 128 gives 1.0, which Gradient turns into 255.
double Fraction(int v, int n) { return n > 1 ? static_cast<double>(v) / (n - 1) : 0.0; }

Image Gradient(int w, int h)
{
    return Fill(w, h, [&](int x, int y) {
        // Red rises from left to right, blue falls from left to right, green rises from top to
        // bottom, and alpha is opaque.
        return PackRgba(Byte(255 * Fraction(x, w)), Byte(255 * Fraction(y, h)), Byte(255 * (1 - Fraction(x, w))), 255);
    });
}

Image Checker(int w, int h, int cell, Rgba a, Rgba b)
{
    // The parity of the cell's column plus row picks the colour, so the top-left cell takes b.
    return Fill(w, h, [&](int x, int y) { return ((x / cell + y / cell) & 1) ? a : b; });
}

Image Plasma(int w, int h)
{
    return Fill(w, h, [&](int x, int y) {
        // Coordinates span 0..6 across the picture whatever its size, so the pattern scales with
        // the sides.
        const double u = 6.0 * x / w, v = 6.0 * y / h;
        const double t = std::sin(u) + std::sin(v * 1.3) + std::sin((u + v) * 0.7) + std::sin(std::hypot(u - 3, v - 3));
        // All three channels read the same wave, shifted by 2.1 and 4.2 radians, and each stays
        // within 0..255.
        return PackRgba(Byte(127.5 + 127.5 * std::sin(t)), Byte(127.5 + 127.5 * std::sin(t + 2.1)),
                        Byte(127.5 + 127.5 * std::sin(t + 4.2)), 255);
    });
}

Image Rings(int w, int h, Rgba a, Rgba b)
{
    return Fill(w, h, [&](int x, int y) {
        const double d = std::hypot(x + 0.5 - w / 2.0, y + 0.5 - h / 2.0);
        // Bands are a sixteenth of the width but at least 2 pixels wide; odd bands take a and even
        // bands take b. For width 64 each band is 4 pixels.
        return (static_cast<int>(d / std::max(2.0, w / 16.0)) & 1) ? a : b;
    });
}

// Colour disc whose alpha falls from opaque at the centre to clear at the rim.
Image AlphaDisc(int w, int h)
{
    return Fill(w, h, [&](int x, int y) {
        // Maps pixel centres to -1..1 on both axes, so the disc touches the picture's edges.
        const double dx = (x + 0.5) / w * 2 - 1, dy = (y + 0.5) / h * 2 - 1;
        // Clamped at 1 so that corners beyond the rim get alpha 0 rather than a negative value.
        const double r = std::min(1.0, std::hypot(dx, dy));
        // Hue follows the angle around the centre, with the three cosines offset by 2.1 radians
        // each way.
        const double hue = std::atan2(dy, dx);
        return PackRgba(Byte(127.5 + 127.5 * std::cos(hue)), Byte(127.5 + 127.5 * std::cos(hue - 2.1)),
                        Byte(127.5 + 127.5 * std::cos(hue + 2.1)), Byte(255 * (1 - r)));
    });
}

// Normal-map colours of a field of domes.
Image Domes(int w, int h, int across)
{
    return Fill(w, h, [&](int x, int y) {
        // Width of one dome cell. Cells are square, so rows of domes repeat at the same spacing as
        // columns.
        const double cell = static_cast<double>(w) / across;
        // The pixel's position within its cell, mapped to -1..1.
        const double u = std::fmod(x + 0.5, cell) / cell * 2 - 1, v = std::fmod(y + 0.5, cell) / cell * 2 - 1;
        double nx = 0, ny = 0, nz = 1;
        const double r2 = u * u + v * v;
        // Inside the dome the normal leans outward by (u, v); outside it the normal points
        // straight up.
        if (r2 < 0.8) {
            nx = u;
            ny = v;
            nz = std::sqrt(1.0 - std::min(0.99, r2));
        }
        // Normalised before each component is mapped from -1..1 to 0..255. A flat pixel (0, 0, 1)
        // becomes (128, 128, 255).
        const double len = std::sqrt(nx * nx + ny * ny + nz * nz);
        return PackRgba(Byte(127.5 + 127.5 * nx / len), Byte(127.5 + 127.5 * ny / len), Byte(127.5 + 127.5 * nz / len),
                        255);
    });
}

Image Grey(Image img)
{
    for (Rgba& p : img.pixels) {
        // The weights 5, 9 and 2 sum to 16, so white stays 255 and black stays 0. Alpha is forced
        // opaque.
        const std::uint32_t g = (Red(p) * 5 + Green(p) * 9 + Blue(p) * 2) / 16;
        p = PackRgba(g, g, g, 255);
    }
    return img;
}

constexpr Rgba kWhite = PackRgba(255, 255, 255, 255);
constexpr Rgba kBlack = PackRgba(0, 0, 0, 255);
constexpr Rgba kClear = PackRgba(0, 0, 0, 0);

Image GradientWithHoles(int w, int h)
{
    Image img = Gradient(w, h);
    // Cell size is a quarter of the width and at least 8. For width 128 the cell is 32, and each
    // hole has radius 8 around the cell's centre.
    const int cell = std::max(8, w / 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double dx = x % cell + 0.5 - cell / 2.0, dy = y % cell + 0.5 - cell / 2.0;
            // Pixels inside a hole become fully transparent black, replacing the gradient there.
            if (std::hypot(dx, dy) < cell / 4.0)
                img.at(x, y) = kClear;
        }
    return img;
}

// Takes the picture by value and returns it with the text drawn centred on top.
Image Labelled(Image img, const std::string& text, Rgba colour)
{
    DrawCentredText(img, text, colour);
    return img;
}

// One demo entry: the name stored in the archive (only its first 16 bytes are kept), the pixel and
// data format codes written into the entry header, the sides, and the function that draws the
// picture at those sides.
struct DemoTexture {
    const char* name;
    std::uint8_t pixelFormat;
    std::uint8_t dataFormat;
    int width;
    int height;
    std::function<Image(int, int)> draw;
};

// The list order is the archive order: DemoArchive draws, encodes and places the entries in
// exactly this sequence.
std::vector<DemoTexture> DemoTextures()
{
    using namespace pixel;
    using namespace data;
    const Rgba red = PackRgba(220, 40, 40, 255), blue = PackRgba(40, 80, 220, 255),
               yellow = PackRgba(250, 210, 40, 255);
    const Rgba green = PackRgba(40, 180, 90, 255), navy = PackRgba(20, 24, 70, 255);
    return {
        {"grad_1555_tw", Argb1555, Twiddled, 128, 128, GradientWithHoles},
        {"grad_565_tw", Rgb565, Twiddled, 256, 256,
         [=](int w, int h) { return Labelled(Gradient(w, h), "565", kWhite); }},
        {"alpha_4444_tw", Argb4444, Twiddled, 128, 128, AlphaDisc},
        {"plasma_yuv_tw", Yuv422, Twiddled, 128, 128, Plasma},
        {"domes_bump_tw", Bump, Twiddled, 128, 128, [](int w, int h) { return Domes(w, h, 4); }},
        {"grad_555_tw", Rgb555, Twiddled, 64, 64,
         [=](int w, int h) { return Labelled(Gradient(w, h), "555", kBlack); }},
        {"check_565_mm", Rgb565, TwiddledMips, 128, 128,
         [=](int w, int h) { return Labelled(Checker(w, h, 16, red, kWhite), "MM", blue); }},
        {"tiny_4444_mm", Argb4444, TwiddledMips, 8, 8, [=](int w, int h) { return Checker(w, h, 2, yellow, kClear); }},
        {"rings_1555_mma", Argb1555, TwiddledMipsAlt, 64, 64, [=](int w, int h) { return Rings(w, h, blue, kClear); }},
        {"logo_vq", Rgb565, Vq, 256, 256, [=](int w, int h) { return Labelled(Gradient(w, h), "VESKAR", kWhite); }},
        {"letters_yuv_vq", Yuv422, Vq, 64, 64, [=](int w, int h) { return Labelled(Plasma(w, h), "VQ", kWhite); }},
        {"domes_bump_vq", Bump, Vq, 64, 64, [](int w, int h) { return Domes(w, h, 2); }},
        {"disc_4444_vqmm", Argb4444, VqMips, 128, 128, AlphaDisc},
        {"font_pal4", Argb4444, Pal4, 128, 64,
         [=](int w, int h) {
             // Black background with three rows of text at scale 2. Each row is 14 pixels high and
             // starts 20 pixels below the one above.
             Image img(w, h, kBlack);
             DrawText(img, 4, 6, 2, "ABCDEFGHIJ", kWhite);
             DrawText(img, 4, 26, 2, "KLMNOPQRST", PackRgba(170, 170, 170, 255));
             DrawText(img, 4, 46, 2, "UVWXYZ0123", PackRgba(102, 102, 102, 255));
             return img;
         }},
        {"rings_pal4_mm", Argb4444, Pal4Mips, 64, 64, [](int w, int h) { return Grey(Rings(w, h, kWhite, kBlack)); }},
        {"plasma_pal8", Argb8888, Pal8, 128, 128, [](int w, int h) { return Grey(Plasma(w, h)); }},
        {"grad_pal8_mm", Rgb565, Pal8Mips, 64, 64,
         [=](int w, int h) { return Grey(Labelled(Gradient(w, h), "P8", kWhite)); }},
        {"rect_565", Rgb565, Rectangle, 32, 32,
         [=](int w, int h) { return Labelled(Checker(w, h, 4, green, kWhite), "R", navy); }},
        {"rect_1555_cut", Argb1555, Rectangle, 128, 64,
         [=](int w, int h) { return Labelled(Gradient(w, h), "CUT", kWhite); }},
        {"rect_yuv", Yuv422, Rectangle, 32, 32, Plasma},
        {"stride_4444", Argb4444, Stride, 96, 64,
         [=](int w, int h) { return Labelled(AlphaDisc(w, h), "96", kWhite); }},
        {"stride_yuv", Yuv422, Stride, 160, 32, [=](int w, int h) { return Labelled(Plasma(w, h), "STRIDE", kWhite); }},
        {"wide_565_twr", Rgb565, TwiddledRect, 256, 64,
         [=](int w, int h) { return Labelled(Gradient(w, h), "WIDE", navy); }},
        {"tall_1555_twr", Argb1555, TwiddledRect, 32, 128, [=](int w, int h) { return Checker(w, h, 8, red, kClear); }},
        {"small_vq32", Rgb565, SmallVq, 32, 32, [=](int w, int h) { return Labelled(Gradient(w, h), "32", kWhite); }},
        {"small_vq64", Argb4444, SmallVq, 64, 64,
         [=](int w, int h) { return Labelled(AlphaDisc(w, h), "64", kWhite); }},
        {"small_vq_mm", Rgb565, SmallVqMips, 32, 32, [=](int w, int h) { return Checker(w, h, 8, yellow, navy); }},
    };
}

// Writes the whole file under path. Only a false result from Commit is reported, as an Error that
// names the path and points to --force.
void WriteBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes, bool replace = true)
{
    OutputFile out(path.string(), replace ? OutputFile::Existing::Replace : OutputFile::Existing::Refuse, true);
    out.Write(bytes.data(), bytes.size());
    if (!out.Commit())
        throw veskar::Error(Escaped(path.string()) +
                            " already exists; make-demo replaces nothing. Choose another "
                            "folder, or add --force to write the demo archive and its index over it");
}

// Creates path and any missing parents, and accepts a folder that already exists. The is_directory
// check also fails when something other than a folder already has the name.
void MakeFolder(const std::filesystem::path& path)
{
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec || !std::filesystem::is_directory(path))
        throw veskar::Error("Cannot create folder \"" + path.string() + "\". " + ec.message());
}

}  // namespace

// Each entry is drawn at its listed sides, encoded, and laid down as a 32-byte header followed by
// its texels, padded to a multiple of 32. When offsets is given, it receives each entry's start.
// Afterwards the archive is lengthened with zeros so that no entry's largest possible read runs
// past its end.
std::vector<std::uint8_t> DemoArchive(std::vector<std::uint32_t>* offsets)
{
    std::vector<std::uint8_t> archive;
    std::size_t readEnd = 0;
    for (const DemoTexture& t : DemoTextures()) {
        const std::size_t entryStart = archive.size();
        const Image img = t.draw(t.width, t.height);
        // Palettised textures are drawn in greys and indexed against the grey ramp that is shown
        // when no palette file is found.
        const bool four = t.dataFormat == data::Pal4 || t.dataFormat == data::Pal4Mips;
        // For palettised entries only the indices are kept; the palette in the Encoded result is
        // not stored in the archive.
        const std::vector<std::uint8_t> texels =
            IsPalettised(t.dataFormat) ? EncodeIndexed(img, t.dataFormat, GreyRamp(four ? 16 : 256).colours).data
                                       : EncodeData(img, t.pixelFormat, t.dataFormat).data;
        // Recorded before the header is appended, so each offset points at the entry's size field.
        if (offsets)
            offsets->push_back(static_cast<std::uint32_t>(archive.size()));
        // The size field counts the texels plus 8, while the header is 32 bytes: 4 size, 1 pixel
        // format, 1 data format, 2 zero, 2 width, 2 height, 4 zero and 16 name.
        AppendU32(archive, static_cast<std::uint32_t>(texels.size() + 8));
        archive.push_back(t.pixelFormat);
        archive.push_back(t.dataFormat);
        AppendU16(archive, 0);
        AppendU16(archive, static_cast<std::uint16_t>(t.width));
        AppendU16(archive, static_cast<std::uint16_t>(t.height));
        AppendU32(archive, 0);
        // Zero-filled so that names shorter than 16 bytes are padded with zeros; longer names are
        // cut to 16 bytes with no terminator.
        char name[16] = {};
        std::memcpy(name, t.name, std::min<std::size_t>(16, std::strlen(t.name)));
        archive.insert(archive.end(), name, name + 16);
        archive.insert(archive.end(), texels.begin(), texels.end());
        // Pads with zeros up to the next multiple of 32 so the next entry starts aligned. Example:
        // 64x64 RGB565 twiddled has 8192 texel bytes, and 32+8192 = 8224 is already a multiple of
        // 32.
        archive.resize((archive.size() + 31) & ~static_cast<std::size_t>(31), 0);
        // The catalogue reads a size from the format and sides that can exceed the real data (no rule
        // gives more than any of these); the archive must not end before it.
        const std::size_t area = static_cast<std::size_t>(t.width) * static_cast<std::size_t>(t.height);
        // The furthest end any read of this entry could reach, taken as the largest of three
        // estimates measured from the entry's start. For 64x64 (area 4096) they are 8224, 3104 and
        // 2080. For the 8x8 texture they are 160, 2096 and 176, so that small entry reaches 2096
        // bytes from its start.
        readEnd = std::max({readEnd, entryStart + 32 + 2 * area, entryStart + 32 + area / 2 + 2048,
                            entryStart + 32 + 16 * static_cast<std::size_t>(t.width) + area / 4});
    }
    // Zero padding grows the archive to the furthest read end, rounded up to 32; when the entries
    // already reach further, nothing changes.
    archive.resize(std::max(archive.size(), (readEnd + 31) & ~static_cast<std::size_t>(31)), 0);
    return archive;
}

// Folders are made before any file is written, so a folder that cannot be created stops everything
// before DEMO.DAT exists.
void WriteDemoBase(const std::string& dir, bool replace)
{
    const std::filesystem::path base(dir);
    MakeFolder(base / "System");
    MakeFolder(base / "Temp");

    // Filled by DemoArchive with each entry's start, in archive order.
    std::vector<std::uint32_t> offsets;
    const std::vector<std::uint8_t> archive = DemoArchive(&offsets);
    WriteBytes(base / "DEMO.DAT", archive, replace);

    std::string index;
    // One uppercase hex offset per line with no prefix; the first entry is at 0, so the index
    // starts with "0\n". A 32-bit value needs at most 8 digits plus the newline, which fits the
    // 16-character buffer.
    for (std::uint32_t o : offsets) {
        char line[16];
        std::snprintf(line, sizeof line, "%X\n", o);
        index += line;
    }
    // Written with the same replace choice as the archive.
    WriteBytes(base / "System" / "DEMO.DAT.txt", std::vector<std::uint8_t>(index.begin(), index.end()), replace);

    // 20 bytes: a GBIX chunk of length 8 holding a zero index and a zero word, followed by the
    // PVRT tag alone.
    std::vector<std::uint8_t> header{'G', 'B', 'I', 'X'};
    AppendU32(header, 8);
    AppendU32(header, 0);
    AppendU32(header, 0);
    header.insert(header.end(), {'P', 'V', 'R', 'T'});
    // The header template serves every archive of the base folder: one that is there already stays.
    OutputFile out((base / "System" / "Header.sys").string(), OutputFile::Existing::Refuse, true);
    out.Write(header.data(), header.size());
    // The result of Commit is not checked: when the file exists the write is refused, the existing
    // header stays and no error is raised.
    out.Commit();
}

}  // namespace veskar::pvr
