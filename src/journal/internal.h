#pragma once
// What the journal's parts share: recovery with the archive's lock held, and the clock and hook seams.
#include <cstdint>
#include <string>

#include "journal/journal.h"
#include "journal/record.h"
#include "platform/files.h"

namespace veskar::journal::detail {

// Recovers the archive's journal, with the archive's lock held by `archive`: records of the old place
// under the base folder are taken over, what is not a record is set aside, and an unfinished change is
// rolled back when it can be proven.
Recovery RecoverLocked(const std::string& baseFolder, FileStream& archive);

// Why the archive's bytes are not a mixture of the record's old and new bytes, the archive's length
// included; empty when they are (the record read with its data).
std::string Unprovable(const FileStream& archive, const Record& record);

// The texts of a kept unfinished change.
std::string KeptText(const std::string& archivePath, const std::string& why);

std::int64_t Now();
int At(Point point, std::size_t range = 0);

}  // namespace veskar::journal::detail
