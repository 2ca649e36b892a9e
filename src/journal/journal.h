#pragma once
// Every write into an archive goes through here: a change is a list of byte ranges written over the
// archive while the caller holds the archive open exclusively.
//
// Each change is first recorded in the archive's journal, the folder NAME.journal/ beside the archive
// NAME (found from the archive alone, whatever the base folder), as NNNNNN.jrn with both the bytes it
// replaces and the bytes it writes, and flushed; then the archive is written and flushed; then the
// record is marked complete and flushed. A record that is not complete when the archive is next
// opened is rolled back, but only when every byte of the archive it would write holds either its old
// value or its new one; else it is kept and the archive is read-only until it is dropped. A complete
// record can be undone, and an undo redone. A record is trusted only by what the archive beside it
// proves, never by the path it was written under, so a game folder moved or copied with its journal
// works as the original; a record that cannot be trusted while its change may be unfinished keeps the
// archive read-only, and a journal that cannot be read stops every command (veskar::Refusal). Only the
// journal beside the archive is read: nothing elsewhere is ever applied to it. An archive with more than
// one name (hard links) is never written.
//
// The room of src/journal: the record format (record.h), the journal's files and folder
// (journal_files.h), apply, recovery, history, undo and redo. It may use the platform room and
// libxxhash only; no Qt. Every room above it writes into an archive through here and nowhere else.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"

namespace veskar::journal {

// New bytes for one place in the archive.
struct Range {
    std::int64_t offset = 0;
    std::vector<std::uint8_t> bytes;
};

// What a change does. Its name is what the record keeps and the history shows.
enum class Kind { Insert, Import, ImportAll, ImportPictures, Edit, PackImport, Undo, Redo };
// "insert", "import", "import-all", "import-pictures", "edit", "pack-import", "undo", "redo".
const char* KindName(Kind kind);
// The kind of that name; nothing for any other text.
std::optional<Kind> KindNamed(std::string_view name);

// What a change is, for the history and the messages, and the bytes it writes.
struct Change {
    Kind kind = Kind::Insert;
    std::vector<std::string> textures;  // "ROW NAME" of every texture the change writes; with as many
                                        // textures as ranges, texture i is the one range i writes
    std::vector<Range> ranges;
    std::int64_t length = -1;  // the archive's length afterwards; -1: as the ranges leave it
    std::int64_t undoes = 0;   // kind "undo": the number of the change it takes back;
                               // kind "redo": the number of the undo it takes back
};

// Writes the change's ranges into the archive, which `archive` holds open for writing (its lock
// taken), through the archive's journal. An unfinished change
// an earlier process left is rolled back first. A failure throws veskar::Error: before the archive is
// touched nothing is written; after, the archive is rolled back before the error is thrown (or, when it
// cannot be, the error says what the archive holds and what its next opening does). An archive with
// several names, or a journal that cannot be read or is not a folder of its own, throws
// veskar::Refusal before anything is written.
void Apply(FileStream& archive, const Change& change);

// The folder of the archive's journal, NAME.journal beside it (it may not exist): the journal is found
// from the archive alone.
std::string JournalFolder(const std::string& archivePath);

// Rolls back an unfinished change to the archive and discards damaged records, with the archive's
// lock held for the time it takes. Returns one note per thing done, for the user
// ("An unfinished change to ARCHIVE was rolled back."); nothing when the journal is in order.
std::vector<std::string> Recover(const std::string& archivePath);

struct Recovery {
    std::vector<std::string> notes;
    bool kept = false;  // an unfinished change could not be proven and is kept: the archive is read-only
    std::string why;    // then why ("texture 1 sky has been changed by another program since")
};
// Recover, saying also whether an unfinished change is kept.
Recovery RecoverArchive(const std::string& archivePath);

// An unfinished change that is kept because rolling it back would write bytes it cannot prove.
struct Unfinished {
    std::int64_t number = 0;
    std::int64_t time = 0;
    std::string kind;
    std::vector<std::string> textures;
    std::string path;          // its record
    std::string why;           // "texture 1 sky has been changed by another program since"
    bool canRollBack = false;  // the archive proves the roll-back; it only waits for the archive to be writable
};
// The kept unfinished change of the archive's journal, if any (after RecoverArchive).
std::optional<Unfinished> KeptChange(const std::string& archivePath);
// Drops the kept unfinished change: its record goes to NAME.journal/set-aside/ and the archive can be
// written again. Returns the record's new path; nothing when no change is kept.
std::optional<std::string> DiscardKeptChange(const std::string& archivePath);

// One complete change of the journal.
struct Entry {
    std::int64_t number = 0;
    std::int64_t time = 0;  // seconds since 1970 (UTC)
    std::string kind;
    std::vector<std::string> textures;
    std::int64_t bytes = 0;   // the bytes the change wrote
    std::int64_t undoes = 0;  // kind "undo": the change it took back; kind "redo": the undo it took back
    std::int64_t redoes = 0;  // kind "redo": the change it applied again
    bool undone = false;      // a later undo took this change back (and no redo since)
    bool redone = false;      // a redo applied this change again after an undo
    std::string damage;       // not empty: the record is damaged (why); it is no change to act on
};

// The complete changes and the damaged records, newest first.
std::vector<Entry> History(const std::string& archivePath);
// The change an undo would take back: the newest one that is not an undo or redo and not undone (or
// the damaged record that stands in its way). A quick look: the checksums are checked by the undo.
std::optional<Entry> LastUndoable(const std::string& archivePath);
// The undo a redo would take back: the newest undo with no change and no redo of it after it (or the
// damaged record that stands in its way).
std::optional<Entry> LastRedoable(const std::string& archivePath);

// "insert of 3 sky" / "import-all of 3 textures (0 a, 1 b, 2 c)".
std::string Describe(const Entry& entry);

struct UndoResult {
    enum class Outcome { Undone, NothingToUndo, ChangedSince, Damaged } outcome = Outcome::NothingToUndo;
    std::string message;  // what was undone, or why nothing was written
};

// Takes the newest undoable change back, itself as a journaled change of kind "undo". Nothing is written
// when there is none, when the archive's length is not the one the change left, when a range no longer
// holds exactly what the change wrote (the message names the texture), or when the change's record is
// damaged (Damaged). Opening the archive fails with the error of a failed exclusive open.
UndoResult Undo(const std::string& archivePath);

struct RedoResult {
    enum class Outcome { Redone, NothingToRedo, ChangedSince, Damaged } outcome = Outcome::NothingToRedo;
    std::string message;
};

// Applies the change the newest undo took back again, itself as a journaled change of kind "redo".
// Nothing is written when there is none, when the archive's length is not the one the undo left, or
// when a range no longer holds exactly what the undo wrote.
RedoResult Redo(const std::string& archivePath);

// Deletes the archive's journal (an unfinished change is rolled back first). Returns how many records
// it held; nothing when the archive has no journal folder.
std::optional<int> Forget(const std::string& archivePath);

// ---- Seams ----

// The clock of the records: seconds since 1970. Empty: the system clock.
void SetClock(std::function<std::int64_t()> clock);

// The points of a change at which the journal calls its write hook.
enum class Point {
    RecordStart,     // about to write the record
    RecordMiddle,    // half of the record written
    RecordFlushed,   // the record written and flushed, folder included
    RangeStart,      // about to write range `range` into the archive
    RangeMiddle,     // half of range `range` written
    ArchiveWritten,  // every range written, not yet flushed
    ArchiveFlushed,  // the archive flushed
    MarkWritten,     // the record's complete mark written, not yet flushed
    Completed,       // the record marked complete and flushed
};
const char* PointName(Point point);

// Called at every point of a change; a non-zero errno value makes the step under way fail with it there
// (up to RecordFlushed the record's write: nothing is written into the archive; from RangeStart to
// ArchiveFlushed the archive's, and at MarkWritten the mark's flush: it is rolled back). Completed's
// answer is not used. Tests use the hook
// to simulate a full disk or to kill the process at a point. Empty: no hook.
void SetWriteHook(std::function<int(Point point, std::size_t range)> hook);

}  // namespace veskar::journal
