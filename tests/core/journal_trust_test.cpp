// What the journal trusts: its place beside the archive whatever the base folder, roll-backs that write
// only what they prove, records of earlier versions, redo, and records built to do harm.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "fixture.h"
#include "program.h"
#include "journal/journal.h"
#include "journal/journal_files.h"
#include "journal/record.h"
#include "platform/errors.h"
#include "platform/files.h"

namespace veskar {
namespace {

using test::BaseFolder;
using test::Entry;
using test::ErrorText;
using test::Pattern;

constexpr std::int64_t kData = 128;

// Three entries of 128 data bytes, data at 20, C0 and 160; the archive is 1E0 long.
std::string WriteArchive(BaseFolder& base, const std::string& name = "TEX.DAT")
{
    return base.WriteArchive(name, {Entry{1, 0x01, 8, 8, "a", Pattern(kData, 1)},
                                    Entry{1, 0x01, 8, 8, "b", Pattern(kData, 2)},
                                    Entry{1, 0x01, 8, 8, "c", Pattern(kData, 3)}});
}

std::string Overwritten(std::string bytes, std::int64_t offset, const std::string& with)
{
    if (bytes.size() < offset + with.size())
        bytes.resize(offset + with.size());
    return bytes.replace(static_cast<std::size_t>(offset), with.size(), with);
}

journal::Change ChangeOf(const std::string& kind, const std::string& texture, std::int64_t offset,
                         const std::string& bytes)
{
    return {journal::KindNamed(kind).value_or(journal::Kind::Insert), {texture},
            {{offset, std::vector<std::uint8_t>(bytes.begin(), bytes.end())}}};
}

void Apply(const BaseFolder&, const std::string& archive, const journal::Change& change)
{
    FileStream stream(archive, FileStream::Mode::WriteExisting);
    journal::Apply(stream, change);
}

// The crash helper, killed at the point-th point of an insert of `bytes` over texture 1 b.
void KilledInsert(BaseFolder& base, const std::string& archive, int point, const std::string& bytes)
{
    base.WriteFile("edit.pvr", Pattern(32, 7) + bytes);
    const test::ProgramRun run =
        test::RunProgram(JOURNAL_CRASH_HELPER,
                         {std::to_string(point), base.Path(), archive, "insert", "A0", "128", base.Path() + "/edit.pvr"},
                         base.Path());
    ASSERT_TRUE(WIFSIGNALED(run.status)) << run.err;
}

std::string Joined(const std::vector<std::string>& notes)
{
    std::string all;
    for (const std::string& n : notes)
        all += n + "\n";
    return all;
}

void PutLe64(std::string& bytes, std::size_t at, std::uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        bytes[at + i] = static_cast<char>(v >> (8 * i));
}

// A record of format 2 built by hand, with a valid checksum and the given state's seal.
struct Forged {
    std::int64_t number = 1;
    std::string archivePath;
    std::int64_t before = 0, after = 0;
    std::string kind = "insert";
    std::vector<std::string> textures = {"1 b"};
    std::int64_t offset = 0;
    std::string oldBytes, newBytes;
    std::uint64_t state = journal::detail::kUnderWay;

    std::string Bytes() const
    {
        namespace d = journal::detail;
        d::Record r;
        r.number = number;
        r.archivePath = archivePath;
        r.archiveLength = before;
        r.length = after;
        r.kind = kind;
        r.textures = textures;
        d::RangeRecord range;
        range.offset = offset;
        range.newLength = newBytes.size();
        range.oldLength = oldBytes.size();
        r.ranges = {range};
        d::Lay(r);
        std::string file(r.file.begin(), r.file.end());
        file += oldBytes + newBytes;
        const std::uint64_t sum = d::Checksum(2, reinterpret_cast<const std::uint8_t*>(file.data()) + 24, file.size() - 24);
        PutLe64(file, 16, sum);
        PutLe64(file, 8, d::Seal(sum, state));
        return file;
    }
};

// A record of format 1, as earlier versions wrote them: old bytes only, xxHash64.
struct FormatOne {
    std::string archivePath;
    std::int64_t before = 0;
    std::string kind = "insert";
    std::int64_t offset = 0;
    std::string oldBytes;
    std::uint64_t newLength = 0;
    std::uint64_t newSum = 0;
    bool complete = true;

    std::string Bytes() const
    {
        std::string meta;
        const auto u64 = [&](std::uint64_t v) {
            for (int i = 0; i < 8; ++i)
                meta.push_back(static_cast<char>(v >> (8 * i)));
        };
        const auto u32 = [&](std::uint32_t v) {
            for (int i = 0; i < 4; ++i)
                meta.push_back(static_cast<char>(v >> (8 * i)));
        };
        const auto text = [&](const std::string& s) {
            u32(static_cast<std::uint32_t>(s.size()));
            meta += s;
        };
        u64(1'700'000'000);
        text(archivePath);
        u64(static_cast<std::uint64_t>(before));
        u64(static_cast<std::uint64_t>(-1));
        text(kind);
        u32(0);
        u32(1);
        text("1 b");
        u32(1);
        u64(static_cast<std::uint64_t>(offset));
        u64(newLength);
        u64(newSum);
        u64(oldBytes.size());
        std::string file = "VSKJRNL1" + std::string(32, '\0') + meta + oldBytes;
        file[8] = complete ? 1 : 0;
        PutLe64(file, 24, meta.size());
        PutLe64(file, 32, oldBytes.size());
        PutLe64(file, 16,
                journal::detail::Checksum(1, reinterpret_cast<const std::uint8_t*>(file.data()) + 24, file.size() - 24));
        return file;
    }
};

std::uint64_t SumOne(const std::string& bytes)
{
    return journal::detail::Checksum(1, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

// An archive and the place of its journal.
struct Scene {
    BaseFolder base;
    std::string archive = WriteArchive(base);
    std::string original = base.ReadFile("TEX.DAT");
    std::string folder = journal::JournalFolder(archive);
    std::string edited = Pattern(kData, 40);
};

class JournalTrust : public testing::Test, protected Scene {};

TEST_F(JournalTrust, AnUnfinishedChangeIsRolledBackWhateverTheBaseFolder)
{
    KilledInsert(base, archive, 5, edited);  // half of texture 1 b written
    ASSERT_NE(base.ReadFile("TEX.DAT"), original);
    EXPECT_TRUE(FileExists(folder + "/000001.jrn"));

    // Another base folder, another working folder: the first write rolls the change back before its own.
    BaseFolder other;
    const std::string here = CurrentFolder();
    SetCurrentFolder(other.Path());
    Apply(other, archive, ChangeOf("insert", "2 c", 0x160, Pattern(kData, 41)));
    SetCurrentFolder(here);
    EXPECT_EQ(base.ReadFile("TEX.DAT"), Overwritten(original, 0x160, Pattern(kData, 41)));
    for (const BaseFolder* b : {&base, &other}) {
        const std::vector<journal::Entry> history = journal::History(b->Path(), archive);
        ASSERT_EQ(history.size(), 1u);
        EXPECT_EQ(journal::Describe(history[0]), "insert of 2 c");
    }
    EXPECT_EQ(journal::Undo(other.Path(), archive).outcome, journal::UndoResult::Outcome::Undone);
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
    const journal::Recovery recovery = journal::RecoverArchive(base.Path(), archive);
    EXPECT_EQ(recovery.notes, std::vector<std::string>{kept});
    EXPECT_TRUE(recovery.kept);
    EXPECT_EQ(journal::Recover(base.Path(), archive), std::vector<std::string>{kept});  // and again, until dropped
    EXPECT_EQ(ErrorText([&] { Apply(base, archive, ChangeOf("insert", "0 a", 0x20, Pattern(kData, 42))); }),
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
    EXPECT_TRUE(journal::Recover(base.Path(), archive).empty());
    Apply(base, archive, ChangeOf("insert", "0 a", 0x20, Pattern(kData, 42)));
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
    EXPECT_EQ(journal::Recover(base.Path(), archive),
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
    EXPECT_TRUE(journal::Recover(base.Path(), archive).empty());
    Apply(base, archive, ChangeOf("insert", "0 a", 0x20, edited));
    EXPECT_EQ(base.ReadFile("TEX.DAT"), Overwritten(original, 0x20, edited));
    ASSERT_EQ(journal::History(base.Path(), archive).size(), 1u);
    EXPECT_EQ(journal::Undo(base.Path(), archive).outcome, journal::UndoResult::Outcome::Undone);
    EXPECT_EQ(base.ReadFile("TEX.DAT"), original);
    EXPECT_TRUE(FileExists(legacy + "/000001.jrn"));
}

TEST_F(JournalTrust, RedoWritesBackExactlyWhatTheUndoTook)
{
    const std::string grown = Pattern(kData + 32, 43);  // texture 2 c, growing the archive
    Apply(base, archive, ChangeOf("insert", "1 b", 0xC0, edited));
    const std::string afterInsert = base.ReadFile("TEX.DAT");
    Apply(base, archive, ChangeOf("import", "2 c", 0x160, grown));
    const std::string afterImport = base.ReadFile("TEX.DAT");
    EXPECT_EQ(journal::Redo(base.Path(), archive).message, archive + " has no undone change to redo.");

    ASSERT_EQ(journal::Undo(base.Path(), archive).outcome, journal::UndoResult::Outcome::Undone);
    EXPECT_EQ(base.ReadFile("TEX.DAT"), afterInsert);
    ASSERT_EQ(journal::Undo(base.Path(), archive).outcome, journal::UndoResult::Outcome::Undone);
    EXPECT_EQ(base.ReadFile("TEX.DAT"), original);
    EXPECT_EQ(journal::Redo(base.Path(), archive).message, "Redid change 1 to " + archive + ": insert of 1 b.");
    EXPECT_EQ(base.ReadFile("TEX.DAT"), afterInsert);
    EXPECT_EQ(journal::Redo(base.Path(), archive).message, "Redid change 2 to " + archive + ": import of 2 c.");
    EXPECT_EQ(base.ReadFile("TEX.DAT"), afterImport);
    EXPECT_FALSE(journal::LastRedoable(base.Path(), archive));

    std::vector<std::string> history;
    for (const journal::Entry& e : journal::History(base.Path(), archive))
        history.push_back(std::to_string(e.number) + " " + journal::Describe(e) + (e.undone ? " undone" : "") +
                          (e.redone ? " redone" : ""));
    EXPECT_EQ(history, (std::vector<std::string>{"6 redo of change 2, 2 c", "5 redo of change 1, 1 b",
                                                 "4 undo of change 1, 1 b", "3 undo of change 2, 2 c",
                                                 "2 import of 2 c redone", "1 insert of 1 b redone"}));

    // Undone again; then the archive grows behind the journal's back: neither redo nor undo cuts it.
    ASSERT_EQ(journal::Undo(base.Path(), archive).outcome, journal::UndoResult::Outcome::Undone);
    const std::string appended = afterInsert + "appended";
    base.WriteFile("TEX.DAT", appended);
    const journal::RedoResult redo = journal::Redo(base.Path(), archive);
    EXPECT_EQ(redo.outcome, journal::RedoResult::Outcome::ChangedSince);
    EXPECT_EQ(redo.message, "Cannot redo change 2 to \"" + archive + "\" (import of 2 c): the archive is " +
                                std::to_string(appended.size()) + " bytes long, not the " +
                                std::to_string(afterInsert.size()) +
                                " bytes the change left it at; it was changed since by another program. Nothing was "
                                "written.");
    const journal::UndoResult undo = journal::Undo(base.Path(), archive);
    EXPECT_EQ(undo.outcome, journal::UndoResult::Outcome::ChangedSince);
    EXPECT_NE(undo.message.find("the archive is " + std::to_string(appended.size()) + " bytes long"), std::string::npos);
    EXPECT_EQ(base.ReadFile("TEX.DAT"), appended);

    // The undone bytes changed: refused; a new change: nothing left to redo.
    std::string changed = afterInsert;
    changed[0x160 + 3] ^= 1;
    base.WriteFile("TEX.DAT", changed);
    EXPECT_EQ(journal::Redo(base.Path(), archive).outcome, journal::RedoResult::Outcome::ChangedSince);
    EXPECT_EQ(base.ReadFile("TEX.DAT"), changed);
    Apply(base, archive, ChangeOf("insert", "0 a", 0x20, Pattern(kData, 44)));
    EXPECT_EQ(journal::Redo(base.Path(), archive).outcome, journal::RedoResult::Outcome::NothingToRedo);
}

// Records that cannot be trusted: none of them changes a byte or the length of the archive, and each is
// named with what is wrong with it.
TEST_F(JournalTrust, HostileRecordsAreNeverApplied)
{
    const struct {
        const char* name;
        std::function<void(Scene&)> setUp;
        std::string said;  // a piece of what recovery, the history or undo says
    } cases[] = {
        {"another archive's unfinished record",
         [](Scene& t) {
             BaseFolder other;
             const std::string otherArchive = other.WriteArchive("TEX.DAT", {Entry{1, 0x01, 8, 8, "z", Pattern(64, 9)}});
             other.WriteFile("edit", Pattern(kData, 45));
             const test::ProgramRun run = test::RunProgram(
                 JOURNAL_CRASH_HELPER, {"3", other.Path(), otherArchive, "apply", "insert", "32", other.Path() + "/edit"},
                 other.Path());
             ASSERT_TRUE(WIFSIGNALED(run.status)) << run.err;
             std::filesystem::create_directories(t.folder);
             std::filesystem::copy_file(journal::JournalFolder(otherArchive) + "/000001.jrn", t.folder + "/000001.jrn");
         },
         "was not rolled back: the archive is 480 bytes long, but the change had it at 96 to 160 bytes"},
        {"a forged archive length of 2^40",
         [](Scene& t) {
             std::filesystem::create_directories(t.folder);
             const std::int64_t huge = std::int64_t(1) << 40;
             WriteWholeFile(t.folder + "/000001.jrn",
                            Forged{1, t.archive, huge, huge, "insert", {"1 b"}, 0xC0, t.original.substr(0xC0, kData),
                                   t.edited}
                                .Bytes());
         },
         "was not rolled back: the archive is 480 bytes long, but the change had it at 1099511627776 bytes"},
        {"the complete mark set back",
         [](Scene& t) {
             Apply(t.base, t.archive, ChangeOf("insert", "1 b", 0xC0, t.edited));
             std::string record = ReadWholeFile(t.folder + "/000001.jrn");
             // A byte of the mark changed (set to 0 it stayed as it was once in 256 records).
             record[8] = static_cast<char>(record[8] ^ 0x5A);
             WriteWholeFile(t.folder + "/000001.jrn", record);
         },
         "is damaged (its state mark is none the journal writes), so nothing proves the archive whole: texture 1 b "
         "may be half written"},
        {"a complete record renumbered",
         [](Scene& t) {
             Apply(t.base, t.archive, ChangeOf("insert", "1 b", 0xC0, t.edited));
             std::filesystem::rename(t.folder + "/000001.jrn", t.folder + "/999999999.jrn");
         },
         "it was written as record 1, not 999999999"},
        {"a FIFO named like a record",
         [](Scene& t) {
             std::filesystem::create_directories(t.folder);
             ASSERT_EQ(mkfifo((t.folder + "/000002.jrn").c_str(), 0666), 0);
         },
         "000002.jrn in the journal of " + std::string("ARCHIVE") + " is not a record file; it was set aside as "},
        {"a folder named like a record",
         [](Scene& t) { std::filesystem::create_directories(t.folder + "/000003.jrn"); },
         " is not a record file; it was set aside as "},
        {"a length that overflows",
         [](Scene& t) {
             std::filesystem::create_directories(t.folder);
             WriteWholeFile(t.folder + "/000001.jrn", FormatOne{t.archive, 0x1E0, "insert", 0x20,
                                                                t.original.substr(0x20, 0x1E0 - 0x20),
                                                                0x7fffffffffffffffull, 0}
                                                          .Bytes());
         },
         "bytes lies outside any archive"},
        {"a length of 2^60 to undo",
         [](Scene& t) {
             std::filesystem::create_directories(t.folder);
             WriteWholeFile(t.folder + "/000001.jrn", FormatOne{t.archive, 0x1E0, "insert", 0x20,
                                                                t.original.substr(0x20, 0x1E0 - 0x20),
                                                                std::uint64_t(1) << 60, 0}
                                                          .Bytes());
         },
         "Cannot undo the last change to \"ARCHIVE\" (insert of 1 b): the archive is 480 bytes long, not the "
         "1152921504606847008 bytes"},
    };
    for (const auto& c : cases) {
        Scene t;
        c.setUp(t);
        const std::string before = t.base.ReadFile("TEX.DAT");
        std::string said;
        for (const journal::Entry& e : journal::History(t.base.Path(), t.archive))
            said += journal::Describe(e) + "\n";
        said += Joined(journal::Recover(t.base.Path(), t.archive));
        said += Joined(journal::Recover(t.base.Path(), t.archive));
        try {
            said += journal::Undo(t.base.Path(), t.archive).message + "\n";
        } catch (const Error& error) {
            said += std::string(error.what()) + "\n";
        }
        std::string expected = c.said;
        if (const auto at = expected.find("ARCHIVE"); at != std::string::npos)
            expected.replace(at, 7, t.archive);
        EXPECT_NE(said.find(expected), std::string::npos) << c.name << ":\n" << said;
        EXPECT_EQ(t.base.ReadFile("TEX.DAT"), before) << c.name;
    }
}

TEST_F(JournalTrust, RecordsAreOrderedByNumberWhateverTheirNamesLength)
{
    std::filesystem::create_directories(folder);
    WriteWholeFile(folder + "/999999999.jrn",
                   Forged{999999999, archive, 0x1E0, 0x1E0, "insert", {"0 a"}, 0x20, original.substr(0x20, kData),
                          original.substr(0x20, kData), journal::detail::kComplete}
                       .Bytes());
    KilledInsert(base, archive, 5, edited);
    EXPECT_TRUE(FileExists(folder + "/1000000000.jrn"));
    EXPECT_EQ(journal::Recover(base.Path(), archive),
              std::vector<std::string>{"An unfinished change to " + archive + " was rolled back."});
    EXPECT_EQ(base.ReadFile("TEX.DAT"), original);
    Apply(base, archive, ChangeOf("insert", "1 b", 0xC0, edited));
    const std::vector<journal::Entry> history = journal::History(base.Path(), archive);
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
        EXPECT_EQ(journal::Recover(base.Path(), archive),
                  std::vector<std::string>{"A change to " + archive + " is being written by another program just now."});
        EXPECT_EQ(base.ReadFile("TEX.DAT"), half);
    }
    EXPECT_EQ(journal::Recover(base.Path(), archive),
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
    EXPECT_EQ(ErrorText([&] { Apply(base, inside, ChangeOf("insert", "1 b", 0xC0, edited)); }),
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
        EXPECT_EQ(journal::Recover(elsewhere.Path(), there),
                  std::vector<std::string>{"An unfinished change to " + there + " was rolled back."})
            << place;
        EXPECT_EQ(ReadWholeFile(there), original) << place;
    }

    // A complete change, then the folder moved again: undo and redo where it is now.
    Apply(base, moved + "/TEX.DAT", ChangeOf("insert", "1 b", 0xC0, edited));
    const std::string again = elsewhere.Path() + "/again";
    std::filesystem::rename(moved, again);
    EXPECT_EQ(journal::Undo(elsewhere.Path(), again + "/TEX.DAT").outcome, journal::UndoResult::Outcome::Undone);
    EXPECT_EQ(ReadWholeFile(again + "/TEX.DAT"), original);
    EXPECT_EQ(journal::Redo(elsewhere.Path(), again + "/TEX.DAT").outcome, journal::RedoResult::Outcome::Redone);
    EXPECT_EQ(ReadWholeFile(again + "/TEX.DAT"), Overwritten(original, 0xC0, edited));
}

TEST_F(JournalTrust, AnArchiveWithSeveralNamesIsReadButNeverWritten)
{
    const std::string second = base.Path() + "/SECOND.DAT";
    ASSERT_EQ(::link(archive.c_str(), second.c_str()), 0);
    for (const std::string& name : {archive, second}) {
        try {
            Apply(base, name, ChangeOf("insert", "1 b", 0xC0, edited));
            ADD_FAILURE() << name << " was written";
        } catch (const Refusal& refusal) {
            EXPECT_EQ(std::string(refusal.what()),
                      name + " has 2 names (hard links); a change through one could not be recovered through the "
                             "others. Copy it to write it.");
        }
        EXPECT_TRUE(journal::Recover(base.Path(), name).empty());
    }
    EXPECT_EQ(base.ReadFile("TEX.DAT"), original);
    EXPECT_FALSE(DirectoryExists(folder));
    EXPECT_FALSE(DirectoryExists(second + ".journal"));
}

// The record of a change cut short, damaged afterwards: nothing proves what the half-written texture
// held, so the archive is written no more until the change is dropped, and the texture is named.
TEST_F(JournalTrust, ADamagedRecordOfAnUnfinishedChangeKeepsTheArchiveReadOnly)
{
    const struct {
        const char* name;
        std::function<void(std::string&)> damage;
        std::string why;
    } cases[] = {
        {"a flipped byte", [](std::string& r) { r[r.size() - 5] ^= 0x10; }, "its checksum does not match its bytes"},
        {"its seal zeroed", [](std::string& r) { std::fill(r.begin() + 8, r.begin() + 16, '\0'); },
         "its state mark is none the journal writes"},
        {"its seal and checksum zeroed", [](std::string& r) { std::fill(r.begin() + 8, r.begin() + 24, '\0'); },
         "texture 1 b no longer holds what the record says it held"},
        {"cut short", [](std::string& r) { r.resize(r.size() - 40); }, "its length does not match its head"},
    };
    for (const auto& c : cases) {
        Scene t;
        KilledInsert(t.base, t.archive, 5, t.edited);
        const std::string torn = t.base.ReadFile("TEX.DAT");
        const std::string recordPath = t.folder + "/000001.jrn";
        std::string record = ReadWholeFile(recordPath);
        c.damage(record);
        WriteWholeFile(recordPath, record);

        const journal::Recovery recovery = journal::RecoverArchive(t.base.Path(), t.archive);
        EXPECT_TRUE(recovery.kept) << c.name;
        const std::string said = Joined(recovery.notes);
        EXPECT_NE(said.find(c.why), std::string::npos) << c.name << ": " << said;
        EXPECT_NE(said.find(recordPath), std::string::npos) << c.name << ": " << said;
        EXPECT_NE(said.find("nothing proves the archive whole: texture 1 b may be half written"), std::string::npos)
            << c.name << ": " << said;
        EXPECT_NE(ErrorText([&] { Apply(t.base, t.archive, ChangeOf("insert", "0 a", 0x20, t.edited)); })
                      .find("Nothing was written; run veskar-tex recover"),
                  std::string::npos)
            << c.name;
        EXPECT_EQ(t.base.ReadFile("TEX.DAT"), torn) << c.name;
        const std::optional<journal::Unfinished> kept = journal::KeptChange(t.archive);
        ASSERT_TRUE(kept) << c.name;
        EXPECT_EQ(kept->textures, std::vector<std::string>{"1 b"}) << c.name;

        EXPECT_EQ(journal::DiscardKeptChange(t.archive), t.folder + "/set-aside/000001.jrn") << c.name;
        Apply(t.base, t.archive, ChangeOf("insert", "1 b", 0xC0, t.edited));
        EXPECT_EQ(t.base.ReadFile("TEX.DAT"), Overwritten(t.original, 0xC0, t.edited)) << c.name;
    }
}

// The complete mark written but its flush failing: the archive is rolled back at once and the message
// says so; the next opening finds nothing to do and no change in the history.
TEST_F(JournalTrust, AFailedFlushOfTheCompleteMarkRollsBack)
{
    journal::SetWriteHook([](journal::Point point, std::size_t) { return point == journal::Point::MarkWritten ? EIO : 0; });
    const std::string said = ErrorText([&] { Apply(base, archive, ChangeOf("insert", "1 b", 0xC0, edited)); });
    journal::SetWriteHook({});
    EXPECT_EQ(said, "Cannot write the change into \"" + archive +
                        "\": Input/output error. The archive was rolled back to what it was before.");
    EXPECT_EQ(base.ReadFile("TEX.DAT"), original);
    EXPECT_TRUE(journal::Recover(base.Path(), archive).empty());
    EXPECT_TRUE(journal::History(base.Path(), archive).empty());
}

// The journal's name taken by a link: its records are not the archive's own, so no command acts on
// them, and forget deletes nothing.
TEST_F(JournalTrust, AJournalReachedThroughALinkIsRefused)
{
    BaseFolder elsewhere;
    const std::string target = elsewhere.Path() + "/records";
    std::filesystem::create_directory(target);
    WriteWholeFile(target + "/000001.jrn",
                   Forged{1, archive, 0x1E0, 0x1E0, "insert", {"1 b"}, 0xC0, Pattern(kData, 67),
                          original.substr(0xC0, kData)}
                       .Bytes());
    ASSERT_EQ(::symlink(target.c_str(), folder.c_str()), 0);
    const std::string refusal = "The journal \"" + folder +
                                "\" is a symbolic link: an archive's journal is a folder of its own beside it, and "
                                "records reached through a link are not trusted. Nothing was read or written; move "
                                "the link away (or put the folder it leads to in its place) and try again";
    const std::function<void()> commands[] = {
        [&] { journal::Recover(base.Path(), archive); },
        [&] { journal::History(base.Path(), archive); },
        [&] { Apply(base, archive, ChangeOf("insert", "0 a", 0x20, edited)); },
        [&] { journal::Undo(base.Path(), archive); },
        [&] { journal::Forget(base.Path(), archive); },
    };
    for (const auto& command : commands)
        EXPECT_EQ(ErrorText(command), refusal);
    EXPECT_EQ(base.ReadFile("TEX.DAT"), original);
    EXPECT_TRUE(FileExists(target + "/000001.jrn"));
}

}  // namespace
}  // namespace veskar
