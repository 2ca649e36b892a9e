// What the journal trusts: its place beside the archive whatever the base folder, roll-backs that write
// only what they prove, records of earlier versions, redo, the order of records, folders moved or
// copied, archives of several names (records that cannot be trusted: journal_untrusted_records_test.cpp).
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "journal/journal.h"
#include "journal/journal_files.h"
#include "journal/record.h"
#include "journal_trust_scene.h"
#include "platform/errors.h"
#include "platform/files.h"

namespace veskar {
namespace {

using namespace test;

TEST_F(JournalTrust, AnUnfinishedChangeIsRolledBackWhateverTheBaseFolder)
{
    KilledInsert(base, archive, 5, edited);  // half of texture 1 b written
    ASSERT_NE(base.ReadFile("TEX.DAT"), original);
    EXPECT_TRUE(FileExists(folder + "/000001.jrn"));

    // Another base folder, another working folder: the first write rolls the change back before its own.
    BaseFolder other;
    const std::string here = CurrentFolder();
    SetCurrentFolder(other.Path());
    Apply(archive, ChangeOf("insert", "2 c", 0x160, Pattern(kData, 41)));
    SetCurrentFolder(here);
    EXPECT_EQ(base.ReadFile("TEX.DAT"), Overwritten(original, 0x160, Pattern(kData, 41)));
    // The same journal, whichever base folder is the working one.
    for (const BaseFolder* b : {&base, &other}) {
        SetCurrentFolder(b->Path());
        const std::vector<journal::Entry> history = journal::History(archive);
        SetCurrentFolder(here);
        ASSERT_EQ(history.size(), 1u) << b->Path();
        EXPECT_EQ(journal::Describe(history[0]), "insert of 2 c") << b->Path();
    }
    SetCurrentFolder(other.Path());
    const journal::UndoResult undone = journal::Undo(archive);
    SetCurrentFolder(here);
    EXPECT_EQ(undone.outcome, journal::UndoResult::Outcome::Undone);
    EXPECT_EQ(base.ReadFile("TEX.DAT"), original);
}

TEST_F(JournalTrust, ARestoredCopyIsNotOverwrittenUntilTheChangeIsDropped)
{
    KilledInsert(base, archive, 3, edited);  // the record flushed, the archive not yet touched
    const std::string restored = Overwritten(original, 0xC0 + 5, "older");
    base.WriteFile("TEX.DAT", restored);
    const std::string record = base.ReadFile("TEX.DAT.journal/000001.jrn");

    const std::string kept = "An unfinished change to " + archive +
                             " was not rolled back: texture 1 b has been changed by another program since. The change "
                             "is kept in TEX.DAT.journal/; run veskar-tex recover " +
                             archive + " --discard to drop it.";
    const journal::Recovery recovery = journal::RecoverArchive(archive);
    EXPECT_EQ(recovery.notes, std::vector<std::string>{kept});
    EXPECT_TRUE(recovery.kept);
    EXPECT_EQ(journal::Recover(archive), std::vector<std::string>{kept});  // and again, until dropped
    EXPECT_EQ(ErrorText([&] { Apply(archive, ChangeOf("insert", "0 a", 0x20, Pattern(kData, 42))); }),
              "Cannot write into \"" + archive +
                  "\": an unfinished change to it is kept in TEX.DAT.journal/, as texture 1 b has been changed by "
                  "another program since. Nothing was written; run veskar-tex recover " +
                  archive + " --discard to drop that change, then try again.");
    EXPECT_EQ(base.ReadFile("TEX.DAT"), restored);
    EXPECT_EQ(base.ReadFile("TEX.DAT.journal/000001.jrn"), record);

    const std::optional<journal::Unfinished> unfinished = journal::KeptChange(archive);
    ASSERT_TRUE(unfinished);
    EXPECT_EQ(unfinished->number, 1);
    EXPECT_EQ(unfinished->why, "texture 1 b has been changed by another program since");
    EXPECT_EQ(journal::DiscardKeptChange(archive), folder + "/set-aside/000001.jrn");
    EXPECT_EQ(base.ReadFile("TEX.DAT.journal/set-aside/000001.jrn"), record);
    EXPECT_TRUE(journal::Recover(archive).empty());
    Apply(archive, ChangeOf("insert", "0 a", 0x20, Pattern(kData, 42)));
    EXPECT_EQ(base.ReadFile("TEX.DAT"), Overwritten(restored, 0x20, Pattern(kData, 42)));
}

TEST_F(JournalTrust, AMixtureOfOldAndNewBytesIsRolledBack)
{
    KilledInsert(base, archive, 3, edited);
    // Any byte of the range holding its old or its new value: what interrupted writes leave.
    std::string mixed = original;
    for (std::size_t i = 0; i < kData; i += 3)
        mixed[0xC0 + i] = edited[i];
    base.WriteFile("TEX.DAT", mixed);
    EXPECT_EQ(journal::Recover(archive),
              std::vector<std::string>{"An unfinished change to " + archive + " was rolled back."});
    EXPECT_EQ(base.ReadFile("TEX.DAT"), original);
}

// Earlier versions kept journals under BASE/Backup/<file name>-<FNV-1a of the absolute path>/. A record
// planted there is never applied to the archive, whatever it holds: only the journal beside the archive
// is read.
TEST_F(JournalTrust, ARecordPlantedUnderTheBaseFolderIsNeverApplied)
{
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (const char c : journal::detail::ParentFolder(archive) + "/TEX.DAT") {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ull;
    }
    char name[40];
    std::snprintf(name, sizeof name, "TEX.DAT-%016llx", static_cast<unsigned long long>(hash));
    const std::string legacy = base.Path() + "/Backup/" + name;
    std::filesystem::create_directories(legacy);
    // An unfinished record whose old bytes are planted ones, and whose new bytes the archive holds: it
    // would prove its own roll-back.
    const std::string planted = Pattern(kData, 66);
    WriteWholeFile(legacy + "/000001.jrn", FormatOne{archive, 0x1E0, "insert", 0xC0, planted, std::uint64_t(kData),
                                                     SumOne(original.substr(0xC0, kData)), false}
                                               .Bytes());
    EXPECT_TRUE(journal::Recover(archive).empty());
    Apply(archive, ChangeOf("insert", "0 a", 0x20, edited));
    EXPECT_EQ(base.ReadFile("TEX.DAT"), Overwritten(original, 0x20, edited));
    ASSERT_EQ(journal::History(archive).size(), 1u);
    EXPECT_EQ(journal::Undo(archive).outcome, journal::UndoResult::Outcome::Undone);
    EXPECT_EQ(base.ReadFile("TEX.DAT"), original);
    EXPECT_TRUE(FileExists(legacy + "/000001.jrn"));
}

TEST_F(JournalTrust, RedoWritesBackExactlyWhatTheUndoTook)
{
    const std::string grown = Pattern(kData + 32, 43);  // texture 2 c, growing the archive
    Apply(archive, ChangeOf("insert", "1 b", 0xC0, edited));
    const std::string afterInsert = base.ReadFile("TEX.DAT");
    Apply(archive, ChangeOf("import", "2 c", 0x160, grown));
    const std::string afterImport = base.ReadFile("TEX.DAT");
    EXPECT_EQ(journal::Redo(archive).message, archive + " has no undone change to redo.");

    ASSERT_EQ(journal::Undo(archive).outcome, journal::UndoResult::Outcome::Undone);
    EXPECT_EQ(base.ReadFile("TEX.DAT"), afterInsert);
    ASSERT_EQ(journal::Undo(archive).outcome, journal::UndoResult::Outcome::Undone);
    EXPECT_EQ(base.ReadFile("TEX.DAT"), original);
    EXPECT_EQ(journal::Redo(archive).message, "Redid change 1 to " + archive + ": insert of 1 b.");
    EXPECT_EQ(base.ReadFile("TEX.DAT"), afterInsert);
    EXPECT_EQ(journal::Redo(archive).message, "Redid change 2 to " + archive + ": import of 2 c.");
    EXPECT_EQ(base.ReadFile("TEX.DAT"), afterImport);
    EXPECT_FALSE(journal::LastRedoable(archive));

    std::vector<std::string> history;
    for (const journal::Entry& e : journal::History(archive))
        history.push_back(std::to_string(e.number) + " " + journal::Describe(e) + (e.undone ? " undone" : "") +
                          (e.redone ? " redone" : ""));
    EXPECT_EQ(history, (std::vector<std::string>{"6 redo of change 2, 2 c", "5 redo of change 1, 1 b",
                                                 "4 undo of change 1, 1 b", "3 undo of change 2, 2 c",
                                                 "2 import of 2 c redone", "1 insert of 1 b redone"}));

    // Undone again; then the archive grows behind the journal's back: neither redo nor undo cuts it.
    ASSERT_EQ(journal::Undo(archive).outcome, journal::UndoResult::Outcome::Undone);
    const std::string appended = afterInsert + "appended";
    base.WriteFile("TEX.DAT", appended);
    const journal::RedoResult redo = journal::Redo(archive);
    EXPECT_EQ(redo.outcome, journal::RedoResult::Outcome::ChangedSince);
    EXPECT_EQ(redo.message, "Cannot redo change 2 to \"" + archive + "\" (import of 2 c): the archive is " +
                                std::to_string(appended.size()) + " bytes long, not the " +
                                std::to_string(afterInsert.size()) +
                                " bytes the change left it at; it was changed since by another program. Nothing was "
                                "written.");
    const journal::UndoResult undo = journal::Undo(archive);
    EXPECT_EQ(undo.outcome, journal::UndoResult::Outcome::ChangedSince);
    EXPECT_NE(undo.message.find("the archive is " + std::to_string(appended.size()) + " bytes long"),
              std::string::npos);
    EXPECT_EQ(base.ReadFile("TEX.DAT"), appended);

    // The undone bytes changed: refused; a new change: nothing left to redo.
    std::string changed = afterInsert;
    changed[0x160 + 3] ^= 1;
    base.WriteFile("TEX.DAT", changed);
    EXPECT_EQ(journal::Redo(archive).outcome, journal::RedoResult::Outcome::ChangedSince);
    EXPECT_EQ(base.ReadFile("TEX.DAT"), changed);
    Apply(archive, ChangeOf("insert", "0 a", 0x20, Pattern(kData, 44)));
    EXPECT_EQ(journal::Redo(archive).outcome, journal::RedoResult::Outcome::NothingToRedo);
}

TEST_F(JournalTrust, RecordsAreOrderedByNumberWhateverTheirNamesLength)
{
    std::filesystem::create_directories(folder);
    WriteWholeFile(folder + "/999999999.jrn", Forged{999999999,
                                                     archive,
                                                     0x1E0,
                                                     0x1E0,
                                                     "insert",
                                                     {"0 a"},
                                                     0x20,
                                                     original.substr(0x20, kData),
                                                     original.substr(0x20, kData),
                                                     journal::detail::kComplete}
                                                  .Bytes());
    KilledInsert(base, archive, 5, edited);
    EXPECT_TRUE(FileExists(folder + "/1000000000.jrn"));
    EXPECT_EQ(journal::Recover(archive),
              std::vector<std::string>{"An unfinished change to " + archive + " was rolled back."});
    EXPECT_EQ(base.ReadFile("TEX.DAT"), original);
    Apply(archive, ChangeOf("insert", "1 b", 0xC0, edited));
    const std::vector<journal::Entry> history = journal::History(archive);
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[0].number, 1000000000);
    EXPECT_EQ(history[1].number, 999999999);
}

TEST_F(JournalTrust, AChangeBeingWrittenIsNotUnfinished)
{
    KilledInsert(base, archive, 5, edited);
    const std::string half = base.ReadFile("TEX.DAT");
    {
        const FileStream writer(archive, FileStream::Mode::WriteExisting);  // another program's lock
        EXPECT_EQ(
            journal::Recover(archive),
            std::vector<std::string>{"A change to " + archive + " is being written by another program just now."});
        EXPECT_EQ(base.ReadFile("TEX.DAT"), half);
    }
    EXPECT_EQ(journal::Recover(archive),
              std::vector<std::string>{"An unfinished change to " + archive + " was rolled back."});
}

TEST_F(JournalTrust, AFolderThatCannotTakeTheJournalRefusesTheWrite)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "the superuser writes into read-only folders";
    const std::string shut = base.Path() + "/shut";
    std::filesystem::create_directory(shut);
    const std::string inside = shut + "/TEX.DAT";
    WriteWholeFile(inside, original);
    chmod(shut.c_str(), 0555);
    EXPECT_EQ(ErrorText([&] { Apply(inside, ChangeOf("insert", "1 b", 0xC0, edited)); }),
              "Cannot record the change to \"" + inside + "\" in its journal: the folder \"" + shut +
                  "\" cannot take the journal \"" + shut +
                  "/TEX.DAT.journal\" (Permission denied). Nothing was written into the archive; make that folder "
                  "writable, or work on a copy of the archive in a folder you can write to.");
    chmod(shut.c_str(), 0755);
    EXPECT_EQ(ReadWholeFile(inside), original);
}

// A game folder moved or copied, journal and all, after a change was cut short: each place rolls the
// change back from its own journal, and a complete change can be undone where the folder went.
TEST_F(JournalTrust, AFolderMovedOrCopiedWithItsJournalWorksAsTheOriginal)
{
    KilledInsert(base, archive, 5, edited);  // half of texture 1 b written
    const std::string torn = base.ReadFile("TEX.DAT");
    ASSERT_NE(torn, original);
    BaseFolder elsewhere;
    const std::string copy = elsewhere.Path() + "/copy", moved = elsewhere.Path() + "/moved";
    for (const std::string& place : {copy, moved})
        std::filesystem::create_directory(place);
    std::filesystem::copy(archive, copy + "/TEX.DAT");
    std::filesystem::copy(folder, copy + "/TEX.DAT.journal", std::filesystem::copy_options::recursive);
    std::filesystem::rename(archive, moved + "/TEX.DAT");  // the same file system: the same inode
    std::filesystem::rename(folder, moved + "/TEX.DAT.journal");
    for (const std::string& place : {copy, moved}) {
        const std::string there = place + "/TEX.DAT";
        EXPECT_EQ(journal::Recover(there),
                  std::vector<std::string>{"An unfinished change to " + there + " was rolled back."})
            << place;
        EXPECT_EQ(ReadWholeFile(there), original) << place;
    }

    // A complete change, then the folder moved again: undo and redo where it is now.
    Apply(moved + "/TEX.DAT", ChangeOf("insert", "1 b", 0xC0, edited));
    const std::string again = elsewhere.Path() + "/again";
    std::filesystem::rename(moved, again);
    EXPECT_EQ(journal::Undo(again + "/TEX.DAT").outcome, journal::UndoResult::Outcome::Undone);
    EXPECT_EQ(ReadWholeFile(again + "/TEX.DAT"), original);
    EXPECT_EQ(journal::Redo(again + "/TEX.DAT").outcome, journal::RedoResult::Outcome::Redone);
    EXPECT_EQ(ReadWholeFile(again + "/TEX.DAT"), Overwritten(original, 0xC0, edited));
}

TEST_F(JournalTrust, AnArchiveWithSeveralNamesIsReadButNeverWritten)
{
    const std::string second = base.Path() + "/SECOND.DAT";
    ASSERT_EQ(::link(archive.c_str(), second.c_str()), 0);
    for (const std::string& name : {archive, second}) {
        try {
            Apply(name, ChangeOf("insert", "1 b", 0xC0, edited));
            ADD_FAILURE() << name << " was written";
        } catch (const Refusal& refusal) {
            EXPECT_EQ(std::string(refusal.what()),
                      name + " has 2 names (hard links); a change through one could not be recovered through the "
                             "others. Copy it to write it.");
        }
        EXPECT_TRUE(journal::Recover(name).empty());
    }
    EXPECT_EQ(base.ReadFile("TEX.DAT"), original);
    EXPECT_FALSE(DirectoryExists(folder));
    EXPECT_FALSE(DirectoryExists(second + ".journal"));
}

// The complete mark written but its flush failing: the archive is rolled back at once and the message
// says so; the next opening finds nothing to do and no change in the history.
TEST_F(JournalTrust, AFailedFlushOfTheCompleteMarkRollsBack)
{
    journal::SetWriteHook(
        [](journal::Point point, std::size_t) { return point == journal::Point::MarkWritten ? EIO : 0; });
    const std::string said = ErrorText([&] { Apply(archive, ChangeOf("insert", "1 b", 0xC0, edited)); });
    journal::SetWriteHook({});
    EXPECT_EQ(said, "Cannot write the change into \"" + archive +
                        "\": Input/output error. The archive was rolled back to what it was before.");
    EXPECT_EQ(base.ReadFile("TEX.DAT"), original);
    EXPECT_TRUE(journal::Recover(archive).empty());
    EXPECT_TRUE(journal::History(archive).empty());
}

}  // namespace
}  // namespace veskar
