// Records the journal cannot trust: built to do harm, damaged after a change was cut short, or reached
// through a link in the journal's place. None of them changes a byte of the archive.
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

// Records that cannot be trusted: none of them changes a byte or the length of the archive, and each is
// named with what is wrong with it.
TEST_F(JournalTrust, HostileRecordsAreNeverApplied)
{
    const struct {
        const char* name;
        std::function<void(Scene&)> setUp;
        // Each case's text need only appear somewhere in the collected output. "ARCHIVE" in it
        // stands for the scene's archive path.
        std::string said;  // a piece of what recovery, the history or undo says
    } cases[] = {
        {"another archive's unfinished record",
         [](Scene& t) {
             BaseFolder other;
             // The archive is built in another base folder, so the crashed change belongs to a
             // different archive.
             const std::string otherArchive =
                 other.WriteArchive("TEX.DAT", {Entry{1, 0x01, 8, 8, "z", Pattern(64, 9)}});
             other.WriteFile("edit", Pattern(kData, 45));
             const test::ProgramRun run = test::RunProgram(
                 JOURNAL_CRASH_HELPER,
                 {"3", other.Path(), otherArchive, "apply", "insert", "32", other.Path() + "/edit"}, other.Path());
             // The helper must die by a signal, so the copied record stays unfinished.
             ASSERT_TRUE(WIFSIGNALED(run.status)) << run.err;
             std::filesystem::create_directories(t.folder);
             std::filesystem::copy_file(journal::JournalFolder(otherArchive) + "/000001.jrn", t.folder + "/000001.jrn");
         },
         "was not rolled back: the archive is 480 bytes long, but the change had it at 96 to 160 bytes"},
        {"a forged archive length of 2^40",
         [](Scene& t) {
             std::filesystem::create_directories(t.folder);
             // 2^40 = 1099511627776, far past the 480-byte archive named in the expected text.
             const std::int64_t huge = std::int64_t(1) << 40;
             WriteWholeFile(
                 t.folder + "/000001.jrn",
                 Forged{1, t.archive, huge, huge, "insert", {"1 b"}, 0xC0, t.original.substr(0xC0, kData), t.edited}
                     .Bytes());
         },
         "was not rolled back: the archive is 480 bytes long, but the change had it at 1099511627776 bytes"},
        {"the complete mark set back",
         [](Scene& t) {
             // A completed change first, so there is a complete record whose mark can be damaged.
             Apply(t.archive, ChangeOf("insert", "1 b", 0xC0, t.edited));
             std::string record = ReadWholeFile(t.folder + "/000001.jrn");
             // A byte of the mark changed (set to 0 it stayed as it was once in 256 records).
             record[8] = static_cast<char>(record[8] ^ 0x5A);
             WriteWholeFile(t.folder + "/000001.jrn", record);
         },
         "is damaged (its state mark is none the journal writes), so nothing proves the archive whole: texture 1 b "
         "may be half written"},
        {"a complete record renumbered",
         [](Scene& t) {
             Apply(t.archive, ChangeOf("insert", "1 b", 0xC0, t.edited));
             // The renamed record's file name no longer matches the number it was written with.
             std::filesystem::rename(t.folder + "/000001.jrn", t.folder + "/999999999.jrn");
         },
         "it was written as record 1, not 999999999"},
        {"a FIFO named like a record",
         [](Scene& t) {
             std::filesystem::create_directories(t.folder);
             // A FIFO in the journal must be set aside, not opened as a record.
             ASSERT_EQ(mkfifo((t.folder + "/000002.jrn").c_str(), 0666), 0);
         },
         "000002.jrn in the journal of " + std::string("ARCHIVE") + " is not a record file; it was set aside as "},
        {"a folder named like a record",
         [](Scene& t) { std::filesystem::create_directories(t.folder + "/000003.jrn"); },
         " is not a record file; it was set aside as "},
        {"a length that overflows",
         [](Scene& t) {
             std::filesystem::create_directories(t.folder);
             WriteWholeFile(t.folder + "/000001.jrn",
                            FormatOne{t.archive, 0x1E0, "insert", 0x20, t.original.substr(0x20, 0x1E0 - 0x20),
                                      0x7fffffffffffffffull, 0}
                                .Bytes());
         },
         "bytes lies outside any archive"},
        {"a length of 2^60 to undo",
         [](Scene& t) {
             std::filesystem::create_directories(t.folder);
             WriteWholeFile(t.folder + "/000001.jrn",
                            FormatOne{t.archive, 0x1E0, "insert", 0x20, t.original.substr(0x20, 0x1E0 - 0x20),
                                      std::uint64_t(1) << 60, 0}
                                .Bytes());
         },
         "Cannot undo the last change to \"ARCHIVE\" (insert of 1 b): the archive is 480 bytes long, not the "
         "1152921504606847008 bytes"},
    };
    for (const auto& c : cases) {
        Scene t;
        c.setUp(t);
        // The bytes are read after setUp, which may itself have applied a change.
        const std::string before = t.base.ReadFile("TEX.DAT");
        std::string said;
        for (const journal::Entry& e : journal::History(t.archive))
            said += journal::Describe(e) + "\n";
        // Recovery runs twice, so the second run also has to leave the archive as it was. Both
        // outputs join the text.
        said += Joined(journal::Recover(t.archive));
        said += Joined(journal::Recover(t.archive));
        // Undo may refuse by throwing; its error text is collected in the same way as a message.
        try {
            said += journal::Undo(t.archive).message + "\n";
        } catch (const Error& error) {
            said += std::string(error.what()) + "\n";
        }
        std::string expected = c.said;
        // Only the first "ARCHIVE" is replaced; 7 is its length.
        if (const auto at = expected.find("ARCHIVE"); at != std::string::npos)
            expected.replace(at, 7, t.archive);
        EXPECT_NE(said.find(expected), std::string::npos) << c.name << ":\n" << said;
        EXPECT_EQ(t.base.ReadFile("TEX.DAT"), before) << c.name;
    }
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
        // The insert is killed midway, leaving texture 1 b torn and its record unfinished.
        KilledInsert(t.base, t.archive, 5, t.edited);
        const std::string torn = t.base.ReadFile("TEX.DAT");
        const std::string recordPath = t.folder + "/000001.jrn";
        std::string record = ReadWholeFile(recordPath);
        c.damage(record);
        WriteWholeFile(recordPath, record);

        const journal::Recovery recovery = journal::RecoverArchive(t.archive);
        // kept means the unfinished change is held back. Nothing proves what the torn texture
        // held, so no rollback is tried.
        EXPECT_TRUE(recovery.kept) << c.name;
        const std::string said = Joined(recovery.notes);
        EXPECT_NE(said.find(c.why), std::string::npos) << c.name << ": " << said;
        EXPECT_NE(said.find(recordPath), std::string::npos) << c.name << ": " << said;
        EXPECT_NE(said.find("nothing proves the archive whole: texture 1 b may be half written"), std::string::npos)
            << c.name << ": " << said;
        // While the change is kept, any new change is refused before a byte is written.
        EXPECT_NE(ErrorText([&] {
                      Apply(t.archive, ChangeOf("insert", "0 a", 0x20, t.edited));
                  }).find("Nothing was written; run veskar-tex recover"),
                  std::string::npos)
            << c.name;
        EXPECT_EQ(t.base.ReadFile("TEX.DAT"), torn) << c.name;
        const std::optional<journal::Unfinished> kept = journal::KeptChange(t.archive);
        ASSERT_TRUE(kept) << c.name;
        EXPECT_EQ(kept->textures, std::vector<std::string>{"1 b"}) << c.name;

        // Dropping the change moves its record into set-aside and returns the new path.
        EXPECT_EQ(journal::DiscardKeptChange(t.archive), t.folder + "/set-aside/000001.jrn") << c.name;
        Apply(t.archive, ChangeOf("insert", "1 b", 0xC0, t.edited));
        // Applying a fresh change to 1 b at 0xC0 restores a whole archive: the original
        // overwritten there, not the torn bytes.
        EXPECT_EQ(t.base.ReadFile("TEX.DAT"), Overwritten(t.original, 0xC0, t.edited)) << c.name;
    }
}

// The journal's name taken by a link: its records are not the archive's own, so no command acts on
// them, and forget deletes nothing.
TEST_F(JournalTrust, AJournalReachedThroughALinkIsRefused)
{
    BaseFolder elsewhere;
    const std::string target = elsewhere.Path() + "/records";
    std::filesystem::create_directory(target);
    WriteWholeFile(
        target + "/000001.jrn",
        Forged{1, archive, 0x1E0, 0x1E0, "insert", {"1 b"}, 0xC0, Pattern(kData, 67), original.substr(0xC0, kData)}
            .Bytes());
    // The journal's own folder name becomes a link to a folder holding a forged record.
    ASSERT_EQ(::symlink(target.c_str(), folder.c_str()), 0);
    const std::string refusal = "The journal \"" + folder +
                                "\" is a symbolic link: an archive's journal is a folder of its own beside it, and "
                                "records reached through a link are not trusted. Nothing was read or written; move "
                                "the link away (or put the folder it leads to in its place) and try again";
    const std::function<void()> commands[] = {
        [&] { journal::Recover(archive); },
        [&] { journal::History(archive); },
        [&] { Apply(archive, ChangeOf("insert", "0 a", 0x20, edited)); },
        [&] { journal::Undo(archive); },
        [&] { journal::Forget(archive); },
    };
    // All five commands refuse with the same text before reading anything.
    for (const auto& command : commands)
        EXPECT_EQ(ErrorText(command), refusal);
    EXPECT_EQ(base.ReadFile("TEX.DAT"), original);
    // The forged record still exists, so forget deleted nothing through the link.
    EXPECT_TRUE(FileExists(target + "/000001.jrn"));
}

}  // namespace
}  // namespace veskar
