// veskar-tex never writes an output over the archive it works on, its index file, Header.sys or the
// archive's journal folder, by whatever name the output is given: refused with exit code 2, nothing
// written.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "fixture.h"
#include "platform/files.h"
#include "program.h"
#include "pvr/picture.h"
#include "veskar_tex_fixture.h"

namespace veskar {
namespace {

using test::RunTool;

using test::BaseFolder;
using test::Entry;
using test::Pattern;

// The names in a folder (none when it does not exist).
std::vector<std::string> Names(const std::string& folder)
{
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& e : std::filesystem::directory_iterator(folder, error))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class Outputs : public testing::Test {
protected:
    BaseFolder base;
    // A 4 x 4 RGB565 texture and an 8 x 8 one of 16 colours (a palette can be made for it).
    std::string archive = base.WriteArchive(
        "TEX.DAT", {Entry{1, 0x01, 4, 4, "wall", Pattern(32, 1)}, Entry{1, 0x05, 8, 8, "pal", Pattern(32, 2)}});
    std::string journal = archive + ".journal";

    std::string Path(const std::string& relative) const { return base.Path() + "/" + relative; }

    void SetUp() override
    {
        // A change, so that the journal folder holds a record.
        ASSERT_EQ(RunTool(base.Path(), {"extract", archive, "0", Path("wall.pvr")}).exitCode, 0);
        const test::ProgramRun r = RunTool(base.Path(), {"insert", archive, "0", Path("wall.pvr")});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        ASSERT_FALSE(Names(journal).empty());
        ASSERT_EQ(::link(archive.c_str(), Path("hard.dat").c_str()), 0);
        std::filesystem::create_directories(Path("x"));
        pvr::WritePng(Path("grey.png"), pvr::Image(8, 8, pvr::PackRgba(90, 90, 90, 255)));
    }
};

TEST_F(Outputs, AnOutputThatIsTheArchiveOrOneOfItsFilesIsRefusedAndNothingIsWritten)
{
    // A second archive named like export-all's table, and one where edit writes its picture.
    const std::string tableArchive = base.WriteArchive("textures.tsv", {Entry{1, 0x01, 4, 4, "t", Pattern(32, 3)}});
    std::filesystem::create_directories(Path("Temp/edit"));
    std::filesystem::copy_file(archive, Path("Temp/edit/0000_wall.png"));
    base.WriteFile("System/0000_wall.png.txt", base.ReadFile("System/TEX.DAT.txt"));
    const std::string editArchive = Path("Temp/edit/0000_wall.png");
    base.WriteFile("System/hard.dat.txt", base.ReadFile("System/TEX.DAT.txt"));  // diff's second archive

    const std::string again = " Nothing was written; choose another name.";
    const std::string itself = "\": it is the archive \"" + archive + "\" itself." + again;
    const std::string inJournal = "\": it is inside the journal folder \"" + journal + "\" of the archive \"" +
                                  archive + "\". Nothing was written; choose a name outside that folder.";
    const std::string journalItself = "\": it is the journal folder \"" + journal + "\" of the archive \"" + archive +
                                      "\" itself. Nothing was written; choose another folder.";
    const std::string headerItself =
        "\": it is the header template \"" + Path("System/Header.sys") + "\" itself." + again;
    const struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string written;  // the output named in the refusal
        std::string refusal;  // the rest of it, after the output's name
    } cases[] = {
        {"extract onto the archive", {"extract", archive, "1", archive}, archive, itself},
        {"extract onto the archive by a relative name",
         {"extract", "TEX.DAT", "1", "TEX.DAT"},
         "TEX.DAT",
         "\": it is the archive \"TEX.DAT\" itself." + again},
        {"extract onto a second path", {"extract", archive, "1", Path("x/../TEX.DAT")}, Path("x/../TEX.DAT"), itself},
        {"extract onto a hard link",
         {"extract", archive, "1", Path("hard.dat")},
         Path("hard.dat"),
         "\": it is another name of the archive \"" + archive + "\" (the same file)." + again},
        {"extract onto the index file",
         {"extract", archive, "1", Path("System/TEX.DAT.txt")},
         Path("System/TEX.DAT.txt"),
         "\": it is the index file \"" + Path("System/TEX.DAT.txt") + "\" of the archive \"" + archive + "\" itself." +
             again},
        {"extract onto Header.sys",
         {"extract", archive, "1", Path("System/Header.sys")},
         Path("System/Header.sys"),
         headerItself},
        {"extract into the journal", {"extract", archive, "1", journal + "/new.pvr"}, journal + "/new.pvr", inJournal},
        {"import --make-palette onto the archive",
         {"import", archive, "1", Path("grey.png"), "--make-palette", archive},
         archive,
         itself},
        {"import --make-palette onto Header.sys",
         {"import", archive, "1", Path("grey.png"), "--make-palette", Path("System/Header.sys")},
         Path("System/Header.sys"),
         headerItself},
        {"export-all into the journal", {"export-all", archive, journal}, journal, journalItself},
        {"export-all into a new folder in the journal",
         {"export-all", archive, journal + "/new"},
         journal + "/new",
         inJournal},
        {"export-all with the table onto the archive",
         {"export-all", tableArchive, base.Path()},
         Path("textures.tsv"),
         "\": it is the archive \"" + tableArchive + "\" itself." + again},
        {"diff into the original's journal", {"diff", archive, Path("hard.dat"), journal}, journal, journalItself},
        {"edit over the archive",
         {"edit", editArchive, "0", "--editor", "true"},
         editArchive,
         "\": it is the archive \"" + editArchive + "\" itself." + again},
        {"make-demo into the journal", {"make-demo", journal, "--force"}, journal + "/DEMO.DAT", inJournal},
    };
    const std::string before = ReadWholeFile(archive), index = base.ReadFile("System/TEX.DAT.txt"),
                      header = base.ReadFile("System/Header.sys"), edited = ReadWholeFile(editArchive),
                      table = ReadWholeFile(tableArchive);
    const std::vector<std::string> journalNames = Names(journal), baseNames = Names(base.Path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const test::ProgramRun r = RunTool(base.Path(), c.args);
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.exitCode, 2) << r.err;
        EXPECT_EQ(r.err, "Cannot write \"" + c.written + c.refusal + "\n") << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(ReadWholeFile(archive), before);
        EXPECT_EQ(base.ReadFile("System/TEX.DAT.txt"), index);
        EXPECT_EQ(base.ReadFile("System/Header.sys"), header);
        EXPECT_EQ(ReadWholeFile(editArchive), edited);
        EXPECT_EQ(ReadWholeFile(tableArchive), table);
        EXPECT_EQ(Names(journal), journalNames) << "nothing was written into the journal folder";
        EXPECT_EQ(Names(base.Path()), baseNames) << "no temporary file was left";
        if (testing::Test::HasFailure()) {  // each case on the files as they were
            WriteWholeFile(archive, before);
            base.WriteFile("System/TEX.DAT.txt", index);
            base.WriteFile("System/Header.sys", header);
            WriteWholeFile(editArchive, edited);
            WriteWholeFile(tableArchive, table);
        }
    }
    // The archive's history still holds the change: it can be undone (once it has one name again: an
    // archive with several is never written).
    ASSERT_EQ(::unlink(Path("hard.dat").c_str()), 0);
    const test::ProgramRun undo = RunTool(base.Path(), {"undo", archive});
    EXPECT_EQ(undo.exitCode, 0) << undo.err;
}

// scan --write-index writes the archive's index file, but never into the archive's journal folder
// (a base folder whose System/ leads there).
TEST_F(Outputs, ScanWritesNoIndexIntoTheJournal)
{
    const std::string other = Path("other");
    std::filesystem::create_directories(other);
    ASSERT_EQ(::symlink(journal.c_str(), (other + "/System").c_str()), 0);
    const std::vector<std::string> journalNames = Names(journal);
    const test::ProgramRun r = RunTool(other, {"scan", archive, "--write-index"});
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_EQ(r.err, "Cannot write \"" + other + "/System/TEX.DAT.txt\": it is inside the journal folder \"" + journal +
                         "\" of the archive \"" + archive +
                         "\". Nothing was written; choose a name outside that folder.\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(Names(journal), journalNames);
}

// Outputs beside the archive that are none of its files are written as before.
TEST_F(Outputs, OtherNamesBesideTheArchiveAreWritten)
{
    ASSERT_EQ(::unlink(Path("hard.dat").c_str()), 0);  // writes go to archives of one name only
    const test::ProgramRun extract = RunTool(base.Path(), {"extract", archive, "1", Path("TEX.DAT.pvr")});
    EXPECT_EQ(extract.exitCode, 0) << extract.err;
    const test::ProgramRun all = RunTool(base.Path(), {"export-all", archive, base.Path()});
    EXPECT_EQ(all.exitCode, 0) << all.err;
    EXPECT_TRUE(base.Exists("0001_pal.png"));
    EXPECT_TRUE(base.Exists("textures.tsv"));
    const test::ProgramRun palette =
        RunTool(base.Path(), {"import", archive, "1", Path("grey.png"), "--make-palette", Path("TEX.DAT.pvp")});
    EXPECT_EQ(palette.exitCode, 0) << palette.err;
    EXPECT_TRUE(base.Exists("TEX.DAT.pvp"));
}

// make-demo writes a Header.sys only where there is none: the one there serves every archive beside it.
TEST(OutputsOfMakeDemo, AnExistingHeaderTemplateIsKept)
{
    BaseFolder base;
    base.WriteFile("System/Header.sys", "the game's own header");
    for (const bool force : {false, true}) {
        std::vector<std::string> args = {"make-demo", base.Path()};
        if (force)
            args.push_back("--force");
        const test::ProgramRun r = RunTool(base.Path(), args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(base.ReadFile("System/Header.sys"), "the game's own header");
    }
    EXPECT_TRUE(base.Exists("DEMO.DAT"));
}

}  // namespace
}  // namespace veskar
