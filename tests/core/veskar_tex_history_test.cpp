// veskar-tex on an archive's history: undo and redo, history and forget, changes cut short rolled back at
// the next command or kept read-only until recover drops them, and a second writer refused.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "veskar_tex_fixture.h"

// Declared so that posix_spawn can hand the test's own environment to the crash helper.
extern char** environ;

namespace veskar {
namespace {

using test::Pattern;
using test::RunTool;
using test::VeskarTex;

using Result = test::ProgramRun;

// The history's lines without their time, which is the clock's.
std::string WithoutTimes(const std::string& lines)
{
    // For each line, the text between its first and second tab is cut out and both tabs are kept,
    // so "2\t<time>\tundo of 1…" becomes "2\t\tundo of 1…". On the "journal\t<path>" line there is
    // no second tab, so find returns npos and erase runs to the line's end, which leaves
    // "journal\t". A line with no tab is kept whole.
    std::string out;
    std::size_t at = 0;
    while (at < lines.size()) {
        const std::size_t end = lines.find('\n', at);
        std::string line = lines.substr(at, end - at);
        if (const auto first = line.find('\t'); first != std::string::npos)
            line.erase(first + 1, line.find('\t', first + 1) - first - 1);
        out += line + "\n";
        at = end + 1;
    }
    return out;
}

// Undo is itself a recorded change. After insert and undo, the history numbers the undo 2 and
// marks change 1 "(undone)". A redo becomes change 3 and marks change 1 "(redone)".
TEST_F(VeskarTex, UndoHistoryAndForget)
{
    const std::string before = base.ReadFile("TEX.DAT");
    const std::string edit = base.Path() + "/edit.pvr";
    // The edit file is 32 'h' bytes followed by 144 bytes of Pattern. The history's "144 bytes" is
    // the same size as the data of row 2, sky, in the fixture.
    WriteWholeFile(edit, std::string(32, 'h') + Pattern(144, 6));
    ASSERT_EQ(RunTool(base, {"insert", archive, "2", edit}).exitCode, 0);
    ASSERT_NE(base.ReadFile("TEX.DAT"), before);

    Result r = RunTool(base, {"undo", archive});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "Undid change 1 to " + archive + ": insert of 2 sky.\n");
    EXPECT_EQ(base.ReadFile("TEX.DAT"), before);

    r = RunTool(base, {"undo", archive});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.err, archive + " has no change to undo.\n");

    r = RunTool(base, {"history", archive});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(WithoutTimes(r.out),
              "2\t\tundo of 1\t2 sky\t144 bytes\n1\t\tinsert (undone)\t2 sky\t144 bytes\njournal\t\n");
    // The output starts "2\t", so the time field starts at offset 2. The check only holds when its
    // first two characters are '2' and '0'.
    EXPECT_EQ(r.out.substr(2, 4), "20" + r.out.substr(4, 2));  // a year
    // The journal's path sits after the second tab. WithoutTimes removes it, so it is matched here
    // in the raw output instead.
    EXPECT_NE(r.out.find("\njournal\t" + archive + ".journal\n"), std::string::npos) << r.out;

    r = RunTool(base, {"redo", archive});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "Redid change 1 to " + archive + ": insert of 2 sky.\n");
    EXPECT_NE(base.ReadFile("TEX.DAT"), before);
    r = RunTool(base, {"redo", archive});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.err, archive + " has no undone change to redo.\n");
    r = RunTool(base, {"history", archive});
    EXPECT_EQ(WithoutTimes(r.out), "3\t\tredo of 1\t2 sky\t144 bytes\n2\t\tundo of 1\t2 sky\t144 bytes\n"
                                   "1\t\tinsert (redone)\t2 sky\t144 bytes\njournal\t\n");
    ASSERT_EQ(RunTool(base, {"undo", archive}).exitCode, 0);

    r = RunTool(base, {"forget", archive});
    EXPECT_EQ(r.out, "Deleted the journal of " + archive + " (4 changes).\n");
    r = RunTool(base, {"history", archive});
    EXPECT_EQ(r.out, "No changes to " + archive + " are recorded (its journal: " + archive + ".journal).\n");
    EXPECT_EQ(base.ReadFile("TEX.DAT"), before);
}

TEST_F(VeskarTex, ACommandOnTheArchiveRollsBackAnUnfinishedChange)
{
    const std::string before = base.ReadFile("TEX.DAT");
    WriteWholeFile(base.Path() + "/edit.pvr", std::string(32, 'h') + Pattern(144, 6));
    // Killed in the middle of writing the texture's data (the fifth point: its range's middle).
    pid_t pid = 0;
    std::vector<std::string> all = {JOURNAL_CRASH_HELPER,     "5", base.Path(), archive, "insert", "68", "144",
                                    base.Path() + "/edit.pvr"};
    std::vector<char*> argv;
    for (auto& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    ASSERT_EQ(posix_spawn(&pid, JOURNAL_CRASH_HELPER, nullptr, nullptr, argv.data(), environ), 0);
    int status = 0;
    waitpid(pid, &status, 0);
    // The helper has to die from a signal. If it exited normally, the assertion fails the test
    // instead of leaving nothing to roll back.
    ASSERT_TRUE(WIFSIGNALED(status));
    // A differing archive shows the killed insert left half-written bytes behind for the next
    // command to undo.
    ASSERT_NE(base.ReadFile("TEX.DAT"), before);

    // Even a read-only list rolls the unfinished change back, reports this on stderr and still
    // exits 0. The second list is quiet because nothing is left to roll back.
    Result r = RunTool(base, {"list", archive});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "An unfinished change to " + archive + " was rolled back.\n");
    EXPECT_EQ(base.ReadFile("TEX.DAT"), before);
    r = RunTool(base, {"list", archive});
    EXPECT_EQ(r.err, "");
}

TEST_F(VeskarTex, AChangeThatCannotBeRolledBackKeepsTheArchiveReadOnlyUntilRecoverDropsIt)
{
    WriteWholeFile(base.Path() + "/edit.pvr", std::string(32, 'h') + Pattern(144, 6));
    // Killed once the record is flushed (the third point), then an older copy put back by hand.
    const test::ProgramRun killed =
        test::RunProgram(JOURNAL_CRASH_HELPER,
                         {"3", base.Path(), archive, "insert", "68", "144", base.Path() + "/edit.pvr"}, base.Path());
    ASSERT_TRUE(WIFSIGNALED(killed.status));
    std::string restored = base.ReadFile("TEX.DAT");
    // One byte inside the half-written range is flipped. The archive then no longer matches what
    // the journal expects, so rollback refuses and the change is kept.
    restored[0x68 + 32 + 1] ^= 0x55;
    base.WriteFile("TEX.DAT", restored);

    const std::string kept = "An unfinished change to " + archive +
                             " was not rolled back: texture 2 sky has been changed by another program since. The "
                             "change is kept in TEX.DAT.journal/; run veskar-tex recover " +
                             archive + " --discard to drop it.\n";
    // The read-only list and history are refused just like insert: exit 2, the same message and no
    // stdout. The archive stays as it was left by hand.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"list", archive}, std::vector<std::string>{"history", archive},
          std::vector<std::string>{"insert", archive, "0", base.Path() + "/edit.pvr"}}) {
        const Result r = RunTool(base, args);
        EXPECT_EQ(r.exitCode, 2) << args[0];
        EXPECT_EQ(r.err, kept) << args[0];
        EXPECT_EQ(r.out, "") << args[0];
    }
    EXPECT_EQ(base.ReadFile("TEX.DAT"), restored);

    Result r = RunTool(base, {"recover", archive});
    EXPECT_EQ(r.exitCode, 2);
    // rfind at position 0 returning 0 checks a prefix. The trailing ", 20" is the start of the
    // change's year.
    EXPECT_EQ(r.out.rfind("The unfinished change 1 to " + archive + " (insert of 2 sky, 20", 0), 0u) << r.out;
    EXPECT_NE(r.out.find(") is kept in " + archive +
                         ".journal/000001.jrn: texture 2 sky has been changed by another "
                         "program since.\nThe archive is read-only until it is dropped: run veskar-tex recover " +
                         archive + " --discard.\n"),
              std::string::npos)
        << r.out;
    r = RunTool(base, {"recover", archive, "--discard"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("; its record was set aside as " + archive +
                         ".journal/set-aside/000001.jrn. The archive can be written again.\n"),
              std::string::npos)
        << r.out;
    r = RunTool(base, {"recover", archive});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "No unfinished change to " + archive + " is kept; its journal is " + archive + ".journal.\n");
    EXPECT_EQ(RunTool(base, {"list", archive}).exitCode, 0);
    EXPECT_EQ(base.ReadFile("TEX.DAT"), restored);
}

TEST_F(VeskarTex, ASecondWriterGetsTheFailedOpenAndWritesNothing)
{
    const std::string edit = base.Path() + "/edit.pvr";
    WriteWholeFile(edit, std::string(32, 'h') + Pattern(144, 6));
    ASSERT_EQ(RunTool(base, {"insert", archive, "2", edit}).exitCode, 0);
    const std::string before = base.ReadFile("TEX.DAT");

    // The stream is held open for writing for the whole loop. Each run's own open of the archive
    // fails, exits 1 and leaves the bytes as they were.
    const FileStream first(archive, FileStream::Mode::WriteExisting);  // the first writer, meanwhile
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"insert", archive, "0", edit}, std::vector<std::string>{"undo", archive}}) {
        // The insert into row 0 gets 32 data bytes, which matches wall's 32 in the fixture. The
        // undo run gets 144.
        WriteWholeFile(edit, std::string(32, 'h') + Pattern(args[0] == "insert" ? 32 : 144, 8));
        const Result r = RunTool(base, args);
        EXPECT_EQ(r.exitCode, 1) << args[0];
        EXPECT_EQ(r.err.rfind("Cannot open file \"" + archive + "\"", 0), 0u) << r.err;
        EXPECT_EQ(base.ReadFile("TEX.DAT"), before) << args[0];
    }
    const Result r = RunTool(base, {"history", archive});
    // Only change 1 is listed, so neither refused run added anything to the journal.
    EXPECT_EQ(WithoutTimes(r.out), "1\t\tinsert\t2 sky\t144 bytes\njournal\t\n");
}

}  // namespace
}  // namespace veskar
