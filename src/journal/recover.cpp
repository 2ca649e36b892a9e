// Finding an archive's journal, and rolling back what an interrupted change left.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <xxhash.h>

#include "journal/internal.h"
#include "journal/journal_files.h"
#include "platform/errors.h"

namespace veskar::journal {

using namespace detail;

namespace {

// FNV-1a, 64 bits: the name earlier versions gave the journal folder of an absolute archive path.
std::uint64_t PathHash(const std::string& text)
{
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (const char c : text) {
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001b3ull;
    }
    return h;
}

std::string FolderOfAbsolute(const std::string& absolute)
{
    return ParentFolder(absolute) + "/" + FileNamePart(absolute) + ".journal";
}

// Whether another process holds the archive's exclusive lock just now.
bool LockedByAnother(const std::string& archivePath)
{
    const int fd = ::open(archivePath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    const bool locked = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return locked;
}

// Gives the record's ranges their old bytes back and the archive its old length, and flushes it.
void RollBack(FileStream& archive, const Record& record)
{
    for (const RangeRecord& range : record.ranges)
        archive.WriteAt(range.offset, record.Old(range), static_cast<std::size_t>(range.oldLength));
    if (archive.Size() != record.archiveLength)
        archive.Truncate(record.archiveLength);
    archive.Flush();
}

// Moves a record into another journal folder under the same name; across file systems by a copy.
bool MoveRecord(const std::string& from, const std::string& toFolder)
{
    const std::string to = toFolder + "/" + FileNamePart(from);
    if (FileExists(to))
        return false;
    if (::rename(from.c_str(), to.c_str()) != 0) {
        if (errno != EXDEV || CopyFileReplace(from, to) != 0)
            return false;
        Discard(from);
    }
    SyncFolder(toFolder);
    SyncFolder(ParentFolder(from));
    return true;
}

// The records an earlier version left under the base folder: an unfinished one is rolled back where it
// is, under the same proof; the complete ones are moved beside the archive when its journal has none
// yet, else set aside there.
void TakeOverLegacy(const std::string& baseFolder, FileStream& archive, const std::string& absolute,
                    const std::string& folder, Recovery& result)
{
    if (baseFolder.empty())
        return;
    const std::string legacy = LegacyJournalFolder(baseFolder, absolute);
    if (!DirectoryExists(legacy))
        return;
    const std::vector<RecordFile> old = RecordFiles(legacy);
    if (const int err = MakeFolder(folder); err != 0) {
        if (!old.empty())
            result.notes.push_back("The journal of " + archive.Path() + " in " + legacy +
                                   " cannot be moved beside the archive to " + folder + ": " +
                                   SystemErrorText(err) + ". Its records stay where they are.");
        return;
    }
    const bool empty = RecordFiles(folder).empty();
    std::size_t setAside = 0;
    if (empty) {
        for (const RecordFile& file : old)
            if (!MoveRecord(file.path, folder))
                result.notes.push_back("The record " + file.path + " of the journal of " + archive.Path() +
                                       " cannot be moved to " + folder + "; it stays where it is.");
    } else {
        // Rolled back (or kept) in the old folder; what is complete there cannot join the newer records.
        for (auto it = old.rbegin(); it != old.rend(); ++it) {
            const std::optional<Record> r = ReadRecord(it->path, it->number, absolute, true);
            if (!r || r->state == State::Complete)
                break;
            if (r->state == State::Unfinished) {
                if (const std::string why = Unprovable(archive, *r); !why.empty()) {
                    result.notes.push_back(KeptText(archive.Path(), why));
                    result.kept = true;
                    result.why = why;
                    return;
                }
                RollBack(archive, *r);
                result.notes.push_back("An unfinished change to " + archive.Path() + " was rolled back.");
            }
            Discard(it->path);
        }
        for (const RecordFile& file : RecordFiles(legacy))
            if (!SetAside(folder, file.path).empty())
                ++setAside;
        if (setAside > 0)
            result.notes.push_back(std::to_string(setAside) + " record" + (setAside == 1 ? "" : "s") +
                                   " of the journal of " + archive.Path() + " left in " + legacy +
                                   " by an earlier version were set aside in " + folder +
                                   "/set-aside/: the journal beside the archive already holds later changes.");
    }
    if (::rmdir(legacy.c_str()) == 0)
        SyncFolder(ParentFolder(legacy));
}

}  // namespace

namespace detail {

std::string KeptText(const std::string& archivePath, const std::string& why)
{
    return "An unfinished change to " + archivePath + " was not rolled back: " + why + ". The change is kept in " +
           FileNamePart(archivePath) + ".journal/; run veskar-tex recover " + archivePath +
           " --discard to drop it.";
}

std::string Unprovable(const FileStream& archive, const Record& r)
{
    const std::int64_t size = archive.Size();
    const std::int64_t after = r.LengthAfter();
    const std::int64_t low = std::min(r.archiveLength, after), high = std::max(r.archiveLength, after);
    if (size < low || size > high)
        return "the archive is " + std::to_string(size) + " bytes long, but the change had it at " +
               (low == high ? std::to_string(low) : std::to_string(low) + " to " + std::to_string(high)) +
               " bytes";
    // Bytes past the old end belong to some range the change grows the archive with.
    std::vector<std::pair<std::int64_t, std::int64_t>> grown;
    for (const RangeRecord& range : r.ranges)
        grown.emplace_back(range.offset, range.offset + std::int64_t(range.newLength));
    std::sort(grown.begin(), grown.end());
    std::int64_t covered = r.archiveLength;
    for (const auto& [from, to] : grown)
        if (from <= covered)
            covered = std::max(covered, to);
    if (size > covered)
        return "the archive holds " + std::to_string(size - covered) + " bytes at its end that the change did not write";

    std::vector<std::uint8_t> now;
    for (std::size_t i = 0; i < r.ranges.size(); ++i) {
        const RangeRecord& range = r.ranges[i];
        const std::uint64_t extent = std::max(range.oldLength, range.newLength);
        const auto present =
            static_cast<std::size_t>(std::clamp<std::int64_t>(size - range.offset, 0, std::int64_t(extent)));
        now.resize(present);
        archive.ReadExactAt(range.offset, now.data(), present);
        bool proven = true;
        if (r.HasNewBytes()) {
            const std::uint8_t* old = r.Old(range);
            const std::uint8_t* neu = r.New(range);
            for (std::size_t j = 0; j < present && proven; ++j)
                proven = (j < range.oldLength && now[j] == old[j]) || (j < range.newLength && now[j] == neu[j]);
        } else {
            // Earlier records hold no new bytes: the range holds all its old bytes, or, whole, the new
            // bytes its checksum names.
            const bool allOld = present >= range.oldLength && std::memcmp(now.data(), r.Old(range), range.oldLength) == 0;
            const bool allNew = range.newLength == 0
                                    ? present == 0
                                    : present >= range.newLength &&
                                          XXH64(now.data(), static_cast<std::size_t>(range.newLength), 0) == range.newSum;
            proven = allOld || allNew;
        }
        if (!proven)
            return "texture " + r.TextureOfRange(i) + " has been changed by another program since";
    }
    return {};
}

Recovery RecoverLocked(const std::string& baseFolder, FileStream& archive)
{
    Recovery result;
    const std::string absolute = AbsolutePath(archive.Path());
    const std::string folder = FolderOfAbsolute(absolute);
    TakeOverLegacy(baseFolder, archive, absolute, folder, result);
    if (result.kept)
        return result;

    std::vector<std::string> strays;
    const std::vector<RecordFile> files = RecordFiles(folder, &strays);
    for (const std::string& stray : strays) {
        const std::string moved = SetAside(folder, stray);
        result.notes.push_back(moved.empty() ? stray + " in the journal of " + archive.Path() +
                                                   " is not a record file; it was passed over."
                                             : stray + " in the journal of " + archive.Path() +
                                                   " is not a record file; it was set aside as " + moved + ".");
    }
    // Only the newest record that can be trusted may be unfinished; what cannot be trusted is never
    // applied.
    for (auto it = files.rbegin(); it != files.rend(); ++it) {
        const std::optional<Record> meta = ReadRecord(it->path, it->number, absolute, false);
        if (!meta)
            continue;
        if (meta->state == State::Writing) {
            Discard(it->path);
            result.notes.push_back("A damaged record of the journal of " + archive.Path() + " was discarded (" +
                                   it->path + "); the archive was not changed by it.");
            continue;
        }
        if (meta->state == State::Damaged) {
            // Left where it is: the history marks it and an undo it stands in the way of names it.
            if (it == files.rbegin())
                result.notes.push_back("The newest record of the journal of " + archive.Path() + " (" + it->path +
                                       ") is damaged: " + meta->damage +
                                       ". It was not applied; the archive was not changed by it.");
            continue;
        }
        if (meta->state == State::Complete)
            break;
        const std::optional<Record> record = ReadRecord(it->path, it->number, absolute, true);
        if (!record || record->state != State::Unfinished)
            break;
        if (const std::string why = Unprovable(archive, *record); !why.empty()) {
            result.notes.push_back(KeptText(archive.Path(), why));
            result.kept = true;
            result.why = why;
            break;
        }
        RollBack(archive, *record);
        Discard(it->path);
        result.notes.push_back("An unfinished change to " + archive.Path() + " was rolled back.");
        break;
    }
    return result;
}

}  // namespace detail

std::string JournalFolder(const std::string& archivePath) { return FolderOfAbsolute(AbsolutePath(archivePath)); }

std::string JournalFolder(const std::string&, const std::string& archivePath) { return JournalFolder(archivePath); }

std::string LegacyJournalFolder(const std::string& baseFolder, const std::string& archivePath)
{
    const std::string absolute = AbsolutePath(archivePath);
    char hash[17];
    std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(PathHash(absolute)));
    std::string name = FileNamePart(absolute).substr(0, 200);
    if (name.empty() || name == "." || name == "..")
        name = "archive";
    return baseFolder + "/Backup/" + name + "-" + hash;
}

Recovery RecoverArchive(const std::string& baseFolder, const std::string& archivePath)
{
    const std::string absolute = AbsolutePath(archivePath);
    const std::string folder = FolderOfAbsolute(absolute);
    std::vector<std::string> strays;
    const std::vector<RecordFile> files = RecordFiles(folder, &strays);
    bool needed = !strays.empty() || (!baseFolder.empty() && !RecordFiles(LegacyJournalFolder(baseFolder, absolute)).empty());
    for (auto it = files.rbegin(); it != files.rend() && !needed; ++it) {
        const std::optional<Record> meta = ReadRecord(it->path, it->number, absolute, false);
        if (meta && meta->state == State::Complete)
            break;
        needed = meta.has_value();
    }
    if (!needed)
        return {};
    try {
        FileStream archive(archivePath, FileStream::Mode::WriteExisting);
        return RecoverLocked(baseFolder, archive);
    } catch (const Error& error) {
        if (LockedByAnother(archivePath))
            return {{"A change to " + archivePath + " is being written by another program just now."}, false, {}};
        return {{"The journal of " + archivePath + " could not be looked after now: " + WithFullStop(error.what()) +
                 " Anything unfinished in it is rolled back once the archive can be written."},
                false, {}};
    }
}

std::vector<std::string> Recover(const std::string& baseFolder, const std::string& archivePath)
{
    return RecoverArchive(baseFolder, archivePath).notes;
}

std::optional<Unfinished> KeptChange(const std::string& archivePath)
{
    const std::string absolute = AbsolutePath(archivePath);
    const std::vector<RecordFile> files = RecordFiles(FolderOfAbsolute(absolute));
    for (auto it = files.rbegin(); it != files.rend(); ++it) {
        const std::optional<Record> r = ReadRecord(it->path, it->number, absolute, true);
        if (!r || r->state == State::Damaged || r->state == State::Writing)
            continue;
        if (r->state == State::Complete)
            return std::nullopt;
        const FileStream archive(archivePath, FileStream::Mode::ReadShared);
        std::string why = Unprovable(archive, *r);
        if (why.empty())
            why = "it can be rolled back; any command on the archive does so";
        return Unfinished{it->number, r->time, r->kind, r->textures, it->path, why};
    }
    return std::nullopt;
}

std::optional<std::string> DiscardKeptChange(const std::string& archivePath)
{
    FileStream archive(archivePath, FileStream::Mode::WriteExisting);  // no writer meanwhile
    // What can be rolled back is, first; only a change that cannot be proven is dropped.
    if (!RecoverLocked({}, archive).kept)
        return std::nullopt;
    const std::optional<Unfinished> kept = KeptChange(archivePath);
    if (!kept)
        return std::nullopt;
    const std::string moved = SetAside(JournalFolder(archivePath), kept->path);
    if (moved.empty())
        throw Error("Cannot drop the unfinished change " + std::to_string(kept->number) + " to " +
                    Quoted(archivePath) + ": its record " + Quoted(kept->path) + " cannot be moved to " +
                    Quoted(JournalFolder(archivePath) + "/set-aside") + ". Nothing was changed.");
    return moved;
}

}  // namespace veskar::journal
