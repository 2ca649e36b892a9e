// Emulator texture packs, their names: the hash of every computable layout of the demo archive, the
// palettes' words, the file names the loader reads, the reasons a name cannot be computed, and
// veskar-tex pack-names (dumped pictures, pack import and export: pack_import_test.cpp).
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
#include "veskar_tex_fixture.h"

namespace veskar {
namespace {

namespace fs = std::filesystem;
using test::BaseFolder;
using test::Entry;
using test::Pattern;
using test::RunTool;

// A PVPL file of 16-bit colours in the given palette format.
std::vector<std::uint8_t> Pvp(std::uint8_t format, const std::vector<std::uint32_t>& colours)
{
    const std::size_t entry = format == pvr::pixel::Argb8888 ? 4 : 2;
    std::vector<std::uint8_t> f = {'P', 'V', 'P', 'L'};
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
    static void SetUpTestSuite() { test::WriteDemoBase(base().Path()); }
    static BaseFolder& base()
    {
        static BaseFolder folder;
        return folder;
    }
    std::string archive = base().Path() + "/DEMO.DAT";
    TextureCatalogue catalogue = ReadEntryHeaders(archive, LoadIndexFile(base().Folders().System(), archive).offsets);
};

// Every computable layout of the demo archive, its bytes B and control bits C read off the facts: the
// top level's offset and size from the closed forms of the mip layouts, the codebook of VQ layouts
// first, the older VQ name over W x H / 8 bytes from 2048 bytes before the top level's indices.
struct Known {
    int row;
    std::vector<std::pair<std::size_t, std::size_t>> hashed;  // (from, bytes) of the data, one running hash
    std::uint32_t control;
    std::optional<std::pair<std::size_t, std::size_t>> olderVq;
    int paletteColours = 0;  // palettised: 16 or 256
};

constexpr std::uint32_t kMip = 1u << 31, kVq = 1u << 30, kLinear = 1u << 26;
constexpr std::uint32_t Hw(std::uint32_t format) { return format << 27; }

const std::vector<Known>& KnownNames()
{
    static const std::vector<Known> known = {
        {0, {{0, 128 * 128 * 2}}, 0, {}},                                   // ARGB1555 twiddled
        {1, {{0, 256 * 256 * 2}}, Hw(1), {}},                               // RGB565
        {2, {{0, 128 * 128 * 2}}, Hw(2), {}},                               // ARGB4444
        {3, {{0, 128 * 128 * 2}}, Hw(3), {}},                               // YUV422
        {4, {{0, 128 * 128 * 2}}, Hw(4), {}},                               // bump
        {5, {{0, 64 * 64 * 2}}, Hw(0), {}},                                 // RGB555 as ARGB1555
        {6, {{(2 * 128 * 128 + 4) / 3, 128 * 128 * 2}}, kMip | Hw(1), {}},  // 0x02: top at 10924
        {7, {{44, 8 * 8 * 2}}, kMip | Hw(2), {}},                           // 0x02 8 x 8: top at 44
        {8, {{(2 * 64 * 64 + 16) / 3, 64 * 64 * 2}}, kMip | Hw(0), {}},     // 0x12: top at 2736
        {9, {{0, 2048}, {2048, 256 * 256 / 4}}, kVq | Hw(1), {{0, 256 * 256 / 8}}},
        {10, {{0, 2048}, {2048, 64 * 64 / 4}}, kVq | Hw(3), {{0, 64 * 64 / 8}}},
        {11, {{0, 2048}, {2048, 64 * 64 / 4}}, kVq | Hw(4), {{0, 64 * 64 / 8}}},
        // 0x04 128 x 128: the top level's indices at 2048 + 1366, the smaller levels' skipped.
        {12,
         {{0, 2048}, {2048 + (128 * 128 + 8) / 12, 128 * 128 / 4}},
         kMip | kVq | Hw(2),
         {{(128 * 128 + 8) / 12, 128 * 128 / 8}}},
        {13, {{0, 128 * 64 / 2}}, Hw(5), {}, 16},                        // 4-bit, 128 x 64
        {14, {{(64 * 64 + 8) / 6, 64 * 64 / 2}}, kMip | Hw(5), {}, 16},  // 4-bit + mips: top at 684
        {15, {{0, 128 * 128}}, Hw(6), {}, 256},                          // 8-bit
        {16, {{(64 * 64 + 8) / 3, 64 * 64}}, kMip | Hw(6), {}, 256},     // 8-bit + mips: top at 1368
        {17, {{0, 32 * 32 * 2}}, Hw(1) | kLinear, {}},                   // rectangle
        {18, {{0, 128 * 64 * 2}}, Hw(0) | kLinear, {}},
        {19, {{0, 32 * 32 * 2}}, Hw(3) | kLinear, {}},
        {20, {{0, 96 * 64 * 2}}, Hw(2) | kLinear, {}},   // stride, 96 x 64
        {21, {{0, 160 * 32 * 2}}, Hw(3) | kLinear, {}},  // stride, 160 x 32
        {22, {{0, 256 * 64 * 2}}, Hw(1), {}},            // twiddled rectangle
        {23, {{0, 32 * 128 * 2}}, Hw(0), {}},
    };
    return known;
}

TEST_F(Demo, NamesOfEveryComputableLayoutAreTheFactsHash)
{
    const std::vector<std::uint8_t> bytes = pvr::ReadFileBytes(archive);
    const std::vector<std::uint32_t> colours = TestColours();
    const PackPalette palette = ReadPackPalette(Pvp(pvr::pixel::Argb4444, colours));
    const ArchivePackNames names(archive, catalogue, &palette);
    for (const Known& k : KnownNames()) {
        SCOPED_TRACE("row " + std::to_string(k.row) + " " + catalogue.names[k.row]);
        const std::size_t data = static_cast<std::size_t>(HexOrZero(catalogue.offsets[k.row])) + 32;
        XXH32_state_t* state = XXH32_createState();
        XXH32_reset(state, 7);
        for (const auto& [from, n] : k.hashed)
            XXH32_update(state, bytes.data() + data + from, n);
        std::uint32_t h = XXH32_digest(state);
        XXH32_freeState(state);
        std::optional<std::uint32_t> older;
        if (k.olderVq)
            older = XXH32(bytes.data() + data + k.olderVq->first, k.olderVq->second, 7);
        if (k.paletteColours) {
            h ^= ReferencePaletteHash(colours, static_cast<std::size_t>(k.paletteColours));
            if (older)
                *older ^= ReferencePaletteHash(colours, static_cast<std::size_t>(k.paletteColours));
        }
        const PackNames& n = names.Row(static_cast<std::size_t>(k.row));
        ASSERT_TRUE(n.computable) << n.why;
        EXPECT_EQ(n.current, h ^ k.control);
        if (older) {
            ASSERT_TRUE(n.olderVq.has_value());
            EXPECT_EQ(*n.olderVq, *older ^ k.control);
            EXPECT_EQ(n.olderPlain, *older);
        } else {
            EXPECT_FALSE(n.olderVq.has_value());
            EXPECT_EQ(n.olderPlain, h);
        }
        EXPECT_EQ(n.assumption.empty(), k.row != 5 && !k.paletteColours) << n.assumption;
        EXPECT_EQ(RowPackNames(archive, catalogue, k.row, &palette).current, n.current);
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
    EXPECT_EQ(PaletteHash(ReadPackPalette(Pvp(pvr::pixel::Argb8888, wide)), 16), ReferencePaletteHash(wide, 16));
    const std::vector<std::uint32_t> narrow = {0x8000, 0xFFFF, 0x7C1F};
    EXPECT_EQ(PaletteHash(ReadPackPalette(Pvp(pvr::pixel::Argb1555, narrow)), 256), ReferencePaletteHash(narrow, 256));
    // A 4-bit texture's palette is its first 16 colours, whatever the file holds beyond them.
    const std::vector<std::uint32_t> many = TestColours();
    EXPECT_EQ(PaletteHash(ReadPackPalette(Pvp(pvr::pixel::Argb4444, many)), 16), ReferencePaletteHash(many, 16));
    EXPECT_THROW(ReadPackPalette(std::vector<std::uint8_t>{'P', 'V', 'P'}), pvr::FormatError);
}

TEST(PackNames, FileNamesAsTheLoaderReadsThem)
{
    EXPECT_EQ(PackFileName(0x1a2b3c4), "1a2b3c4.png");
    EXPECT_EQ(PackFileName(0xDEADBEEF), "deadbeef.png");
    EXPECT_EQ(PackFileName(0), "0.png");
    const std::pair<const char*, std::optional<std::uint32_t>> names[] = {
        {"1a2b3c4.png", 0x1a2b3c4},
        {"1A2B3C4.PNG", 0x1a2b3c4},
        {"pack/sub/00ff.jpeg", 0xff},
        {"ffffffff.jpg", 0xffffffffu},
        {"123456789.png", {}},
        {"0x1f.png", {}},
        {"1a2b.c3.png", {}},
        {".png", {}},
        {"sky.png", {}},
        {"12 34.png", {}},
    };
    for (const auto& [name, hash] : names)
        EXPECT_EQ(HashOfPackFileName(name), hash) << name;
    EXPECT_TRUE(IsPackPictureName("a.png"));
    EXPECT_TRUE(IsPackPictureName("a.JPG"));
    EXPECT_TRUE(IsPackPictureName("a.jpeg"));
    EXPECT_FALSE(IsPackPictureName("a.bmp"));
    EXPECT_FALSE(IsPackPictureName("png"));
}

// The rows whose names cannot be computed, each with the reason the facts give.
TEST_F(Demo, UncomputableNamesSayWhy)
{
    const ArchivePackNames names(archive, catalogue);
    const std::pair<int, const char*> cases[] = {
        {13, "palettised (4-bit, data format 0x05): its name includes its palette's; give the palette with --palette "
             "FILE.pvp"},
        {16, "palettised (8-bit, data format 0x08)"},
        {24, "small VQ (data format 0x10): the hardware reads a 2048-byte codebook"},
        {26, "small VQ (data format 0x11)"},
    };
    for (const auto& [row, why] : cases) {
        EXPECT_FALSE(names.Row(static_cast<std::size_t>(row)).computable) << row;
        EXPECT_EQ(names.Row(static_cast<std::size_t>(row)).why.rfind(why, 0), 0u)
            << names.Row(static_cast<std::size_t>(row)).why;
    }
}

TEST(PackNames, StrideOfSuchAHeightAndTexturesCutByTheArchivesEnd)
{
    BaseFolder base;
    // Row 1's layout (8 x 8 RGB565, 128 bytes) runs past its room into row 2's entry: its name is of
    // the archive's bytes there, as the game copies them. Row 3 runs past the archive's end.
    const std::string archive = base.WriteArchive("CUT.DAT", {Entry{1, 0x0B, 64, 30, "stride30", Pattern(64 * 30 * 2)},
                                                              Entry{1, 0x01, 8, 8, "short", Pattern(64, 3)},
                                                              Entry{1, 0x01, 8, 8, "next", Pattern(128, 4)},
                                                              Entry{2, 0x01, 8, 8, "cut", Pattern(10, 5)}});
    const TextureCatalogue c = ReadEntryHeaders(archive, base.Offsets());
    const ArchivePackNames names(archive, c);
    EXPECT_FALSE(names.Row(0).computable);
    EXPECT_EQ(names.Row(0).why,
              "stride with a height of 30, which is not a power of two: the emulator hashes rows past the texture");
    const std::vector<std::uint8_t> bytes = pvr::ReadFileBytes(archive);
    const std::size_t row1 = static_cast<std::size_t>(HexOrZero(c.offsets[1])) + 32;
    ASSERT_TRUE(names.Row(1).computable) << names.Row(1).why;
    EXPECT_EQ(names.Row(1).current, XXH32(bytes.data() + row1, 128, 7) ^ Hw(1));
    EXPECT_FALSE(names.Row(3).computable);
    EXPECT_EQ(names.Row(3).why,
              "cut by the archive's end: its layout needs 128 bytes after its header, the archive holds 10");
}

TEST_F(Demo, PackNamesCommandListsEveryRow)
{
    const std::string pvp = base().Path() + "/test.pvp";
    pvr::WriteFileBytes(pvp, Pvp(pvr::pixel::Argb4444, TestColours()));
    const PackPalette palette = ReadPackPalette(Pvp(pvr::pixel::Argb4444, TestColours()));
    const ArchivePackNames names(archive, catalogue, &palette);
    for (const bool withPalette : {false, true}) {
        std::vector<std::string> args = {"pack-names", archive};
        if (withPalette)
            args.insert(args.end(), {"--palette", pvp});
        const test::ProgramRun run = RunTool(base(), args);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        std::vector<std::string> lines;
        std::size_t at = 0;
        for (std::size_t end; (end = run.out.find('\n', at)) != std::string::npos; at = end + 1)
            lines.push_back(run.out.substr(at, end - at));
        ASSERT_EQ(lines.size(), catalogue.Count());
        const PackNames& vq = names.Row(12);
        EXPECT_EQ(lines[12], "12\tdisc_4444_vqmm\t" + PackFileName(vq.current) + "\t" + PackFileName(*vq.olderVq) +
                                 "\t" + PackFileName(vq.olderPlain) + "\t");
        const PackNames& plain = names.Row(1);
        EXPECT_EQ(lines[1],
                  "1\tgrad_565_tw\t" + PackFileName(plain.current) + "\t-\t" + PackFileName(plain.olderPlain) + "\t");
        EXPECT_EQ(lines[5].substr(lines[5].rfind('\t') + 1).rfind("RGB555 is taken as ARGB1555", 0), 0u) << lines[5];
        EXPECT_EQ(lines[24].rfind("24\tsmall_vq32\t-\t-\t-\tsmall VQ", 0), 0u) << lines[24];
        if (withPalette)
            EXPECT_EQ(lines[15].rfind("15\tplasma_pal8\t" + PackFileName(names.Row(15).current) + "\t-\t", 0), 0u)
                << lines[15];
        else
            EXPECT_EQ(lines[15].rfind("15\tplasma_pal8\t-\t-\t-\tpalettised (8-bit", 0), 0u) << lines[15];
    }
}

}  // namespace
}  // namespace veskar
