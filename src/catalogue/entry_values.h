#pragma once
// One catalogue entry's values as numbers, read once from the texts the list shows, by the rules those
// texts are read with everywhere: offsets as "$" + hexadecimal, sizes as decimal integers, a text that
// does not parse as 0.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace veskar {

struct EntryValues {
    std::int32_t offset = 0;  // E: the offset text as "$" + hex; 0 when it does not parse
    bool offsetRead = true;   // false when the offset text is damaged (not hexadecimal) and E is 0
    std::uint8_t pixelFormat = 0;
    std::uint8_t dataFormat = 0;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    float size = 0.0f;  // the size rule's value (EntryDataSize), fractions included
    // The data bytes extraction and insertion take: the size text read as a decimal integer, so 0 for
    // a size with a fraction or one past the 32-bit range.
    std::int64_t dataBytes = 0;
    std::optional<std::int64_t> next;  // the next greater offset of the index, none for the last entry
    std::int64_t room = 0;             // bytes from E + 32 to the next entry or the archive's end, at least 0

    std::int64_t DataOffset() const { return std::int64_t(offset) + 32; }
};

// The entry's values from its offset text and the size rule's value: offset, offsetRead and size,
// and dataBytes as the size text reads; codes, sides, next and room are left to the caller.
EntryValues ValuesOf(std::string_view offsetText, float size);

// Every entry's next greater offset and room: from E + 32 to the smallest greater offset of `values`
// (equal offsets are one entry) or to the archive's end for the last one.
void SetNextAndRoom(std::vector<EntryValues>& values, std::int64_t archiveSize);

}  // namespace veskar
