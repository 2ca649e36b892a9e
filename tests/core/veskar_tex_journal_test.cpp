// veskar-tex over journals it cannot trust or use: what each command says and its exit code when the
// journal cannot be read, the archive has several names or cannot be written, and a record is damaged.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "fixture.h"
#include "platform/files.h"
#include "program.h"

namespace veskar {
namespace {

using test::BaseFolder;
using test::Entry;
using test::Pattern;

class TexJournal : public testing::Test {
protected:
    BaseFolder base;
    std::string archive = base.WriteArchive(
        "TEX.DAT", {Entry{1, 0x01, 8, 8, "a", Pattern(128, 1)}, Entry{1, 0x01, 8, 8, "b", Pattern(128, 2)}});
    std::string folder = archive + ".journal";
    std::string original = base.ReadFile("TEX.DAT");

    test::ProgramRun Tool(const std::vector<std::string>& args) const
    {
        return test::RunOnBase(VESKAR_TEX, base.Path(), args);
    }

    // veskar-tex run as a user who owns none of the test's files: the superuser as nobody (file modes
    // bind it then), anyone else as themselves. The base folder is opened up for reading.
    test::ProgramRun ToolAsOtherUser(const std::vector<std::string>& args) const
    {
        ::chmod(base.Path().c_str(), 0755);
        if (::geteuid() != 0)
            return Tool(args);
        std::vector<std::string> all = {"--reuid=65534", "--regid=65534", "--clear-groups",
                                        VESKAR_TEX,      "--base",        base.Path()};
        all.insert(all.end(), args.begin(), args.end());
        return test::RunProgramWithin(test::kRunLimit, "/usr/bin/setpriv", all, base.Path(), base.Path());
    }

    // An insert over texture 1 b killed with half of its data written.
    void KilledInsert()
    {
        base.WriteFile("edit.pvr", Pattern(32, 7) + Pattern(128, 40));
        const test::ProgramRun run = test::RunProgram(
            JOURNAL_CRASH_HELPER, {"5", base.Path(), archive, "insert", "A0", "128", base.Path() + "/edit.pvr"},
            base.Path());
        ASSERT_TRUE(WIFSIGNALED(run.status)) << run.err;
        ASSERT_NE(base.ReadFile("TEX.DAT"), original);
    }
};

// A journal that cannot be read: nothing can tell whether the archive is whole, so reading commands
// stop as writing ones do, naming what cannot be read.
TEST_F(TexJournal, AJournalThatCannotBeReadStopsEveryCommand)
{
    if (::geteuid() == 0 && !FileExists("/usr/bin/setpriv"))
        GTEST_SKIP() << "the superuser reads every file, and setpriv is not there to run as another user";
    KilledInsert();
    const std::string torn = base.ReadFile("TEX.DAT");
    const std::string record = folder + "/000001.jrn";
    for (const std::string& shut : {folder, record}) {
        ::chmod(folder.c_str(), 0755);
        ::chmod(record.c_str(), 0644);
        ::chmod(shut.c_str(), 0);
        for (const std::vector<std::string>& command : {std::vector<std::string>{"list", archive},
                                                        {"export-all", archive, base.Path() + "/out"},
                                                        {"history", archive},
                                                        {"dupes", archive},
                                                        {"scan", archive}}) {
            const test::ProgramRun run = ToolAsOtherUser(command);
            EXPECT_EQ(run.exitCode, 2) << command[0] << " " << shut << ": " << run.err;
            EXPECT_NE(run.err.find("The journal \"" + shut +
                                   "\" cannot be read (Permission denied): nothing can "
                                   "tell whether the archive beside it is whole."),
                      std::string::npos)
                << command[0] << ": " << run.err;
            EXPECT_EQ(run.out, "") << command[0];
        }
    }
    EXPECT_EQ(base.ReadFile("TEX.DAT"), torn);
    EXPECT_FALSE(std::filesystem::exists(base.Path() + "/out"));
    ::chmod(folder.c_str(), 0755);
    ::chmod(record.c_str(), 0644);
    EXPECT_EQ(Tool({"list", archive}).exitCode, 0);
    EXPECT_EQ(base.ReadFile("TEX.DAT"), original);  // rolled back once it could be read
}

// An unfinished change that can be rolled back, in an archive the user cannot write: recover says that,
// and does not advise dropping the change.
TEST_F(TexJournal, RecoverOnAnArchiveThatCannotBeWrittenSaysItWaits)
{
    if (::geteuid() == 0 && !FileExists("/usr/bin/setpriv"))
        GTEST_SKIP() << "the superuser writes every file, and setpriv is not there to run as another user";
    KilledInsert();
    ::chmod(archive.c_str(), 0444);
    const test::ProgramRun run = ToolAsOtherUser({"recover", archive});
    ::chmod(archive.c_str(), 0644);
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    EXPECT_NE(run.out.find("can be rolled back from " + folder +
                           "/000001.jrn, but the archive cannot be written just now; nothing was changed. Run "
                           "veskar-tex recover " +
                           archive + " again once it can be written."),
              std::string::npos)
        << run.out;
    EXPECT_EQ(run.out.find("--discard"), std::string::npos) << run.out;
    EXPECT_NE(run.err.find("could not be looked after now"), std::string::npos) << run.err;
}

TEST_F(TexJournal, RefusalsEndWithExitStatusTwo)
{
    base.WriteFile("edit.pvr", Pattern(32, 7) + Pattern(128, 41));
    // Several names: read, never written.
    const std::string second = base.Path() + "/SECOND.DAT";
    ASSERT_EQ(::link(archive.c_str(), second.c_str()), 0);
    test::ProgramRun run = Tool({"insert", archive, "1", base.Path() + "/edit.pvr"});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.err, archive + " has 2 names (hard links); a change through one could not be recovered through "
                                 "the others. Copy it to write it.\n");
    EXPECT_EQ(Tool({"list", archive}).exitCode, 0);
    EXPECT_EQ(base.ReadFile("TEX.DAT"), original);
    ASSERT_EQ(::unlink(second.c_str()), 0);

    // A complete change whose record was damaged since: undo refuses, naming it.
    ASSERT_EQ(Tool({"insert", archive, "1", base.Path() + "/edit.pvr"}).exitCode, 0);
    const std::string record = folder + "/000001.jrn";
    std::string bytes = ReadWholeFile(record);
    bytes[bytes.size() - 1] ^= 1;
    WriteWholeFile(record, bytes);
    run = Tool({"undo", archive});
    EXPECT_EQ(run.exitCode, 2) << run.err;
    EXPECT_NE(run.err.find("its journal record \"" + record + "\" is damaged"), std::string::npos) << run.err;

    // forget says only what it did.
    EXPECT_EQ(Tool({"forget", archive}).out, "Deleted the journal of " + archive + " (1 change).\n");
    EXPECT_EQ(Tool({"forget", archive}).out,
              archive + " has no journal (no folder " + folder + "); nothing was deleted.\n");
}

}  // namespace
}  // namespace veskar
