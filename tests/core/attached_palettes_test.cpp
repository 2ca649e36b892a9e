// Palettes attached to an archive's textures (System/NAME.palettes): the file's lines and what is
// wrong with them, attaching and detaching, and their use by the preview's converter, the thumbnails,
// export-all with import-all, import, and veskar-tex (whose --palette wins).
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "catalogue/catalogue.h"
#include "encode/encode.h"
#include "fixture.h"
#include "operations/attached_palettes.h"
#include "operations/batch.h"
#include "operations/import.h"
#include "operations/picture_files.h"
#include "operations/thumbnails.h"
#include "platform/files.h"
#include "program.h"
#include "pvr/converter.h"
#include "pvr/format.h"
#include "pvr/picture.h"

namespace veskar {
namespace {

using pvr::PackRgba;
using test::BaseFolder;
using test::Entry;

// Indices 1 to 3 of the test palettes; the tests compare decoded pixels with these exactly, so
// they must come back unchanged from the palette's RGB565 storage.
const pvr::Rgba kRed = PackRgba(255, 0, 0, 255), kGreen = PackRgba(0, 255, 0, 255), kBlue = PackRgba(0, 0, 255, 255);

// A PVP file of 16 colours: black, then the three given, then black.
std::string Pvp(pvr::Rgba one, pvr::Rgba two, pvr::Rgba three)
{
    // Sixteen entries, one per index a four-bit texel can hold; only indices 1 to 3 differ, so a
    // wrong index shows up as black.
    std::vector<pvr::Rgba> colours(16, PackRgba(0, 0, 0, 255));
    colours[1] = one;
    colours[2] = two;
    colours[3] = three;
    const std::vector<std::uint8_t> file = pvr::EncodePalette(colours, pvr::pixel::Rgb565);
    return std::string(file.begin(), file.end());
}

// Rows 0 and 1: 8 x 8 four-bit palettised, every texel index 1; row 2: 8 x 8 RGB565 twiddled.
class Attached : public testing::Test {
protected:
    // Each Pal4 entry holds 32 bytes of 0x11: 8 x 8 texels at four bits is 32 bytes, and each byte
    // packs two texels of index 1. The twiddled RGB565 entry holds 64 texels at two bytes, so 128
    // bytes.
    BaseFolder base;
    WorkFolders folders = base.Folders();
    std::string archive =
        base.WriteArchive("TEX.DAT", {Entry{2, pvr::data::Pal4, 8, 8, "font", std::string(32, '\x11'), 40},
                                      Entry{2, pvr::data::Pal4, 8, 8, "icons", std::string(32, '\x11'), 40},
                                      Entry{1, pvr::data::Twiddled, 8, 8, "wall", std::string(128, '\x1F'), 136}});
    // Problems read back from the attachments name the file by this full path, so the tests match
    // messages against it.
    std::string palettesFile = base.Path() + "/System/TEX.DAT.palettes";

    void SetUp() override
    {
        std::filesystem::create_directory(base.Path() + "/pal");
        // rgb.pvp puts red at index 1 and blue at 3, and bgr.pvp the reverse, so the same index
        // shows a different colour under each palette and the tests can tell which one was used.
        base.WriteFile("pal/rgb.pvp", Pvp(kRed, kGreen, kBlue));
        base.WriteFile("pal/bgr.pvp", Pvp(kBlue, kGreen, kRed));
    }
    TextureCatalogue Catalogue() const
    {
        // Built again from the index file on each call, so that a test sees the archive's headers
        // as they are after an import.
        return ReadEntryHeaders(archive, LoadIndexFile(folders.System(), archive).offsets);
    }
    // The tests attach by this absolute path; the attachments file records it relative to the base
    // folder ("pal/rgb.pvp").
    std::string Pal(const std::string& name) const { return base.Path() + "/pal/" + name; }
};

TEST(PalettesFile, LinesThatCannotBeReadAreNamedByFileAndLine)
{
    // Traced by line: 1 is a comment, 2 sets "all", 3 keeps the path's inner space and drops the
    // tab and outer spaces, 4 to 7 are refused, 8 loses its "\r", 9 is blank, and 10 is refused
    // because its number does not fit a row.
    const PaletteAttachments a = ParsePaletteAttachments("# comment\n"
                                                         "all pal/a.pvp\n"
                                                         "  3\tpal/b c.pvp  \n"
                                                         "x pal/c.pvp\n"
                                                         "4\n"
                                                         "3 pal/d.pvp\n"
                                                         "all pal/e.pvp\n"
                                                         "5 pal/f.pvp\r\n"
                                                         "\n"
                                                         "99999999999999999999999 pal/g.pvp\n",
                                                         "S/T.palettes");
    ASSERT_TRUE(a.all);
    EXPECT_EQ(a.all->path, "pal/a.pvp");
    ASSERT_EQ(a.rows.size(), 2u);
    EXPECT_EQ(a.rows.at(3).path, "pal/b c.pvp");
    EXPECT_EQ(a.rows.at(3).line, 3u);
    EXPECT_EQ(a.rows.at(5).path, "pal/f.pvp");
    const std::vector<std::string> expected = {
        "S/T.palettes, line 4: \"x\" is neither \"all\" nor a row number (0-based); the line is left out",
        "S/T.palettes, line 5: \"4\" names no palette file: write \"all FILE.pvp\" or \"ROW FILE.pvp\"; the line is "
        "left out",
        "S/T.palettes, line 6: row 3 has a palette attached already (line 3); the line is left out",
        "S/T.palettes, line 7: a palette of all palettised textures is attached already (line 2); the line is left out",
        "S/T.palettes, line 10: \"99999999999999999999999\" is neither \"all\" nor a row number (0-based); the line "
        "is left out"};
    // The problems come in line order, each naming the file and the line and saying the line is
    // left out.
    EXPECT_EQ(a.problems, expected);
}

TEST_F(Attached, AttachAndDetachChangeOnlyTheirLine)
{
    // A missing attachments file counts as no attachments, not as an error.
    EXPECT_TRUE(RowPalettes::Read(folders, archive).Empty());  // no file: no palettes, no problem
    EXPECT_TRUE(RowPalettes::Read(folders, archive).Problems().empty());

    AttachPalette(folders, archive, 0, Pal("rgb.pvp"));
    AttachPalette(folders, archive, std::nullopt, Pal("bgr.pvp"));
    const std::string text = base.ReadFile("System/TEX.DAT.palettes");
    // The search begins with a newline because other text comes before the first attachment line,
    // and the lines keep the order they were attached in.
    EXPECT_NE(text.find("\n0 pal/rgb.pvp\nall pal/bgr.pvp\n"), std::string::npos) << text;

    // A damaged line of the user's stays where it is; attaching again replaces the row's line.
    base.WriteFile("System/TEX.DAT.palettes", text + "seven pal/x.pvp\n");
    // Attaching row 0 again rewrites its line in place; the appended "seven" line stays last.
    AttachPalette(folders, archive, 0, Pal("bgr.pvp"));
    EXPECT_EQ(base.ReadFile("System/TEX.DAT.palettes"),
              text.substr(0, text.find("0 pal")) + "0 pal/bgr.pvp\nall pal/bgr.pvp\nseven pal/x.pvp\n");

    const RowPalettes p = RowPalettes::Read(folders, archive);
    ASSERT_EQ(p.Problems().size(), 1u);
    EXPECT_NE(p.Problems()[0].find("TEX.DAT.palettes, line 5: \"seven\""), std::string::npos) << p.Problems()[0];
    // Row 1 has no line of its own, so Find falls back to the palette of all, which is bgr.pvp
    // with blue at index 1.
    ASSERT_NE(p.Find(1), nullptr);  // the palette of all
    EXPECT_EQ(p.Find(1)->palette.colours[1], kBlue);
    EXPECT_EQ(p.SourceText(0), "pal/bgr.pvp (its own)");
    EXPECT_EQ(p.SourceText(1), "pal/bgr.pvp (all palettised textures)");
    EXPECT_EQ(RowPalette(2, pvr::data::Twiddled, nullptr, &p), nullptr);  // not palettised

    EXPECT_TRUE(DetachPalette(folders, archive, 0));
    // Returns false the second time: there is no row 0 line left to remove.
    EXPECT_FALSE(DetachPalette(folders, archive, 0));
    EXPECT_TRUE(DetachPalette(folders, archive, std::nullopt));
    EXPECT_TRUE(RowPalettes::Read(folders, archive).Empty());

    // A file that is no palette is refused by name, and nothing is written.
    const std::string before = base.ReadFile("System/TEX.DAT.palettes");
    // Four bytes of signature and nothing more; AttachPalette reads the palette before it writes,
    // so the attachments file stays as it was.
    base.WriteFile("pal/bad.pvp", "PVPL");
    EXPECT_EQ(test::ErrorText([&] { AttachPalette(folders, archive, 1, Pal("bad.pvp")); }),
              Pal("bad.pvp") + " is not a readable palette file: not a PVPL palette file");
    EXPECT_EQ(base.ReadFile("System/TEX.DAT.palettes"), before);
}

TEST_F(Attached, APaletteFileThatCannotBeReadIsNamedAndTheGivenOneStillWins)
{
    // Row 1's own line names a missing file, while row 0 falls back to the readable "all" line.
    base.WriteFile("System/TEX.DAT.palettes", "1 pal/gone.pvp\nall pal/rgb.pvp\n");
    const RowPalettes p = RowPalettes::Read(folders, archive);
    ASSERT_EQ(p.Problems().size(), 1u);
    EXPECT_NE(p.Problems()[0].find(palettesFile + ", line 1: The palette file " + Pal("gone.pvp") + " cannot be read"),
              std::string::npos)
        << p.Problems()[0];
    // The failed line is not replaced by the palette of all: row 1 has no palette, and using it
    // gives the error below.
    EXPECT_EQ(p.Find(1), nullptr);
    EXPECT_NE(p.Find(0), nullptr);
    const std::string refused = test::ErrorText([&] { RowPalette(1, pvr::data::Pal4, nullptr, &p); });
    EXPECT_NE(refused.find("The palette attached to row 1 cannot be used (" + palettesFile + ", line 1: "),
              std::string::npos)
        << refused;
    const pvr::Palette given = pvr::GreyRamp(16);
    // A palette passed by the caller comes before the attached one, so the failed line is not read
    // and no error is thrown.
    EXPECT_EQ(RowPalette(1, pvr::data::Pal4, &given, &p), &given);
    // A non-palettised row does not fail for a palette it does not use.
    EXPECT_EQ(RowPalette(2, pvr::data::Twiddled, nullptr, &p), nullptr);
}

TEST_F(Attached, ThePreviewWritesThePaletteBesideItsPvrFileAndTheConverterShowsItsColours)
{
    AttachPalette(folders, archive, 0, Pal("rgb.pvp"));
    const TextureCatalogue catalogue = Catalogue();
    CurrentTexture current;
    // The converter runs in this process through the callback, which asserts that it succeeds;
    // pixel (3, 5) of the BMP shows index 1 of the palette in use.
    const auto preview = [&] {
        const RowPalettes palettes = RowPalettes::Read(folders, archive);
        PreviewTexture(
            folders, catalogue, SelectedRow{"font", catalogue.offsets[0], "x"}, archive, current,
            [](const ConverterCommand& cmd) {
                std::ostringstream out, err;
                ASSERT_EQ(pvr::RunConverter(pvr::PictureKind::Bmp, cmd.arguments, out, err), 0) << err.str();
            },
            &palettes);
        return pvr::ReadBmp(folders.Temp() + "font.bmp").at(3, 5);
    };
    EXPECT_EQ(preview(), kRed);
    // The preview copies the attached palette into Temp beside its PVR file for the converter to
    // read.
    EXPECT_EQ(base.ReadFile("Temp/font.pvp"), base.ReadFile("pal/rgb.pvp"));

    // Detached: the palette left in Temp goes, and the grey ramp is shown again.
    DetachPalette(folders, archive, 0);
    // With no palette, index 1 of the sixteen-step grey ramp is 255 / 15 = 17 on each channel.
    EXPECT_EQ(preview(), PackRgba(17, 17, 17, 255));
    EXPECT_FALSE(base.Exists("Temp/font.pvp"));
    AttachPalette(folders, archive, 0, Pal("rgb.pvp"));
    preview();
    // Clearing the temporary files takes the copied palette with them.
    DeleteTempFiles(folders, current);
    EXPECT_FALSE(base.Exists("Temp/font.pvp"));
}

TEST_F(Attached, TheBrowsersThumbnailsShowThem)
{
    AttachPalette(folders, archive, 1, Pal("bgr.pvp"));
    ThumbnailService service(nullptr, kDefaultThumbnailCacheBytes, 1);
    service.SetPalettes(std::make_shared<const RowPalettes>(RowPalettes::Read(folders, archive)));
    service.SetArchive(archive, Catalogue());
    service.SetSide(8);
    service.Want({0, 1});
    ASSERT_TRUE(service.WaitIdle(10000));
    // Row 0 has no palette attached; row 1's bgr.pvp gives blue at index 1, stored here as
    // 0xAARRGGBB.
    EXPECT_EQ(service.Find(0)->pixels[0], 0xFF111111u);  // none attached: the grey ramp
    EXPECT_EQ(service.Find(1)->pixels[0], 0xFF0000FFu);  // blue, as 0xAARRGGBB
}

TEST_F(Attached, ExportAllAndImportAllAgreeOnEveryRowsPalette)
{
    // Row 0 takes the palette of all (red at index 1); row 1 its own (blue at index 1); row 2 is
    // not palettised.
    AttachPalette(folders, archive, std::nullopt, Pal("rgb.pvp"));
    AttachPalette(folders, archive, 1, Pal("bgr.pvp"));
    const TextureCatalogue catalogue = Catalogue();
    const RowPalettes palettes = RowPalettes::Read(folders, archive);
    const std::string out = base.Path() + "/out";
    ExportAllOptions exportOptions;
    exportOptions.palettes = &palettes;
    ASSERT_EQ(ExportAll(folders, archive, catalogue, out, exportOptions).written, 3u);
    EXPECT_EQ(pvr::ReadPicture(out + "/0000_font.png").at(0, 0), kRed);
    EXPECT_EQ(pvr::ReadPicture(out + "/0001_icons.png").at(0, 0), kBlue);

    // The unchanged export writes nothing back; an edited picture is encoded against its row's palette.
    ImportAllOptions importOptions;
    importOptions.palettes = &palettes;
    importOptions.dryRun = true;
    // Pictures just exported match their rows, so a dry run imports nothing.
    EXPECT_EQ(ImportAll(folders, archive, catalogue, out, importOptions).imported, 0u);
    pvr::Image green(8, 8);
    std::fill(green.pixels.begin(), green.pixels.end(), kGreen);
    // Green is index 2 in both palettes, so the icons row becomes 0x22: two texels of index 2 in
    // every byte.
    pvr::WriteFileBytes(out + "/0001_icons.png", pvr::EncodePng(green));
    pvr::Image red = green;
    std::fill(red.pixels.begin(), red.pixels.end(), kRed);
    // Red under rgb.pvp is what font was exported as, so this row counts as unchanged.
    pvr::WriteFileBytes(out + "/0000_font.png", pvr::EncodePng(red));  // as exported
    importOptions.dryRun = false;
    const ImportAllResult r = ImportAll(folders, archive, catalogue, out, importOptions);
    EXPECT_EQ(r.Summary(), "1 imported, 2 unchanged, 0 failed");
    EXPECT_EQ(ReadEntryTexture(archive, catalogue, 1).data, std::vector<std::uint8_t>(32, 0x22));

    // A palette that cannot be read fails its rows in both, naming the line.
    base.WriteFile("pal/bgr.pvp", "nothing");
    const RowPalettes broken = RowPalettes::Read(folders, archive);
    importOptions.palettes = &broken;
    EXPECT_EQ(ImportAll(folders, archive, catalogue, out, importOptions).Summary(),
              "0 imported, 2 unchanged, 1 failed");
    exportOptions.palettes = &broken;
    exportOptions.overwrite = true;
    const ExportAllResult e = ExportAll(folders, archive, catalogue, out, exportOptions);
    ASSERT_EQ(e.failed, 1u);
    EXPECT_NE(e.failures[0].error.find("TEX.DAT.palettes, line 4: "), std::string::npos) << e.failures[0].error;
}

TEST_F(Attached, ImportEncodesAgainstTheAttachedPalette)
{
    AttachPalette(folders, archive, 0, Pal("rgb.pvp"));
    const TextureCatalogue catalogue = Catalogue();
    pvr::Image blue(8, 8);
    // Blue is index 3 in rgb.pvp, hence 0x33 after the import.
    std::fill(blue.pixels.begin(), blue.pixels.end(), kBlue);
    pvr::WriteFileBytes(base.Path() + "/blue.png", pvr::EncodePng(blue));
    const RowPalettes palettes = RowPalettes::Read(folders, archive);
    ImportOptions options;
    options.palette = ImportPaletteOf(palettes, archive, catalogue, 0);
    ASSERT_NE(options.palette, nullptr);
    EXPECT_EQ(ImportPaletteOf(palettes, archive, catalogue, 2), nullptr);  // not palettised
    const ImportResult r = ImportPicture(folders, archive, catalogue, 0, base.Path() + "/blue.png", options);
    EXPECT_TRUE(r.warnings.empty());
    EXPECT_EQ(ReadEntryTexture(archive, catalogue, 0).data, std::vector<std::uint8_t>(32, 0x33));

    // Pictures dropped onto the list: each row against its own palette (red: 1 in rgb.pvp, 3 in bgr.pvp).
    AttachPalette(folders, archive, std::nullopt, Pal("bgr.pvp"));
    const RowPalettes both = RowPalettes::Read(folders, archive);
    pvr::Image red(8, 8);
    std::fill(red.pixels.begin(), red.pixels.end(), kRed);
    pvr::WriteFileBytes(base.Path() + "/red.png", pvr::EncodePng(red));
    const ImportAllResult dropped = ImportPictureFiles(
        folders, archive, catalogue, {{0, base.Path() + "/red.png"}, {1, base.Path() + "/red.png"}}, false, &both);
    EXPECT_EQ(dropped.Summary(), "2 imported, 0 unchanged, 0 failed");
    EXPECT_EQ(ReadEntryTexture(archive, catalogue, 0).data, std::vector<std::uint8_t>(32, 0x11));
    EXPECT_EQ(ReadEntryTexture(archive, catalogue, 1).data, std::vector<std::uint8_t>(32, 0x33));
}

// veskar-tex reads the same file; --palette wins over it, and what cannot be read of it is a warning.
TEST_F(Attached, VeskarTexReadsThemAndItsPaletteOptionWins)
{
    const auto tool = [&](std::vector<std::string> args) {
        // Every call names the base folder and runs from it, so paths in the attachments file
        // resolve against it.
        args.insert(args.begin(), {"--base", base.Path()});
        return test::RunProgram(VESKAR_TEX, args, base.Path());
    };
    base.WriteFile("System/TEX.DAT.palettes", "0 pal/rgb.pvp\nbroken\n");
    pvr::Image blue(8, 8);
    std::fill(blue.pixels.begin(), blue.pixels.end(), kBlue);
    pvr::WriteFileBytes(base.Path() + "/blue.png", pvr::EncodePng(blue));

    test::ProgramRun r = tool({"import", archive, "0", base.Path() + "/blue.png"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("warning: " + palettesFile + ", line 2: \"broken\" names no palette file"), std::string::npos)
        << r.err;
    // Blue under rgb.pvp, the attached palette, is index 3.
    EXPECT_EQ(ReadEntryTexture(archive, Catalogue(), 0).data, std::vector<std::uint8_t>(32, 0x33));
    r = tool({"import", archive, "0", base.Path() + "/blue.png", "--palette", Pal("bgr.pvp")});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");  // the file is not read
    EXPECT_EQ(ReadEntryTexture(archive, Catalogue(), 0).data, std::vector<std::uint8_t>(32, 0x11));

    r = tool({"export-all", archive, base.Path() + "/out"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(pvr::ReadPicture(base.Path() + "/out/0000_font.png").at(0, 0), kRed);  // index 1 of rgb.pvp
    r = tool({"export-all", archive, base.Path() + "/out", "--overwrite", "--palette", Pal("bgr.pvp")});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(pvr::ReadPicture(base.Path() + "/out/0000_font.png").at(0, 0), kBlue);
    // --palette covers every palettised row, including icons, which has no line in the attachments
    // file.
    EXPECT_EQ(pvr::ReadPicture(base.Path() + "/out/0001_icons.png").at(0, 0), kBlue);
    r = tool({"import-all", archive, base.Path() + "/out", "--palette", Pal("bgr.pvp"), "--dry-run"});
    // The pictures were just exported with the same palette, so all three rows are unchanged.
    EXPECT_NE(r.out.find("0 imported, 3 unchanged, 0 failed"), std::string::npos) << r.out << r.err;

    // Written with its identical copies, the texture is encoded against its attached palette too.
    r = tool({"import", archive, "0", base.Path() + "/blue.png", "--all-copies"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ReadEntryTexture(archive, Catalogue(), 0).data, std::vector<std::uint8_t>(32, 0x33));
}

}  // namespace
}  // namespace veskar
