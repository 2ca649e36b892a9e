#pragma once
// Small texts made the same way everywhere: numbers in hex, sides, ASCII letter case.
#include <cstdint>
#include <string>
#include <string_view>

namespace veskar {

// A number in upper-case hex without a prefix ("1A2B"), at least `digits` long with leading zeros; a
// negative one as its 64-bit two's complement.
std::string HexText(std::int64_t value, int digits = 0);

// "W x H".
std::string SidesText(int width, int height);

// The text with A..Z made a..z; every other byte (UTF-8 included) kept as it is, whatever the locale.
std::string LowerAscii(std::string text);
// Equal, or ending in tail, when A..Z and a..z count as the same letter.
bool EqualNoCase(std::string_view a, std::string_view b);
bool EndsWithNoCase(std::string_view text, std::string_view tail);

}  // namespace veskar
