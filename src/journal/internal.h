#pragma once
// What the journal's parts share: recovery with the archive's lock held, and the clock and hook seams.
#include <cstdint>
#include <optional>
#include <vector>
#include <string>

#include "journal/journal.h"
#include "journal/record.h"
#include "platform/files.h"

namespace veskar::journal::detail {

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
