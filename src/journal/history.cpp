// The journal's complete changes: the history, undo, redo, and deleting the journal.
#include <algorithm>
#include <cstring>
#include <filesystem>

#include <xxhash.h>

#include "journal/internal.h"
#include "journal/journal_files.h"
#include "platform/errors.h"

namespace veskar::journal {

using namespace detail;

namespace {

// undo and redo are indices into entries; either is empty when there is nothing to undo or redo.
struct Journal {
    std::vector<Entry> entries;             // oldest first
    std::optional<std::size_t> undo, redo;  // the entry an undo and a redo would take back
};

// The journal's records, their checksums checked unless `verify` is false (a quick look).
Journal Read(const std::string& archivePath, bool verify = true)
{
    Journal journal;
    std::vector<std::size_t> redoable;  // undos that a redo may take back, newest last; damaged ones stand
    const std::vector<RecordFile> files = RecordFiles(JournalFolder(archivePath));
    for (std::size_t i = 0; i < files.size(); ++i) {
        // Unreadable records and records still in the Writing state are left out of the history.
        const std::optional<Record> r = ReadRecord(files[i].path, files[i].number, false, verify);
        if (!r || r->state == State::Writing)
            continue;
        Entry e;
        e.number = files[i].number;
        // An unfinished record with later records after it is listed as damaged. The last one is
        // skipped, for the roll-back to handle.
        if (r->state == State::Unfinished && i + 1 < files.size())
            e.damage = "it is marked unfinished, though later changes were recorded after it";
        else if (r->state == State::Unfinished)
            continue;  // the roll-back's business
        else
            e.damage = r->damage;
        e.time = r->time;
        e.kind = r->kind;
        e.textures = r->textures;
        // Damaged entries are kept, and they can become the redo target, so a redo reports the
        // damage instead of skipping past it.
        if (!e.damage.empty()) {
            journal.entries.push_back(std::move(e));
            redoable.push_back(journal.entries.size() - 1);
            continue;
        }
        e.bytes = r->BytesWritten();
        e.undoes = r->undoes;
        // Looks up only undamaged earlier entries, so a damaged target is left as it is.
        const auto find = [&](std::int64_t number) -> Entry* {
            for (Entry& earlier : journal.entries)
                if (earlier.number == number && earlier.damage.empty())
                    return &earlier;
            return nullptr;
        };
        // An undo marks its target undone and becomes a candidate for redo.
        if (e.kind == "undo") {
            if (Entry* target = find(e.undoes))
                target->undone = true;
            journal.entries.push_back(std::move(e));
            redoable.push_back(journal.entries.size() - 1);
            continue;
        }
        // A redo's undoes is the undo record it takes back; redoes is the change that undo took
        // back. That change counts as done again, and the undo stops being redoable.
        if (e.kind == "redo") {
            if (Entry* undo = find(e.undoes)) {
                e.redoes = undo->undoes;
                if (Entry* target = find(undo->undoes)) {
                    target->undone = false;
                    target->redone = true;
                }
            }
            std::erase_if(redoable, [&](std::size_t k) { return journal.entries[k].number == e.undoes; });
        } else {
            // For example, with changes 1 and 2, undo 3 of 2, undo 4 of 1 and redo 5 of 4,
            // redoable ends as [3], so a redo takes back 3 and an undo takes back change 1.
            redoable.clear();  // a new change: nothing before it can be redone
        }
        journal.entries.push_back(std::move(e));
    }
    if (!redoable.empty())
        journal.redo = redoable.back();
    // The undo target is the newest entry that is damaged, or a plain change not undone. Undo and
    // redo entries themselves are never the target.
    for (std::size_t k = journal.entries.size(); k-- > 0;) {
        const Entry& e = journal.entries[k];
        if (!e.damage.empty() || (e.kind != "undo" && e.kind != "redo" && !e.undone)) {
            journal.undo = k;
            break;
        }
    }
    return journal;
}

// Lists one texture by name, or a count with the first three names. Five textures give " of 5
// textures (a, b, c, ...)".
std::string TexturesOf(const Entry& entry, bool undoOrRedo)
{
    std::string text;
    if (entry.textures.size() == 1) {
        text += (undoOrRedo ? ", " : " of ") + entry.textures[0];
    } else if (!entry.textures.empty()) {
        text += (undoOrRedo ? ", " : " of ") + std::to_string(entry.textures.size()) + " textures (";
        for (std::size_t i = 0; i < entry.textures.size() && i < 3; ++i)
            text += (i ? ", " : "") + entry.textures[i];
        text += entry.textures.size() > 3 ? ", ...)" : ")";
    }
    return text;
}

// Takes back what record `number` wrote, as a journaled change of `kind`: its ranges get their old
// bytes, the archive its old length. Nothing is written unless the archive holds exactly what the
// record wrote, at the length it left. Returns the refusal, and whether it is for a damaged record.
struct Refused {
    std::string message;
    bool damaged = false;
};
std::optional<Refused> TakeBack(FileStream& archive, std::int64_t number, Kind kind, const std::string& refusal)
{
    const std::string recordPath = JournalFolder(archive.Path()) + "/" + RecordName(number);
    const std::optional<Record> record = ReadRecord(recordPath, number, true);
    // Only a record marked complete can be taken back.
    if (!record || record->state != State::Complete)
        return Refused{refusal + ": its journal record " + Quoted(recordPath) + " is damaged (" +
                           (record ? record->damage : "it is gone") + "). Nothing was written.",
                       true};
    const std::int64_t size = archive.Size();
    // The length check comes before any read, so a range's new bytes lie within the archive.
    if (size != record->LengthAfter())
        return Refused{refusal + ": the archive is " + std::to_string(size) + " bytes long, not the " +
                       std::to_string(record->LengthAfter()) +
                       " bytes the change left it at; it was changed since by another program. Nothing was written."};
    std::vector<std::uint8_t> now;
    for (std::size_t i = 0; i < record->ranges.size(); ++i) {
        const RangeRecord& range = record->ranges[i];
        now.resize(static_cast<std::size_t>(range.newLength));  // within the archive's length, checked above
        archive.ReadExactAt(range.offset, now.data(), now.size());
        // When the record holds the new bytes they are compared byte for byte; otherwise the bytes
        // are hashed with XXH64 at seed 0 and compared with the stored newSum.
        const bool same = record->HasNewBytes() ? std::memcmp(now.data(), record->New(range), now.size()) == 0
                                                : XXH64(now.data(), now.size(), 0) == range.newSum;
        if (!same)
            return Refused{refusal + ": the data of " + record->TextureOfRange(i) +
                           " was changed since by another program. Nothing was written."};
    }
    // The inverse change writes each range's old bytes and sets the old length, which also
    // restores a cut tail. Apply journals it as a new record, so it can be taken back in turn.
    Change change;
    change.kind = kind;
    change.undoes = number;
    change.textures = record->textures;
    change.length = record->archiveLength;
    for (const RangeRecord& range : record->ranges)
        change.ranges.push_back(
            Range{range.offset, std::vector<std::uint8_t>(record->Old(range), record->Old(range) + range.oldLength)});
    // Apply reports its failures by throwing, not through the returned value.
    Apply(archive, change);
    return std::nullopt;
}

}  // namespace

std::vector<Entry> History(const std::string& archivePath)
{
    // Reads with checksums checked, then reverses the order so the newest entry comes first.
    std::vector<Entry> entries = Read(archivePath).entries;
    std::reverse(entries.begin(), entries.end());
    return entries;
}

std::optional<Entry> LastUndoable(const std::string& archivePath)
{
    // A quick look that skips checksums; Undo and Redo read again with checks before writing.
    const Journal journal = Read(archivePath, false);
    return journal.undo ? std::optional(journal.entries[*journal.undo]) : std::nullopt;
}

std::optional<Entry> LastRedoable(const std::string& archivePath)
{
    const Journal journal = Read(archivePath, false);
    return journal.redo ? std::optional(journal.entries[*journal.redo]) : std::nullopt;
}

std::string Describe(const Entry& entry)
{
    if (!entry.damage.empty())
        return "damaged record " + std::to_string(entry.number) + " (" + entry.damage + ")";
    std::string text = entry.kind;
    if (entry.kind == "undo")
        text += " of change " + std::to_string(entry.undoes);
    if (entry.kind == "redo")
        text += " of change " + std::to_string(entry.redoes);
    return text + TexturesOf(entry, entry.kind == "undo" || entry.kind == "redo");
}

UndoResult Undo(const std::string& archivePath)
{
    FileStream archive(archivePath, FileStream::Mode::WriteExisting);
    // An unfinished change is settled before the journal is read, so it is neither listed nor
    // undone.
    RecoverLocked(archive);
    const Journal journal = Read(archivePath);
    if (!journal.undo)
        return {UndoResult::Outcome::NothingToUndo, archivePath + " has no change to undo."};
    const Entry& target = journal.entries[*journal.undo];
    const std::string what = Describe(target);
    const std::string refusal = "Cannot undo the last change to " + Quoted(archivePath) + " (" + what + ")";
    if (!target.damage.empty())
        return {UndoResult::Outcome::Damaged, "Cannot undo the last change to " + Quoted(archivePath) +
                                                  ": its journal record " +
                                                  Quoted(JournalFolder(archivePath) + "/" + RecordName(target.number)) +
                                                  " is damaged (" + target.damage + "). Nothing was written."};
    // TakeBack records the undo with undoes set to the target's number, which Read uses to mark
    // that change undone.
    if (const auto refused = TakeBack(archive, target.number, Kind::Undo, refusal))
        return {refused->damaged ? UndoResult::Outcome::Damaged : UndoResult::Outcome::ChangedSince, refused->message};
    return {UndoResult::Outcome::Undone,
            "Undid change " + std::to_string(target.number) + " to " + archivePath + ": " + what + "."};
}

RedoResult Redo(const std::string& archivePath)
{
    FileStream archive(archivePath, FileStream::Mode::WriteExisting);
    RecoverLocked(archive);
    const Journal journal = Read(archivePath);
    if (!journal.redo)
        return {RedoResult::Outcome::NothingToRedo, archivePath + " has no undone change to redo."};
    const Entry& undo = journal.entries[*journal.redo];
    if (!undo.damage.empty())
        return {RedoResult::Outcome::Damaged, "Cannot redo the last undone change to " + Quoted(archivePath) +
                                                  ": its journal record " +
                                                  Quoted(JournalFolder(archivePath) + "/" + RecordName(undo.number)) +
                                                  " is damaged (" + undo.damage + "). Nothing was written."};
    // The original change's description is used when its record is undamaged; otherwise only its
    // number is given.
    std::string what = "change " + std::to_string(undo.undoes);
    for (const Entry& e : journal.entries)
        if (e.number == undo.undoes && e.damage.empty())
            what = Describe(e);
    const std::string refusal =
        "Cannot redo change " + std::to_string(undo.undoes) + " to " + Quoted(archivePath) + " (" + what + ")";
    // The undo record itself is taken back, so the redo's undoes names the undo, as Read expects.
    if (const auto refused = TakeBack(archive, undo.number, Kind::Redo, refusal))
        return {refused->damaged ? RedoResult::Outcome::Damaged : RedoResult::Outcome::ChangedSince, refused->message};
    return {RedoResult::Outcome::Redone,
            "Redid change " + std::to_string(undo.undoes) + " to " + archivePath + ": " + what + "."};
}

std::optional<int> Forget(const std::string& archivePath)
{
    const std::string folder = JournalFolder(archivePath);
    // Called only for its checks; the list it returns is not used.
    RecordFiles(folder);  // refuses a link or a folder that cannot be read
    if (!DirectoryExists(folder))
        return std::nullopt;
    std::optional<FileStream> archive;
    // When the archive is gone, the journal is deleted without a recovery.
    if (FileExists(archivePath)) {
        archive.emplace(archivePath, FileStream::Mode::WriteExisting);
        // A kept change is the only proof of what a half-written texture held: dropping it is asked
        // for on its own.
        if (const Recovery recovery = RecoverLocked(*archive); recovery.kept)
            throw Refusal("Cannot delete the journal " + Quoted(folder) + ": " + recovery.notes.back() +
                          " Nothing was deleted");
    }
    // The records are counted before removal, since that count is the value returned.
    const int count = static_cast<int>(RecordFiles(folder).size());
    std::error_code error;
    std::filesystem::remove_all(folder, error);
    if (error)
        throw Error("Cannot delete the journal " + Quoted(folder) + " of " + Quoted(archivePath) + ": " +
                    error.message() + ". Some of its records may be left; nothing else was changed.");
    // Syncs the parent folder so the removal is on disk; the result of the sync is not checked.
    SyncFolder(ParentFolder(folder));
    return count;
}

}  // namespace veskar::journal
