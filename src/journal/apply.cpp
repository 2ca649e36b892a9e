// Writing a change into an archive through its journal.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>

#include "journal/internal.h"
#include "journal/journal_files.h"
#include "platform/errors.h"
#include "platform/folders.h"

namespace veskar::journal {

using namespace detail;

namespace {

// Holds the clock that SetClock installs; it stays empty until then, and while it is empty Now
// reads the system clock.
std::function<std::int64_t()>& Clock()
{
    static std::function<std::int64_t()> clock;
    return clock;
}

// Holds the hook that SetWriteHook installs. At calls it at each Point, and Check treats a nonzero
// return as an errno value, so the hook can make any step of a write fail.
std::function<int(Point, std::size_t)>& Hook()
{
    static std::function<int(Point, std::size_t)> hook;
    return hook;
}

// Why a step of a change failed: an errno value, or a text from the file streams.
struct Failure {
    // Zero when the reason is carried in text instead, as with a caught Error.
    int err = 0;
    std::string text;
    std::string Reason() const { return err != 0 ? SystemErrorText(err) : text; }
};

// Turns a nonzero errno, whether from a write or from the hook, into a Failure. WriteRecord and
// WriteArchive catch that Failure and turn it into an Error message that says what was or was not
// written.
void Check(int err)
{
    if (err != 0)
        throw Failure{err, {}};
}

// "a file" / "a symbolic link" / "a device or other special file", for what stands at a name.
std::string WhatIsThere(const std::string& path)
{
    const NameInfo there = LookAt(path);
    if (there.kind == NameInfo::Kind::Missing)
        return "not a folder";
    if (there.kind == NameInfo::Kind::Regular)
        return "a file (" + std::to_string(there.size) + " bytes)";
    if (there.kind == NameInfo::Kind::Link)
        return "a symbolic link";
    return "a device or other special file";
}

// Ranges of one change that overlap must bring the same bytes where they do: else one would silently
// overwrite the other, and neither the roll-back nor an undo could tell what the texture held.
void CheckOverlaps(const std::string& archivePath, const Change& change)
{
    // Indices are sorted rather than the ranges themselves, so name() still reports each range by
    // its place in the change. For example, a range at 10 with 5 bytes and a range at 12 with 6
    // bytes give aEnd 15 and the span 12 to 15, and bytes 2..5 of the first are compared with
    // bytes 0..3 of the second.
    std::vector<std::size_t> order(change.ranges.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return change.ranges[a].offset < change.ranges[b].offset; });
    const auto name = [&](std::size_t i) {
        // Ranges are named by texture only when there is one texture per range; otherwise they get
        // a 1-based range number.
        return change.textures.size() == change.ranges.size() ? "texture " + change.textures[i]
                                                              : "range " + std::to_string(i + 1);
    };
    for (std::size_t k = 0; k < order.size(); ++k) {
        const Range& a = change.ranges[order[k]];
        const std::int64_t aEnd = a.offset + std::int64_t(a.bytes.size());
        // Because the ranges are sorted by offset, the first range that starts at or past aEnd
        // ends the search for overlaps with a.
        for (std::size_t m = k + 1; m < order.size() && change.ranges[order[m]].offset < aEnd; ++m) {
            const Range& b = change.ranges[order[m]];
            const std::int64_t from = b.offset, to = std::min(aEnd, b.offset + std::int64_t(b.bytes.size()));
            // b.offset is at least a.offset by the sort, so from - a.offset is the shared span's
            // position inside a.
            if (std::memcmp(a.bytes.data() + (from - a.offset), b.bytes.data(), std::size_t(to - from)) != 0)
                throw Error("Cannot write the change into " + Quoted(archivePath) + ": " + name(order[k]) + " and " +
                            name(order[m]) + " share the bytes from " + std::to_string(from) + " to " +
                            std::to_string(to) +
                            " of the archive but bring different bytes for them. Nothing was written.");
        }
    }
}

// After a failed write: the archive rolled back from the record on the disk, under the same proof as any
// roll-back, and the record discarded. Returns what the message adds: what the archive holds now and what
// its next opening does.
std::string RollBackNow(FileStream& archive, const std::string& recordPath, std::int64_t number)
{
    try {
        const std::optional<Record> written = ReadRecord(recordPath, number, true);
        // Only a record that is Unfinished or Complete is used to roll back; any other state is
        // reported as unreadable.
        if (!written || (written->state != State::Unfinished && written->state != State::Complete))
            throw Error("its journal record " + Quoted(recordPath) + " cannot be read");
        // A non-empty reason from Unprovable refuses the roll-back before any byte of the archive
        // is touched.
        if (const std::string why = Unprovable(archive, *written); !why.empty())
            throw Error(why);
        // Each range gets its old bytes back at its offset. A tail range that RecordOf added for a
        // cut brings back the tail that was cut.
        for (const RangeRecord& range : written->ranges)
            archive.WriteAt(range.offset, written->Old(range), static_cast<std::size_t>(range.oldLength));
        // This restores the old length, which drops whatever the change appended past the old end.
        if (archive.Size() != written->archiveLength)
            archive.Truncate(written->archiveLength);
        // The archive is flushed before Discard, so the record is dropped only after the old bytes
        // are in the archive.
        archive.Flush();
        Discard(recordPath);
        return ". The archive was rolled back to what it was before";
    } catch (const Error& error) {
        std::optional<Record> now;
        try {
            // The record is read again only to choose the message; a second failure is ignored and
            // leads to the last message below.
            now = ReadRecord(recordPath, number, false);
        } catch (const Error&) {
        }
        const std::string cause = " (" + std::string(error.what()) + ")";
        if (now && now->state == State::Unfinished)
            return ". The archive could not be rolled back at once" + cause +
                   "; it is rolled back from its journal the next time it is opened";
        if (now && now->state == State::Complete)
            return ". The archive could not be rolled back" + cause +
                   ", and its journal records the change as complete: the archive keeps it, and undo takes it back";
        return ". The archive could not be rolled back" + cause + ", and its journal record " + Quoted(recordPath) +
               " cannot be read: the archive may hold part of the change; it stays read-only until veskar-tex "
               "recover " +
               archive.Path() + " says what to do";
    }
}

// The record of a change: what it is, the archive's lengths, and per range where its bytes go.
Record RecordOf(const Change& change, const std::string& absolute, std::int64_t archiveLength, std::int64_t number)
{
    Record record;
    record.number = number;
    record.time = Now();
    record.archivePath = absolute;
    record.archiveLength = archiveLength;
    record.kind = KindName(change.kind);
    record.undoes = change.undoes;
    record.textures = change.textures;
    std::int64_t end = archiveLength;
    for (const Range& range : change.ranges) {
        RangeRecord r;
        r.offset = range.offset;
        r.newLength = range.bytes.size();
        r.newSum = Checksum(2, range.bytes.data(), range.bytes.size());
        // Old bytes are only the part of the range that lies inside the current archive. With a
        // 100-byte archive, a range of 20 bytes at 90 has 10 old bytes, and a range at 120 has
        // none, since the clamp gives 0.
        r.oldLength = static_cast<std::uint64_t>(
            std::clamp<std::int64_t>(archiveLength - range.offset, 0, std::int64_t(range.bytes.size())));
        record.ranges.push_back(r);
        // end is the furthest byte any range reaches, so record.length is the archive's length
        // after the change unless the change cuts it.
        end = std::max(end, range.offset + std::int64_t(range.bytes.size()));
    }
    record.length = end;
    // A negative change.length means the change asks for no length of its own.
    if (change.length >= 0 && change.length < archiveLength) {
        // Cutting the archive replaces its tail: the tail is kept as a range that writes nothing.
        RangeRecord tail;
        tail.offset = change.length;
        tail.oldLength = static_cast<std::uint64_t>(archiveLength - change.length);
        record.ranges.push_back(tail);
        record.length = change.length;
    } else if (change.length >= 0 && change.length != end) {
        throw Error("Cannot record a change to " + Quoted(absolute) + " that leaves it " +
                    std::to_string(change.length) + " bytes long while its ranges reach to " + std::to_string(end) +
                    " bytes. Nothing was written.");
    }
    Lay(record);
    return record;
}

}  // namespace

namespace detail {

std::int64_t Now()
{
    // A clock installed with SetClock takes precedence over the system clock.
    if (Clock())
        return Clock()();
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Without a hook every point passes, because Check lets 0 through.
int At(Point point, std::size_t range) { return Hook() ? Hook()(point, range) : 0; }

}  // namespace detail

const char* PointName(Point point)
{
    switch (point) {
    case Point::RecordStart: return "record-start";
    case Point::RecordMiddle: return "record-middle";
    case Point::RecordFlushed: return "record-flushed";
    case Point::RangeStart: return "range-start";
    case Point::RangeMiddle: return "range-middle";
    case Point::ArchiveWritten: return "archive-written";
    case Point::ArchiveFlushed: return "archive-flushed";
    case Point::MarkWritten: return "mark-written";
    case Point::Completed: return "completed";
    }
    // Reached only for a value that matches no enumerator.
    return "?";
}

void SetClock(std::function<std::int64_t()> clock) { Clock() = std::move(clock); }
void SetWriteHook(std::function<int(Point, std::size_t)> hook) { Hook() = std::move(hook); }

const char* KindName(Kind kind)
{
    switch (kind) {
    case Kind::Insert: return "insert";
    case Kind::Import: return "import";
    case Kind::ImportAll: return "import-all";
    case Kind::ImportPictures: return "import-pictures";
    case Kind::Edit: return "edit";
    case Kind::PackImport: return "pack-import";
    case Kind::Undo: return "undo";
    case Kind::Redo: return "redo";
    }
    return "?";
}

// Finds the kind by a linear search over the names KindName gives. An unknown name gives nullopt,
// and this list must name every Kind for the search to find it.
std::optional<Kind> KindNamed(std::string_view name)
{
    for (const Kind kind : {Kind::Insert, Kind::Import, Kind::ImportAll, Kind::ImportPictures, Kind::Edit,
                            Kind::PackImport, Kind::Undo, Kind::Redo})
        if (name == KindName(kind))
            return kind;
    return std::nullopt;
}

// Each call builds a fresh ArchiveJournal for the one change.
void Apply(FileStream& archive, const Change& change) { ArchiveJournal(archive).Apply(change); }

namespace detail {

ArchiveJournal::ArchiveJournal(FileStream& archive)
    : archive_(archive), absolute_(AbsolutePath(archive.Path())), folder_(JournalFolder(archive.Path()))
{
}

std::string ArchiveJournal::RecordPath(std::int64_t number) const { return folder_ + "/" + RecordName(number); }

std::vector<RecordFile> ArchiveJournal::Records() const { return RecordFiles(folder_); }

// The record is written and synced in full before the archive is touched, so a failure at any
// later step can be rolled back from it.
void ArchiveJournal::Apply(const Change& change)
{
    const bool writes =
        std::any_of(change.ranges.begin(), change.ranges.end(), [](const Range& r) { return !r.bytes.empty(); });
    // A change that brings no bytes and sets no length is dropped without a record.
    if (!writes && change.length < 0)
        return;
    // Refuse runs before NextNumber, so a refused change neither recovers nor numbers anything.
    Refuse(change);
    const std::int64_t number = NextNumber();
    Record record = RecordOf(change, absolute_, archive_.Size(), number);
    const std::string path = RecordPath(number);
    UniqueFd fd = WriteRecord(record, change, path);
    WriteArchive(record, change, fd);
    // The record's descriptor stays open across WriteArchive, so the complete mark goes into the
    // same file; it is closed only after that mark is synced.
    fd.Reset();
    At(Point::Completed);
}

void ArchiveJournal::Refuse(const Change& change) const
{
    // Refuses a negative offset, or one whose end would overflow int64: an offset of max-10 with
    // 11 bytes is refused, while 10 bytes pass.
    for (const Range& range : change.ranges)
        if (range.offset < 0 ||
            std::uint64_t(range.bytes.size()) > std::uint64_t(std::numeric_limits<std::int64_t>::max() - range.offset))
            ThrowIoError(io::NegativeSeek);
    // Refused because a change through one name could not be recovered through the archive's other
    // names.
    if (const std::int64_t names = archive_.Names(); names > 1)
        throw Refusal(archive_.Path() + " has " + std::to_string(names) +
                      " names (hard links); a change through one could not be recovered through the others. Copy "
                      "it to write it.");
    CheckOverlaps(archive_.Path(), change);
}

std::int64_t ArchiveJournal::NextNumber()
{
    // RecoverLocked settles any unfinished earlier change first; if it keeps one, writing stops
    // before a number is taken.
    if (const Recovery recovery = RecoverLocked(archive_); recovery.kept)
        throw Error("Cannot write into " + Quoted(archive_.Path()) + ": an unfinished change to it is kept in " +
                    FileNamePart(absolute_) + ".journal/, as " + recovery.why +
                    ". Nothing was written; run veskar-tex recover " + archive_.Path() +
                    " --discard to drop that change, then try again.");
    // The last record file's number is taken as the highest, and the new record gets the next
    // number.
    const std::vector<RecordFile> files = Records();
    if (files.empty())
        return 1;
    // Refused because adding 1 to the highest int64 would overflow.
    if (files.back().number == std::numeric_limits<std::int64_t>::max())
        throw Error("Cannot record the change to " + Quoted(archive_.Path()) + ": its journal " + Quoted(folder_) +
                    " holds a record of the highest number there can be (" + files.back().path +
                    "). Nothing was written into the archive; move that record away.");
    return files.back().number + 1;
}

UniqueFd ArchiveJournal::WriteRecord(Record& record, const Change& change, const std::string& path)
{
    // Nothing is written into the archive when this fails. The old bytes go from the archive to the
    // record in pieces, the new ones follow each; the seal and the checksum are written last.
    if (const int err = MakeFolder(folder_); err == ENOTDIR)
        throw Error("Cannot record the change to " + Quoted(archive_.Path()) + " in its journal: " + Quoted(folder_) +
                    " beside it is " + WhatIsThere(folder_) +
                    ", not the folder the journal is kept in. Nothing was written into the archive; move or rename "
                    "it, then try again.");
    else if (err != 0)
        throw Error("Cannot record the change to " + Quoted(archive_.Path()) + " in its journal: the folder " +
                    Quoted(ParentFolder(absolute_)) + " cannot take the journal " + Quoted(folder_) + " (" +
                    SystemErrorText(err) +
                    "). Nothing was written into the archive; make that folder writable, or work on a copy of the "
                    "archive in a folder you can write to.");
    // The record's full length, used only to find its halfway point for the RecordMiddle hook.
    const std::uint64_t total = FileLength(record);
    UniqueFd fd;
    try {
        try {
            Check(At(Point::RecordStart));
            fd = CreateNewFile(path);
            if (!fd)
                Check(errno);
            Summer sum;
            // The checksum takes the header from kSummedFrom on, then each range's old bytes and
            // new bytes in the order they are written.
            sum.Add(record.file.data() + kSummedFrom, record.file.size() - kSummedFrom);
            // The header goes in first at offset 0; its seal is overwritten at kSealAt once the
            // ranges are written.
            Check(WriteFd(fd, record.file.data(), record.file.size(), 0));
            bool middle = false;
            // Fires RecordMiddle once, after the first write that reaches half the file. With
            // total 1000, that is the write whose end is at 500 or more.
            const auto passed = [&](std::uint64_t at) {
                if (!middle && at >= total / 2) {
                    middle = true;
                    Check(At(Point::RecordMiddle));
                }
            };
            // Old bytes are copied in 64 KiB pieces, so a large range never needs its whole size
            // in memory.
            std::vector<std::uint8_t> piece(std::size_t(64) << 10);
            for (std::size_t i = 0; i < record.ranges.size(); ++i) {
                const RangeRecord& range = record.ranges[i];
                for (std::uint64_t done = 0; done < range.oldLength;) {
                    const auto n =
                        static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), range.oldLength - done));
                    archive_.ReadExactAt(range.offset + std::int64_t(done), piece.data(), n);
                    sum.Add(piece.data(), n);
                    Check(WriteFd(fd, piece.data(), n, range.oldAt + done));
                    done += n;
                    passed(range.oldAt + done);
                }
                // The tail range that RecordOf appends sits past the change's own ranges and has
                // newLength 0, so change.ranges[i] is read only for the change's own ranges.
                if (range.newLength > 0) {
                    const std::uint8_t* bytes = change.ranges[i].bytes.data();
                    sum.Add(bytes, range.newLength);
                    Check(WriteFd(fd, bytes, range.newLength, range.newAt));
                    passed(range.newAt + range.newLength);
                }
            }
            // The point still fires when no write reached half the file.
            if (!middle)
                Check(At(Point::RecordMiddle));
            std::uint8_t sealed[16];
            // The 16-byte seal holds the sum sealed as under way, then the plain sum.
            PutLe64(sealed, Seal(sum.Sum(), kUnderWay));
            PutLe64(sealed + 8, sum.Sum());
            Check(WriteFd(fd, sealed, sizeof sealed, kSealAt));
            // The record's data and then its folder entry are synced before the archive is
            // written, so a crash after this point leaves a record to roll back from.
            Check(SyncAll(fd.Get()));
            Check(SyncFolder(folder_));
            Check(At(Point::RecordFlushed));
            // The complete mark is only prepared here, in record.file; WriteArchive writes it once
            // the archive is flushed.
            PutLe64(sealed, Seal(sum.Sum(), kComplete));  // the complete mark, written in (4)
            std::memcpy(record.file.data() + kSealAt, sealed, 16);
        } catch (const Error& error) {
            throw Failure{0, error.what()};
        }
    } catch (const Failure& failure) {
        // A partly written record is closed and removed. If creating the file failed there is
        // nothing to remove.
        if (fd) {
            fd.Reset();
            Discard(path);
        }
        if (DiskFull(folder_, failure.err))
            throw Error("Cannot record the change to " + Quoted(archive_.Path()) + " in its journal: the disk of " +
                        Quoted(folder_) +
                        " is full. Nothing was written into the archive; free some space on that disk and try "
                        "again.");
        throw Error("Cannot record the change to " + Quoted(archive_.Path()) + " in its journal " + Quoted(path) +
                    ": " + failure.Reason() + ". Nothing was written into the archive.");
    }
    // The descriptor stays open for WriteArchive to write the complete mark through.
    return fd;
}

void ArchiveJournal::WriteArchive(const Record& record, const Change& change, const UniqueFd& fd)
{
    // A failure rolls back at once.
    bool marked = false;
    try {
        try {
            for (std::size_t i = 0; i < change.ranges.size(); ++i) {
                const Range& range = change.ranges[i];
                // Each range is written in two halves so the hook can stop a write midway: 9 bytes
                // are written as 4 and then 5.
                const std::size_t half = range.bytes.size() / 2;
                Check(At(Point::RangeStart, i));
                archive_.WriteAt(range.offset, range.bytes.data(), half);
                Check(At(Point::RangeMiddle, i));
                archive_.WriteAt(range.offset + std::int64_t(half), range.bytes.data() + half,
                                 range.bytes.size() - half);
            }
            Check(At(Point::ArchiveWritten));
            // This cuts the tail, or trims the archive to the length the record gives.
            if (archive_.Size() != record.length)
                archive_.Truncate(record.length);
            // The archive is flushed before the mark, so the record cannot say complete while the
            // archive lacks the new bytes.
            archive_.Flush();
            Check(At(Point::ArchiveFlushed));
            // Set before the write, because a failed write may still have put part of the mark on
            // disk.
            marked = true;
            // Only the first 8 bytes of the seal change; the sum after them stays as written.
            Check(WriteFd(fd, record.file.data() + kSealAt, 8, kSealAt));
            Check(At(Point::MarkWritten));
            Check(SyncData(fd.Get()));
        } catch (const Error& error) {
            throw Failure{0, error.what()};
        }
    } catch (const Failure& failure) {
        // Failed always throws.
        Failed(record, RecordPath(record.number), fd, marked, failure.err, failure.Reason());
    }
}

void ArchiveJournal::Failed(const Record& record, const std::string& path, const UniqueFd& fd, bool marked, int err,
                            const std::string& reason)
{
    if (marked) {
        // The complete mark may have reached the record: it is set back, so that the record says the
        // change is unfinished while the archive is rolled back.
        std::uint8_t underWay[8];
        // The under-way seal is rebuilt from the checksum held in record.file at kSumAt. A failure
        // to write it is ignored, and RollBackNow then reads whatever state the record has.
        PutLe64(underWay, Seal(Le64(record.file.data() + kSumAt), kUnderWay));
        if (WriteFd(fd, underWay, sizeof underWay, kSealAt) == 0)
            (void)SyncData(fd.Get());
    }
    const std::string archiveFolder = ParentFolder(absolute_);
    std::string text = "Cannot write the change into " + Quoted(archive_.Path()) + ": ";
    // When the disk is full, that fact replaces the raw reason.
    text += DiskFull(archiveFolder, err) ? "the disk of " + Quoted(archiveFolder) + " is full" : reason;
    text += RollBackNow(archive_, path, record.number);
    if (DiskFull(archiveFolder, err))
        text += "; free some space on that disk and try again";
    throw Error(text + ".");
}

}  // namespace detail

}  // namespace veskar::journal
