#pragma once
// The list's sort comparisons and the sort that applies them.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace veskar {

// Offset texts read as hexadecimal (0 when they do not parse), compared as unsigned 32-bit numbers:
// 1 when b's number is smaller than a's, -1 otherwise (equal numbers included).
int CompareOffsetTexts(const std::string& a, const std::string& b);

// A size text read as an integer; anything else throws "''TEXT'' is not a valid integer value".
std::uint32_t SizeTextValue(const std::string& text);

// Size texts compared as unsigned 32-bit numbers: -1 when b's is smaller, 1 when larger, 0 when
// equal, so that the largest comes first. Throws like SizeTextValue.
int CompareSizeTexts(const std::string& a, const std::string& b);

// The order of the items 0 .. count-1 under compare (negative: the first item goes first). A merge
// sort: it stays in bounds and ends whatever compare returns, and keeps equal items in their order.
// An exception from compare leaves nothing changed for the caller, who applies the order only after.
std::vector<int> SortedOrder(int count, const std::function<int(int, int)>& compare);

}  // namespace veskar
