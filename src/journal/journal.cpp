#include "journal/journal.h"

namespace veskar::journal {

void Apply(const std::string& /*baseFolder*/, FileStream& archive, const Change& change)
{
    for (const Range& range : change.ranges)
        archive.WriteAt(range.offset, range.bytes.data(), range.bytes.size());
}

}  // namespace veskar::journal
