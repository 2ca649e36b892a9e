// Identical copies, edit saves and mod packs: in the core and through veskar-tex.
#include <gtest/gtest.h>

#include <filesystem>

#include "encode/demo.h"
#include "fixture.h"
#include "journal/journal.h"
#include "operations/batch.h"
#include "operations/copies.h"
#include "operations/edit_save.h"
#include "operations/import.h"
#include "operations/modpack.h"
#include "operations/texture.h"
#include "platform/files.h"
#include "program.h"
#include "pvr/colour.h"
#include "pvr/format.h"
#include "pvr/picture.h"
#include "veskar_tex_fixture.h"

namespace veskar {
namespace {

using test::BaseFolder;
using test::Entry;
using test::Pattern;
using test::RunTool;

// 8 x 8 RGB565 twiddled: 128 layout bytes each.
Entry Texture(const std::string& name, const std::string& data) { return Entry{1, 0x01, 8, 8, name, data}; }

// Flips the lowest bit of byte 77, so the data must be at least 78 bytes long; the copy then
// differs from its source in exactly one byte.
std::string OneByteOff(std::string data)
{
    data[77] = static_cast<char>(data[77] ^ 1);
    return data;
}

pvr::Image Brighter(pvr::Image picture, int amount)
{
    // XOR on the three colour channels leaves alpha as it was, and doing it twice with the same
    // amount gives the picture back, so the edit always differs from the picture.
    for (pvr::Rgba& p : picture.pixels)
        p ^= pvr::PackRgba(amount, amount, amount, 0);
    return picture;
}

// Rows 0, 2, 4 are copies; 3 differs from them in one byte; 1 and 5 are copies; 6 is alone.
class Copies : public testing::Test {
protected:
    BaseFolder base;
    // Seven 8 x 8 entries, each 32 header bytes plus 128 layout bytes, laid out one after another.
    std::string archive = base.WriteArchive(
        "COPIES.DAT",
        {Texture("a", Pattern(128, 1)), Texture("b", Pattern(128, 2)), Texture("a_level2", Pattern(128, 1)),
         Texture("a_off", OneByteOff(Pattern(128, 1))), Texture("a_menu", Pattern(128, 1)),
         Texture("b_menu", Pattern(128, 2)), Texture("c", Pattern(128, 3))});
    // The catalogue is read from the offsets the fixture wrote, so rows are the entries in archive
    // order.
    TextureCatalogue catalogue = ReadEntryHeaders(archive, base.Offsets());

    std::string Bytes() const { return ReadWholeFile(archive); }
    // The archive with rows' rooms replaced.
    std::string WithRooms(std::string bytes, const std::vector<int>& rows, const std::vector<std::uint8_t>& room) const
    {
        // A room starts 32 bytes after the row's offset, past the header; only room.size() bytes
        // are replaced, so the file's length stays the same.
        for (const int row : rows)
            bytes.replace(static_cast<std::size_t>(HexOrZero(catalogue.offsets[row]) + 32), room.size(),
                          std::string(room.begin(), room.end()));
        return bytes;
    }
    // Decodes the row's texture as it is in the archive now, so it sees earlier writes.
    pvr::Image Picture(int row) const { return WholePicture(ReadEntryTexture(archive, catalogue, row)); }
};

TEST_F(Copies, GroupsAreLargestFirstAndOneByteKeepsATextureOut)
{
    // Groups come largest first, with their rows in ascending order, and a row with no identical
    // copy (3 or 6) is in no group.
    const std::vector<CopyGroup> groups = FindIdenticalCopies(archive, catalogue);
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].rows, (std::vector<int>{0, 2, 4}));
    EXPECT_EQ(groups[0].layoutBytes, 128u);
    EXPECT_EQ(groups[1].rows, (std::vector<int>{1, 5}));
    // CopiesOf gives the other rows of a row's group and leaves the row itself out.
    EXPECT_EQ(CopiesOf(groups, 2), (std::vector<int>{0, 4}));
    EXPECT_TRUE(CopiesOf(groups, 3).empty());
    // IdenticalCopiesOf works from the archive directly and agrees with the group lists.
    EXPECT_EQ(IdenticalCopiesOf(archive, catalogue, 4), (std::vector<int>{0, 2}));

    const test::ProgramRun r = RunTool(base, {"dupes", archive});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // Each dupes line is the group's size, its layout bytes and then "row name" for every member,
    // separated by tabs.
    EXPECT_EQ(r.out, "3\t128\t0 a\t2 a_level2\t4 a_menu\n2\t128\t1 b\t5 b_menu\n");
}

TEST_F(Copies, AllCopiesWritesOnlyTheCopiesRoomsAsOneChange)
{
    const std::string before = Bytes();
    const pvr::Image edit = Brighter(Picture(2), 0x20);
    pvr::WritePng(base.Path() + "/edit.png", edit);
    // import, import-all and insert from the command line; each is one change, undone by one undo.
    const std::vector<std::vector<std::string>> commands = {
        {"import", archive, "2", base.Path() + "/edit.png", "--all-copies"},
        {"insert", archive, "2", base.Path() + "/edit.pvr", "--all-copies"},
    };
    // The PVR file to insert: row 2 extracted, its data replaced by the edit's layout bytes.
    const std::vector<std::uint8_t> room = EncodeForEntry(ReadEntryTexture(archive, catalogue, 2), edit).bytes;
    // The expected archive has the encoded edit in the rooms of row 2 and its copies 0 and 4, and
    // nothing else changed.
    const std::string after = WithRooms(before, {0, 2, 4}, room);
    // The PVR file is the standard header template, then 12 bytes from the start of row 2's entry,
    // then the edit's layout bytes.
    base.WriteFile("edit.pvr", test::StandardHeaderTemplate() + before.substr(HexOrZero(catalogue.offsets[2]), 12) +
                                   std::string(room.begin(), room.end()));
    // Each command is checked and then undone, so the next command starts again from the original
    // bytes.
    for (const auto& command : commands) {
        const test::ProgramRun r = RunTool(base, command);
        ASSERT_EQ(r.exitCode, 0) << command[0] << ": " << r.err;
        EXPECT_NE(r.out.find("rows 0, 4"), std::string::npos) << r.out;
        EXPECT_TRUE(Bytes() == after) << command[0];
        const std::vector<journal::Entry> history = journal::History(archive);
        ASSERT_FALSE(history.empty());
        // The journal names the row that was asked for first, then its copies in row order.
        EXPECT_EQ(history.front().textures, (std::vector<std::string>{"2 a_level2", "0 a", "4 a_menu"}));
        ASSERT_EQ(journal::Undo(archive).outcome, journal::UndoResult::Outcome::Undone);
        EXPECT_TRUE(Bytes() == before) << command[0];
    }

    // import-all: the table's own rows win over the copies of another row.
    const std::string out = base.Path() + "/out";
    // The export gives one PNG for each row; only the files for rows 0 and 4 are then overwritten,
    // with different edits.
    ExportAll(base.Folders(), archive, catalogue, out);
    pvr::WritePng(out + "/0000_a.png", Brighter(Picture(0), 0x20));
    pvr::WritePng(out + "/0004_a_menu.png", Brighter(Picture(4), 0x40));
    // Row 4 has a file of its own, so its room gets its own edit and not row 0's edit, even though
    // row 4 is a copy of row 0.
    const std::vector<std::uint8_t> room4 =
        EncodeForEntry(ReadEntryTexture(archive, catalogue, 4), Brighter(Picture(4), 0x40)).bytes;
    ImportAllOptions options;
    options.allCopies = true;
    const ImportAllResult r = ImportAll(base.Folders(), archive, catalogue, out, options);
    EXPECT_EQ(r.imported, 2u);
    // Row 0's copies are only row 2, because row 4 is written from its own file.
    EXPECT_EQ(r.rows[0].copies, (std::vector<int>{2}));
    EXPECT_TRUE(Bytes() == WithRooms(WithRooms(before, {0, 2}, room), {4}, room4));
    // The whole import-all, copies included, is one journal change, so one undo gives the original
    // back.
    ASSERT_EQ(journal::Undo(archive).outcome, journal::UndoResult::Outcome::Undone);
    EXPECT_TRUE(Bytes() == before);
}

TEST_F(Copies, EditSavesAreWrittenWholeOrNotAtAll)
{
    const std::string before = Bytes();
    // The edit picture is written under the base's Temp/edit folder with the export file name for
    // the row.
    const std::string path = WriteEditPicture(base.Folders(), archive, catalogue, 6);
    EXPECT_EQ(path, base.Path() + "/Temp/edit/0006_c.png");
    EXPECT_TRUE(pvr::ReadPng(path).pixels == Picture(6).pixels);

    // Saves that write nothing: other sides, half a file, not a picture, the picture unchanged.
    const std::vector<std::uint8_t> whole = pvr::EncodePng(Brighter(Picture(6), 0x30));
    struct Case {
        std::string bytes;
        SavedEdit::Outcome outcome;
        std::string text;
    };
    const std::vector<std::uint8_t> wide = pvr::EncodePng(pvr::Image(9, 8, pvr::PackRgba(1, 2, 3, 255)));
    const std::vector<std::uint8_t> same = pvr::EncodePng(Picture(6));
    // Only the start of each text is compared: after "save not written: " comes the reader's own
    // error text.
    const std::vector<Case> cases = {
        {std::string(wide.begin(), wide.end()), SavedEdit::Outcome::NotWritten,
         "c: save not written: The picture is 9 x 8, texture \"c\" (row 6) is 8 x 8; nothing was written"},
        {std::string(whole.begin(), whole.begin() + whole.size() / 2), SavedEdit::Outcome::NotWritten,
         "c: save not written: "},
        {"not a picture", SavedEdit::Outcome::NotWritten, "c: save not written: "},
        {std::string(same.begin(), same.end()), SavedEdit::Outcome::Unchanged,
         "c: the saved picture equals the texture; nothing written"},
    };
    for (const Case& c : cases) {
        WriteWholeFile(path, c.bytes);
        const SavedEdit s = WriteSavedEdit(base.Folders(), archive, catalogue, 6, path);
        EXPECT_EQ(s.outcome, c.outcome) << s.text;
        EXPECT_EQ(s.text.substr(0, c.text.size()), c.text);
        // A refused or unchanged save leaves every byte of the archive as it was.
        EXPECT_TRUE(Bytes() == before) << s.text;
    }
    WriteWholeFile(path, std::string(whole.begin(), whole.end()));
    const SavedEdit s = WriteSavedEdit(base.Folders(), archive, catalogue, 6, path);
    EXPECT_EQ(s.outcome, SavedEdit::Outcome::Written);
    EXPECT_EQ(s.text, "c: saved edit written");
    // The newest change is first in the history, and a saved edit is journalled with kind "edit".
    EXPECT_EQ(journal::History(archive).front().kind, "edit");
}

// The fake editor saves twice, once in place and once through a renamed new file: two changes of kind
// "edit" that change only the texture's layout bytes, and two undos give the archive back.
TEST_F(Copies, EditFromTheCommandLineWritesEverySave)
{
    const std::string before = Bytes();
    // FAKE_EDITOR is called with its modes and the file path in place of %f; "inplace" and
    // "rename" make the two saves.
    test::ProgramRun r =
        RunTool(base, {"edit", archive, "6", "--editor", std::string(FAKE_EDITOR) + " inplace rename %f"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("c: saved edit written\nc: saved edit written\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("2 saves written into row 6 \"c\""), std::string::npos) << r.out;
    const std::vector<journal::Entry> history = journal::History(archive);
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[0].kind, "edit");
    EXPECT_EQ(history[1].kind, "edit");
    const std::string after = Bytes();
    // Row 6 is the last entry, so its 128 layout bytes run to the end of the file; everything
    // before them must be unchanged.
    const std::size_t room = static_cast<std::size_t>(HexOrZero(catalogue.offsets[6]) + 32);
    EXPECT_EQ(after.substr(0, room), before.substr(0, room));
    EXPECT_NE(after.substr(room, 128), before.substr(room, 128));
    EXPECT_EQ(after.size(), before.size());
    // One undo for each journalled save brings back the original archive.
    for (int undo = 0; undo < 2; ++undo)
        ASSERT_EQ(journal::Undo(archive).outcome, journal::UndoResult::Outcome::Undone);
    EXPECT_TRUE(Bytes() == before);

    // A save of the wrong size and a half-written file write nothing; the watching goes on to the
    // save after them, written with the copies.
    r = RunTool(base,
                {"edit", archive, "2", "--all-copies", "--editor", std::string(FAKE_EDITOR) + " wrongsize half %f"});
    // The refused saves do not end the edit; the run still exits with 0.
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("a_level2: save not written: The picture is 9 x 8"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("a_level2: saved edit written, and into its 2 identical copies (rows 0, 4)"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("1 save written into row 2"), std::string::npos) << r.out;
    // The written save covers row 2 and its copies 0 and 4, listed with the edited row first.
    EXPECT_EQ(journal::History(archive).front().textures, (std::vector<std::string>{"2 a_level2", "0 a", "4 a_menu"}));
}

// A paint program already running takes the file over and the one started returns at once: the watch
// goes on, both saves made after it returned are written, and closing the input (Enter) ends it.
TEST_F(Copies, EditGoesOnWatchingWhenTheEditorHandsTheFileOver)
{
    // Counts how often "saved edit written" appears in the output, starting each search one byte
    // past the last match.
    const auto saves = [](const std::string& out) {
        std::size_t n = 0;
        for (std::size_t at = out.find("saved edit written"); at != std::string::npos;
             at = out.find("saved edit written", at + 1))
            ++n;
        return n;
    };
    // RunProgramClosingInput gets the full argument list, so the base folder is passed by hand.
    std::vector<std::string> args = {"--base",
                                     base.Path(),
                                     "edit",
                                     archive,
                                     "6",
                                     "--editor",
                                     std::string(FAKE_EDITOR) + " handoff inplace rename %f"};
    // The tool's input is closed once the output shows two written saves; this ends the watch,
    // like pressing Enter.
    const test::ProgramRun r = test::RunProgramClosingInput(120, VESKAR_TEX, args, base.Path(), base.Path(),
                                                            [&](const std::string& out) { return saves(out) >= 2; });
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("The editor returned at once, as programs that pass the file to a running copy do; watching "),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(": press Enter or Ctrl+C when done\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("2 saves written into row 6 \"c\""), std::string::npos) << r.out;
    EXPECT_EQ(journal::History(archive).size(), 2u);
}

// The demo archive holds every layout, VQ included: a mod pack of PVR files gives the changed
// archive back byte for byte.
TEST(ModPack, ImportAllOfADiffGivesTheChangedArchive)
{
    BaseFolder base;
    // Writes DEMO.DAT and its index file System/DEMO.DAT.txt into the base folder.
    pvr::WriteDemoBase(base.Path());
    const std::string original = base.Path() + "/DEMO.DAT";
    // Copies the archive and its index file under a new name, since an archive is only read with
    // an index file named after it.
    auto copy = [&](const std::string& name) {
        std::filesystem::copy_file(original, base.Path() + "/" + name);
        std::filesystem::copy_file(base.Path() + "/System/DEMO.DAT.txt", base.Path() + "/System/" + name + ".txt");
        return base.Path() + "/" + name;
    };
    const std::string changed = copy("CHANGED.DAT"), fresh = copy("FRESH.DAT");
    // All copies have the same layout, so this one catalogue serves for every copy made here.
    const TextureCatalogue c = ReadEntryHeaders(changed, LoadIndexFile(base.Folders().System(), changed).offsets);
    // Three rows are changed through ImportPicture, giving three journal changes in the changed
    // archive.
    for (const int row : {0, 9, 17}) {
        pvr::WritePng(base.Path() + "/e.png", Brighter(WholePicture(ReadEntryTexture(changed, c, row)), 0x40));
        ImportPicture(base.Folders(), changed, c, row, base.Path() + "/e.png");
    }

    // diff compares the two archives row by row and writes a pack of the rows that differ, here as
    // PVR files.
    test::ProgramRun r = RunTool(base, {"diff", original, changed, base.Path() + "/pack", "--as", "pvr"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Each listed line is row, name and pack file name, separated by tabs, before the summary.
    EXPECT_EQ(
        r.out.substr(0, r.out.find("3 textures differ")),
        "0\tgrad_1555_tw\t0000_grad_1555_tw.pvr\n9\tlogo_vq\t0009_logo_vq.pvr\n17\trect_565\t0017_rect_565.pvr\n");
    // The pack as it was written (an application brings its table up to date with what it wrote).
    std::filesystem::copy(base.Path() + "/pack", base.Path() + "/pristine");
    // Applying the pack to an untouched copy must give the changed archive byte for byte.
    r = RunTool(base, {"import-all", fresh, base.Path() + "/pack"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(ReadWholeFile(fresh) == ReadWholeFile(changed));
    // Applied again (here to the changed archive itself), every row already holds the pack's bytes:
    // unchanged, nothing written.
    const std::string before = ReadWholeFile(changed);
    // Applying the pristine pack to the archive it came from finds each row already holding the
    // file's bytes.
    r = RunTool(base, {"import-all", changed, base.Path() + "/pristine"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("unchanged: row 9 \"logo_vq\" (0009_logo_vq.pvr): it already holds the file's bytes"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("0 imported, 3 unchanged, 0 failed"), std::string::npos) << r.out;
    EXPECT_TRUE(ReadWholeFile(changed) == before);
    EXPECT_EQ(journal::History(changed).size(), 3u);  // the three imports above, no more
    // A copy of the original whose row 0 was changed otherwise: that row is refused, the others written.
    const std::string other = copy("OTHER0.DAT");
    // Row 0 of this copy is changed to something other than what the pack holds, so the pack no
    // longer matches that row.
    pvr::WritePng(base.Path() + "/o.png", Brighter(WholePicture(ReadEntryTexture(other, c, 0)), 0x10));
    ImportPicture(base.Folders(), other, c, 0, base.Path() + "/o.png");
    // The changed row fails and gives exit code 1; the two rows that still match are written.
    r = RunTool(base, {"import-all", other, base.Path() + "/pack"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("row 0 \"grad_1555_tw\" (0000_grad_1555_tw.pvr): Texture row 0 \"grad_1555_tw\" changed "
                         "since the export"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.out.find("2 imported, 0 unchanged, 1 failed"), std::string::npos) << r.out;

    // By default the pack is exact (PVR files); as PNG it holds the changed archive's pictures.
    r = RunTool(base, {"diff", original, changed, base.Path() + "/default"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(FileExists(base.Path() + "/default/0009_logo_vq.pvr"));
    EXPECT_TRUE(ReadWholeFile(base.Path() + "/default/0009_logo_vq.pvr") ==
                ReadWholeFile(base.Path() + "/pristine/0009_logo_vq.pvr"));
    r = RunTool(base, {"diff", original, changed, base.Path() + "/png", "--as", "png"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Each PNG in the pack decodes to the changed archive's picture of its row.
    for (const int row : {0, 9, 17})
        EXPECT_TRUE(pvr::ReadPng(base.Path() + "/png/" + ExportFileName(row, c.names[row], ExportFormat::Png)).pixels ==
                    WholePicture(ReadEntryTexture(changed, c, row)).pixels);
    // Row 1 is the same in both archives, so no file is written for it.
    EXPECT_FALSE(FileExists(base.Path() + "/png/0001_grad_565_tw.png"));

    // Archives that do not line up are refused, naming the row.
    base.WriteArchive("OTHER.DAT", {Texture("a", Pattern(128, 1))});
    // OTHER.DAT has one texture and DEMO.DAT has 27, so diff refuses with exit code 2 and creates
    // no output folder.
    r = RunTool(base, {"diff", original, base.Path() + "/OTHER.DAT", base.Path() + "/other"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.err, "The archives do not line up from row 1 on: DEMO.DAT has 27 textures, OTHER.DAT has 1; "
                     "nothing was written\n");
    EXPECT_FALSE(DirectoryExists(base.Path() + "/other"));
}

// Mipmapped textures whose layout is longer than the size rule: a pack of PVR files carries every layout
// byte, so that the bytes past the size rule's cut (the end of the full-size level) come across too.
TEST(ModPack, PvrPackOfMipmappedTexturesIsExact)
{
    BaseFolder base;
    pvr::WriteDemoBase(base.Path());
    const std::string original = base.Path() + "/DEMO.DAT";
    auto copy = [&](const std::string& name) {
        std::filesystem::copy_file(original, base.Path() + "/" + name);
        std::filesystem::copy_file(base.Path() + "/System/DEMO.DAT.txt", base.Path() + "/System/" + name + ".txt");
        return base.Path() + "/" + name;
    };
    const std::string changed = copy("CHANGED.DAT"), fresh = copy("FRESH.DAT");
    const TextureCatalogue c = ReadEntryHeaders(changed, LoadIndexFile(base.Folders().System(), changed).offsets);
    struct Case {
        int row;
        const char* name;
        bool atTheEnd;  // the last layout bytes (past the size rule), else the first (the smallest levels)
    };
    // Rows 6 and 7 get their change in the last six layout bytes, past the size text's cut; row 8
    // gets it in the first six.
    const Case cases[] = {{6, "check_565_mm", true}, {7, "tiny_4444_mm", true}, {8, "rings_1555_mma", false}};
    {
        // The stream is scoped so that the archive is closed before the tool reads it.
        FileStream archive(changed, FileStream::Mode::WriteExisting);
        for (const Case& k : cases) {
            const EntryTexture t = ReadEntryTexture(changed, c, k.row);
            ASSERT_EQ(t.header.name, k.name);
            if (k.atTheEnd) {  // the bytes changed lie past the size rule's cut
                // Checks that the last layout bytes really lie past the count the size text gives,
                // so the change would be lost if only that count were copied.
                ASSERT_GT(t.LayoutBytes(), static_cast<std::size_t>(DecimalOrZero(c.sizes[k.row]))) << k.name;
            }
            const std::uint8_t bytes[6] = {0x5A, 0xA5, 0x3C, 0xC3, 0x0F, 0xF0};
            // DataOffset is where the row's layout bytes begin in the archive; the end case writes
            // at LayoutBytes() - 6 from there.
            archive.WriteAt(t.DataOffset() + (k.atTheEnd ? std::int64_t(t.LayoutBytes()) - 6 : 0), bytes, 6);
        }
    }
    test::ProgramRun r = RunTool(base, {"diff", original, changed, base.Path() + "/pack", "--as", "pvr"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("3 textures differ; 3 written, 0 failed"), std::string::npos) << r.out;
    // FRESH.DAT is an untouched copy, so the import must reproduce every changed byte, those past
    // the size text's cut included.
    r = RunTool(base, {"import-all", fresh, base.Path() + "/pack"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("3 imported, 0 unchanged, 0 failed"), std::string::npos) << r.out;
    EXPECT_TRUE(ReadWholeFile(fresh) == ReadWholeFile(changed));

    // A PVR file shorter than its texture's layout is refused, naming both sizes; the rest is written.
    const std::string again = copy("AGAIN.DAT");
    const std::string file = base.Path() + "/pack/0006_check_565_mm.pvr";
    const std::string whole = ReadWholeFile(file);
    // The PVR header tells where the file's texel data starts, so the cut keeps the header and 8
    // data bytes.
    const std::size_t dataOffset = pvr::ReadHeader(std::vector<std::uint8_t>(whole.begin(), whole.end())).dataOffset;
    WriteWholeFile(file, whole.substr(0, dataOffset + 8));
    // The short file fails and gives exit code 1; rows 7 and 8 are still written.
    r = RunTool(base, {"import-all", again, base.Path() + "/pack"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(
        r.err.find("0006_check_565_mm.pvr holds 8 bytes of texel data, texture \"check_565_mm\" (row 6) needs 43692 "
                   "(its 128 x 128 0x02 layout, mip levels included)"),
        std::string::npos)
        << r.err;
    EXPECT_NE(r.out.find("2 imported, 0 unchanged, 1 failed"), std::string::npos) << r.out;
    // Row 6's room in AGAIN.DAT (32 bytes past its offset, 43692 bytes long) still equals the
    // original's, so the short file wrote nothing.
    const std::string room6 =
        ReadWholeFile(again).substr(static_cast<std::size_t>(HexOrZero(c.offsets[6]) + 32), 43692);
    EXPECT_TRUE(room6 == ReadWholeFile(original).substr(static_cast<std::size_t>(HexOrZero(c.offsets[6]) + 32), 43692));
}

// One entry named by two lines of the index file (rows 0 and 1), and its identical copy (row 2).
class OneEntryTwice : public testing::Test {
protected:
    BaseFolder base;
    // Both entries hold the same pattern, so entry b is an identical copy of entry a.
    std::string archive =
        base.WriteArchive("TWICE.DAT", {Texture("a", Pattern(128, 1)), Texture("b", Pattern(128, 1))});
    // The index is rewritten before loading, so rows 0 and 1 both name the entry at 0 and row 2
    // names entry b.
    TextureCatalogue catalogue = [&] {
        base.WriteIndex("TWICE.DAT", "0\n0\n" + base.Offsets()[1] + "\n");
        return ReadEntryHeaders(archive, LoadIndexFile(base.Folders().System(), archive).offsets);
    }();
    std::string out = base.Path() + "/out";

    pvr::Image Picture(int row) const { return WholePicture(ReadEntryTexture(archive, catalogue, row)); }
    // The PNG path ExportAll writes for a row, made from its row number and name.
    std::string File(int row) const { return out + "/" + ExportFileName(row, catalogue.names[row], ExportFormat::Png); }
};

TEST_F(OneEntryTwice, DifferentEditsAreRefusedBeforeAnythingIsWritten)
{
    const std::string before = ReadWholeFile(archive);
    // The export writes three files, one for each index line, even though two of them name the
    // same entry.
    ASSERT_EQ(ExportAll(base.Folders(), archive, catalogue, out).written, 3u);
    pvr::WritePng(File(0), Brighter(Picture(0), 0x20));
    pvr::WritePng(File(1), Brighter(Picture(1), 0x40));
    // The conflict is found whether or not copies are written, since rows 0 and 1 share one room.
    for (const bool allCopies : {false, true}) {
        ImportAllOptions options;
        options.allCopies = allCopies;
        try {
            ImportAll(base.Folders(), archive, catalogue, out, options);
            ADD_FAILURE() << "imported";
        } catch (const RangesConflict& e) {
            // The offset 20 in the text is hexadecimal: the room of the entry at 0 starts 0x20
            // bytes in, after its header.
            EXPECT_EQ(std::string(e.what()),
                      "The change would write texture 0 a and texture 1 a over the same 128 bytes with different bytes "
                      "(they start at the same offset 20: one entry (at 0) named by two lines of the index file); "
                      "nothing was written. Write only one of them");
        }
        EXPECT_TRUE(ReadWholeFile(archive) == before);
        EXPECT_TRUE(journal::History(archive).empty());
    }
    // From the command line the same conflict gives exit code 2, and the archive stays unchanged.
    const test::ProgramRun r = RunTool(base, {"import-all", archive, out});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("texture 0 a and texture 1 a over the same 128 bytes"), std::string::npos) << r.err;
    EXPECT_TRUE(ReadWholeFile(archive) == before);
}

// Both rows bring the same bytes: one range, written once and taken back by one undo.
TEST_F(OneEntryTwice, TheSameEditIsWrittenOnceAndCanBeUndone)
{
    const std::string before = ReadWholeFile(archive);
    ASSERT_EQ(ExportAll(base.Folders(), archive, catalogue, out).written, 3u);
    const pvr::Image edit = Brighter(Picture(0), 0x20);
    pvr::WritePng(File(0), edit);
    pvr::WritePng(File(1), edit);
    // Both rows 0 and 1 encode to the same bytes, which belong in the room at 0x20.
    const std::vector<std::uint8_t> room = EncodeForEntry(ReadEntryTexture(archive, catalogue, 0), edit).bytes;
    ImportAllOptions options;
    options.allCopies = true;
    const ImportAllResult r = ImportAll(base.Folders(), archive, catalogue, out, options);
    // Row 2's file is as it was exported, so it counts as unchanged; it is still written, as the
    // copy of rows 0 and 1.
    EXPECT_EQ(r.Summary(), "2 imported, 1 unchanged, 0 failed");
    // Bytes 32 to 159 are the room of the entry at 0, the one that rows 0 and 1 both name.
    EXPECT_TRUE(ReadWholeFile(archive).substr(32, 128) == std::string(room.begin(), room.end()));
    EXPECT_EQ(r.rows[0].copies, (std::vector<int>{2}));
    EXPECT_TRUE(Picture(2).pixels == Picture(0).pixels);  // the copy, written with them
    const std::vector<journal::Entry> history = journal::History(archive);
    ASSERT_EQ(history.size(), 1u);
    // Rows 0 and 1 share one range and one label joined by ", "; row 2, the copy, has its own.
    EXPECT_EQ(history[0].textures, (std::vector<std::string>{"0 a, 1 a", "2 b"}));
    // Two 128-byte ranges are written: the shared entry once and its copy once.
    EXPECT_EQ(history[0].bytes, 256);
    ASSERT_EQ(journal::Undo(archive).outcome, journal::UndoResult::Outcome::Undone);
    EXPECT_TRUE(ReadWholeFile(archive) == before);
}

// Overlapping ranges of one change: merged where their bytes agree, refused where they do not.
TEST(SettleOverlaps, MergesAgreeingRangesAndRefusesOthers)
{
    // Makes n bytes counting up from `from`, so bytes(10, 5) equals the last ten of bytes(15, 0).
    const auto bytes = [](std::size_t n, std::uint8_t from) {
        std::vector<std::uint8_t> b(n);
        for (std::size_t i = 0; i < n; ++i)
            b[i] = static_cast<std::uint8_t>(from + i);
        return b;
    };
    // Each range's texture label is at the same index in the change's textures, and on a merge the
    // labels are joined.
    const struct Case {
        const char* what;
        std::vector<journal::Range> ranges;
        std::vector<std::int64_t> offsets;  // after settling (empty: refused)
        std::vector<std::string> textures;
        std::string refusal;
    } cases[] = {
        {"apart", {{100, bytes(10, 0)}, {0, bytes(10, 0)}, {10, bytes(5, 0)}}, {100, 0, 10}, {"0 a", "1 b", "2 c"}, ""},
        {"the same start", {{0, bytes(10, 0)}, {50, bytes(4, 9)}, {0, bytes(10, 0)}}, {0, 50}, {"0 a, 2 c", "1 b"}, ""},
        {"a tail that agrees",
         {{0, bytes(10, 0)}, {5, bytes(10, 5)}, {40, bytes(1, 0)}},
         {0, 40},
         {"0 a, 1 b", "2 c"},
         ""},
        {"a tail that differs",
         {{0, bytes(10, 0)}, {40, bytes(1, 0)}, {8, bytes(4, 0)}},
         {},
         {},
         "The change would write texture 0 a and texture 2 c over the same 2 bytes with different bytes (their rooms "
         "overlap from offset 8 to 9); nothing was written. Write only one of them"},
    };
    // On refusal the change must be left as it was; otherwise the settled offsets and labels are
    // compared.
    for (const Case& k : cases) {
        journal::Change change{journal::Kind::ImportAll, {"0 a", "1 b", "2 c"}, k.ranges};
        if (!k.refusal.empty()) {
            try {
                SettleOverlaps(change);
                ADD_FAILURE() << k.what;
            } catch (const RangesConflict& e) {
                EXPECT_EQ(std::string(e.what()), k.refusal) << k.what;
            }
            // A refused change keeps all three of its ranges.
            EXPECT_EQ(change.ranges.size(), 3u) << k.what;
            continue;
        }
        SettleOverlaps(change);
        std::vector<std::int64_t> offsets;
        for (const journal::Range& r : change.ranges)
            offsets.push_back(r.offset);
        // Ranges that do not overlap keep their order, and ranges that only touch (0 to 9 and 10
        // to 14) are not merged.
        EXPECT_EQ(offsets, k.offsets) << k.what;
        EXPECT_EQ(change.textures, k.textures) << k.what;
    }
    // The merged range holds the bytes of both.
    journal::Change change{journal::Kind::ImportAll, {"0 a", "1 b"}, {{5, bytes(10, 5)}, {0, bytes(10, 0)}}};
    SettleOverlaps(change);
    ASSERT_EQ(change.ranges.size(), 1u);
    EXPECT_EQ(change.ranges[0].offset, 0);
    // Offsets 0 to 14 come from the two ranges, which agree on 5 to 9, so the merge holds
    // bytes(15, 0).
    EXPECT_EQ(change.ranges[0].bytes, bytes(15, 0));
    EXPECT_EQ(change.textures, (std::vector<std::string>{"0 a, 1 b"}));
}

}  // namespace
}  // namespace veskar
