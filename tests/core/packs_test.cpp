// Emulator texture packs: names, dumped pictures, pack import and export, in the core and through
// veskar-tex.
#include <gtest/gtest.h>
#include <xxhash.h>

#include <cmath>
#include <filesystem>
#include <map>

#include "demo_cache.h"
#include "fixture.h"
#include "journal/journal.h"
#include "operations/import.h"
#include "operations/packs.h"
#include "operations/texture.h"
#include "platform/files.h"
#include "program.h"
#include "pvr/decode.h"
#include "pvr/format.h"
#include "pvr/picture.h"

namespace veskar {
namespace {

namespace fs = std::filesystem;
using test::BaseFolder;
using test::Entry;
using test::Pattern;

test::ProgramRun RunTool(const BaseFolder& base, const std::vector<std::string>& args)
{
    // The tool runs under timeout with a limit of 60 (seconds, as timeout reads a bare number), so
    // a hung run fails the test instead of stalling it; --base points the tool at the test's
    // folder, which is also its working folder.
    std::vector<std::string> all = {"60", VESKAR_TEX, "--base", base.Path()};
    all.insert(all.end(), args.begin(), args.end());
    return test::RunProgram("/usr/bin/timeout", all, base.Path());
}

// A PVPL file of 16-bit colours in the given palette format.
std::vector<std::uint8_t> Pvp(std::uint8_t format, const std::vector<std::uint32_t>& colours)
{
    // Each palette entry takes 4 bytes in ARGB8888 and 2 in any other format; a 16-bit format
    // keeps only the low half of each given colour.
    const std::size_t entry = format == pvr::pixel::Argb8888 ? 4 : 2;
    std::vector<std::uint8_t> f = {'P', 'V', 'P', 'L'};
    // The length word counts the 8 bytes that follow it (format, a zero byte, two zero halfwords,
    // the count) plus the entries: 256 ARGB4444 colours give 8 + 256 x 2 = 520.
    pvr::AppendU32(f, static_cast<std::uint32_t>(8 + colours.size() * entry));
    f.push_back(format);
    f.push_back(0);
    pvr::AppendU16(f, 0);
    pvr::AppendU16(f, 0);
    pvr::AppendU16(f, static_cast<std::uint16_t>(colours.size()));
    for (const std::uint32_t c : colours) {
        if (entry == 4)
            pvr::AppendU32(f, c);
        else
            pvr::AppendU16(f, static_cast<std::uint16_t>(c));
    }
    return f;
}

// The palette of the tests: 256 ARGB4444 colours.
std::vector<std::uint32_t> TestColours()
{
    std::vector<std::uint32_t> colours;
    for (std::uint32_t i = 0; i < 256; ++i)
        colours.push_back(0xF000 | (i * 0x1111 & 0x0FFF) | (i >> 4));
    return colours;
}

// The palette's hash as the facts give it, written out by hand: XXH32 (seed 7) over one little-endian
// word per colour, 16-bit colours in the low half, missing colours as 0.
std::uint32_t ReferencePaletteHash(const std::vector<std::uint32_t>& colours, std::size_t count)
{
    std::vector<std::uint8_t> words;
    for (std::size_t i = 0; i < count; ++i)
        pvr::AppendU32(words, i < colours.size() ? colours[i] : 0);
    return XXH32(words.data(), words.size(), 7);
}

// The demo base folder, written once per test program.
class Demo : public testing::Test {
protected:
    // Runs once before the suite's first test, so every Demo test reads the same written folder;
    // base() holds it in a function-local static that lives for the whole test program.
    static void SetUpTestSuite() { test::WriteDemoBase(base().Path()); }
    static BaseFolder& base()
    {
        static BaseFolder folder;
        return folder;
    }
    // Members are set up for each test after SetUpTestSuite has written the folder; archive is
    // declared first because catalogue's initialiser reads it.
    std::string archive = base().Path() + "/DEMO.DAT";
    // The entry offsets come from the archive's index file in the base's System folder.
    TextureCatalogue catalogue = ReadEntryHeaders(archive, LoadIndexFile(base().Folders().System(), archive).offsets);
};

// Every computable layout of the demo archive, its bytes B and control bits C read off the facts: the
// top level's offset and size from the closed forms of the mip layouts, the codebook of VQ layouts
// first, the older VQ name over W x H / 8 bytes from 2048 bytes before the top level's indices.
struct Known {
    // The catalogue row the expectation is for.
    int row;
    std::vector<std::pair<std::size_t, std::size_t>> hashed;  // (from, bytes) of the data, one running hash
    // Bits XORed into the data hash to give the current name: mip, VQ, linear and the pixel
    // format.
    std::uint32_t control;
    // (from, bytes) hashed on its own for the older VQ name; empty for layouts that are not VQ.
    std::optional<std::pair<std::size_t, std::size_t>> olderVq;
    int paletteColours = 0;  // palettised: 16 or 256
};

// Hw puts a pixel format in bits 27 to 29: the formats used here, 0 to 6, fit in three bits, below
// kVq at bit 30.
constexpr std::uint32_t kMip = 1u << 31, kVq = 1u << 30, kLinear = 1u << 26;
constexpr std::uint32_t Hw(std::uint32_t format) { return format << 27; }

const std::vector<Known>& KnownNames()
{
    // In a VQ row the codebook and the indices feed one running hash. Row 9, for example, hashes
    // 2048 codebook bytes, then 256 x 256 / 4 = 16384 index bytes, and hashes 256 x 256 / 8 = 8192
    // bytes from the data's start on their own for the older name.
    static const std::vector<Known> known = {
        {0, {{0, 128 * 128 * 2}}, 0, {}},                               // ARGB1555 twiddled
        {1, {{0, 256 * 256 * 2}}, Hw(1), {}},                           // RGB565
        {2, {{0, 128 * 128 * 2}}, Hw(2), {}},                           // ARGB4444
        {3, {{0, 128 * 128 * 2}}, Hw(3), {}},                           // YUV422
        {4, {{0, 128 * 128 * 2}}, Hw(4), {}},                           // bump
        {5, {{0, 64 * 64 * 2}}, Hw(0), {}},                             // RGB555 as ARGB1555
        {6, {{(2 * 128 * 128 + 4) / 3, 128 * 128 * 2}}, kMip | Hw(1), {}},  // 0x02: top at 10924
        {7, {{44, 8 * 8 * 2}}, kMip | Hw(2), {}},                       // 0x02 8 x 8: top at 44
        {8, {{(2 * 64 * 64 + 16) / 3, 64 * 64 * 2}}, kMip | Hw(0), {}},  // 0x12: top at 2736
        {9, {{0, 2048}, {2048, 256 * 256 / 4}}, kVq | Hw(1), {{0, 256 * 256 / 8}}},
        {10, {{0, 2048}, {2048, 64 * 64 / 4}}, kVq | Hw(3), {{0, 64 * 64 / 8}}},
        {11, {{0, 2048}, {2048, 64 * 64 / 4}}, kVq | Hw(4), {{0, 64 * 64 / 8}}},
        // 0x04 128 x 128: the top level's indices at 2048 + 1366, the smaller levels' skipped.
        {12, {{0, 2048}, {2048 + (128 * 128 + 8) / 12, 128 * 128 / 4}}, kMip | kVq | Hw(2),
         {{(128 * 128 + 8) / 12, 128 * 128 / 8}}},
        {13, {{0, 128 * 64 / 2}}, Hw(5), {}, 16},                        // 4-bit, 128 x 64
        {14, {{(64 * 64 + 8) / 6, 64 * 64 / 2}}, kMip | Hw(5), {}, 16},  // 4-bit + mips: top at 684
        {15, {{0, 128 * 128}}, Hw(6), {}, 256},                          // 8-bit
        {16, {{(64 * 64 + 8) / 3, 64 * 64}}, kMip | Hw(6), {}, 256},     // 8-bit + mips: top at 1368
        {17, {{0, 32 * 32 * 2}}, Hw(1) | kLinear, {}},                   // rectangle
        {18, {{0, 128 * 64 * 2}}, Hw(0) | kLinear, {}},
        {19, {{0, 32 * 32 * 2}}, Hw(3) | kLinear, {}},
        {20, {{0, 96 * 64 * 2}}, Hw(2) | kLinear, {}},                   // stride, 96 x 64
        {21, {{0, 160 * 32 * 2}}, Hw(3) | kLinear, {}},                  // stride, 160 x 32
        {22, {{0, 256 * 64 * 2}}, Hw(1), {}},                            // twiddled rectangle
        {23, {{0, 32 * 128 * 2}}, Hw(0), {}},
    };
    // Built once on first call and shared by every caller.
    return known;
}

TEST_F(Demo, NamesOfEveryComputableLayoutAreTheFactsHash)
{
    // Builds each name by hand from the archive's bytes and the table, then checks it against
    // ArchivePackNames and RowPackNames.
    const std::vector<std::uint8_t> bytes = pvr::ReadFileBytes(archive);
    const std::vector<std::uint32_t> colours = TestColours();
    const PackPalette palette = ReadPackPalette(Pvp(pvr::pixel::Argb4444, colours));
    const ArchivePackNames names(archive, catalogue, &palette);
    for (const Known& k : KnownNames()) {
        SCOPED_TRACE("row " + std::to_string(k.row) + " " + catalogue.names[k.row]);
        // Offsets in the catalogue are hexadecimal text. The layouts are measured from 32 bytes
        // past the entry's offset, where its data begins.
        const std::size_t data = static_cast<std::size_t>(HexOrZero(catalogue.offsets[k.row])) + 32;
        XXH32_state_t* state = XXH32_createState();
        // Seed 7, as ReferencePaletteHash uses. A streamed XXH32 over several ranges equals one
        // XXH32 over their joined bytes, so a VQ row's codebook and indices give a single hash.
        XXH32_reset(state, 7);
        for (const auto& [from, n] : k.hashed)
            XXH32_update(state, bytes.data() + data + from, n);
        std::uint32_t h = XXH32_digest(state);
        XXH32_freeState(state);
        std::optional<std::uint32_t> older;
        // The older VQ name hashes its single range alone and does not take the running hash's
        // ranges.
        if (k.olderVq)
            older = XXH32(bytes.data() + data + k.olderVq->first, k.olderVq->second, 7);
        // A palettised row's names take its palette's hash, over 16 or 256 colours, XORed in; this
        // applies to the older name too.
        if (k.paletteColours) {
            h ^= ReferencePaletteHash(colours, static_cast<std::size_t>(k.paletteColours));
            if (older)
                *older ^= ReferencePaletteHash(colours, static_cast<std::size_t>(k.paletteColours));
        }
        const PackNames& n = names.Row(static_cast<std::size_t>(k.row));
        ASSERT_TRUE(n.computable) << n.why;
        // Only the current name carries the control bits.
        EXPECT_EQ(n.current, h ^ k.control);
        if (older) {
            ASSERT_TRUE(n.olderVq.has_value());
            EXPECT_EQ(*n.olderVq, *older ^ k.control);
            // The older plain name is the older VQ hash without the control bits.
            EXPECT_EQ(n.olderPlain, *older);
        } else {
            EXPECT_FALSE(n.olderVq.has_value());
            // With no older VQ range, the older plain name is the data hash without the control
            // bits.
            EXPECT_EQ(n.olderPlain, h);
        }
        // Only row 5 (RGB555 read as ARGB1555) and the palettised rows carry an assumption note;
        // all other rows must have none.
        EXPECT_EQ(n.assumption.empty(), k.row != 5 && !k.paletteColours) << n.assumption;
        // The one-row lookup must give the same name as the whole-archive one.
        EXPECT_EQ(RowPackNames(archive, catalogue, k.row, &palette).current, n.current);
        // RowsNamed must find the row under both its current and its older plain name, because the
        // reverse index keeps both.
        for (const std::uint32_t name : {n.current, n.olderPlain}) {
            const std::vector<int> rows = names.RowsNamed(name);
            EXPECT_NE(std::find(rows.begin(), rows.end(), k.row), rows.end());
        }
    }
}

TEST(PackPalettes, WordsAsPaletteMemoryHoldsThem)
{
    // ARGB8888 colours are hashed as they are; fewer colours than the texture indexes count as 0.
    const std::vector<std::uint32_t> wide = {0x80FF0000u, 0xFF00FF00u, 0x12345678u};
    // Three ARGB8888 colours hashed for a 16-colour texture: 13 zero words follow them.
    EXPECT_EQ(PaletteHash(ReadPackPalette(Pvp(pvr::pixel::Argb8888, wide)), 16), ReferencePaletteHash(wide, 16));
    const std::vector<std::uint32_t> narrow = {0x8000, 0xFFFF, 0x7C1F};
    EXPECT_EQ(PaletteHash(ReadPackPalette(Pvp(pvr::pixel::Argb1555, narrow)), 256), ReferencePaletteHash(narrow, 256));
    // A 4-bit texture's palette is its first 16 colours, whatever the file holds beyond them.
    const std::vector<std::uint32_t> many = TestColours();
    EXPECT_EQ(PaletteHash(ReadPackPalette(Pvp(pvr::pixel::Argb4444, many)), 16), ReferencePaletteHash(many, 16));
    // Three bytes are too short to hold the four-byte magic, and the reader throws FormatError
    // instead of returning a palette.
    EXPECT_THROW(ReadPackPalette(std::vector<std::uint8_t>{'P', 'V', 'P'}), pvr::FormatError);
}

TEST(PackNames, FileNamesAsTheLoaderReadsThem)
{
    // Lowercase hexadecimal with no leading zeros, then .png; zero gives "0.png".
    EXPECT_EQ(PackFileName(0x1a2b3c4), "1a2b3c4.png");
    EXPECT_EQ(PackFileName(0xDEADBEEF), "deadbeef.png");
    EXPECT_EQ(PackFileName(0), "0.png");
    // Reading is looser than writing. The extension may be in any case, folders are ignored and
    // leading zeros are allowed ("00ff" is 0xff). Nine digits, a 0x prefix, a second dot in the
    // stem, an empty stem or a space give no hash.
    const std::pair<const char*, std::optional<std::uint32_t>> names[] = {
        {"1a2b3c4.png", 0x1a2b3c4},  {"1A2B3C4.PNG", 0x1a2b3c4}, {"pack/sub/00ff.jpeg", 0xff},
        {"ffffffff.jpg", 0xffffffffu}, {"123456789.png", {}},      {"0x1f.png", {}},
        {"1a2b.c3.png", {}},          {".png", {}},                {"sky.png", {}},
        {"12 34.png", {}},
    };
    for (const auto& [name, hash] : names)
        EXPECT_EQ(HashOfPackFileName(name), hash) << name;
    // Only png, jpg and jpeg count as pictures, in any case, and a bare "png" without a dot is not
    // one.
    EXPECT_TRUE(IsPackPictureName("a.png"));
    EXPECT_TRUE(IsPackPictureName("a.JPG"));
    EXPECT_TRUE(IsPackPictureName("a.jpeg"));
    EXPECT_FALSE(IsPackPictureName("a.bmp"));
    EXPECT_FALSE(IsPackPictureName("png"));
}

// The rows whose names cannot be computed, each with the reason the facts give.
TEST_F(Demo, UncomputableNamesSayWhy)
{
    // Built without a palette, so the palettised rows cannot be named.
    const ArchivePackNames names(archive, catalogue);
    const std::pair<int, const char*> cases[] = {
        {13, "palettised (4-bit, data format 0x05): its name includes its palette's; give the palette with --palette FILE.pvp"},
        {16, "palettised (8-bit, data format 0x08)"},
        {24, "small VQ (data format 0x10): the hardware reads a 2048-byte codebook"},
        {26, "small VQ (data format 0x11)"},
    };
    for (const auto& [row, why] : cases) {
        EXPECT_FALSE(names.Row(static_cast<std::size_t>(row)).computable) << row;
        // rfind(why, 0) == 0 checks only that the reason starts with the expected text, so the
        // short cases pin only its opening words.
        EXPECT_EQ(names.Row(static_cast<std::size_t>(row)).why.rfind(why, 0), 0u) << names.Row(static_cast<std::size_t>(row)).why;
    }
}

TEST(PackNames, StrideOfSuchAHeightAndTexturesCutByTheArchivesEnd)
{
    BaseFolder base;
    // Row 1's layout (8 x 8 RGB565, 128 bytes) runs past its room into row 2's entry: its name is of
    // the archive's bytes there, as the game copies them. Row 3 runs past the archive's end.
    const std::string archive = base.WriteArchive(
        "CUT.DAT", {Entry{1, 0x0B, 64, 30, "stride30", Pattern(64 * 30 * 2)}, Entry{1, 0x01, 8, 8, "short", Pattern(64, 3)},
                    Entry{1, 0x01, 8, 8, "next", Pattern(128, 4)}, Entry{2, 0x01, 8, 8, "cut", Pattern(10, 5)}});
    const TextureCatalogue c = ReadEntryHeaders(archive, base.Offsets());
    const ArchivePackNames names(archive, c);
    EXPECT_FALSE(names.Row(0).computable);
    // A stride layout is named only when its height is a power of two; 30 is not.
    EXPECT_EQ(names.Row(0).why, "stride with a height of 30, which is not a power of two: the emulator hashes rows past the texture");
    const std::vector<std::uint8_t> bytes = pvr::ReadFileBytes(archive);
    const std::size_t row1 = static_cast<std::size_t>(HexOrZero(c.offsets[1])) + 32;
    ASSERT_TRUE(names.Row(1).computable) << names.Row(1).why;
    // An RGB565 layout with no mips and no VQ carries only Hw(1) as control bits, over 128 bytes
    // that run into the next entry.
    EXPECT_EQ(names.Row(1).current, XXH32(bytes.data() + row1, 128, 7) ^ Hw(1));
    EXPECT_FALSE(names.Row(3).computable);
    EXPECT_EQ(names.Row(3).why, "cut by the archive's end: its layout needs 128 bytes after its header, the archive holds 10");
}

TEST_F(Demo, PackNamesCommandListsEveryRow)
{
    const std::string pvp = base().Path() + "/test.pvp";
    // The tool reads the palette from this file, while the in-process names below take the same
    // palette, so both give the same expected names.
    pvr::WriteFileBytes(pvp, Pvp(pvr::pixel::Argb4444, TestColours()));
    const PackPalette palette = ReadPackPalette(Pvp(pvr::pixel::Argb4444, TestColours()));
    const ArchivePackNames names(archive, catalogue, &palette);
    for (const bool withPalette : {false, true}) {
        // The first pass runs without a palette, the second with one.
        std::vector<std::string> args = {"pack-names", archive};
        if (withPalette)
            args.insert(args.end(), {"--palette", pvp});
        const test::ProgramRun run = RunTool(base(), args);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        std::vector<std::string> lines;
        std::size_t at = 0;
        // Splits on newlines; text after the last newline is dropped.
        for (std::size_t end; (end = run.out.find('\n', at)) != std::string::npos; at = end + 1)
            lines.push_back(run.out.substr(at, end - at));
        // Each catalogue row gets one output line.
        ASSERT_EQ(lines.size(), catalogue.Count());
        const PackNames& vq = names.Row(12);
        // Each line holds the row, its name, the current, older VQ and older plain file names, and
        // a note. VQ row 12 has all three names and no note, so the line ends with a tab.
        EXPECT_EQ(lines[12], "12\tdisc_4444_vqmm\t" + PackFileName(vq.current) + "\t" + PackFileName(*vq.olderVq) +
                                 "\t" + PackFileName(vq.olderPlain) + "\t");
        const PackNames& plain = names.Row(1);
        // A row that is not VQ shows "-" for its older VQ name.
        EXPECT_EQ(lines[1], "1\tgrad_565_tw\t" + PackFileName(plain.current) + "\t-\t" + PackFileName(plain.olderPlain) + "\t");
        // The note is the last field; for row 5 it states its RGB555 assumption.
        EXPECT_EQ(lines[5].substr(lines[5].rfind('\t') + 1).rfind("RGB555 is taken as ARGB1555", 0), 0u) << lines[5];
        // An uncomputable row shows "-" for all three names, followed by its reason.
        EXPECT_EQ(lines[24].rfind("24\tsmall_vq32\t-\t-\t-\tsmall VQ", 0), 0u) << lines[24];
        if (withPalette)
            EXPECT_EQ(lines[15].rfind("15\tplasma_pal8\t" + PackFileName(names.Row(15).current) + "\t-\t", 0), 0u) << lines[15];
        else
            EXPECT_EQ(lines[15].rfind("15\tplasma_pal8\t-\t-\t-\tpalettised (8-bit", 0), 0u) << lines[15];
    }
}


// Mirrors the picture left to right, so a texture that is not symmetric changes when its mirror
// image is imported.
pvr::Image Flipped(const pvr::Image& picture)
{
    pvr::Image out(picture.width, picture.height);
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x)
            out.at(x, y) = picture.at(picture.width - 1 - x, y);
    return out;
}

// Each texel as a factor x factor square, as a picture drawn larger shows it.
pvr::Image Larger(const pvr::Image& picture, int factor)
{
    // Nearest-neighbour scaling: at factor 2, out (5, 3) takes picture (2, 1).
    pvr::Image out(picture.width * factor, picture.height * factor);
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x)
            out.at(x, y) = picture.at(x / factor, y / factor);
    return out;
}

// Same splitting as in PackNamesCommandListsEveryRow: text after the final newline is dropped.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t at = 0;
    for (std::size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(text.substr(at, end - at));
    return lines;
}

std::string LastLine(const std::string& text)
{
    const std::vector<std::string> lines = Lines(text);
    // Empty output gives an empty string instead of failing.
    return lines.empty() ? "" : lines.back();
}

// A demo base folder of the test's own, to be written into.
class DemoCopy : public testing::Test {
protected:
    BaseFolder base;
    // The comma operator writes the demo base before the path is returned, so catalogue, declared
    // next, reads a written archive.
    std::string archive = (test::WriteDemoBase(base.Path()), base.Path() + "/DEMO.DAT");
    TextureCatalogue catalogue = Catalogue(archive);
    // Only the path is set here; PackPicture creates the folders it needs.
    std::string pack = base.Path() + "/pack";

    TextureCatalogue Catalogue(const std::string& path) const
    {
        // Reads offsets from the index file that belongs to the given path, so a copied archive
        // needs its own index file beside DEMO's.
        return ReadEntryHeaders(path, LoadIndexFile(base.Folders().System(), path).offsets);
    }
    pvr::Image Picture(int row) const { return WholePicture(ReadEntryTexture(archive, catalogue, row)); }
    // The name is computed without a palette, so it does not apply to palettised rows.
    std::uint32_t Name(int row) const { return RowPackNames(archive, catalogue, row).current; }
    std::string PackPicture(const std::string& relative, const pvr::Image& picture) const
    {
        const std::string path = pack + "/" + relative;
        // Creates every missing parent folder, so pictures can go into nested subfolders of the
        // pack.
        fs::create_directories(fs::path(path).parent_path());
        pvr::WritePng(path, picture);
        return path;
    }
};

TEST_F(DemoCopy, WhichFindsADumpByNameByPictureOrNot)
{
    // A dump under its name; a dump renamed, with one texel's low bits changed; a palettised texture's
    // dump, whose name cannot be computed without its palette; a picture of no texture.
    fs::create_directories(pack);
    const std::string byName = PackPicture(PackFileName(Name(1)), Picture(1));
    pvr::Image changed = Picture(17);
    // XORing a few low bits of one texel keeps the picture close to row 17 without matching it
    // exactly, so the match reports a finite PSNR.
    changed.at(3, 5) ^= pvr::PackRgba(3, 1, 2, 0);
    const std::string renamed = PackPicture("renamed.png", changed);
    const std::string palettised = PackPicture("12345678.png", Picture(15));
    pvr::Image noise(32, 32);
    for (std::size_t i = 0; i < noise.pixels.size(); ++i)
        noise.pixels[i] = static_cast<pvr::Rgba>(i * 2654435761u) | 0xFF000000u;
    const std::string none = PackPicture("none.png", noise);

    // The picture that matches no texture is left out here, so all three arguments match and the
    // exit code is 0.
    const test::ProgramRun run = RunTool(base, {"which", archive, byName, renamed, palettised});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const std::vector<std::string> lines = Lines(run.out);
    ASSERT_EQ(lines.size(), 3u) << run.out;
    EXPECT_EQ(lines[0], byName + "\t1 grad_565_tw\tby name");
    const double psnr = Psnr(changed, Picture(17));
    char expected[32];
    // The tool prints the PSNR with two decimals, so the expected text is formatted the same way.
    std::snprintf(expected, sizeof expected, "%.2f", psnr);
    EXPECT_EQ(lines[1], renamed + "\t17 rect_565\tby picture (PSNR " + expected + " dB)");
    // Its file name is a hash, but not one that can be computed without a palette, so only the
    // pixels identify it.
    EXPECT_EQ(lines[2], palettised + "\t15 plasma_pal8\tby picture (exact)");

    // One unmatched picture makes the exit code 1. The other pictures are still reported, in
    // argument order.
    const test::ProgramRun missing = RunTool(base, {"which", archive, none, byName});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_EQ(Lines(missing.out), (std::vector<std::string>{none + "\tno texture", byName + "\t1 grad_565_tw\tby name"}));
}

TEST(Which, IdenticalCopiesGiveEveryRow)
{
    BaseFolder base;
    // Rows 0 and 2 hold the same bytes and so share a name. Row 1 differs.
    const std::string archive = base.WriteArchive(
        "COPIES.DAT", {Entry{1, 0x01, 8, 8, "a", Pattern(128, 1)}, Entry{1, 0x01, 8, 8, "b", Pattern(128, 2)},
                       Entry{1, 0x01, 8, 8, "a_menu", Pattern(128, 1)}});
    const TextureCatalogue c = ReadEntryHeaders(archive, base.Offsets());
    const ArchivePackNames names(archive, c);
    const std::string dump = base.Path() + "/" + PackFileName(names.Row(0).current);
    pvr::WritePng(dump, WholePicture(ReadEntryTexture(archive, c, 0)));
    const std::vector<PictureMatch> m = WhichTexture(archive, c, names, dump);
    // Both copies are returned in row order, and row 1 is not.
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0].row, 0);
    EXPECT_EQ(m[1].row, 2);
    EXPECT_TRUE(m[0].byName && m[1].byName);
}

TEST(ReducePicture, AreaAveragingKeepsTransparentColoursOut)
{
    // A 2 x 2 block of opaque red beside three transparent green texels becomes red at a quarter's alpha.
    pvr::Image picture(4, 2, pvr::PackRgba(0, 255, 0, 0));
    picture.at(0, 0) = pvr::PackRgba(255, 0, 0, 255);
    picture.at(2, 0) = picture.at(3, 0) = picture.at(2, 1) = picture.at(3, 1) = pvr::PackRgba(10, 20, 30, 255);
    const pvr::Image small = ReducePicture(picture, 2, 1);
    // Alpha is the block's mean, 255 / 4 = 63.75, rounded to 64. Colour comes from the opaque
    // texels alone, so the transparent green does not tint the red.
    EXPECT_EQ(small.at(0, 0), pvr::PackRgba(255, 0, 0, 64));
    EXPECT_EQ(small.at(1, 0), pvr::PackRgba(10, 20, 30, 255));
    // A wholly transparent area keeps its mean colour; a factor of 3 averages 9 texels.
    EXPECT_EQ(ReducePicture(pvr::Image(3, 3, pvr::PackRgba(0, 255, 0, 0)), 1, 1).at(0, 0), pvr::PackRgba(0, 255, 0, 0));
    pvr::Image nine(3, 3, pvr::PackRgba(0, 0, 0, 255));
    nine.at(1, 1) = pvr::PackRgba(225, 90, 9, 255);
    // 225 / 9 = 25, 90 / 9 = 10, 9 / 9 = 1: every texel's colour counts when all are opaque.
    EXPECT_EQ(ReducePicture(nine, 1, 1).at(0, 0), pvr::PackRgba(25, 10, 1, 255));
    // The arguments are the picture's width and height, then the texture's. An empty string means
    // accepted: 64 x 64 is a whole multiple of 32 x 32.
    EXPECT_EQ(PackSidesRefusal(64, 64, 32, 32), "");
    EXPECT_EQ(PackSidesRefusal(16, 16, 32, 32), "the picture is 16 x 16, smaller than the texture's 32 x 32");
    EXPECT_EQ(PackSidesRefusal(64, 32, 32, 32), "the picture is 64 x 32, of another aspect than the texture's 32 x 32");
}

// 1x, 2x and 4x pictures (the textures' own pictures, flipped, drawn larger), a JPEG, one too small,
// one of no texture and one whose name is no hash, as one change that undo takes back byte for byte.
TEST_F(DemoCopy, PackImportWritesEveryNamedTextureAsOneChange)
{
    const std::string before = ReadWholeFile(archive);
    // Mirrored copies make sure each import actually changes bytes.
    const pvr::Image flat = Flipped(Picture(1)), rect = Flipped(Picture(17)), vq = Flipped(Picture(12)),
                     twr = Flipped(Picture(22));
    PackPicture(PackFileName(Name(1)), flat);
    PackPicture("sub/" + PackFileName(Name(17)), Larger(rect, 2));
    PackPicture("sub/deeper/" + PackFileName(Name(12)), Larger(vq, 4));
    // Drops ".png" (four characters) and saves the picture as a JPEG under the same hash.
    const std::string jpeg = pack + "/" + PackFileName(Name(22)).substr(0, PackFileName(Name(22)).size() - 4) + ".jpg";
    pvr::WriteFileBytes(jpeg, pvr::EncodeJpeg(Larger(twr, 2), 95));
    // 64 x 64 is smaller than row 2's 128 x 128, so this picture fails.
    const std::string small = PackPicture(PackFileName(Name(2)), pvr::Image(64, 64, pvr::PackRgba(1, 2, 3, 255)));
    // A valid hash that names no row is counted as not in this archive.
    PackPicture("deadbeef.png", flat);
    // A name that is not hexadecimal is reported as ignored and is not counted in the summary.
    PackPicture("notes.png", flat);
    // Matches row 0's current bytes, so it counts as unchanged.
    PackPicture(PackFileName(Name(0)), Picture(0));  // the texture as it is

    const test::ProgramRun dry = RunTool(base, {"pack-import", archive, pack, "--dry-run"});
    // The one failed picture sets exit code 1 even in a dry run.
    EXPECT_EQ(dry.exitCode, 1) << dry.err;
    EXPECT_EQ(LastLine(dry.out), "4 would be imported (dry run: nothing was written), 1 unchanged, 1 not in this archive, 1 failed");
    EXPECT_NE(dry.out.find("would write " + pack + "/" + PackFileName(Name(1)) + ": 1 grad_565_tw\n"), std::string::npos) << dry.out;
    EXPECT_EQ(ReadWholeFile(archive), before);
    // A dry run leaves the archive as it was and creates no journal folder.
    EXPECT_FALSE(fs::exists(journal::JournalFolder(archive)));

    const test::ProgramRun run = RunTool(base, {"pack-import", archive, pack});
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_EQ(LastLine(run.out), "4 imported, 1 unchanged, 1 not in this archive, 1 failed");
    EXPECT_NE(run.err.find("failed " + small + ": row 2 \"alpha_4444_tw\": the picture is 64 x 64, smaller than the "
                           "texture's 128 x 128"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("ignored " + pack + "/notes.png: its name before the last dot is not a hexadecimal"),
              std::string::npos) << run.err;
    EXPECT_NE(run.out.find("not in this archive " + pack + "/deadbeef.png"), std::string::npos) << run.out;

    const TextureCatalogue after = Catalogue(archive);
    // Rows 1 and 17 come back exact: an enlarged picture's uniform blocks average back to their
    // own colour. VQ and JPEG are lossy, so they need only 30 dB.
    EXPECT_TRUE(std::isinf(Psnr(WholePicture(ReadEntryTexture(archive, after, 1)), flat)));
    EXPECT_TRUE(std::isinf(Psnr(WholePicture(ReadEntryTexture(archive, after, 17)), rect)));
    EXPECT_GE(Psnr(WholePicture(ReadEntryTexture(archive, after, 12)), vq), 30.0);
    EXPECT_GE(Psnr(WholePicture(ReadEntryTexture(archive, after, 22)), twr), 30.0);
    // Only the four rooms changed.
    const std::string now = ReadWholeFile(archive);
    ASSERT_EQ(now.size(), before.size());
    std::vector<std::pair<std::size_t, std::size_t>> rooms;
    for (const int row : {1, 17, 12, 22})
        rooms.push_back({static_cast<std::size_t>(HexOrZero(catalogue.offsets[row]) + 32),
                         static_cast<std::size_t>(RoomBytes(catalogue, HexOrZero(catalogue.offsets[row])))});
    for (std::size_t i = 0; i < now.size(); ++i) {
        // Only the first stray byte is reported, then the check stops.
        const bool inRoom = std::any_of(rooms.begin(), rooms.end(), [&](auto r) { return i >= r.first && i < r.first + r.second; });
        if (!inRoom && now[i] != before[i]) {
            ADD_FAILURE() << "byte " << i << " outside the written rooms changed";
            break;
        }
    }
    const std::vector<journal::Entry> history = journal::History(base.Path(), archive);
    // All four writes go into one journal entry, so a single undo takes them all back.
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].kind, "pack-import");
    EXPECT_EQ(history[0].textures.size(), 4u);

    const test::ProgramRun undo = RunTool(base, {"undo", archive});
    EXPECT_EQ(undo.exitCode, 0) << undo.err;
    // Undo restores the archive byte for byte.
    EXPECT_EQ(ReadWholeFile(archive), before);

}

TEST(PackImport, ANameOfTwoCopiesWritesBothAndNothingElse)
{
    BaseFolder base;
    const std::string archive = base.WriteArchive(
        "COPIES.DAT", {Entry{1, 0x01, 8, 8, "a", Pattern(128, 1)}, Entry{1, 0x01, 8, 8, "b", Pattern(128, 2)},
                       Entry{1, 0x01, 8, 8, "a_menu", Pattern(128, 1)}});
    const TextureCatalogue c = ReadEntryHeaders(archive, base.Offsets());
    const std::string before = ReadWholeFile(archive);
    // The bytes expected in both rooms: the 8 x 8 blue picture encoded for row 0.
    const std::vector<std::uint8_t> bytes = EncodeForEntry(ReadEntryTexture(archive, c, 0), pvr::Image(8, 8, pvr::PackRgba(0, 0, 255, 255))).bytes;
    const std::string pack = base.Path() + "/pack";
    fs::create_directories(pack);
    const pvr::Image blue(16, 16, pvr::PackRgba(0, 0, 255, 255));
    // Named by the older plain name and drawn at twice the size. The import must still find both
    // copies and reduce the picture to 8 x 8.
    pvr::WritePng(pack + "/" + PackFileName(RowPackNames(archive, c, 0).olderPlain), blue);
    const PackImportResult r = ImportPack(base.Folders(), archive, c, pack);
    ASSERT_EQ(r.imported, 1u);
    // One picture counts as one import, however many rows it writes.
    EXPECT_EQ(r.pictures[0].rows, (std::vector<int>{0, 2}));
    std::string expected = before;
    ASSERT_EQ(bytes.size(), 128u);
    for (const int row : {0, 2})
        expected.replace(static_cast<std::size_t>(HexOrZero(c.offsets[row]) + 32), bytes.size(), std::string(bytes.begin(), bytes.end()));
    EXPECT_EQ(ReadWholeFile(archive), expected);
}

TEST(PackImport, ALayoutPastItsRoomIsRefusedForItsRowAlone)
{
    // Row 1's entry lies inside row 0's layout: row 0's room holds 32 of the 128 bytes it needs.
    BaseFolder base;
    const std::string inner = test::EntryBytes(Entry{1, 0x01, 8, 8, "inner", ""});
    const std::string bytes = test::EntryBytes(Entry{1, 0x01, 8, 8, "outer", Pattern(32, 1) + inner + Pattern(128, 2)});
    base.WriteFile("OVER.DAT", bytes);
    // Index offsets are hexadecimal: "40" is 64, where the inner entry starts, just after outer's
    // 32 header bytes and 32 data bytes.
    base.WriteIndex("OVER.DAT", "0\n40\n");
    const std::string archive = base.Path() + "/OVER.DAT";
    const TextureCatalogue c = ReadEntryHeaders(archive, {"0", "40"});
    const std::string pack = base.Path() + "/pack";
    fs::create_directories(pack);
    const std::string outer = pack + "/" + PackFileName(RowPackNames(archive, c, 0).current);
    pvr::WritePng(outer, pvr::Image(8, 8, pvr::PackRgba(255, 0, 0, 255)));
    pvr::WritePng(pack + "/" + PackFileName(RowPackNames(archive, c, 1).current), pvr::Image(8, 8, pvr::PackRgba(0, 255, 0, 255)));
    const test::ProgramRun run = RunTool(base, {"pack-import", archive, pack});
    EXPECT_EQ(run.exitCode, 1);
    // Row 0's room, from 32 up to row 1's entry at 64, holds 32 of the 128 bytes its layout needs.
    EXPECT_NE(run.err.find("failed " + outer + ": row 0 \"outer\": The layout of texture \"outer\" (row 0) needs 128 "
                           "bytes, its room holds 32"), std::string::npos) << run.err;
    // The refusal affects only row 0; row 1 is still written.
    EXPECT_EQ(LastLine(run.out), "1 imported, 0 unchanged, 0 not in this archive, 1 failed");
    std::string expected = bytes;
    std::string green;  // RGB565 0x07E0, 64 texels
    for (int i = 0; i < 64; ++i)
        green += std::string("\xE0\x07", 2);
    // Row 1's data begins at 64 + 32 = 96. Its 64 RGB565 texels of 0x07E0 are little-endian E0 07
    // pairs, 128 bytes.
    expected.replace(96, 128, green);
    EXPECT_EQ(ReadWholeFile(archive), expected);
}

// Ranges of one change that overlap must agree where they do, else the change is refused whole.
TEST(PackImport, RangesThatOverlapWithOtherBytesAreRefused)
{
    journal::Change change;
    change.textures = {"0 a", "1 b", "2 c"};
    // The ranges are (offset, bytes): 100 to 108 and 104 to 112 overlap over 104 to 107, where
    // both hold 1. The range at 300 overlaps neither.
    change.ranges = {{100, std::vector<std::uint8_t>(8, 1)}, {300, std::vector<std::uint8_t>(4, 2)},
                     {104, std::vector<std::uint8_t>(8, 1)}};
    EXPECT_NO_THROW(RefuseDisagreeingRanges(change));
    // Changes offset 105 inside the overlap. The message names the overlap's start, 104, and the
    // textures of the two ranges.
    change.ranges[2].bytes[1] = 9;
    try {
        RefuseDisagreeingRanges(change);
        ADD_FAILURE() << "disagreeing ranges were let through";
    } catch (const ImportRefused& e) {
        EXPECT_EQ(std::string(e.what()), "The pack's pictures for 0 a and 2 c would write different bytes over the same "
                                         "bytes of the archive (from offset 104); nothing was written. Remove one of "
                                         "the two pictures from the pack");
    }
}

// pack-export of one archive writes every computable texture under its name; of two, the textures the
// second changed, under the first one's names, which pack-import then writes back into the first.
TEST_F(DemoCopy, PackExportOfOneArchiveAndOfTwo)
{
    const std::string all = base.Path() + "/all";
    const test::ProgramRun one = RunTool(base, {"pack-export", archive, all});
    // The palettised and small VQ rows cannot be named, and skipping them gives exit code 1.
    EXPECT_EQ(one.exitCode, 1) << one.err;  // the palettised and small VQ rows are skipped
    EXPECT_NE(one.err.find("skipped 24 small_vq32: its name cannot be computed: small VQ"), std::string::npos) << one.err;
    EXPECT_NE(one.err.find("skipped 13 font_pal4: its name cannot be computed: palettised"), std::string::npos);
    std::size_t files = 0;
    for (const auto& f : fs::directory_iterator(all)) {
        (void)f;
        ++files;
    }
    // 20 files come from DEMO's 27 rows.
    EXPECT_EQ(files, 20u);
    EXPECT_TRUE(std::isinf(Psnr(pvr::ReadPng(all + "/" + PackFileName(Name(2))), Picture(2))));

    // CHANGED: row 2 re-encoded from another picture, row 3 as it was.
    const std::string changed = base.Path() + "/CHANGED.DAT";
    fs::copy_file(archive, changed);
    // The copy needs its own index file so its catalogue can be read.
    fs::copy_file(base.Path() + "/System/DEMO.DAT.txt", base.Path() + "/System/CHANGED.DAT.txt");
    const std::string picture = base.Path() + "/flipped.png";
    pvr::WritePng(picture, Flipped(Picture(2)));
    ASSERT_EQ(RunTool(base, {"import", changed, "2", picture}).exitCode, 0);
    const std::string changes = base.Path() + "/changes";
    // With two archives, only rows whose bytes differ are exported, under the first archive's
    // names.
    const test::ProgramRun two = RunTool(base, {"pack-export", archive, changed, changes});
    EXPECT_EQ(two.exitCode, 0) << two.err;
    std::vector<std::string> names;
    for (const auto& f : fs::directory_iterator(changes))
        names.push_back(f.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{PackFileName(Name(2))});
    const pvr::Image changedPicture = WholePicture(ReadEntryTexture(changed, Catalogue(changed), 2));
    EXPECT_TRUE(std::isinf(Psnr(pvr::ReadPng(changes + "/" + PackFileName(Name(2))), changedPicture)));

    const test::ProgramRun back = RunTool(base, {"pack-import", archive, changes});
    EXPECT_EQ(back.exitCode, 0) << back.err;
    // Importing the export back makes the first archive byte-identical to the second, so the
    // re-encoding is reproduced exactly.
    EXPECT_EQ(ReadWholeFile(archive), ReadWholeFile(changed));
}

TEST_F(DemoCopy, PackExportRefusesArchivesThatDoNotLineUp)
{
    BaseFolder other;
    const std::string small = other.WriteArchive("SMALL.DAT", {Entry{1, 0x01, 8, 8, "a", Pattern(128, 1)}});
    fs::copy_file(small, base.Path() + "/SMALL.DAT");
    fs::copy_file(other.Path() + "/System/SMALL.DAT.txt", base.Path() + "/System/SMALL.DAT.txt");
    const std::string out = base.Path() + "/out";
    const test::ProgramRun run = RunTool(base, {"pack-export", archive, base.Path() + "/SMALL.DAT", out});
    // Archives with different rows are refused with exit code 2, before the output folder is
    // created.
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find("The archives do not line up from row 1 on: DEMO.DAT has 27 textures, SMALL.DAT has 1; "
                           "nothing was written"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(out));
}

}  // namespace
}  // namespace veskar
