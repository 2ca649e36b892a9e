// Pictures back into an archive: import of one picture, export-all and import-all over every layout
// of the demo archive, and the refusals that leave the archive as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "catalogue/catalogue.h"
#include "demo_cache.h"
#include "encode/encode.h"
#include "fixture.h"
#include "operations/batch.h"
#include "operations/import.h"
#include "operations/texture.h"
#include "platform/files.h"
#include "pvr/colour.h"
#include "pvr/picture.h"

namespace veskar {
namespace {

namespace fs = std::filesystem;
using pvr::Image;
using pvr::PackRgba;
using pvr::Rgba;

// A demo base folder in a temporary folder, with its catalogue loaded.
class DemoArchive : public testing::Test {
protected:
    // The process id and the test name make the folder unique to this test in this process.
    // Leftovers of an earlier run at that path are removed before copying.
    void SetUp() override
    {
        dir = fs::temp_directory_path() / ("veskar-import-" + std::to_string(::getpid()) + "-" +
                                           testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::copy(Template(), dir, fs::copy_options::recursive);
        folders = WorkFolders{dir.string()};
        archive = (dir / "DEMO.DAT").string();
        // The catalogue and the archive's bytes are taken before any test step, so original is the
        // baseline that later comparisons use.
        catalogue = Reload();
        original = ReadWholeFile(archive);
        fs::create_directories(dir / "out");
    }
    // Only this test's copy is removed; the template stays for the next test.
    void TearDown() override { fs::remove_all(dir); }
    // The template is shared by every test of the suite, so it is removed once, after all of them
    // have run.
    static void TearDownTestSuite() { fs::remove_all(Template()); }

    // The demo base folder is written once and copied for each test.
    static const fs::path& Template()
    {
        // The lambda runs on the first call only; later calls return the same path without writing
        // the demo base again.
        static const fs::path path = [] {
            const fs::path p = fs::temp_directory_path() / ("veskar-import-demo-" + std::to_string(::getpid()));
            fs::remove_all(p);
            test::WriteDemoBase(p.string());
            return p;
        }();
        return path;
    }

    // Reads the entry headers afresh at the offsets listed by the index file in the system folder.
    TextureCatalogue Reload() const
    {
        return ReadEntryHeaders(archive, LoadIndexFile(folders.System(), archive).offsets);
    }
    // Reads the row from the archive on each call, so it reflects the latest import.
    EntryTexture Texture(int row) const { return ReadEntryTexture(archive, catalogue, row); }
    std::string Out(const std::string& file) const { return (dir / "out" / file).string(); }

    fs::path dir;
    WorkFolders folders;
    std::string archive;
    TextureCatalogue catalogue;
    std::string original;
};

// The colours an edit uses for a texture: two that its pixel format stores exactly.
std::pair<Rgba, Rgba> EditColours(std::uint8_t pixelFormat)
{
    // Searches from 0x4010 in steps of 0x0B07 (0x4010, 0x4B17, ...) for the first two 16-bit
    // values whose decoded colour survives an encode and a decode unchanged. found.at throws if
    // fewer than two turn up below 0xFFFF.
    if (pixelFormat == pvr::pixel::Bump) {
        // Normal-map colours that come back as themselves.
        std::vector<Rgba> found;
        for (std::uint32_t v = 0x4010; found.size() < 2 && v < 0xFFFF; v += 0x0B07)
            if (pvr::FromBump(pvr::ToBump(pvr::FromBump(static_cast<std::uint16_t>(v)))) ==
                pvr::FromBump(static_cast<std::uint16_t>(v)))
                found.push_back(pvr::FromBump(static_cast<std::uint16_t>(v)));
        return {found.at(0), found.at(1)};
    }
    // Every other pixel format gets white and black.
    return {PackRgba(255, 255, 255, 255), PackRgba(0, 0, 0, 255)};
}

// A checker of 2 x 2 cells in the top-left quarter of the picture.
Image Edited(Image picture, std::uint8_t pixelFormat)
{
    // The picture is taken by value, so the caller's copy stays as it was.
    const auto [a, b] = EditColours(pixelFormat);
    // The max(1, ...) keeps at least one row and one column edited when a side is 1 texel long.
    // Cells switch every 2 texels. (0,0) gets b, (2,0) gets a because 1 + 0 is odd, and (2,2) gets
    // b again.
    for (int y = 0; y < std::max(1, picture.height / 2); ++y)
        for (int x = 0; x < std::max(1, picture.width / 2); ++x)
            picture.at(x, y) = ((x / 2 + y / 2) % 2) ? a : b;
    return picture;
}

// Lowest PSNR accepted for the lossy layouts; the others must give the edit back exactly.
double PsnrFloor(std::uint8_t pixelFormat, std::uint8_t dataFormat)
{
    // A floor of 99 is the mark the callers read as "compare every pixel".
    if (pvr::IsVq(dataFormat))
        return 20;
    if (pixelFormat == pvr::pixel::Yuv422)
        return 30;
    return 99;  // exact
}

TEST_F(DemoArchive, ExportAllThenImportAllWithNothingEditedLeavesEveryByte)
{
    const ExportAllResult exported = ExportAll(folders, archive, catalogue, (dir / "out").string());
    // One picture per row, and none failing.
    EXPECT_EQ(exported.written, catalogue.Count());
    EXPECT_EQ(exported.failed, 0u);
    const std::vector<std::string> table = SplitIndexLines(ReadWholeFile(Out("textures.tsv")));
    ASSERT_GE(table.size(), catalogue.Count() + 1);
    EXPECT_EQ(table[0], kTexturesTableHeader);
    EXPECT_EQ(table[10].substr(0, 22), "9\t4F760\tlogo_vq\t0x01\t0");
    EXPECT_TRUE(fs::exists(Out("0009_logo_vq.png")));

    // Reading back an untouched export must find every row unchanged and leave every archive byte
    // as it was.
    const ImportAllResult imported = ImportAll(folders, archive, catalogue, (dir / "out").string());
    EXPECT_EQ(imported.Summary(), "0 imported, " + std::to_string(catalogue.Count()) + " unchanged, 0 failed");
    EXPECT_TRUE(ReadWholeFile(archive) == original);
}

TEST_F(DemoArchive, CancelledExportKeepsWhatWasWritten)
{
    std::atomic<bool> cancel{false};
    std::vector<std::size_t> order;
    ExportAllOptions options;
    // With one thread, rows finish in row order. The callback sets cancel after the first row, so
    // the export stops after at least one row but before all of them.
    options.threads = 1;
    options.cancel = &cancel;
    options.rowDone = [&](const ExportRow& row, std::size_t, std::size_t) {
        order.push_back(row.row);
        cancel = true;
    };
    const ExportAllResult r = ExportAll(folders, archive, catalogue, (dir / "out").string(), options);
    EXPECT_TRUE(r.cancelled);
    EXPECT_GE(r.written, 1u);
    EXPECT_LT(r.written, catalogue.Count());
    const std::vector<std::string> table = SplitIndexLines(ReadWholeFile(Out("textures.tsv")));
    // Each written row i was done i-th, its table line starts with i and a tab (rfind at 0 tests
    // the prefix), and its picture file exists.
    for (std::size_t i = 0; i < r.written; ++i) {
        EXPECT_EQ(order[i], i);
        EXPECT_EQ(table[i + 1].rfind(std::to_string(i) + "\t", 0), 0u);
        EXPECT_TRUE(fs::exists(Out(ExportFileName(i, catalogue.names[i], ExportFormat::Png))));
    }
}

// Rows exported again over edited pictures (overwrite) leave the table of the whole export whole with
// keepOtherLines: the other rows' lines stay, in row order; without it the table lists only those rows.
TEST_F(DemoArchive, RowsExportedAgainKeepTheOtherLinesOfTheTable)
{
    const std::string out = (dir / "out").string();
    ASSERT_EQ(ExportAll(folders, archive, catalogue, out).failed, 0u);
    const std::vector<std::string> whole = SplitIndexLines(ReadWholeFile(Out("textures.tsv")));
    // Row 2's exported PNG. Its first bytes are kept to check that an overwrite restores them.
    const std::string edited = Out(ExportFileName(2, catalogue.names[2], ExportFormat::Png));
    const std::string first = ReadWholeFile(edited);
    pvr::Image blue = pvr::ReadPicture(edited);
    for (pvr::Rgba& texel : blue.pixels)
        texel = pvr::PackRgba(0, 0, 255, 255);
    pvr::WritePng(edited, blue);
    ExportAllOptions keep;
    // Without overwrite, the edited file is kept rather than written again, and it is counted as
    // kept.
    EXPECT_EQ(ExportAll(folders, archive, catalogue, out, keep).kept, 1u);

    const std::vector<std::size_t> rows{2};
    for (const bool keepOthers : {true, false}) {
        // The file is made blue again in each round because the previous round overwrote it with
        // the export.
        pvr::WritePng(edited, blue);
        ExportAllOptions again;
        again.rows = &rows;
        again.overwrite = true;
        again.keepOtherLines = keepOthers;
        const ExportAllResult r = ExportAll(folders, archive, catalogue, out, again);
        EXPECT_EQ(r.written, 1u);
        EXPECT_EQ(r.kept, 0u);
        EXPECT_TRUE(ReadWholeFile(edited) == first);
        const std::vector<std::string> table = SplitIndexLines(ReadWholeFile(Out("textures.tsv")));
        // Without keepOtherLines, only the header and row 2's line remain. That line is whole[3]
        // because row lines start at index 1.
        if (keepOthers)
            EXPECT_EQ(table, whole);  // row 2's line is written anew, the same as the first export's
        else
            EXPECT_EQ(table, std::vector<std::string>({whole[0], whole[3]}));
    }
}

TEST_F(DemoArchive, ExportAllAsPvrWritesWhatExtractionWrites)
{
    ExportAllOptions options;
    options.format = ExportFormat::Pvr;
    ASSERT_EQ(ExportAll(folders, archive, catalogue, (dir / "out").string(), options).written, catalogue.Count());
    // Extracting row 3 by its offset and size with the header template must give the same file as
    // the PVR export of that row.
    WritePvrFile(folders.HeaderTemplate(), archive, catalogue.offsets[3], catalogue.sizes[3], Out("extract.pvr"));
    EXPECT_TRUE(ReadWholeFile(Out("0003_plasma_yuv_tw.pvr")) == ReadWholeFile(Out("extract.pvr")));
    // Import-all also reads the .pvr files back, and it finds every row unchanged.
    EXPECT_EQ(ImportAll(folders, archive, catalogue, (dir / "out").string()).unchanged, catalogue.Count());
    EXPECT_TRUE(ReadWholeFile(archive) == original);
}

// One row per layout of the demo archive: an edited picture changes only that texture's layout
// bytes, and its whole picture afterwards is the edit.
TEST_F(DemoArchive, OneEditedPicturePerLayoutChangesOnlyItsLayoutBytes)
{
    ASSERT_EQ(ExportAll(folders, archive, catalogue, (dir / "out").string()).failed, 0u);
    // Each round edits one row's exported picture. The fresh export at the end of the round
    // rewrites every picture from the archive, so in the next round only that round's row imports.
    for (int row = 0; row < static_cast<int>(catalogue.Count()); ++row) {
        SCOPED_TRACE("row " + std::to_string(row) + " " + catalogue.names[row] + " (" + catalogue.dataFormats[row] +
                     ")");
        const std::string before = ReadWholeFile(archive);
        const EntryTexture t = Texture(row);
        const std::string file =
            Out(ExportFileName(static_cast<std::size_t>(row), catalogue.names[row], ExportFormat::Png));
        const Image exported = pvr::ReadPng(file);
        const Image edit = Edited(exported, t.header.pixelFormat);
        pvr::WritePng(file, edit);

        const ImportAllResult r = ImportAll(folders, archive, catalogue, (dir / "out").string());
        // r.rows is indexed by row, so a failure's reason is read at the current row.
        ASSERT_EQ(r.imported, 1u) << r.Summary() << (r.failed ? r.rows[row].reason : "");
        EXPECT_EQ(r.failed, 0u);

        const std::string after = ReadWholeFile(archive);
        // The import rewrites bytes in place, so the archive keeps its size. Bytes before the
        // texture's data offset and after its layout bytes stay the same, and bytes in between
        // change.
        ASSERT_EQ(after.size(), before.size());
        const auto from = static_cast<std::size_t>(t.DataOffset());
        const std::size_t to = from + t.LayoutBytes();
        EXPECT_TRUE(after.compare(0, from, before, 0, from) == 0);
        EXPECT_TRUE(after.compare(to, std::string::npos, before, to) == 0);
        EXPECT_FALSE(after.compare(from, to - from, before, from, to - from) == 0);

        const Image now = WholePicture(Texture(row));
        const double floor = PsnrFloor(t.header.pixelFormat, t.header.dataFormat);
        // Exact layouts are compared pixel by pixel, lossy ones by their PSNR against the edit.
        if (floor >= 99)
            EXPECT_TRUE(now.pixels == edit.pixels);
        else
            EXPECT_GE(Psnr(now, edit), floor);
        // The next round exports afresh: the table's checksum is the one of the bytes as they are now.
        ASSERT_EQ(ExportAll(folders, archive, catalogue, (dir / "out").string()).failed, 0u);
    }
}

TEST_F(DemoArchive, FailedRowsLeaveTheArchiveAsItWas)
{
    ASSERT_EQ(ExportAll(folders, archive, catalogue, (dir / "out").string()).failed, 0u);
    // Four rows fail, each for its own reason. Row 0's picture has the wrong size, row 1's PNG is
    // damaged, row 2 changed in the archive after the export, and row 3's table line names a file
    // outside the folder.
    pvr::WritePng(Out("0000_grad_1555_tw.png"), Image(64, 32, PackRgba(1, 2, 3, 255)));  // wrong W x H
    std::string png = ReadWholeFile(Out("0001_grad_565_tw.png"));
    png[png.size() / 2] ^= 0x5A;  // corrupt data: a bad checksum
    WriteWholeFile(Out("0001_grad_565_tw.png"), png);
    // Row 2 changes in the archive after the export (its picture is edited too).
    pvr::WritePng(Out("0002_alpha_4444_tw.png"), Edited(pvr::ReadPng(Out("0002_alpha_4444_tw.png")), 2));
    {
        // One byte of row 2's data is overwritten in the archive, so the data no longer matches
        // what the export recorded.
        FileStream a(archive, FileStream::Mode::WriteExisting);
        const std::uint8_t byte = 0x77;
        a.WriteAt(Texture(2).DataOffset() + 5, &byte, 1);
    }
    // The archive as altered by the test is the baseline: the failed import must leave exactly
    // these bytes.
    const std::string changed = ReadWholeFile(archive);
    // Row 3's file name leads out of the folder.
    std::string table = ReadWholeFile(Out("textures.tsv"));
    const std::string name = "0003_plasma_yuv_tw.png";
    // std::string::find gives the first occurrence of the name, so only that one is replaced.
    table.replace(table.find(name), name.size(), "../DEMO.DAT");
    WriteWholeFile(Out("textures.tsv"), table);

    const ImportAllResult r = ImportAll(folders, archive, catalogue, (dir / "out").string());
    // No row imports. Row 2 is refused even though its picture was edited.
    EXPECT_EQ(r.failed, 4u);
    EXPECT_NE(r.rows[3].reason.find("\"../DEMO.DAT\" is not a file name inside the folder"), std::string::npos)
        << r.rows[3].reason;
    EXPECT_EQ(r.imported, 0u);
    EXPECT_NE(r.rows[0].reason.find("The picture is 64 x 32, texture \"grad_1555_tw\" (row 0) is 128 x 128"),
              std::string::npos)
        << r.rows[0].reason;
    EXPECT_NE(r.rows[1].reason.find("0001_grad_565_tw.png is not a readable PNG picture"), std::string::npos)
        << r.rows[1].reason;
    EXPECT_NE(r.rows[2].reason.find("changed since the export"), std::string::npos) << r.rows[2].reason;
    EXPECT_TRUE(ReadWholeFile(archive) == changed);
}

TEST_F(DemoArchive, DryRunWritesNothing)
{
    ASSERT_EQ(ExportAll(folders, archive, catalogue, (dir / "out").string()).failed, 0u);
    // Only logo_vq's picture is edited, so a real run would import one row.
    pvr::WritePng(Out("0009_logo_vq.png"), Edited(pvr::ReadPng(Out("0009_logo_vq.png")), 1));
    ImportAllOptions options;
    options.dryRun = true;
    const ImportAllResult r = ImportAll(folders, archive, catalogue, (dir / "out").string(), options);
    // The dry run counts the row it would import but writes no byte.
    EXPECT_EQ(r.imported, 1u);
    EXPECT_TRUE(ReadWholeFile(archive) == original);
}

TEST_F(DemoArchive, ImportPictureWritesReportsAndSaysUnchanged)
{
    const int row = 9;  // logo_vq
    // The picture is the texture's own decode, so importing it finds nothing to write.
    pvr::WritePng(Out("same.png"), WholePicture(Texture(row)));
    const ImportResult same = ImportPicture(folders, archive, catalogue, row, Out("same.png"));
    EXPECT_TRUE(same.unchanged);
    EXPECT_NE(same.text.find("unchanged"), std::string::npos);
    EXPECT_TRUE(ReadWholeFile(archive) == original);

    const Image edit = Edited(WholePicture(Texture(row)), 1);
    // Written as BMP, so the import reads a BMP picture as well as PNG.
    pvr::WriteBmp(Out("edit.bmp"), edit);
    const ImportResult r = ImportPicture(folders, archive, catalogue, row, Out("edit.bmp"));
    EXPECT_FALSE(r.unchanged);
    // The count is 2048 bytes plus one byte for each 2 x 2 block of a 256 x 256 picture: 2048 +
    // 16384 = 18432, the figure the report names.
    EXPECT_EQ(r.bytes, 2048u + 256u * 256u / 4u);
    ASSERT_TRUE(r.psnr.has_value());
    EXPECT_GE(*r.psnr, 20.0);
    EXPECT_NE(r.text.find("\"logo_vq\" (row 9): 18432 bytes at offset 4F780"), std::string::npos) << r.text;

    // The same picture always gives the same bytes.
    const EntryTexture t = Texture(row);
    const Image again = Edited(pvr::ReadPng(Out("same.png")), 2);
    // Encoding the same picture twice must give equal bytes.
    EXPECT_EQ(EncodeForEntry(t, again).bytes, EncodeForEntry(t, again).bytes);
}

// An equal picture is "exact"; one texel one step off in a large picture is near 99 dB but not exact.
TEST(PsnrText, ExactOnlyForAnEqualPicture)
{
    Image a(512, 512, PackRgba(10, 20, 30, 255));
    Image b = a;
    // Equal pictures are reported as "exact" rather than as a figure.
    EXPECT_EQ(PsnrText(Psnr(a, b)), "exact");
    b.pixels[77] = PackRgba(11, 20, 30, 255);
    // The pictures are no longer equal, so the text gives a figure, 99.00, instead of "exact".
    EXPECT_EQ(PsnrText(Psnr(a, b)), "PSNR 99.00 dB");
    // Figures are rounded to two decimals, so 34.126 becomes 34.13.
    EXPECT_EQ(PsnrText(34.126), "PSNR 34.13 dB");
}

TEST_F(DemoArchive, PalettisedImportsIndexTheGivenPalette)
{
    const int row = 13;  // font_pal4
    ASSERT_EQ(catalogue.names[row], "font_pal4");
    // All 256 entries are filled, black beyond the first 16. The picture uses only entries 3 and
    // 12, both within the 16 a 4-bit texture can index.
    std::vector<Rgba> colours(256, PackRgba(0, 0, 0, 255));
    for (int i = 0; i < 16; ++i)
        colours[i] = PackRgba(i * 16, 255 - i * 16, 128, 255);
    // The palette goes through the PVP encoder and reader, so the import gets the same kind of
    // palette a file would give.
    const std::vector<std::uint8_t> pvp = pvr::EncodePalette(colours, pvr::pixel::Argb8888);
    const pvr::Palette palette = pvr::ReadPalette(pvp);
    Image picture(128, 64, colours[3]);
    for (int x = 0; x < 128; ++x)
        picture.at(x, 10) = colours[12];
    pvr::WritePng(Out("p.png"), picture);
    ImportPicture(folders, archive, catalogue, row, Out("p.png"), &palette);
    // Decoding through the same palette gives the picture exactly.
    EXPECT_TRUE(WholePicture(Texture(row), &palette).pixels == picture.pixels);
}

// Refusals name both sizes or the format, and write nothing.
TEST(ImportRefusals, NameTheSizesOrTheFormatAndWriteNothing)
{
    test::BaseFolder base;
    // Row 0: 8 x 8 RGB565 twiddled (128 bytes) with a room of 64; row 1: unknown data format 0x0E;
    // row 2: 8 x 8 RGB565 twiddled with its whole room.
    const std::string archive = base.WriteArchive("T.DAT", {test::Entry{1, 0x01, 8, 8, "short", test::Pattern(64)},
                                                            test::Entry{1, 0x0E, 8, 8, "odd", test::Pattern(128)},
                                                            test::Entry{1, 0x01, 8, 8, "fine", test::Pattern(128)}});
    // Offsets come from the fixture rather than from an index file.
    const TextureCatalogue catalogue = ReadEntryHeaders(archive, base.Offsets());
    const std::string before = ReadWholeFile(archive);
    pvr::WritePng(base.Path() + "/8.png", Image(8, 8, PackRgba(255, 0, 0, 255)));
    pvr::WritePng(base.Path() + "/16.png", Image(16, 8, PackRgba(255, 0, 0, 255)));
    // The PNG signature followed by junk, so the file looks like a PNG only at its start.
    base.WriteFile("bad.png", "\x89PNG\r\n\x1a\nnot really");

    const struct {
        int row;
        const char* picture;
        const char* message;
    } cases[] = {
        {0, "8.png", "The layout of texture \"short\" (row 0) needs 128 bytes, its room holds 64"},
        {1, "8.png", "Texture \"odd\" (row 1) cannot be encoded: "},
        {2, "16.png", "The picture is 16 x 8, texture \"fine\" (row 2) is 8 x 8"},
    };
    for (const auto& c : cases) {
        try {
            ImportPicture(base.Folders(), archive, catalogue, c.row, base.Path() + "/" + c.picture);
            ADD_FAILURE() << "row " << c.row << " was imported";
        } catch (const ImportRefused& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
    // A damaged picture file throws PictureError, not ImportRefused.
    EXPECT_THROW(ImportPicture(base.Folders(), archive, catalogue, 2, base.Path() + "/bad.png"), pvr::PictureError);
    // None of the refusals nor the picture error wrote a byte into the archive.
    EXPECT_TRUE(ReadWholeFile(archive) == before);
}

}  // namespace
}  // namespace veskar
