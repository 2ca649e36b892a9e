#pragma once
// What the journal's parts share: the journal of one archive, recovery with the archive's lock held,
// and the clock and hook seams.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "journal/journal.h"
#include "journal/record.h"
#include "platform/files.h"
#include "platform/unique_fd.h"

namespace veskar::journal::detail {

// The records' 64-bit numbers, little-endian whatever the machine.
inline std::uint64_t Le64(const std::uint8_t* p)
{
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i)
        v |= std::uint64_t(p[i]) << (8 * i);
    return v;
}

inline void PutLe64(std::uint8_t* p, std::uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The journal of one archive while the archive is held open for writing (its lock): its folder beside
// the archive, its records, and a change written through it in the steps of Apply (journal.h).
class ArchiveJournal {
public:
    explicit ArchiveJournal(FileStream& archive);

    FileStream& Archive() const { return archive_; }
    const std::string& Folder() const { return folder_; }
    std::string RecordPath(std::int64_t number) const;
    std::vector<RecordFile> Records() const;

    void Apply(const Change& change);

private:
    // Refuses, before anything is written, a change that cannot be recorded or proven.
    void Refuse(const Change& change) const;
    // The number of the next record (after recovering what an earlier process left).
    std::int64_t NextNumber();
    // (2) The record, written and flushed with its folder, sealed as under way; its descriptor stays open.
    UniqueFd WriteRecord(Record& record, const Change& change, const std::string& path);
    // (3) The ranges into the archive, flushed; (4) the record marked complete, flushed.
    void WriteArchive(const Record& record, const Change& change, const UniqueFd& fd);
    // A failure of (3) or (4): the archive rolled back, the error thrown.
    [[noreturn]] void Failed(const Record& record, const std::string& path, const UniqueFd& fd, bool marked, int err,
                             const std::string& reason);

    FileStream& archive_;
    std::string absolute_;  // the archive's absolute path, as the record keeps it
    std::string folder_;
};

// What the newest records of a journal say about the archive beside it.
struct Verdict {
    std::vector<RecordFile> unsealed;  // never sealed, the archive as they found it: to be discarded
    std::optional<RecordFile> file;    // the newest record, when its change may be unfinished
    std::optional<Record> record;      // its record (with its data when it can be rolled back)
    bool rollBack = false;             // the archive's bytes prove the roll-back: it may be written
    std::string why;                   // else why the change is kept
    std::string note;                  // a damaged record whose change was completed, for the user
};
// Judges the journal's records (oldest first) against the archive; nothing is written.
Verdict Judge(const FileStream& archive, const std::vector<RecordFile>& files);

// Recovers the archive's journal, with the archive's lock held by `archive`: what is not a record is
// set aside, records never sealed are discarded when the archive shows they were not acted on, and an
// unfinished change is rolled back when it can be proven.
Recovery RecoverLocked(FileStream& archive);

// Why the archive's bytes are not a mixture of the record's old and new bytes, the archive's length
// included; empty when they are (the record read with its data).
std::string Unprovable(const FileStream& archive, const Record& record);

// The texts of a kept unfinished change.
std::string KeptText(const std::string& archivePath, const std::string& why);

std::int64_t Now();
int At(Point point, std::size_t range = 0);

}  // namespace veskar::journal::detail
