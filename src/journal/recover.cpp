// Finding an archive's journal, and rolling back what an interrupted change left.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <xxhash.h>

#include "journal/internal.h"
#include "journal/journal_files.h"
#include "platform/errors.h"
#include "platform/unique_fd.h"

namespace veskar::journal {

using namespace detail;

namespace {

// The journal folder sits in the archive's parent folder, named after the archive's file name with
// ".journal" added, the same name KeptText gives the user.
std::string FolderOfAbsolute(const std::string& absolute)
{
    return ParentFolder(absolute) + "/" + FileNamePart(absolute) + ".journal";
}

// Whether another process holds the archive's exclusive lock just now.
bool LockedByAnother(const std::string& archivePath) { return ExclusivelyLockedByAnother(archivePath); }

// Gives the record's ranges their old bytes back and the archive its old length, and flushes it.
void RollBack(FileStream& archive, const Record& record)
{
    // Each range's old length covers only the bytes the archive held there, so these writes
    // restore what existed without adding bytes past the old end.
    for (const RangeRecord& range : record.ranges)
        archive.WriteAt(range.offset, record.Old(range), static_cast<std::size_t>(range.oldLength));
    // The truncate comes after the writes. A grown archive is cut back here, while a cut one has
    // already regained its old length from the old bytes written past the cut.
    if (archive.Size() != record.archiveLength)
        archive.Truncate(record.archiveLength);
    // The flush comes before the caller discards the record, so an interruption between the two
    // cannot leave the archive changed with no record to undo it.
    archive.Flush();
}

// "texture 1 b" / "textures 1 b, 2 c" / "the change it records", for what may be half written.
std::string WhatItWrites(const Record& r)
{
    // A damaged or early record may name no textures, and the text then stays general.
    if (r.textures.empty())
        return "the change it records";
    std::string all;
    for (const std::string& t : r.textures)
        all += (all.empty() ? "" : ", ") + t;
    // For textures {"1 b", "2 c"} this gives "textures 1 b, 2 c"; a single one gives "texture 1
    // b".
    return (r.textures.size() == 1 ? "texture " : "textures ") + all;
}

// For a record that was never sealed: the first range whose old bytes the record holds whole but the
// archive no longer does, or the archive's length when it is not the one the record found. Nothing when
// the archive holds what the record says it held (the archive was never touched by the change).
std::optional<std::string> TouchedSince(const FileStream& archive, const Record& r)
{
    if (r.ranges.empty())
        return std::nullopt;  // nothing of its description was written: the archive was not reached
    // A never-sealed change has not reached the archive yet, so a length other than the one it
    // found means something else wrote there.
    if (archive.Size() != r.archiveLength)
        return "the archive is " + std::to_string(archive.Size()) + " bytes long, not the " +
               std::to_string(r.archiveLength) + " bytes it had when the change began";
    std::vector<std::uint8_t> now;
    for (std::size_t i = 0; i < r.ranges.size(); ++i) {
        const RangeRecord& range = r.ranges[i];
        // Ranges from here on are not compared, as the record holds no whole old bytes for them.
        if (range.oldAt + range.oldLength > r.file.size())
            break;  // the record's writing stopped here
        now.resize(static_cast<std::size_t>(range.oldLength));
        // A short read counts as touched, as does any differing byte.
        if (archive.ReadAt(range.offset, now.data(), now.size()) != now.size() ||
            std::memcmp(now.data(), r.Old(range), now.size()) != 0)
            return "texture " + r.TextureOfRange(i) + " no longer holds what the record says it held";
    }
    return std::nullopt;
}

}  // namespace

namespace detail {

Verdict Judge(const FileStream& archive, const std::vector<RecordFile>& files)
{
    Verdict v;
    // Records are judged newest first. The loop reaches older records only past records that are
    // gone or were never sealed and left the archive untouched; every other case returns with the
    // record it judged.
    for (auto it = files.rbegin(); it != files.rend(); ++it) {
        // The first read skips the data, since head and meta give the state; data is read only
        // where bytes must be compared.
        std::optional<Record> r = ReadRecord(it->path, it->number, false);
        if (!r)
            continue;
        if (r->state == State::Writing) {
            // This second read keeps as much data as was written, so that TouchedSince can compare
            // the old bytes with the archive.
            r = ReadRecord(it->path, it->number, true);
            if (!r)
                continue;
        }
        if (r->state == State::Writing) {
            const std::optional<std::string> touched = TouchedSince(archive, *r);
            if (!touched) {
                // Such a record changed nothing. It is collected for the caller to discard, and an
                // older record still decides.
                v.unsealed.push_back(*it);
                continue;
            }
            v.file = *it;
            v.why = "its record " + it->path + " was never finished, yet " + *touched +
                    ", so nothing proves the archive whole: " + WhatItWrites(*r) + " may be half written";
            // Its bytes are dropped: this verdict never rolls back, so only the meta is needed
            // further on.
            r->file.clear();
            v.record = std::move(r);
            return v;
        }
        if (r->state == State::Damaged) {
            // A damaged record whose seal still says complete leaves the archive whole, so nothing
            // is kept or rolled back. The note is given only when it is the newest record.
            if (r->markedComplete) {
                if (it == files.rbegin())
                    v.note = "The newest record of the journal of " + archive.Path() + " (" + it->path +
                             ") is damaged: " + r->damage +
                             ". Its seal says its change was completed, so the archive is whole; that change "
                             "cannot be undone.";
                return v;
            }
            v.file = *it;
            v.why = "its record " + it->path + " is damaged (" + r->damage +
                    "), so nothing proves the archive whole: " + WhatItWrites(*r) + " may be half written";
            v.record = std::move(r);
            return v;
        }
        // A complete record ends the search; older records are not looked at.
        if (r->state == State::Complete)
            return v;
        // An unfinished record is read again with its data. If it is gone, or its state now reads
        // otherwise, nothing is judged.
        r = ReadRecord(it->path, it->number, true);
        if (!r || r->state != State::Unfinished)
            return v;
        v.file = *it;
        v.why = Unprovable(archive, *r);
        // The change is rolled back only when Unprovable finds nothing against it; otherwise why
        // tells the user, and the record is kept.
        v.rollBack = v.why.empty();
        v.record = std::move(r);
        return v;
    }
    return v;
}

std::string KeptText(const std::string& archivePath, const std::string& why)
{
    return "An unfinished change to " + archivePath + " was not rolled back: " + why + ". The change is kept in " +
           FileNamePart(archivePath) + ".journal/; run veskar-tex recover " + archivePath + " --discard to drop it.";
}

std::string Unprovable(const FileStream& archive, const Record& r)
{
    const std::int64_t size = archive.Size();
    const std::int64_t after = r.LengthAfter();
    // The archive's length must lie between its lengths before and after the change, taken in
    // either order since a change may grow or cut it. With before 100 and after 150, lengths 100
    // to 150 pass and 90 fails.
    const std::int64_t low = std::min(r.archiveLength, after), high = std::max(r.archiveLength, after);
    if (size < low || size > high)
        return "the archive is " + std::to_string(size) + " bytes long, but the change had it at " +
               (low == high ? std::to_string(low) : std::to_string(low) + " to " + std::to_string(high)) + " bytes";
    // Bytes past the old end belong to some range the change grows the archive with.
    std::vector<std::pair<std::int64_t, std::int64_t>> grown;
    for (const RangeRecord& range : r.ranges)
        grown.emplace_back(range.offset, range.offset + std::int64_t(range.newLength));
    std::sort(grown.begin(), grown.end());
    // covered grows from the old end through each range that starts at or before it. With old
    // length 100 and ranges 90–130 and 130–150, it reaches 150. A lone range at 140 leaves it at
    // 100, so an archive of 120 bytes fails with 20 bytes.
    std::int64_t covered = r.archiveLength;
    for (const auto& [from, to] : grown)
        if (from <= covered)
            covered = std::max(covered, to);
    if (size > covered)
        return "the archive holds " + std::to_string(size - covered) +
               " bytes at its end that the change did not write";

    std::vector<std::uint8_t> now;
    for (std::size_t i = 0; i < r.ranges.size(); ++i) {
        const RangeRecord& range = r.ranges[i];
        // A range is checked over the longer of its old and new lengths, limited to what the
        // archive now holds past its offset; a range beyond the end reads nothing.
        const std::uint64_t extent = std::max(range.oldLength, range.newLength);
        const auto present =
            static_cast<std::size_t>(std::clamp<std::int64_t>(size - range.offset, 0, std::int64_t(extent)));
        now.resize(present);
        archive.ReadExactAt(range.offset, now.data(), present);
        bool proven = true;
        if (r.HasNewBytes()) {
            const std::uint8_t* old = r.Old(range);
            const std::uint8_t* neu = r.New(range);
            // Each byte must equal the old or the new byte at its place, so a range half written
            // from old to new passes. With old length 4, new length 6 and 5 bytes present, bytes
            // 0–3 may match either, but byte 4 must match the new.
            for (std::size_t j = 0; j < present && proven; ++j)
                proven = (j < range.oldLength && now[j] == old[j]) || (j < range.newLength && now[j] == neu[j]);
        } else {
            // Earlier records hold no new bytes: the range holds all its old bytes, or, whole, the new
            // bytes its checksum names.
            const bool allOld =
                present >= range.oldLength && std::memcmp(now.data(), r.Old(range), range.oldLength) == 0;
            // An empty new range counts as whole only when nothing of the range remains. Otherwise
            // the new bytes are checked against the format-1 checksum, xxHash64 with seed 0.
            const bool allNew = range.newLength == 0 ? present == 0
                                                     : present >= range.newLength &&
                                                           XXH64(now.data(), static_cast<std::size_t>(range.newLength),
                                                                 0) == range.newSum;
            proven = allOld || allNew;
        }
        if (!proven)
            return "texture " + r.TextureOfRange(i) + " has been changed by another program since";
    }
    // An empty text means every range is proven, and the caller may roll back.
    return {};
}

Recovery RecoverLocked(FileStream& archive)
{
    Recovery result;
    const std::string absolute = AbsolutePath(archive.Path());
    const std::string folder = FolderOfAbsolute(absolute);

    std::vector<std::string> strays;
    const std::vector<RecordFile> files = RecordFiles(folder, &strays);
    for (const std::string& stray : strays) {
        // Each stray is moved aside where possible; an empty name from SetAside means it stayed
        // where it was and is only reported.
        const std::string moved = SetAside(folder, stray);
        result.notes.push_back(moved.empty() ? stray + " in the journal of " + archive.Path() +
                                                   " is not a record file; it was passed over."
                                             : stray + " in the journal of " + archive.Path() +
                                                   " is not a record file; it was set aside as " + moved + ".");
    }
    // Only the newest record may be unfinished; what cannot be trusted is never applied, and while it
    // may have been half written, nothing is written over it.
    const Verdict verdict = Judge(archive, files);
    // Unsealed records left the archive untouched, so they are discarded without writing to the
    // archive.
    for (const RecordFile& unsealed : verdict.unsealed) {
        Discard(unsealed.path);
        result.notes.push_back("A damaged record of the journal of " + archive.Path() + " was discarded (" +
                               unsealed.path + "); the archive was not changed by it.");
    }
    if (!verdict.note.empty())
        result.notes.push_back(verdict.note);
    if (!verdict.file)
        return result;
    // A kept change leaves both record and archive as they are, for the user to drop with
    // --discard.
    if (!verdict.rollBack) {
        result.notes.push_back(KeptText(archive.Path(), verdict.why));
        result.kept = true;
        result.why = verdict.why;
        return result;
    }
    // The rollback comes first, then the discard. Discarding first would risk leaving a
    // half-written archive with no old bytes to restore.
    RollBack(archive, *verdict.record);
    Discard(verdict.file->path);
    result.notes.push_back("An unfinished change to " + archive.Path() + " was rolled back.");
    return result;
}

}  // namespace detail

std::string JournalFolder(const std::string& archivePath) { return FolderOfAbsolute(AbsolutePath(archivePath)); }

Recovery RecoverArchive(const std::string& archivePath)
{
    const std::string folder = JournalFolder(archivePath);
    std::vector<std::string> strays;
    const std::vector<RecordFile> files = RecordFiles(folder, &strays);
    // The archive is opened for writing only when there is work: strays to set aside, or records
    // up to the newest complete one.
    bool needed = !strays.empty();
    // This quick look reads only heads and meta. It stops at the newest complete record, passes
    // over records that are gone, and any other record found before it makes recovery needed.
    for (auto it = files.rbegin(); it != files.rend() && !needed; ++it) {
        const std::optional<Record> meta = ReadRecord(it->path, it->number, false);
        if (meta && meta->state == State::Complete)
            break;
        needed = meta.has_value();
    }
    if (!needed)
        return {};
    try {
        FileStream archive(archivePath, FileStream::Mode::WriteExisting);
        return RecoverLocked(archive);
    } catch (const Refusal&) {
        throw;
    } catch (const Error& error) {
        // A held lock means another program's change is under way, so its record is not judged
        // now.
        if (LockedByAnother(archivePath))
            return {{"A change to " + archivePath + " is being written by another program just now."}, false, {}};
        // The archive cannot be written now: what is kept is kept all the same, and what could be rolled
        // back is said to be waiting.
        std::optional<Verdict> verdict;
        try {
            // A shared read is enough to judge. If even that fails, verdict stays empty and the
            // general text below is returned.
            const FileStream archive(archivePath, FileStream::Mode::ReadShared);
            verdict = Judge(archive, files);
        } catch (const Refusal&) {
            throw;
        } catch (const Error&) {
        }
        // A kept change is reported as kept even without write access, since keeping writes
        // nothing.
        if (verdict && verdict->file && !verdict->rollBack)
            return {{KeptText(archivePath, verdict->why)}, true, verdict->why};
        // When there is nothing to roll back or discard, only the note is returned, if there is
        // one.
        if (verdict && !verdict->file && verdict->unsealed.empty())
            return {verdict->note.empty() ? std::vector<std::string>{} : std::vector<std::string>{verdict->note},
                    false,
                    {}};
        // The remaining cases are a rollback, unsealed records to discard, or a verdict that could
        // not be reached.
        return {{"The journal of " + archivePath + " could not be looked after now: " + WithFullStop(error.what()) +
                 " Its unfinished change is rolled back once the archive can be written; until then the archive "
                 "may hold part of it."},
                false,
                {}};
    }
}

std::vector<std::string> Recover(const std::string& archivePath) { return RecoverArchive(archivePath).notes; }

std::optional<Unfinished> KeptChange(const std::string& archivePath)
{
    const std::vector<RecordFile> files = RecordFiles(JournalFolder(archivePath));
    // Without records the archive is not opened at all.
    if (files.empty())
        return std::nullopt;
    const FileStream archive(archivePath, FileStream::Mode::ReadShared);
    const Verdict verdict = Judge(archive, files);
    if (!verdict.file)
        return std::nullopt;
    const Record& r = *verdict.record;
    Unfinished kept{verdict.file->number, r.time,      r.kind,          r.textures,
                    verdict.file->path,   verdict.why, verdict.rollBack};
    // A change that can be rolled back gets this text as why, in place of the empty one Judge
    // gave.
    if (verdict.rollBack)
        kept.why = "it can be rolled back; any command on the archive does so";
    return kept;
}

std::optional<std::string> DiscardKeptChange(const std::string& archivePath)
{
    FileStream archive(archivePath, FileStream::Mode::WriteExisting);  // no writer meanwhile
    // What can be rolled back is, first; only a change that cannot be proven is dropped.
    if (!RecoverLocked(archive).kept)
        return std::nullopt;
    // After RecoverLocked, the journal is judged again to find the kept record and its path.
    const std::optional<Unfinished> kept = KeptChange(archivePath);
    if (!kept)
        return std::nullopt;
    // The record is set aside in the journal folder rather than deleted. If it cannot be moved,
    // Error is thrown naming the set-aside folder.
    const std::string moved = SetAside(JournalFolder(archivePath), kept->path);
    if (moved.empty())
        throw Error("Cannot drop the unfinished change " + std::to_string(kept->number) + " to " + Quoted(archivePath) +
                    ": its record " + Quoted(kept->path) + " cannot be moved to " +
                    Quoted(JournalFolder(archivePath) + "/set-aside") + ". Nothing was changed.");
    return moved;
}

}  // namespace veskar::journal
