#pragma once
// Every write into an archive goes through here: a change is a list of byte ranges written over the
// archive while the caller holds the archive open exclusively.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/files.h"

namespace veskar::journal {

// New bytes for one place in the archive.
struct Range {
    std::int64_t offset = 0;
    std::vector<std::uint8_t> bytes;
};

// What a change is, for the history and the messages, and the bytes it writes.
struct Change {
    std::string kind;                   // "insert", "import", "import-all", "undo"
    std::vector<std::string> textures;  // "ROW NAME" of every texture the change writes
    std::vector<Range> ranges;
};

// Writes the change's ranges into the archive, which `archive` holds open for writing (its lock
// taken). `baseFolder` is the tool's base folder.
void Apply(const std::string& baseFolder, FileStream& archive, const Change& change);

}  // namespace veskar::journal
