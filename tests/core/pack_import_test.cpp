// Emulator texture packs, their pictures: dumped pictures found by name or by picture, pictures reduced
// to a texture's size, pack import as one change and pack export of one archive or of two.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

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

// Mirrors the picture left to right: in each row, texel x takes the texel at width - 1 - x. With a
// width of 4, x = 0 gets x = 3. Importing a texture's own picture flipped changes its bytes while
// keeping its colours.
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
    // Each side is multiplied by factor, and every output texel reads the source texel at (x /
    // factor, y / factor). With factor 2, output (3, 1) reads source (1, 0).
    pvr::Image out(picture.width * factor, picture.height * factor);
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x)
            out.at(x, y) = picture.at(x / factor, y / factor);
    return out;
}

// Only text ended by '\n' becomes a line, so "a\nb" gives {"a"} and empty text gives no lines. The
// tool's output must end with a newline for its last line to count.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t at = 0;
    for (std::size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(text.substr(at, end - at));
    return lines;
}

// Gives "" when the text holds no complete line.
std::string LastLine(const std::string& text)
{
    const std::vector<std::string> lines = Lines(text);
    return lines.empty() ? "" : lines.back();
}

// A demo base folder of the test's own, to be written into.
class DemoCopy : public testing::Test {
protected:
    // Members are initialised in the order they are declared. The base folder must exist before
    // archive writes into it, and catalogue must come after archive.
    BaseFolder base;
    // The comma operator writes the demo base first and then yields the archive's path, so the
    // archive exists before catalogue reads it.
    std::string archive = (test::WriteDemoBase(base.Path()), base.Path() + "/DEMO.DAT");
    TextureCatalogue catalogue = Catalogue(archive);
    std::string pack = base.Path() + "/pack";

    TextureCatalogue Catalogue(const std::string& path) const
    {
        // The offsets come from the archive's index file in the System folder, and the entry
        // headers are then read at those offsets.
        return ReadEntryHeaders(path, LoadIndexFile(base.Folders().System(), path).offsets);
    }
    pvr::Image Picture(int row) const { return WholePicture(ReadEntryTexture(archive, catalogue, row)); }
    std::uint32_t Name(int row) const { return RowPackNames(archive, catalogue, row).current; }
    // Creates any missing parent folders, so names such as "sub/deeper/x.png" can be written.
    // Returns the full path, which the tool prints.
    std::string PackPicture(const std::string& relative, const pvr::Image& picture) const
    {
        const std::string path = pack + "/" + relative;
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
    // Flipping low bits of one texel's channels changes the bytes, so the name no longer matches,
    // but the picture stays close enough to be found by picture.
    changed.at(3, 5) ^= pvr::PackRgba(3, 1, 2, 0);
    const std::string renamed = PackPicture("renamed.png", changed);
    // The name "12345678" is chosen by hand and has nothing to do with row 15's bytes. Row 15 is
    // palettised, so its name cannot be computed and only the picture can find it.
    const std::string palettised = PackPicture("12345678.png", Picture(15));
    pvr::Image noise(32, 32);
    // Each texel gets a value from its index times a large odd number, so neighbouring texels
    // differ widely and the picture matches no texture.
    for (std::size_t i = 0; i < noise.pixels.size(); ++i)
        noise.pixels[i] = static_cast<pvr::Rgba>(i * 2654435761u) | 0xFF000000u;
    const std::string none = PackPicture("none.png", noise);

    // The "none" picture is left out here, so every picture is found and the exit code is 0. The
    // output has one tab-separated line per picture, in argument order.
    const test::ProgramRun run = RunTool(base, {"which", archive, byName, renamed, palettised});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const std::vector<std::string> lines = Lines(run.out);
    ASSERT_EQ(lines.size(), 3u) << run.out;
    EXPECT_EQ(lines[0], byName + "\t1 grad_565_tw\tby name");
    // The expected PSNR is computed the same way the tool does and formatted to two decimals, as
    // the tool prints it.
    const double psnr = Psnr(changed, Picture(17));
    char expected[32];
    std::snprintf(expected, sizeof expected, "%.2f", psnr);
    EXPECT_EQ(lines[1], renamed + "\t17 rect_565\tby picture (PSNR " + expected + " dB)");
    EXPECT_EQ(lines[2], palettised + "\t15 plasma_pal8\tby picture (exact)");

    // When one picture matches nothing, the exit code is 1, but the later pictures are still
    // reported.
    const test::ProgramRun missing = RunTool(base, {"which", archive, none, byName});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_EQ(Lines(missing.out),
              (std::vector<std::string>{none + "\tno texture", byName + "\t1 grad_565_tw\tby name"}));
}

// Rows 0 and 2 hold the same bytes (Pattern(128, 1)), so they share a name. The dump of row 0
// matches both by name, and row 1 matches neither.
TEST(Which, IdenticalCopiesGiveEveryRow)
{
    BaseFolder base;
    const std::string archive = base.WriteArchive("COPIES.DAT", {Entry{1, 0x01, 8, 8, "a", Pattern(128, 1)},
                                                                 Entry{1, 0x01, 8, 8, "b", Pattern(128, 2)},
                                                                 Entry{1, 0x01, 8, 8, "a_menu", Pattern(128, 1)}});
    const TextureCatalogue c = ReadEntryHeaders(archive, base.Offsets());
    const ArchivePackNames names(archive, c);
    const std::string dump = base.Path() + "/" + PackFileName(names.Row(0).current);
    pvr::WritePng(dump, WholePicture(ReadEntryTexture(archive, c, 0)));
    const std::vector<PictureMatch> m = WhichTexture(archive, c, names, dump);
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0].row, 0);
    EXPECT_EQ(m[1].row, 2);
    EXPECT_TRUE(m[0].byName && m[1].byName);
}

// In the first block, one opaque red texel and three transparent ones average to alpha 255 / 4 =
// 63.75, rounded to 64. The colour is weighted by alpha, so the transparent green adds nothing and
// the result stays pure red.
TEST(ReducePicture, AreaAveragingKeepsTransparentColoursOut)
{
    // A 2 x 2 block of opaque red beside three transparent green texels becomes red at a quarter's alpha.
    pvr::Image picture(4, 2, pvr::PackRgba(0, 255, 0, 0));
    picture.at(0, 0) = pvr::PackRgba(255, 0, 0, 255);
    picture.at(2, 0) = picture.at(3, 0) = picture.at(2, 1) = picture.at(3, 1) = pvr::PackRgba(10, 20, 30, 255);
    const pvr::Image small = ReducePicture(picture, 2, 1);
    EXPECT_EQ(small.at(0, 0), pvr::PackRgba(255, 0, 0, 64));
    EXPECT_EQ(small.at(1, 0), pvr::PackRgba(10, 20, 30, 255));
    // A wholly transparent area keeps its mean colour; a factor of 3 averages 9 texels.
    EXPECT_EQ(ReducePicture(pvr::Image(3, 3, pvr::PackRgba(0, 255, 0, 0)), 1, 1).at(0, 0), pvr::PackRgba(0, 255, 0, 0));
    pvr::Image nine(3, 3, pvr::PackRgba(0, 0, 0, 255));
    nine.at(1, 1) = pvr::PackRgba(225, 90, 9, 255);
    // The centre texel's channels divided over 9 texels: 225 / 9 = 25, 90 / 9 = 10, 9 / 9 = 1. The
    // eight black texels add 0.
    EXPECT_EQ(ReducePicture(nine, 1, 1).at(0, 0), pvr::PackRgba(25, 10, 1, 255));
    // An empty refusal means the picture is accepted. The picture may be larger than the texture,
    // but never smaller, and must keep the texture's aspect.
    EXPECT_EQ(PackSidesRefusal(64, 64, 32, 32), "");
    EXPECT_EQ(PackSidesRefusal(16, 16, 32, 32), "the picture is 16 x 16, smaller than the texture's 32 x 32");
    EXPECT_EQ(PackSidesRefusal(64, 32, 32, 32), "the picture is 64 x 32, of another aspect than the texture's 32 x 32");
}

// 1x, 2x and 4x pictures (the textures' own pictures, flipped, drawn larger), a JPEG, one too small,
// one of no texture and one whose name is no hash, as one change that undo takes back byte for byte.
TEST_F(DemoCopy, PackImportWritesEveryNamedTextureAsOneChange)
{
    // Kept to check that the dry run writes nothing and that undo restores every byte.
    const std::string before = ReadWholeFile(archive);
    const pvr::Image flat = Flipped(Picture(1)), rect = Flipped(Picture(17)), vq = Flipped(Picture(12)),
                     twr = Flipped(Picture(22));
    PackPicture(PackFileName(Name(1)), flat);
    // Subfolders are searched, and the 2x and 4x pictures must be reduced to the texture's size
    // before encoding.
    PackPicture("sub/" + PackFileName(Name(17)), Larger(rect, 2));
    PackPicture("sub/deeper/" + PackFileName(Name(12)), Larger(vq, 4));
    // Removes ".png" (4 characters) from the row's file name and adds ".jpg", so the hash part of
    // the name is the same.
    const std::string jpeg = pack + "/" + PackFileName(Name(22)).substr(0, PackFileName(Name(22)).size() - 4) + ".jpg";
    pvr::WriteFileBytes(jpeg, pvr::EncodeJpeg(Larger(twr, 2), 95));
    // Row 2's texture is 128 x 128, so a 64 x 64 picture is refused. It counts as the one failure.
    const std::string small = PackPicture(PackFileName(Name(2)), pvr::Image(64, 64, pvr::PackRgba(1, 2, 3, 255)));
    // "deadbeef" is a valid hexadecimal name that no row has, so it counts as "not in this
    // archive". "notes" is not hexadecimal, so it is only reported as ignored and appears in none
    // of the counts.
    PackPicture("deadbeef.png", flat);
    PackPicture("notes.png", flat);
    PackPicture(PackFileName(Name(0)), Picture(0));  // the texture as it is

    // The counts are 4 (rows 1, 17, 12, 22), 1 unchanged (row 0), 1 not in the archive and 1
    // failed. A single failure makes the exit code 1 even in a dry run.
    const test::ProgramRun dry = RunTool(base, {"pack-import", archive, pack, "--dry-run"});
    EXPECT_EQ(dry.exitCode, 1) << dry.err;
    EXPECT_EQ(LastLine(dry.out),
              "4 would be imported (dry run: nothing was written), 1 unchanged, 1 not in this archive, 1 failed");
    EXPECT_NE(dry.out.find("would write " + pack + "/" + PackFileName(Name(1)) + ": 1 grad_565_tw\n"),
              std::string::npos)
        << dry.out;
    EXPECT_EQ(ReadWholeFile(archive), before);
    EXPECT_FALSE(fs::exists(journal::JournalFolder(archive)));

    const test::ProgramRun run = RunTool(base, {"pack-import", archive, pack});
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_EQ(LastLine(run.out), "4 imported, 1 unchanged, 1 not in this archive, 1 failed");
    EXPECT_NE(run.err.find("failed " + small +
                           ": row 2 \"alpha_4444_tw\": the picture is 64 x 64, smaller than the "
                           "texture's 128 x 128"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("ignored " + pack + "/notes.png: its name before the last dot is not a hexadecimal"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.out.find("not in this archive " + pack + "/deadbeef.png"), std::string::npos) << run.out;

    const TextureCatalogue after = Catalogue(archive);
    // Rows 1 and 17 are RGB565 and their flipped pictures use the textures' own colours, so they
    // are encoded exactly (infinite PSNR). The VQ row and the JPEG row are lossy and are only held
    // to 30 dB.
    EXPECT_TRUE(std::isinf(Psnr(WholePicture(ReadEntryTexture(archive, after, 1)), flat)));
    EXPECT_TRUE(std::isinf(Psnr(WholePicture(ReadEntryTexture(archive, after, 17)), rect)));
    EXPECT_GE(Psnr(WholePicture(ReadEntryTexture(archive, after, 12)), vq), 30.0);
    EXPECT_GE(Psnr(WholePicture(ReadEntryTexture(archive, after, 22)), twr), 30.0);
    // Only the four rooms changed.
    const std::string now = ReadWholeFile(archive);
    ASSERT_EQ(now.size(), before.size());
    // Each room starts 32 bytes after its entry's offset, past the header, and is RoomBytes long.
    // Only the first byte changed outside the rooms is reported.
    std::vector<std::pair<std::size_t, std::size_t>> rooms;
    for (const int row : {1, 17, 12, 22})
        rooms.push_back({static_cast<std::size_t>(HexOrZero(catalogue.offsets[row]) + 32),
                         static_cast<std::size_t>(RoomBytes(catalogue, HexOrZero(catalogue.offsets[row])))});
    for (std::size_t i = 0; i < now.size(); ++i) {
        const bool inRoom =
            std::any_of(rooms.begin(), rooms.end(), [&](auto r) { return i >= r.first && i < r.first + r.second; });
        if (!inRoom && now[i] != before[i]) {
            ADD_FAILURE() << "byte " << i << " outside the written rooms changed";
            break;
        }
    }
    // All four textures are recorded in a single journal entry, so one undo takes them all back.
    const std::vector<journal::Entry> history = journal::History(archive);
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].kind, "pack-import");
    EXPECT_EQ(history[0].textures.size(), 4u);

    const test::ProgramRun undo = RunTool(base, {"undo", archive});
    EXPECT_EQ(undo.exitCode, 0) << undo.err;
    EXPECT_EQ(ReadWholeFile(archive), before);
}

TEST(PackImport, ANameOfTwoCopiesWritesBothAndNothingElse)
{
    BaseFolder base;
    const std::string archive = base.WriteArchive("COPIES.DAT", {Entry{1, 0x01, 8, 8, "a", Pattern(128, 1)},
                                                                 Entry{1, 0x01, 8, 8, "b", Pattern(128, 2)},
                                                                 Entry{1, 0x01, 8, 8, "a_menu", Pattern(128, 1)}});
    const TextureCatalogue c = ReadEntryHeaders(archive, base.Offsets());
    const std::string before = ReadWholeFile(archive);
    // The expected 128 bytes (8 x 8 texels, 2 bytes each) are encoded before the import. The 16 x
    // 16 blue pack picture must reduce to the same 8 x 8 blue.
    const std::vector<std::uint8_t> bytes =
        EncodeForEntry(ReadEntryTexture(archive, c, 0), pvr::Image(8, 8, pvr::PackRgba(0, 0, 255, 255))).bytes;
    const std::string pack = base.Path() + "/pack";
    fs::create_directories(pack);
    const pvr::Image blue(16, 16, pvr::PackRgba(0, 0, 255, 255));
    // The older plain name of row 0 is also row 2's name, because the two rows hold the same
    // bytes. One picture therefore writes rows 0 and 2 and leaves row 1 alone.
    pvr::WritePng(pack + "/" + PackFileName(RowPackNames(archive, c, 0).olderPlain), blue);
    const PackImportResult r = ImportPack(base.Folders(), archive, c, pack);
    ASSERT_EQ(r.imported, 1u);
    EXPECT_EQ(r.pictures[0].rows, (std::vector<int>{0, 2}));
    std::string expected = before;
    ASSERT_EQ(bytes.size(), 128u);
    for (const int row : {0, 2})
        expected.replace(static_cast<std::size_t>(HexOrZero(c.offsets[row]) + 32), bytes.size(),
                         std::string(bytes.begin(), bytes.end()));
    EXPECT_EQ(ReadWholeFile(archive), expected);
}

TEST(PackImport, ALayoutPastItsRoomIsRefusedForItsRowAlone)
{
    // Row 1's entry lies inside row 0's layout: row 0's room holds 32 of the 128 bytes it needs.
    BaseFolder base;
    const std::string inner = test::EntryBytes(Entry{1, 0x01, 8, 8, "inner", ""});
    const std::string bytes = test::EntryBytes(Entry{1, 0x01, 8, 8, "outer", Pattern(32, 1) + inner + Pattern(128, 2)});
    base.WriteFile("OVER.DAT", bytes);
    // Index offsets are hexadecimal: "40" is 64. Row 0's data starts at 32, so its room up to 64
    // is 32 bytes long. Row 1's data starts at 64 + 32 = 96, where the expected green is placed.
    base.WriteIndex("OVER.DAT", "0\n40\n");
    const std::string archive = base.Path() + "/OVER.DAT";
    const TextureCatalogue c = ReadEntryHeaders(archive, {"0", "40"});
    const std::string pack = base.Path() + "/pack";
    fs::create_directories(pack);
    const std::string outer = pack + "/" + PackFileName(RowPackNames(archive, c, 0).current);
    pvr::WritePng(outer, pvr::Image(8, 8, pvr::PackRgba(255, 0, 0, 255)));
    pvr::WritePng(pack + "/" + PackFileName(RowPackNames(archive, c, 1).current),
                  pvr::Image(8, 8, pvr::PackRgba(0, 255, 0, 255)));
    const test::ProgramRun run = RunTool(base, {"pack-import", archive, pack});
    // Row 0 is refused and its bytes stay as they were, while row 1 is still written. The one
    // failure alone makes the exit code 1.
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("failed " + outer +
                           ": row 0 \"outer\": The layout of texture \"outer\" (row 0) needs 128 "
                           "bytes, its room holds 32"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(LastLine(run.out), "1 imported, 0 unchanged, 0 not in this archive, 1 failed");
    std::string expected = bytes;
    std::string green;  // RGB565 0x07E0, 64 texels
    for (int i = 0; i < 64; ++i)
        green += std::string("\xE0\x07", 2);
    expected.replace(96, 128, green);
    EXPECT_EQ(ReadWholeFile(archive), expected);
}

// Ranges of one change that overlap must agree where they do, else the change is refused whole.
TEST(PackImport, RangesThatOverlapWithOtherBytesAreRefused)
{
    journal::Change change;
    change.textures = {"0 a", "1 b", "2 c"};
    // The ranges [100, 108) and [104, 112) overlap on bytes 104 to 107 and agree there, both being
    // 1, so nothing is refused. The range at 300 overlaps nothing.
    change.ranges = {{100, std::vector<std::uint8_t>(8, 1)},
                     {300, std::vector<std::uint8_t>(4, 2)},
                     {104, std::vector<std::uint8_t>(8, 1)}};
    EXPECT_NO_THROW(RefuseDisagreeingRanges(change));
    // This changes byte 105. The message names the start of the overlap, 104, and the textures of
    // the two ranges, "0 a" and "2 c".
    change.ranges[2].bytes[1] = 9;
    try {
        RefuseDisagreeingRanges(change);
        ADD_FAILURE() << "disagreeing ranges were let through";
    } catch (const ImportRefused& e) {
        EXPECT_EQ(std::string(e.what()),
                  "The pack's pictures for 0 a and 2 c would write different bytes over the same "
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
    // Rows whose names cannot be computed are reported as skipped, which makes the exit code 1.
    // The names that can be computed are still written.
    EXPECT_EQ(one.exitCode, 1) << one.err;  // the palettised and small VQ rows are skipped
    EXPECT_NE(one.err.find("skipped 24 small_vq32: its name cannot be computed: small VQ"), std::string::npos)
        << one.err;
    EXPECT_NE(one.err.find("skipped 13 font_pal4: its name cannot be computed: palettised"), std::string::npos);
    std::size_t files = 0;
    for (const auto& f : fs::directory_iterator(all)) {
        (void)f;
        ++files;
    }
    EXPECT_EQ(files, 20u);
    // The exported PNG decodes back to exactly the texture's own picture.
    EXPECT_TRUE(std::isinf(Psnr(pvr::ReadPng(all + "/" + PackFileName(Name(2))), Picture(2))));

    // CHANGED: row 2 re-encoded from another picture, row 3 as it was.
    const std::string changed = base.Path() + "/CHANGED.DAT";
    fs::copy_file(archive, changed);
    // The copy needs its own index file in System to be read as an archive.
    fs::copy_file(base.Path() + "/System/DEMO.DAT.txt", base.Path() + "/System/CHANGED.DAT.txt");
    const std::string picture = base.Path() + "/flipped.png";
    pvr::WritePng(picture, Flipped(Picture(2)));
    ASSERT_EQ(RunTool(base, {"import", changed, "2", picture}).exitCode, 0);
    const std::string changes = base.Path() + "/changes";
    // Only row 2 differs between the two archives, so only one file is written, named from the
    // first archive's row 2.
    const test::ProgramRun two = RunTool(base, {"pack-export", archive, changed, changes});
    EXPECT_EQ(two.exitCode, 0) << two.err;
    std::vector<std::string> names;
    for (const auto& f : fs::directory_iterator(changes))
        names.push_back(f.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{PackFileName(Name(2))});
    const pvr::Image changedPicture = WholePicture(ReadEntryTexture(changed, Catalogue(changed), 2));
    EXPECT_TRUE(std::isinf(Psnr(pvr::ReadPng(changes + "/" + PackFileName(Name(2))), changedPicture)));

    // Importing that one picture back must make the first archive byte-identical to the changed
    // copy.
    const test::ProgramRun back = RunTool(base, {"pack-import", archive, changes});
    EXPECT_EQ(back.exitCode, 0) << back.err;
    EXPECT_EQ(ReadWholeFile(archive), ReadWholeFile(changed));
}

TEST_F(DemoCopy, PackExportRefusesArchivesThatDoNotLineUp)
{
    BaseFolder other;
    const std::string small = other.WriteArchive("SMALL.DAT", {Entry{1, 0x01, 8, 8, "a", Pattern(128, 1)}});
    fs::copy_file(small, base.Path() + "/SMALL.DAT");
    fs::copy_file(other.Path() + "/System/SMALL.DAT.txt", base.Path() + "/System/SMALL.DAT.txt");
    const std::string out = base.Path() + "/out";
    // With 27 rows against 1, the rows stop lining up from row 1. The export is refused with exit
    // code 2 before anything is written, so the output folder is never created.
    const test::ProgramRun run = RunTool(base, {"pack-export", archive, base.Path() + "/SMALL.DAT", out});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find("The archives do not line up from row 1 on: DEMO.DAT has 27 textures, SMALL.DAT has 1; "
                           "nothing was written"),
              std::string::npos)
        << run.err;
    EXPECT_FALSE(fs::exists(out));
}

}  // namespace
}  // namespace veskar
