#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "demo_cache.h"
#include "platform/files.h"
#include "platform/version.h"
#include "pvr/picture.h"
#include "veskar_tex_fixture.h"

namespace veskar {
namespace {

using test::BaseFolder;
using test::Entry;
using test::Pattern;

using Result = test::ProgramRun;
using test::RunTool;
using test::VeskarTex;

TEST_F(VeskarTex, ListsEveryEntryThenTheTotals)
{
    base.WriteIndex("TEX.DAT", "0\n40\nzz\x01\n");
    const Result r = RunTool(base, {"list", archive});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "wall\\x5c01\\x09x\t0\tRgb565\tSquare Twiddled\t32\t4\t4\n"
                     "\xC3\xA9t\xC3\xA9\t40\tArgb1555\tVQ Twiddled\t2048.75\t3\t1\n"
                     "wall\\x5c01\\x09x\tzz\\x01\tRgb565\tSquare Twiddled\t32\t4\t4\n"
                     "total\t" +
                         std::to_string(64 + 40 + 176) + "\t2112.75\t3\n");
}

TEST_F(VeskarTex, FailuresAndTheirExitCodes)
{
    const struct {
        std::vector<std::string> args;
        int exitCode;
        std::string err;
    } cases[] = {
        {{"list", base.Path() + "/OTHER.DAT"},
         2,
         "The file \"OTHER.DAT\" is not supported!\nSelect the correct file!\nThere is no file \"" + base.Path() +
             "/OTHER.DAT\".\n"},
        {{"insert", archive, "0", base.Path() + "/System/Header.sys"},
         2,
         "The sizes of files do not match!\n" + base.Path() +
             "/System/Header.sys is 20 bytes; the texture takes a PVR file of 64 bytes (its 32-byte header and 32 "
             "bytes of data).\n"},
        {{"extract", archive, "3"}, 1, "Row 3 is out of range: the archive has 3 textures.\n"},
        {{"list"}, 64, ""},
        {{"extract", archive, "-1"},
         64,
         "ROW \"-1\" is neither a row number (rows are counted from 0, as veskar-tex list prints them) nor the name of "
         "a texture of " +
             archive + ". veskar-tex --help lists every command.\n"},
        {{"edit", archive, "sky1"},
         64,
         "ROW \"sky1\" is neither a row number (rows are counted from 0, as veskar-tex list prints them) nor the name "
         "of a texture of " +
             archive + ". veskar-tex --help lists every command.\n"},
        {{"frobnicate", archive}, 64, ""},
    };
    for (const auto& c : cases) {
        const Result r = RunTool(base, c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.args[0];
        EXPECT_EQ(r.out, "");
        if (c.exitCode == 64 && c.err.empty())
            EXPECT_NE(r.err.find("usage: veskar-tex"), std::string::npos);
        else
            EXPECT_EQ(r.err, c.err);
    }

    // An archive without an index file: the fixed refusal, then the index file looked for and the way
    // to write one; a base folder without System/ is named as such.
    WriteWholeFile(base.Path() + "/NOINDEX.DAT", ReadWholeFile(archive));
    Result r = RunTool(base, {"list", base.Path() + "/NOINDEX.DAT"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.err, "The file \"NOINDEX.DAT\" is not supported!\nSelect the correct file!\nIts index file \"" +
                         base.Path() + "/System/NOINDEX.DAT.txt\" is not there. veskar-tex scan " + base.Path() +
                         "/NOINDEX.DAT --write-index finds the archive's entries and writes it.\n");
    const std::string bare = base.Path() + "/bare";
    std::filesystem::create_directory(bare);
    r = test::RunProgram(VESKAR_TEX, {"--base", bare, "list", archive}, base.Path());
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.err, "The file \"TEX.DAT\" is not supported!\nSelect the correct file!\nThe base folder \"" + bare +
                         "\" has no System/ folder, where the index files are kept; give the folder that holds "
                         "System/ and Temp/ with --base.\n");

    // A base folder that is not there is named as such, not taken for an archive without an index.
    const Result missing =
        test::RunProgram(VESKAR_TEX, {"--base", base.Path() + "/nowhere", "list", archive}, base.Path());
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_EQ(missing.err,
              "The base folder \"" + base.Path() +
                  "/nowhere\" does not exist; give the folder that holds System/ and Temp/ with --base.\n");

    // An offset past the end, or one read as negative: nothing on standard output, the row, its offset
    // and the archive's length named.
    for (const std::string offset : {"FFFF", "FFFFFFFF", "109"}) {
        base.WriteIndex("TEX.DAT", "0\n" + offset + "\n");
        const Result r = RunTool(base, {"list", archive});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "Row 1 (line 2 of the index file) has the offset " + offset +
                             ", outside the archive \"TEX.DAT\" (280 bytes): its 32-byte entry header is not there. "
                             "Mend that line of the index file.\n");
    }
}

// A texture's name serves as ROW when one row has it; a number is always the row; a name that several
// rows share is refused, listing them.
TEST(VeskarTexRowNames, ANameServesAsRowWhenItIsUnique)
{
    BaseFolder base;
    const std::string archive = base.WriteArchive("TEX.DAT", {Entry{1, 0x01, 4, 4, "2", Pattern(32, 1)},
                                                              Entry{1, 0x01, 4, 4, "sky", Pattern(32, 2)},
                                                              Entry{1, 0x01, 4, 4, "floor", Pattern(32, 3)}});
    const auto extracted = [&](const std::string& row) {
        const Result r = RunTool(base, {"extract", archive, row, base.Path() + "/out.pvr"});
        EXPECT_EQ(r.exitCode, 0) << row << ": " << r.err;
        return ReadWholeFile(base.Path() + "/out.pvr").substr(32);
    };
    EXPECT_EQ(extracted("sky"), Pattern(32, 2));
    EXPECT_EQ(extracted("2"), Pattern(32, 3));  // row 2, not the texture named "2"
    base.WriteIndex("TEX.DAT", "0\n40\n40\n");
    const Result shared = RunTool(base, {"extract", archive, "sky", base.Path() + "/out.pvr"});
    EXPECT_EQ(shared.exitCode, 2);
    EXPECT_EQ(shared.err, "The name \"sky\" is shared by rows 1 and 2 of " + archive +
                              "; give one of those row numbers instead. Nothing was written.\n");
}

// An export folder is the modder's working copy: import-all writes what was edited and brings the
// table up to date, so the next run writes only what changed since (an edited row again too); a
// later export keeps the pictures edited since and lists them, --overwrite replaces them. Names with
// Latin-1 letters go both ways under one name.
TEST(VeskarTexWorkingCopy, EditsSurviveImportsAndExports)
{
    BaseFolder base;
    const std::string archive = base.WriteArchive("TEX.DAT", {Entry{1, 0x01, 8, 8, "\xE9t\xE9_latin1", Pattern(128, 1)},
                                                              Entry{1, 0x01, 8, 8, "b", Pattern(128, 2)},
                                                              Entry{1, 0x01, 8, 8, "c", Pattern(128, 3)}});
    const std::string out = base.Path() + "/out";
    const std::string first = out + "/0000_\xC3\xA9t\xC3\xA9_latin1.png", second = out + "/0001_b.png";
    ASSERT_EQ(RunTool(base, {"export-all", archive, out}).exitCode, 0);
    ASSERT_TRUE(FileExists(first));
    const auto paint = [](const std::string& path, pvr::Rgba colour) {
        pvr::WritePng(path, pvr::Image(8, 8, colour));  // colours RGB565 holds exactly
    };
    const auto importAll = [&](const std::string& summary) {
        const Result r = RunTool(base, {"import-all", archive, out});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NE(r.out.find(summary), std::string::npos) << r.out << r.err;
    };
    paint(first, pvr::PackRgba(255, 255, 255, 255));
    importAll("1 imported, 2 unchanged, 0 failed");
    paint(second, pvr::PackRgba(0, 0, 0, 255));
    importAll("1 imported, 2 unchanged, 0 failed");  // the first row is not taken as changed since
    paint(first, pvr::PackRgba(255, 0, 0, 255));
    importAll("1 imported, 2 unchanged, 0 failed");  // nor refused when edited again
    EXPECT_EQ(RunTool(base, {"history", archive}).out.substr(0, 2), "3\t");

    const std::string edits[] = {ReadWholeFile(first), ReadWholeFile(second)};
    Result r = RunTool(base, {"export-all", archive, out});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("kept 0000_\xC3\xA9t\xC3\xA9_latin1.png (row 0 \"\xC3\xA9t\xC3\xA9_latin1\"): it differs from "
                         "what the last export wrote there\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("kept 0001_b.png (row 1 \"b\")"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("1 written, 2 kept (edited since the last export: --overwrite replaces them), 0 failed"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(ReadWholeFile(first), edits[0]);
    EXPECT_EQ(ReadWholeFile(second), edits[1]);
    importAll("0 imported, 3 unchanged, 0 failed");  // the kept rows still belong to their textures

    r = RunTool(base, {"export-all", archive, out, "--overwrite"});
    EXPECT_NE(r.out.find("3 written, 0 failed"), std::string::npos) << r.out;
    EXPECT_EQ(pvr::ReadPng(first).pixels, pvr::Image(8, 8, pvr::PackRgba(255, 0, 0, 255)).pixels);
    // Replaced by the export itself, unedited since: the next export replaces them without a word.
    r = RunTool(base, {"export-all", archive, out});
    EXPECT_NE(r.out.find("3 written, 0 failed"), std::string::npos) << r.out;
}

TEST_F(VeskarTex, HelpAndVersionAnswerOnStandardOutput)
{
    for (const std::string option : {"--help", "-h"}) {
        const Result r = RunTool(base, {option});
        EXPECT_EQ(r.exitCode, 0) << option;
        EXPECT_EQ(r.out.rfind("usage: veskar-tex [--base DIR] COMMAND", 0), 0u) << r.out;
        EXPECT_NE(r.out.find("make-demo DIR"), std::string::npos);
        EXPECT_EQ(r.err, "");
    }
    const Result r = RunTool(base, {"--version"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, std::string("veskar-tex ") + kVersion + "\n");
    EXPECT_EQ(r.err, "");
    // Only as the command itself: after a command they are its arguments, and do not fit.
    EXPECT_EQ(RunTool(base, {"list", "--help"}).exitCode, 2);
    EXPECT_EQ(RunTool(base, {"--version", "extra"}).exitCode, 64);
}

TEST_F(VeskarTex, ExtractAndInsertRoundTrip)
{
    const std::string before = base.ReadFile("TEX.DAT");
    Result r = RunTool(base, {"extract", archive, "2"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, base.Path() + "/Temp/sky.pvr\n");
    EXPECT_EQ(base.ReadFile("Temp/sky.pvr"), test::StandardHeaderTemplate() + before.substr(104, 12) + Pattern(144));

    const std::string out = base.Path() + "/copy.pvr";
    r = RunTool(base, {"extract", archive, "0", out});
    EXPECT_EQ(r.out, out + "\n");
    EXPECT_EQ(base.ReadFile("copy.pvr").size(), 20u + 12 + 32);
    EXPECT_FALSE(base.Exists("Temp/wall_01_x.pvr"));

    WriteWholeFile(out, std::string(32, 'h') + Pattern(32, 5));
    r = RunTool(base, {"insert", archive, "0", out});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "Inserting completed!\n");
    std::string expected = before;
    expected.replace(32, 32, Pattern(32, 5));
    EXPECT_EQ(base.ReadFile("TEX.DAT"), expected);

    // An extracted file goes back unchanged.
    r = RunTool(base, {"extract", archive, "2"});
    r = RunTool(base, {"insert", archive, "2", base.Path() + "/Temp/sky.pvr"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(base.ReadFile("TEX.DAT"), expected);
}

// The demo's Rectangle rows have a size rule larger than their data: an exported file goes back, an
// edit that reaches into the next texture is refused with the archive left as it was.
// What an import loses without a word otherwise: the transparency of texels a picture without alpha
// makes opaque, and the colours of a picture mapped onto a palettised texture's grey ramp. Both are
// written, with a warning line naming the texture and the way out.
TEST(VeskarTexDemo, ImportsWarnOfWhatTheyLose)
{
    BaseFolder base;
    test::WriteDemoBase(base.Path());
    const std::string archive = base.Path() + "/DEMO.DAT";
    ASSERT_EQ(RunTool(base, {"export-all", archive, base.Path() + "/out"}).exitCode, 0);

    // alpha_4444_tw, as Convert to "BMP/PNG" writes it: a 24-bit BMP, no alpha.
    const pvr::Image alpha = pvr::ReadPng(base.Path() + "/out/0002_alpha_4444_tw.png");
    std::size_t transparent = 0;
    for (const pvr::Rgba p : alpha.pixels)
        transparent += (p >> 24) != 255 ? 1 : 0;
    ASSERT_GT(transparent, 0u);
    pvr::WriteBmp(base.Path() + "/alpha.bmp", alpha);
    Result r = RunTool(base, {"import", archive, "alpha_4444_tw", base.Path() + "/alpha.bmp"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "warning: The picture has no transparency, so " + std::to_string(transparent) +
                         " of the 16384 texels of texture \"alpha_4444_tw\" (row 2) that are transparent now become "
                         "opaque; a picture with alpha (a PNG with an alpha channel) keeps them.\n");

    // A coloured picture into the 4-bit palettised font without a palette.
    pvr::Image colours(128, 64);
    for (int i = 0; i < 128 * 64; ++i)
        colours.pixels[static_cast<std::size_t>(i)] =
            (i / 8) % 2 ? pvr::PackRgba(255, 0, 0, 255) : pvr::PackRgba(0, 0, 255, 255);
    pvr::WritePng(base.Path() + "/colours.png", colours);
    r = RunTool(base, {"import", archive, "font_pal4", base.Path() + "/colours.png"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("warning: Texture \"font_pal4\" (row 13) is palettised and no palette was given, so the "
                         "picture was mapped onto the grey ramp: PSNR "),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("Give the texture's palette with --palette FILE.pvp, or let one be chosen from the picture "
                         "with --make-palette FILE.pvp.\n"),
              std::string::npos)
        << r.err;
}

TEST(VeskarTexDemo, InsertionStopsAtTheNextTexture)
{
    BaseFolder base;
    const std::string& demo = base.Path();
    test::WriteDemoBase(demo);  // what make-demo writes, made once for the program
    const std::string archive = demo + "/DEMO.DAT";
    Result r = RunTool(base, {"extract", archive, "17", demo + "/r.pvr"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string before = ReadWholeFile(archive);
    std::string exported = ReadWholeFile(demo + "/r.pvr");

    r = RunTool(base, {"insert", archive, "17", demo + "/r.pvr"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ReadWholeFile(archive), before);

    exported.back() ^= 0x5A;  // past the texture's room: inside rect_1555_cut
    WriteWholeFile(demo + "/r.pvr", exported);
    r = RunTool(base, {"insert", archive, "17", demo + "/r.pvr"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("\"rect_565\" at offset 5E5E0 would overwrite \"rect_1555_cut\" at offset 5EE00"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(ReadWholeFile(archive), before);

    // make-demo replaces nothing unless told to.
    r = RunTool(base, {"make-demo", demo});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, demo + "/DEMO.DAT already exists; make-demo replaces nothing. Choose another folder, or add "
                            "--force to write the demo archive and its index over it.\n");
    r = RunTool(base, {"make-demo", demo, "--force"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
}

TEST_F(VeskarTex, ExportAllImportAllAndImport)
{
    const std::string before = base.ReadFile("TEX.DAT");
    const std::string out = base.Path() + "/out";
    ASSERT_TRUE(std::filesystem::create_directory(out));
    Result r = RunTool(base, {"export-all", archive, out});
    EXPECT_EQ(r.exitCode, 1);  // row 1 is 3 x 1 VQ
    EXPECT_EQ(r.out, "2 written, 1 failed, into " + out + " (table " + out + "/textures.tsv)\n");
    EXPECT_EQ(r.err.rfind("row 1 \"\xC3\xA9t\xC3\xA9\": ", 0), 0u) << r.err;
    EXPECT_TRUE(base.Exists("out/0000_wall_01_x.png"));
    EXPECT_TRUE(base.Exists("out/0002_sky.png"));

    r = RunTool(base, {"import-all", archive, out});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "0 imported, 2 unchanged, 0 failed\n");

    pvr::WritePng(out + "/0000_wall_01_x.png", pvr::Image(4, 4, pvr::PackRgba(255, 0, 0, 255)));
    r = RunTool(base, {"import-all", archive, out, "--dry-run"});
    EXPECT_EQ(r.out, "would import 0000_wall_01_x.png into row 0 \"wall\\x5c01\\x09x\"\n"
                     "1 imported, 1 unchanged, 0 failed (dry run: nothing written)\n");
    EXPECT_EQ(base.ReadFile("TEX.DAT"), before);

    r = RunTool(base, {"import", archive, "2", out + "/0000_wall_01_x.png"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.err, "The picture is 4 x 4, texture \"sky\" (row 2) is 8 x 8; nothing was written\n");
    EXPECT_EQ(base.ReadFile("TEX.DAT"), before);

    r = RunTool(base, {"import", archive, "0", out + "/0000_wall_01_x.png"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "Imported " + out +
                         "/0000_wall_01_x.png into texture \"wall\\x5c01\\x09x\" (row 0): 32 bytes at "
                         "offset 20 (Rgb565, Square Twiddled)\n");
    std::string red;
    for (int i = 0; i < 16; ++i)
        red += std::string("\x00\xF8", 2);  // RGB565 0xF800
    EXPECT_EQ(base.ReadFile("TEX.DAT").substr(0, 32), before.substr(0, 32));
    EXPECT_EQ(base.ReadFile("TEX.DAT").substr(32, 32), red);
    EXPECT_EQ(base.ReadFile("TEX.DAT").substr(64), before.substr(64));

    // A folder that does not exist yet is made.
    r = RunTool(base, {"export-all", archive, out + "/new/deeper"});
    EXPECT_EQ(r.exitCode, 1);  // row 1 again
    EXPECT_TRUE(base.Exists("out/new/deeper/0002_sky.png"));

    EXPECT_EQ(RunTool(base, {"export-all", archive, out, "--as", "gif"}).exitCode, 64);
    EXPECT_EQ(RunTool(base, {"import", archive, "0"}).exitCode, 64);
}

TEST_F(VeskarTex, ImportOptionsDitherAndMakePalette)
{
    const std::string picture = base.Path() + "/grey.png";
    pvr::WritePng(picture, pvr::Image(4, 4, pvr::PackRgba(100, 100, 100, 255)));
    Result r = RunTool(base, {"import", archive, "0", picture, "--dither"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out.rfind("Imported " + picture + " into texture", 0), 0u) << r.out;
    r = RunTool(base, {"import-all", archive, base.Path() + "/none", "--dither"});
    EXPECT_EQ(r.exitCode, 1);  // no table there: the option itself is taken

    // A palette is made only for palettised textures; the two palette options exclude each other.
    const std::string before = base.ReadFile("TEX.DAT");
    r = RunTool(base, {"import", archive, "0", picture, "--make-palette", base.Path() + "/p.pvp"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("which uses no palette"), std::string::npos) << r.err;
    EXPECT_FALSE(base.Exists("p.pvp"));
    EXPECT_EQ(
        RunTool(base, {"import", archive, "0", picture, "--palette", "a.pvp", "--make-palette", "b.pvp"}).exitCode, 64);
    EXPECT_EQ(RunTool(base, {"import", archive, "0", picture, "--make-palette"}).exitCode, 64);
    EXPECT_EQ(RunTool(base, {"import-all", archive, base.Path(), "--make-palette", "b.pvp"}).exitCode, 64);
    EXPECT_EQ(base.ReadFile("TEX.DAT"), before);
}

}  // namespace
}  // namespace veskar
