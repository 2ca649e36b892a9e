/*
 * Tests the archive operations behind the texture tool. They cover making file-safe names, finding
 * an index mark, extracting an entry to a temporary PVR, and writing edited PVR data back into the
 * archive under length and bound checks. They also cover choosing and running a converter for a
 * preview, and copying an export. Each fixture builds an archive in a fresh BaseFolder and loads
 * its catalogue through Load. Every operation gets the folders, the catalogue and the archive path
 * explicitly. The preview steps share a CurrentTexture, which they both read and update.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "catalogue/catalogue.h"
#include "catalogue/entry.h"
#include "fixture.h"
#include "operations/operations.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "program.h"

namespace veskar {
namespace {

using test::BaseFolder;
using test::Entry;
using test::ErrorText;
using test::Pattern;

// The index in the System folder gives the entry offsets; the archive's entry headers are then
// read at each of them. The index must be written before this is called, and WriteArchive does
// that.
TextureCatalogue Load(const std::string& archive, const WorkFolders& folders)
{
    return ReadEntryHeaders(archive, LoadIndexFile(folders.System(), archive).offsets);
}

// Backslash, blank, colon, slash, star, question mark, quote, angle brackets, bar and control
// bytes below 0x20 become '_'. 0x7F and UTF-8 bytes pass unchanged. ".." and the empty name are
// returned as they are, with nothing added.
TEST(FileSafeName, ReplacesWhatCannotStandInAFileName)
{
    const struct {
        const char* name;
        const char* safe;
    } cases[] = {
        {"wall_01-a.b", "wall_01-a.b"},
        {"a\\b c:d", "a_b_c_d"},
        {"x/y*z?", "x_y_z_"},
        {"\"<>|", "____"},
        {"\x01\x1F\x7F", "__\x7F"},
        {"", ""},
        {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
        {"..", ".."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FileSafeName(c.name), c.safe) << c.name;
}

// The match is on text, not on value: "01A" differs from "1A", and "1a" matches nothing, so the
// last index, 3, comes back. An empty list gives -1.
TEST(FindMark, FirstEqualTextElseTheLast)
{
    const std::vector<std::string> offsets = {"1A", "01A", "20", "1A"};
    EXPECT_EQ(FindMark(offsets, "1A"), 0);
    EXPECT_EQ(FindMark(offsets, "01A"), 1);
    EXPECT_EQ(FindMark(offsets, "1a"), 3);
    EXPECT_EQ(FindMark({}, "1A"), -1);
}

// The first entry is 8 by 8 with 128 bytes of data, and its name needs making file-safe. "frac"
// has a size with a fraction. The third entry has an empty name.
class Extraction : public testing::Test {
protected:
    BaseFolder base;
    WorkFolders folders = base.Folders();
    std::string data = Pattern(8 * 8 * 2);
    std::string archive = base.WriteArchive("TEX.DAT", {Entry{1, 0x01, 8, 8, "a\\b c:d", data, 0x11223344},
                                                        Entry{0, 0x03, 3, 1, "frac", Pattern(50)},
                                                        Entry{1, 0x01, 4, 4, "", Pattern(32)}});
    TextureCatalogue catalogue = Load(archive, folders);
};

// Entry 0 sits at offset 0, so its 12 header bytes are the archive's first 12.
TEST_F(Extraction, WritesTemplateTwelveHeaderBytesAndData)
{
    CurrentTexture current;
    ExtractTempPvr(folders, catalogue, 0, catalogue.names[0], archive, current);
    EXPECT_EQ(current.pvrFileName, "a_b_c_d.pvr");
    const std::string archiveBytes = base.ReadFile("TEX.DAT");
    EXPECT_EQ(base.ReadFile("Temp/a_b_c_d.pvr"), test::StandardHeaderTemplate() + archiveBytes.substr(0, 12) + data);
}

TEST_F(Extraction, FractionalSizeCopiesNoDataAndEmptyNameGivesDotPvr)
{
    CurrentTexture current;
    ExtractTempPvr(folders, catalogue, 1, "frac", archive, current);
    // 20 bytes of template plus 12 header bytes; the fractional size copies no data.
    EXPECT_EQ(base.ReadFile("Temp/frac.pvr").size(), 20u + 12u);

    ExtractTempPvr(folders, catalogue, 2, "", archive, current);
    EXPECT_EQ(current.pvrFileName, ".pvr");
    // 20 + 12 + 32: the empty name still gets its file, ".pvr", with the entry's data.
    EXPECT_EQ(base.ReadFile("Temp/.pvr").size(), 20u + 12u + 32u);
}

TEST_F(Extraction, ShortArchiveKeepsWhatWasWritten)
{
    // Cut to the 32-byte header of entry 0 and the first 100 of its 128 data bytes.
    base.WriteFile("TEX.DAT", base.ReadFile("TEX.DAT").substr(0, 32 + 100));
    CurrentTexture current;
    EXPECT_EQ(ErrorText([&] { ExtractTempPvr(folders, catalogue, 0, "cut", archive, current); }), "Stream read error");
    // The failed read throws only after the template, the 12 header bytes and the 100 available
    // data bytes were written, and that partial file stays.
    EXPECT_EQ(base.ReadFile("Temp/cut.pvr").size(), 20u + 12u + 100u);
}

TEST_F(Extraction, OpenAndCreateErrors)
{
    // Each error comes from a different open: the header template, the temp file, then the
    // archive.
    CurrentTexture current;
    ::unlink((folders.System() + "Header.sys").c_str());
    EXPECT_EQ(ErrorText([&] { ExtractTempPvr(folders, catalogue, 0, "x", archive, current); }),
              "Cannot open file \"" + folders.System() + "Header.sys\". No such file or directory");
    base.WriteFile("System/Header.sys", test::StandardHeaderTemplate());

    ::mkdir((folders.Temp() + "dir.pvr").c_str(), 0777);
    // A folder named dir.pvr stands where the temp file must be created.
    EXPECT_EQ(ErrorText([&] { ExtractTempPvr(folders, catalogue, 0, "dir", archive, current); }),
              "Cannot create file \"" + folders.Temp() + "dir.pvr\". Is a directory");
    EXPECT_EQ(ErrorText([&] { ExtractTempPvr(folders, catalogue, 0, "x", base.Path() + "/NONE", current); }),
              "Cannot open file \"" + base.Path() + "/NONE\". No such file or directory");
}

TEST_F(Extraction, DeleteTempFilesRemovesOnlyTheCurrentTexturesFiles)
{
    // With no current texture, its empty name would match ".bmp"; the test shows nothing is
    // deleted then.
    CurrentTexture empty;
    base.WriteFile("Temp/.bmp", "x");
    DeleteTempFiles(folders, empty);
    EXPECT_TRUE(base.Exists("Temp/.bmp")) << "nothing is deleted before the first preview";

    // Only the pvr file and the file with the current preview extension are removed; the .bmp
    // stays.
    CurrentTexture current{0, "wall", "wall.pvr", ".png", ""};
    base.WriteFile("Temp/wall.pvr", "x");
    base.WriteFile("Temp/wall.png", "x");
    base.WriteFile("Temp/wall.bmp", "x");
    DeleteTempFiles(folders, current);
    EXPECT_FALSE(base.Exists("Temp/wall.pvr"));
    EXPECT_FALSE(base.Exists("Temp/wall.png"));
    EXPECT_TRUE(base.Exists("Temp/wall.bmp"));
    // A second call finds the files gone and must not throw.
    DeleteTempFiles(folders, current);  // missing files are passed over
}

// Entries sit at offsets 0, 0x40 and 0x80, each with a 32-byte header. Pvr writes a 32-byte file
// header and then the data that would be inserted.
class Insertion : public testing::Test {
protected:
    BaseFolder base;
    std::string archive = base.WriteArchive("TEX.DAT", {Entry{1, 0x01, 4, 4, "one", Pattern(32, 1)},
                                                        Entry{1, 0x01, 4, 4, "two", Pattern(32, 2)},
                                                        Entry{0, 0x03, 3, 1, "frac", Pattern(8, 3)}});
    std::string before = base.ReadFile("TEX.DAT");
    TextureCatalogue catalogue = Load(archive, base.Folders());

    InsertResult Insert(const std::string& archivePath, const std::string& offset, const std::string& size,
                        const std::string& pvr)
    {
        return InsertPvrTexture(base.Folders(), archivePath, catalogue, offset, size, pvr);
    }

    std::string Pvr(std::size_t dataLength, unsigned seed = 9)
    {
        const std::string path = base.Path() + "/edit.pvr";
        WriteWholeFile(path, Pattern(32, 7) + Pattern(dataLength, seed));
        return path;
    }
};

TEST_F(Insertion, ReplacesOnlyTheEntrysData)
{
    const std::string pvr = Pvr(32);
    // "40" is hex: data starts at 0x40 + 32, and only those 32 bytes change.
    EXPECT_EQ(Insert(archive, "40", "32", pvr), InsertResult::Completed);
    std::string expected = before;
    expected.replace(0x40 + 32, 32, Pattern(32, 9));
    EXPECT_EQ(base.ReadFile("TEX.DAT"), expected);
}

TEST_F(Insertion, RefusesAnyOtherLength)
{
    for (const std::size_t length : {31u, 33u, 0u}) {
        EXPECT_EQ(Insert(archive, "40", "32", Pvr(length)), InsertResult::SizesDoNotMatch) << length;
        EXPECT_EQ(base.ReadFile("TEX.DAT"), before);
    }
    // A size with a fraction reads as 0: only a bare 32-byte file fits, and nothing is written.
    EXPECT_EQ(Insert(archive, "80", "2048.75", Pvr(8)), InsertResult::SizesDoNotMatch);
    // A zero-length data part matches the size 0, so the insert completes without changing a byte.
    EXPECT_EQ(Insert(archive, "80", "2048.75", Pvr(0)), InsertResult::Completed);
    EXPECT_EQ(base.ReadFile("TEX.DAT"), before);
}

TEST_F(Insertion, GrowsTheArchiveForAnEntryPastItsEnd)
{
    // "frac" at 0x80 ended the archive after 8 data bytes; 64 bytes grow it to 0x80 + 32 + 64.
    EXPECT_EQ(Insert(archive, "80", "64", Pvr(64)), InsertResult::Completed);
    const std::string after = base.ReadFile("TEX.DAT");
    ASSERT_EQ(after.size(), 0x80u + 32 + 64);
    EXPECT_EQ(after.substr(0, 0x80 + 32), before.substr(0, 0x80 + 32));
    EXPECT_EQ(after.substr(0x80 + 32), Pattern(64, 9));
}

TEST_F(Insertion, OpenErrorsComeBeforeAnyWrite)
{
    EXPECT_EQ(ErrorText([&] { Insert(base.Path() + "/NONE.DAT", "40", "32", Pvr(32)); }),
              "Cannot open file \"" + base.Path() + "/NONE.DAT\". No such file or directory");
    EXPECT_EQ(ErrorText([&] { Insert(archive, "40", "32", base.Path() + "/none.pvr"); }),
              "Cannot open file \"" + base.Path() + "/none.pvr\". No such file or directory");
    {
        // Another exclusive handle on the archive makes the open fail.
        const FileStream busy(archive, FileStream::Mode::WriteExisting);
        // The busy handle lives only in this block, so later opens succeed.
        EXPECT_NE(ErrorText([&] { Insert(archive, "40", "32", Pvr(32)); }).find("Cannot open file"), std::string::npos);
    }
    // The error text for this offset is fixed. As in every case here, the archive is still
    // untouched afterwards.
    EXPECT_EQ(ErrorText([&] { Insert(archive, "FFFFFFF0", "32", Pvr(32)); }), "I/O error 131");
    EXPECT_EQ(base.ReadFile("TEX.DAT"), before);
}

// An entry's data is bounded by the next greater offset of the index: a size rule that asks for more
// than the entry holds may only rewrite what the archive already has past the bound.
TEST(InsertionBound, NeverChangesAByteOfAnotherEntry)
{
    BaseFolder base;
    // Format 0x09 gives "rect" and "last" a size of 2052, more than the 32 bytes left before the
    // next header.
    const std::string archive = base.WriteArchive("TEX.DAT", {Entry{1, 0x09, 4, 4, "rect", Pattern(32, 1)},
                                                              Entry{1, 0x01, 4, 4, "next", Pattern(32, 2)},
                                                              Entry{1, 0x09, 4, 4, "last", Pattern(2052, 3)}});
    // This index replaces the one WriteArchive wrote, so "next" at 0x40 is listed twice.
    base.WriteIndex("TEX.DAT", "0\n40\n40\n80\n");  // the middle entry is listed twice
    const std::string before = base.ReadFile("TEX.DAT");
    const TextureCatalogue catalogue = Load(archive, base.Folders());
    ASSERT_EQ(catalogue.sizes[0], "2052");

    // Data for the entry at `offset`: `fresh` new bytes, then what the archive holds, to `length` bytes.
    const auto data = [&](std::size_t offset, std::size_t fresh, std::size_t length) {
        // substr stops at the archive's end, and the resize pads with zeros. For "last", the bytes
        // past the end are zeros up to the asked length.
        std::string bytes = Pattern(fresh, 9) + before.substr(offset + 32 + fresh, length - fresh);
        bytes.resize(length, '\0');
        return bytes;
    };
    std::string changedNext = data(0, 32, 2052);
    // Byte 40 of the data lands at archive offset 32 + 40 = 72, inside "next"'s header at 0x40 to
    // 0x60.
    changedNext[40] ^= 1;  // a byte inside the next entry's header

    // "rect" at 0 has a room of 0x40 - 0 - 32 = 32 bytes. Past the room, data is accepted only if
    // it equals what the archive already holds. The duplicate 0x40 is no bound for itself, so its
    // bound is 0x80. Nothing bounds "last", so its data may grow the archive.
    const struct {
        const char* what;
        std::string offset, size, bytes;
        InsertResult result;
    } cases[] = {
        {"unchanged export", "0", "2052", before.substr(32, 2052), InsertResult::Completed},
        {"only the room changed", "0", "2052", data(0, 32, 2052), InsertResult::Completed},
        {"the next entry changed", "0", "2052", changedNext, InsertResult::WouldOverwrite},
        {"the same offset twice bounds nothing", "40", "32", data(0x40, 32, 32), InsertResult::Completed},
        {"the last entry has no bound", "80", "2052", Pattern(2052, 5), InsertResult::Completed},
    };
    for (const auto& c : cases) {
        // Each case starts from the same archive bytes.
        WriteWholeFile(base.Path() + "/TEX.DAT", before);
        WriteWholeFile(base.Path() + "/edit.pvr", Pattern(32, 7) + c.bytes);
        std::string refusal;
        EXPECT_EQ(
            InsertPvrTexture(base.Folders(), archive, catalogue, c.offset, c.size, base.Path() + "/edit.pvr", &refusal),
            c.result)
            << c.what;
        std::string expected = before;
        if (c.result == InsertResult::Completed)
            expected.replace(HexOrZero(c.offset) + 32, c.bytes.size(), c.bytes);
        EXPECT_EQ(base.ReadFile("TEX.DAT"), expected) << c.what;
        if (c.result == InsertResult::WouldOverwrite) {
            EXPECT_EQ(refusal, "Nothing was written: the 2052 bytes of data for \"rect\" at offset 0 would overwrite "
                               "\"next\" at offset 40 (the texture's room holds 32 bytes). Insert a file whose data "
                               "past the room is what the archive already holds there.");
        }
    }
}

TEST(InsertionBound, NextOffsetAndRoom)
{
    // 0x200 is the archive length and bounds the last entry's room.
    const TextureCatalogue catalogue = OffsetsCatalogue({"100", "40", "zz", "100", "1C0"}, 0x200);
    // The smallest offset greater than the given one. Duplicates and the unreadable "zz" do not
    // change it.
    EXPECT_EQ(NextEntryOffset(catalogue.offsets, 0x40), 0x100);
    EXPECT_EQ(NextEntryOffset(catalogue.offsets, 0x100), 0x1C0);
    EXPECT_EQ(NextEntryOffset(catalogue.offsets, 0), 0x40);  // "zz" reads as 0: the same entry
    EXPECT_EQ(NextEntryOffset(catalogue.offsets, 0x1C0), std::nullopt);
    // Room = bound - offset - 32 header bytes: 0x100 - 0x40 - 32 = 160.
    EXPECT_EQ(RoomBytes(catalogue, 0x40), 0x100 - 0x40 - 32);
    EXPECT_EQ(RoomBytes(catalogue, 0x1C0), 0x200 - 0x1C0 - 32);
    // 0x200 - 0x1F0 - 32 would be negative; the room is 0 instead.
    EXPECT_EQ(RoomBytes(catalogue, 0x1F0), 0);
}

// Only the exact text "Small VQ" picks the PNG converter; case and suffix both count. Width 64
// gives "-128", while 32 and 8 pass as they are, and the unreadable "x" gives "-0".
TEST(ChooseConverter, SmallVqGoesToThePngConverterWithTheWidthArgument)
{
    const WorkFolders folders{"/base dir"};
    const struct {
        const char* format;
        const char* width;
        const char* commandLine;
    } cases[] = {
        {"Small VQ", "32", "pvr2png.dll /base dir/Temp/t.pvr -32 /base dir/Temp/"},
        {"Small VQ", "64", "pvr2png.dll /base dir/Temp/t.pvr -128 /base dir/Temp/"},
        {"Small VQ", "8", "pvr2png.dll /base dir/Temp/t.pvr -8 /base dir/Temp/"},
        {"Small VQ", "x", "pvr2png.dll /base dir/Temp/t.pvr -0 /base dir/Temp/"},
        {"Small VQ + Mipmap", "64", "pvr2bmp.dll /base dir/Temp/t.pvr"},
        {"small vq", "64", "pvr2bmp.dll /base dir/Temp/t.pvr"},
        {"Square Twiddled", "256", "pvr2bmp.dll /base dir/Temp/t.pvr"},
    };
    for (const auto& c : cases) {
        const ConverterCommand cmd = ChooseConverter(folders, c.format, c.width, "t.pvr");
        EXPECT_EQ(cmd.commandLine, c.commandLine);
        // The temp path with its blank stays a single argument, even though the command line shows
        // it unquoted.
        EXPECT_EQ(cmd.arguments[0], "/base dir/Temp/t.pvr") << "blanks never split an argument";
        EXPECT_EQ(cmd.previewExtension, cmd.program == "pvr2png.dll" ? ".png" : ".bmp");
    }
    EXPECT_EQ(ConverterNotFoundMessage("pvr2bmp.dll x"), "pvr2bmp.dll x is not found!");
}

// Previewing removes the previous texture's temp files and extracts the selected one. It then runs
// the converter with the base folder current and moves a picture the converter left there into
// Temp. mark 1 is the row of offset "40" in the index.
TEST(PreviewTexture, ExtractsRunsAndMovesABmpLeftInTheBaseFolder)
{
    BaseFolder base;
    const WorkFolders folders = base.Folders();
    const std::string archive = base.WriteArchive(
        "TEX.DAT", {Entry{1, 0x01, 4, 4, "old", Pattern(32)}, Entry{1, 0x01, 4, 4, "a b", Pattern(32, 2)}});
    const TextureCatalogue catalogue = Load(archive, folders);
    CurrentTexture current{0, "old", "old.pvr", ".bmp", "x"};
    base.WriteFile("Temp/old.pvr", "x");
    base.WriteFile("Temp/old.bmp", "x");

    std::vector<ConverterCommand> runs;
    // The runner is passed in, so no real converter runs; it records the command and fakes its
    // output.
    PreviewTexture(folders, catalogue, SelectedRow{"a b", "40", "Square Twiddled"}, archive, current,
                   [&](const ConverterCommand& cmd) {
                       runs.push_back(cmd);
                       EXPECT_EQ(CurrentFolder(), folders.base);
                       WriteWholeFile(folders.base + "/a_b.bmp", "BM");
                   });
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].arguments, std::vector<std::string>{folders.Temp() + "a_b.pvr"});
    EXPECT_FALSE(base.Exists("Temp/old.pvr"));
    EXPECT_FALSE(base.Exists("Temp/old.bmp"));
    EXPECT_EQ(current.mark, 1);
    EXPECT_EQ(current.name, "a_b");
    EXPECT_EQ(current.previewExtension, ".bmp");
    EXPECT_TRUE(base.Exists("Temp/a_b.pvr"));
    EXPECT_EQ(base.ReadFile("Temp/a_b.bmp"), "BM");
    EXPECT_FALSE(base.Exists("a_b.bmp"));

    // The move never replaces a picture already in Temp.
    PreviewTexture(folders, catalogue, SelectedRow{"a b", "40", "Square Twiddled"}, archive, current,
                   [&](const ConverterCommand&) {
                       WriteWholeFile(folders.Temp() + "a_b.bmp", "new");
                       WriteWholeFile(folders.base + "/a_b.bmp", "stray");
                   });
    EXPECT_EQ(base.ReadFile("Temp/a_b.bmp"), "new");
    EXPECT_EQ(base.ReadFile("a_b.bmp"), "stray");
}

TEST(Export, TargetNameAndCopyErrors)
{
    // The archive's name goes in parentheses before the file name; a folder of "/" gives "//".
    EXPECT_EQ(ExportTargetName("/out", "TEX.DAT", "wall01.pvr"), "/out/(TEX.DAT)_wall01.pvr");
    EXPECT_EQ(ExportTargetName("/", "TEX.DAT", "w.bmp"), "//(TEX.DAT)_w.bmp");

    BaseFolder base;
    base.WriteFile("Temp/w.pvr", "one");
    const std::string target = base.Path() + "/(TEX.DAT)_w.pvr";
    // The target starts longer than the copy, so a match afterwards shows it was replaced
    // entirely.
    base.WriteFile("(TEX.DAT)_w.pvr", "older and longer");
    ExportCopy(base.Path() + "/Temp/w.pvr", target);
    EXPECT_EQ(base.ReadFile("(TEX.DAT)_w.pvr"), "one");
    // A failed copy reports both paths and leaves the earlier target as it was.
    EXPECT_EQ(ErrorText([&] { ExportCopy(base.Path() + "/Temp/gone.pvr", target); }),
              "Cannot copy \"" + base.Path() + "/Temp/gone.pvr\" to \"" + target + "\". No such file or directory");
    EXPECT_EQ(base.ReadFile("(TEX.DAT)_w.pvr"), "one");
}

}  // namespace
}  // namespace veskar
