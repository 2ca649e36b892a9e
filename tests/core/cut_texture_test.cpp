// Textures cut short by the archive's end, and export names that must fit the file system.
#include <gtest/gtest.h>

#include "catalogue/catalogue.h"
#include "catalogue/entry.h"
#include "fixture.h"
#include "operations/cut_texture.h"
#include "operations/operations.h"
#include "platform/files.h"

namespace veskar {
namespace {

using test::BaseFolder;
using test::Entry;
using test::Pattern;

TEST(FindCutTexture, NeedsHeaderAndDataFromTheOffset)
{
    // Sizes 128 (8 x 8 of 0x01) and 2048.75 (3 x 1 of 0x03).
    TextureCatalogue c;
    c.Add("0", EntryHeader{0, 0x01, 8, 8, "whole"});
    c.Add("A0", EntryHeader{0, 0x01, 8, 8, "cut"});
    c.Add("FFFFFFFF", EntryHeader{0, 0x01, 8, 8, "negative"});
    c.Add("A0", EntryHeader{0, 0x03, 3, 1, "frac"});
    c.SetArchiveSize(0x200);
    ASSERT_EQ(c.sizes, (std::vector<std::string>{"128", "128", "128", "2048.75"}));
    const struct {
        int mark;
        std::int64_t length;
        bool cut;
        std::int64_t needed, held;
    } cases[] = {
        {0, 160, false, 0, 0},                             // exactly what it needs
        {1, 320, false, 0, 0},                             // the last entry, whole
        {1, 319, true, 160, 159}, {1, 100, true, 160, 0},  // the archive ends before the entry starts
        {2, 100, false, 0, 0},  // an offset before the archive's start is the reader's error to report
        {3, 192, false, 0, 0},  // a size that is not a whole number needs the header only
        {3, 191, true, 32, 31},   {4, 0, false, 0, 0},  // no such row
    };
    for (const auto& k : cases) {
        const std::optional<CutTexture> cut = FindCutTexture(c, k.mark, k.length);
        ASSERT_EQ(cut.has_value(), k.cut) << k.mark << " " << k.length;
        if (cut) {
            EXPECT_EQ(cut->needed, k.needed);
            EXPECT_EQ(cut->held, k.held);
            EXPECT_EQ(cut->name, c.names[static_cast<std::size_t>(k.mark)]);
        }
    }
}

TEST(ExtractCutTempPvr, WritesWhatTheArchiveHolds)
{
    BaseFolder base;
    const std::string data = Pattern(40);
    const std::string archive =
        base.WriteArchive("T.DAT", {Entry{1, 0x01, 8, 8, "whole", Pattern(128)}, Entry{1, 0x01, 8, 8, "cut x", data}});
    const WorkFolders folders = base.Folders();
    const TextureCatalogue catalogue = ReadEntryHeaders(archive, LoadIndexFile(folders.System(), archive).offsets);
    const std::optional<CutTexture> cut = FindCutTexture(catalogue, 1, catalogue.archiveSize);
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->needed, 32 + 128);
    EXPECT_EQ(cut->held, 32 + 40);

    CurrentTexture current;
    EXPECT_EQ(ExtractCutTempPvr(folders, *cut, "cut x", archive, current), 20 + 12 + 40);
    EXPECT_EQ(current.pvrFileName, "cut_x.pvr");
    const std::string entry = ReadWholeFile(archive).substr(160);
    EXPECT_EQ(base.ReadFile("Temp/cut_x.pvr"), test::StandardHeaderTemplate() + entry.substr(0, 12) + data);

    // Cut inside its header: the header bytes there are, no data.
    WriteWholeFile(archive, ReadWholeFile(archive).substr(0, 160 + 7));
    const std::optional<CutTexture> shorter = FindCutTexture(catalogue, 1, 160 + 7);
    ASSERT_TRUE(shorter);
    EXPECT_EQ(ExtractCutTempPvr(folders, *shorter, "cut x", archive, current), 20 + 7);
    EXPECT_EQ(base.ReadFile("Temp/cut_x.pvr"), test::StandardHeaderTemplate() + entry.substr(0, 7));
}

TEST(ExportFileName, KeepsTheStartAndTheTextureWithinTheLimit)
{
    const std::string longName(250, 'a');
    const struct {
        std::string archive;
        std::string source;
        std::size_t limit;
        std::string expected;
    } cases[] = {
        {"TEX.DAT", "wall01.pvr", 255, "(TEX.DAT)_wall01.pvr"},
        {longName, "wall01.pvr", 255, "(" + std::string(241, 'a') + "~)_wall01.pvr"},
        {"ABCDEFGHIJ", "t.png", 12, "(ABC~)_t.png"},
        {"ABCDEFGHIJ", "t.png", 18, "(ABCDEFGHIJ)_t.png"},
        // Not inside a character: the two bytes of "é" go together.
        {"ABCDEF\xC3\xA9GH", "t.png", 16, "(ABCDEF~)_t.png"},
        // Nothing of the archive's name would fit: the name is left whole, for the system to refuse.
        {"ABC", "texture.pvr", 14, "(ABC)_texture.pvr"},
    };
    for (const auto& c : cases) {
        const std::string name = ExportFileName(c.archive, c.source, c.limit);
        EXPECT_EQ(name, c.expected) << c.archive;
        if (name != "(" + c.archive + ")_" + c.source) {
            EXPECT_LE(name.size(), c.limit);
        }
    }
}

TEST(ExportTargetName, ALongArchiveNameStillGivesAFileThatCanBeWritten)
{
    BaseFolder base;
    std::string archiveName(240, 'L');
    archiveName += ".DAT";  // appended: GCC 12 warns wrongly of operator+ on the temporary
    const std::string target = ExportTargetName(base.Path(), archiveName, "small_vq_mm.pvr");
    EXPECT_EQ(target.substr(0, base.Path().size() + 2), base.Path() + "/(");
    EXPECT_EQ(target.substr(target.size() - 18), "~)_small_vq_mm.pvr");
    WriteWholeFile(target, "PVRT");
    EXPECT_EQ(ReadWholeFile(target), "PVRT");
    EXPECT_EQ(ExportTargetName(base.Path(), "TEX.DAT", "wall01.pvr"), base.Path() + "/(TEX.DAT)_wall01.pvr");
}

}  // namespace
}  // namespace veskar
