#include <dirent.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "demo_cache.h"
#include "fixture.h"
#include "journal/journal.h"
#include "journal_trust_scene.h"
#include "operations/batch.h"
#include "operations/texture.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "program.h"
#include "pvr/picture.h"

namespace veskar {
namespace {

using test::Apply;
using test::BaseFolder;
using test::Entry;
using test::ErrorText;
using test::Overwritten;
using test::Pattern;
using test::WriteThreeTextures;

constexpr std::int64_t kData = test::kThreeTexturesData;  // the data bytes of each texture

journal::Range RangeOf(std::int64_t offset, const std::string& bytes)
{
    return {offset, std::vector<std::uint8_t>(bytes.begin(), bytes.end())};
}

// import-all of three textures: b's data, c's data growing the archive by 32 bytes, then a's data.
struct ImportAll {
    std::vector<std::pair<std::int64_t, std::string>> ranges = {
        {0xC0, Pattern(kData, 20)}, {0x160, Pattern(kData + 32, 21)}, {0x20, Pattern(kData, 22)}};

    journal::Change AsChange() const
    {
        journal::Change change{journal::Kind::ImportAll, {"0 a", "1 b", "2 c"}, {}};
        for (const auto& [offset, bytes] : ranges)
            change.ranges.push_back(RangeOf(offset, bytes));
        return change;
    }
    std::string Applied(std::string bytes) const
    {
        for (const auto& [offset, with] : ranges)
            bytes = Overwritten(bytes, offset, with);
        return bytes;
    }
};

std::vector<std::string> RecordFiles(const std::string& archive)
{
    std::vector<std::string> names;
    if (DIR* dir = opendir(journal::JournalFolder(archive).c_str())) {
        while (const dirent* e = readdir(dir))
            if (std::string(e->d_name).find(".jrn") != std::string::npos)
                names.push_back(e->d_name);
        closedir(dir);
    }
    return names;
}

using Child = test::ProgramRun;

Child RunHelper(const BaseFolder& base, const std::vector<std::string>& args)
{
    return test::RunProgram(JOURNAL_CRASH_HELPER, args, base.Path());
}

// The demo base folder (written once, then copied); returns the archive's path.
std::string WriteDemo(BaseFolder& base)
{
    static const BaseFolder demo;
    static const bool written = (test::WriteDemoBase(demo.Path()), true);
    (void)written;
    std::filesystem::copy(demo.Path(), base.Path(),
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
    return base.Path() + "/DEMO.DAT";
}

TextureCatalogue CatalogueOf(const BaseFolder& base, const std::string& archive)
{
    return ReadEntryHeaders(archive, LoadIndexFile(base.Folders().System(), archive).offsets);
}

int RowNamed(const TextureCatalogue& catalogue, const std::string& name)
{
    const auto at = std::find(catalogue.names.begin(), catalogue.names.end(), name);
    EXPECT_NE(at, catalogue.names.end()) << name;
    return static_cast<int>(at - catalogue.names.begin());
}

// The texture's whole picture with every colour inverted, as a PNG file: every texel of its layout changes.
void WriteInverted(const std::string& archive, const TextureCatalogue& catalogue, int row, const std::string& path)
{
    pvr::Image picture = WholePicture(ReadEntryTexture(archive, catalogue, row));
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x)
            picture.at(x, y) ^= pvr::PackRgba(255, 255, 255, 0);
    pvr::WritePng(path, picture);
}

// A write run in a child process that is killed at every point of the change in turn; opening the
// archive afterwards finds it exactly as before, or as after once the record was marked complete.
TEST(JournalKillPoints, EveryPointLeavesBeforeOrAfter)
{
    const ImportAll grow;
    struct Operation {
        std::string name;
        int points;  // record-start, -middle, -flushed, per range start and middle, written, flushed, mark, completed
        // Writes the archive into the base folder; returns its path and the helper's arguments after it.
        std::function<std::pair<std::string, std::vector<std::string>>(BaseFolder&)> setUp;
        // The archive afterwards; empty: what the same run left when it was not killed.
        std::function<std::string(const std::string& before, const std::string& original)> after;
        std::size_t changesBefore = 0;
    };
    const Operation operations[] = {
        {"insert", 9,
         [](BaseFolder& base) {
             base.WriteFile("edit.pvr", Pattern(32, 7) + Pattern(kData, 10));
             return std::pair{WriteThreeTextures(base),
                              std::vector<std::string>{"insert", "A0", "128", base.Path() + "/edit.pvr"}};
         },
         [](const std::string& before, const std::string&) { return Overwritten(before, 0xC0, Pattern(kData, 10)); }},
        // The 256 x 256 RGB565 texture: one range of 128 KiB.
        {"import",
         9,
         [](BaseFolder& base) {
             const std::string archive = WriteDemo(base);
             const TextureCatalogue catalogue = CatalogueOf(base, archive);
             const int row = RowNamed(catalogue, "grad_565_tw");
             WriteInverted(archive, catalogue, row, base.Path() + "/edit.png");
             return std::pair{archive,
                              std::vector<std::string>{"import", std::to_string(row), base.Path() + "/edit.png"}};
         },
         {}},
        // Three pictures of an export-all folder edited; the other rows are unchanged and left alone.
        {"import-all",
         13,
         [](BaseFolder& base) {
             const std::string archive = WriteDemo(base);
             const TextureCatalogue catalogue = CatalogueOf(base, archive);
             const std::string out = base.Path() + "/out";
             std::filesystem::create_directory(out);
             const ExportAllResult exported = ExportAll(base.Folders(), archive, catalogue, out);
             EXPECT_EQ(exported.failed, 0u);
             for (const char* name : {"grad_1555_tw", "alpha_4444_tw", "grad_555_tw"}) {
                 const int row = RowNamed(catalogue, name);
                 WriteInverted(archive, catalogue, row,
                               out + "/" + ExportFileName(row, catalogue.names[row], ExportFormat::Png));
             }
             return std::pair{archive, std::vector<std::string>{"import-all", out}};
         },
         {}},
        // No import writes past the end of the archive: this change grows it by 32 bytes in its middle range.
        {"grow", 13,
         [&](BaseFolder& base) {
             std::vector<std::string> args = {"apply", "import-all"};
             for (std::size_t i = 0; i < grow.ranges.size(); ++i) {
                 base.WriteFile("r" + std::to_string(i), grow.ranges[i].second);
                 args.push_back(std::to_string(grow.ranges[i].first));
                 args.push_back(base.Path() + "/r" + std::to_string(i));
             }
             return std::pair{WriteThreeTextures(base), args};
         },
         [&](const std::string& before, const std::string&) { return grow.Applied(before); }},
        // Undo of the grown change: its ranges written back and the archive cut to its old length.
        {"undo", 13,
         [&](BaseFolder& base) {
             const std::string archive = WriteThreeTextures(base);
             Apply(archive, grow.AsChange());
             return std::pair{archive, std::vector<std::string>{"undo"}};
         },
         [](const std::string&, const std::string& original) { return original; }, 1},
        // Redo of that undo: the three ranges and the grown tail written again.
        {"redo", 15,
         [&](BaseFolder& base) {
             const std::string archive = WriteThreeTextures(base);
             Apply(archive, grow.AsChange());
             EXPECT_EQ(journal::Undo(archive).outcome, journal::UndoResult::Outcome::Undone);
             return std::pair{archive, std::vector<std::string>{"redo"}};
         },
         [&](const std::string&, const std::string& original) { return grow.Applied(original); }, 2},
    };

    BaseFolder scratch;
    const std::string original = ReadWholeFile(WriteThreeTextures(scratch));  // the small archive as written
    for (const Operation& op : operations) {
        const auto prepare = [&](BaseFolder& base, int killAt) {
            auto [archive, args] = op.setUp(base);
            args.insert(args.begin(), {std::to_string(killAt), base.Path(), archive});
            return std::pair{archive, args};
        };
        std::string uninterrupted;
        if (!op.after) {
            BaseFolder base;
            const auto [archive, args] = prepare(base, 0);
            const std::string before = ReadWholeFile(archive);
            const Child child = RunHelper(base, args);
            ASSERT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0) << op.name << ": " << child.err;
            uninterrupted = ReadWholeFile(archive);
            ASSERT_NE(uninterrupted, before) << op.name;
        }
        for (int n = 1;; ++n) {
            BaseFolder base;
            const auto [archive, args] = prepare(base, n);
            const std::string before = ReadWholeFile(archive);
            const std::string after = op.after ? op.after(before, original) : uninterrupted;
            const Child child = RunHelper(base, args);

            if (WIFEXITED(child.status)) {
                EXPECT_EQ(WEXITSTATUS(child.status), 0) << op.name << ": " << child.err;
                EXPECT_EQ(n - 1, op.points) << op.name;
                EXPECT_EQ(ReadWholeFile(archive), after) << op.name;
                break;
            }
            ASSERT_TRUE(WIFSIGNALED(child.status) && WTERMSIG(child.status) == SIGKILL) << op.name << " " << n;
            const std::string point = child.out.substr(0, child.out.find(' '));
            const std::string where = op.name + " killed at " + child.out;
            if (point == "range-middle") {  // the kill left the archive half written
                const std::string half = ReadWholeFile(archive);
                EXPECT_TRUE(half != before && half != after) << where;
            }

            const std::vector<std::string> notes = journal::Recover(archive);
            // Killed once the complete mark is written, the change is complete: the mark is in the file.
            const bool complete = point == "completed" || point == "mark-written";
            EXPECT_EQ(ReadWholeFile(archive), complete ? after : before) << where;
            std::vector<std::string> expected;
            if (point == "record-middle")
                expected = {"A damaged record of the journal of " + archive + " was discarded (" +
                            journal::JournalFolder(archive) + "/00000" + std::to_string(op.changesBefore + 1) +
                            ".jrn); the archive was not changed by it."};
            else if (point != "record-start" && !complete)
                expected = {"An unfinished change to " + archive + " was rolled back."};
            EXPECT_EQ(notes, expected) << where;
            EXPECT_EQ(journal::History(archive).size(), op.changesBefore + (complete ? 1 : 0)) << where;
            EXPECT_TRUE(journal::Recover(archive).empty()) << where;  // told once
            ASSERT_LT(n, 40) << op.name;
        }
    }
}

class Journal : public testing::Test {
protected:
    void SetUp() override
    {
        journal::SetClock([this] { return now += 60; });
    }
    void TearDown() override
    {
        journal::SetClock({});
        journal::SetWriteHook({});
    }

    std::int64_t now = 1'800'000'000;
    BaseFolder base;
    std::string archive = WriteThreeTextures(base);
    std::string original = base.ReadFile("TEX.DAT");
    ImportAll importAll;
};

TEST_F(Journal, UndoRestoresEachChangeExactlyNewestFirst)
{
    Apply(archive, {journal::Kind::Insert, {"1 b"}, {RangeOf(0xC0, Pattern(kData, 30))}});
    const std::string afterInsert = base.ReadFile("TEX.DAT");
    Apply(archive, importAll.AsChange());
    ASSERT_EQ(base.ReadFile("TEX.DAT"), importAll.Applied(afterInsert));

    // An archive of the same file name in another folder has a journal of its own.
    std::filesystem::create_directory(base.Path() + "/other");
    WriteWholeFile(base.Path() + "/other/TEX.DAT", original);
    const std::string other = base.Path() + "/other/TEX.DAT";
    EXPECT_NE(journal::JournalFolder(archive), journal::JournalFolder(other));
    EXPECT_FALSE(journal::LastUndoable(other));

    journal::UndoResult undone = journal::Undo(archive);
    EXPECT_EQ(undone.message, "Undid change 2 to " + archive + ": import-all of 3 textures (0 a, 1 b, 2 c).");
    EXPECT_EQ(base.ReadFile("TEX.DAT"), afterInsert);  // the grown tail cut off again
    undone = journal::Undo(archive);
    EXPECT_EQ(undone.message, "Undid change 1 to " + archive + ": insert of 1 b.");
    EXPECT_EQ(base.ReadFile("TEX.DAT"), original);
    undone = journal::Undo(archive);
    EXPECT_EQ(undone.outcome, journal::UndoResult::Outcome::NothingToUndo);
    EXPECT_EQ(undone.message, archive + " has no change to undo.");
    EXPECT_EQ(base.ReadFile("TEX.DAT"), original);

    std::vector<std::string> history;
    for (const journal::Entry& e : journal::History(archive))
        history.push_back(std::to_string(e.number) + " " + std::to_string(e.time - 1'800'000'000) + " " +
                          journal::Describe(e) + " " + std::to_string(e.bytes) + (e.undone ? " undone" : ""));
    EXPECT_EQ(history, (std::vector<std::string>{"4 240 undo of change 1, 1 b 128",
                                                 "3 180 undo of change 2, 3 textures (0 a, 1 b, 2 c) 384",
                                                 "2 120 import-all of 3 textures (0 a, 1 b, 2 c) 416 undone",
                                                 "1 60 insert of 1 b 128 undone"}));

    EXPECT_EQ(journal::Forget(archive), 4);
    EXPECT_FALSE(DirectoryExists(journal::JournalFolder(archive)));
    EXPECT_EQ(base.ReadFile("TEX.DAT"), original);
}

TEST_F(Journal, UndoRefusesWhenAnotherProgramChangedARange)
{
    Apply(archive, importAll.AsChange());
    std::string changed = base.ReadFile("TEX.DAT");
    changed[0x160 + 100] ^= 1;  // inside the range of "1 b"
    base.WriteFile("TEX.DAT", changed);

    const journal::UndoResult refused = journal::Undo(archive);
    EXPECT_EQ(refused.outcome, journal::UndoResult::Outcome::ChangedSince);
    EXPECT_EQ(refused.message, "Cannot undo the last change to \"" + archive +
                                   "\" (import-all of 3 textures (0 a, 1 b, 2 c)): the data of 1 b was changed since "
                                   "by another program. Nothing was written.");
    EXPECT_EQ(base.ReadFile("TEX.DAT"), changed);
    EXPECT_EQ(RecordFiles(archive).size(), 1u);

    // A shorter archive no longer holds the grown range at all.
    base.WriteFile("TEX.DAT", importAll.Applied(original).substr(0, 0x1E0));
    EXPECT_EQ(journal::Undo(archive).outcome, journal::UndoResult::Outcome::ChangedSince);
}

TEST_F(Journal, FullDiskWritesNothingOrRollsBack)
{
    const std::string recordFull = "Cannot record the change to \"" + archive + "\" in its journal: the disk of \"" +
                                   journal::JournalFolder(archive) +
                                   "\" is full. Nothing was written into the archive; free some space on that disk "
                                   "and try again.";
    const std::string archiveFull = "Cannot write the change into \"" + archive + "\": the disk of \"" + base.Path() +
                                    "\" is full. The archive was rolled back to what it was before; free some space "
                                    "on that disk and try again.";
    const struct {
        journal::Point point;
        std::size_t range;
        std::string message;
    } cases[] = {
        {journal::Point::RecordStart, 0, recordFull},     {journal::Point::RecordMiddle, 0, recordFull},
        {journal::Point::RangeStart, 0, archiveFull},     {journal::Point::RangeMiddle, 1, archiveFull},
        {journal::Point::ArchiveWritten, 0, archiveFull},
    };
    for (const auto& c : cases) {
        journal::SetWriteHook(
            [&](journal::Point point, std::size_t range) { return point == c.point && range == c.range ? ENOSPC : 0; });
        EXPECT_EQ(ErrorText([&] { Apply(archive, importAll.AsChange()); }), c.message) << PointName(c.point);
        EXPECT_EQ(base.ReadFile("TEX.DAT"), original) << PointName(c.point);
        EXPECT_TRUE(RecordFiles(archive).empty()) << PointName(c.point);
        EXPECT_TRUE(journal::Recover(archive).empty());
    }
    journal::SetWriteHook({});
    Apply(archive, importAll.AsChange());
    EXPECT_EQ(base.ReadFile("TEX.DAT"), importAll.Applied(original));
}

TEST_F(Journal, ADamagedOrUnwritableJournal)
{
    // A complete record whose bytes were damaged, its seal intact: the seal still proves the change was
    // completed, so the archive is whole; the change can no longer be undone, and writing goes on.
    Apply(archive, importAll.AsChange());
    const std::string recordPath = journal::JournalFolder(archive) + "/000001.jrn";
    std::string record = ReadWholeFile(recordPath);
    record[record.size() - 1] ^= 1;  // its new bytes no longer match the checksum
    WriteWholeFile(recordPath, record);
    const std::string applied = base.ReadFile("TEX.DAT");
    EXPECT_EQ(journal::Recover(archive),
              std::vector<std::string>{"The newest record of the journal of " + archive + " (" + recordPath +
                                       ") is damaged: its checksum does not match its bytes. Its seal says its "
                                       "change was completed, so the archive is whole; that change cannot be "
                                       "undone."});
    EXPECT_EQ(journal::Undo(archive).outcome, journal::UndoResult::Outcome::Damaged);
    EXPECT_EQ(base.ReadFile("TEX.DAT"), applied);

    // Its seal damaged too: nothing proves the change was completed; the archive is kept read-only.
    record[8] = static_cast<char>(record[8] ^ 0x5A);
    WriteWholeFile(recordPath, record);
    EXPECT_EQ(journal::Recover(archive),
              std::vector<std::string>{"An unfinished change to " + archive + " was not rolled back: its record " +
                                       recordPath +
                                       " is damaged (its checksum does not match its bytes), so nothing proves the "
                                       "archive whole: textures 0 a, 1 b, 2 c may be half written. The change is "
                                       "kept in TEX.DAT.journal/; run veskar-tex recover " +
                                       archive + " --discard to drop it."});
    EXPECT_NE(ErrorText([&] { Apply(archive, importAll.AsChange()); }).find("Nothing was written"), std::string::npos);
    EXPECT_EQ(base.ReadFile("TEX.DAT"), applied);

    // A journal folder that is a file: the record cannot be written, the archive stays as it is.
    BaseFolder other;
    const std::string otherArchive = WriteThreeTextures(other);
    other.WriteFile("TEX.DAT.journal", "notes");
    EXPECT_EQ(ErrorText([&] { Apply(otherArchive, importAll.AsChange()); }),
              "Cannot record the change to \"" + otherArchive + "\" in its journal: \"" +
                  journal::JournalFolder(otherArchive) +
                  "\" beside it is a file (5 bytes), not the folder the journal is kept in. Nothing was written into "
                  "the archive; move or rename it, then try again.");
    EXPECT_EQ(other.ReadFile("TEX.DAT"), original);
    EXPECT_TRUE(journal::Recover(otherArchive).empty());  // reading is fine
}

}  // namespace
}  // namespace veskar
