/*
 * Small formatting helpers. Letter case is folded by hand on A..Z only, so neither the locale nor
 * UTF-8 bytes change the result.
 */
#include "platform/text.h"

#include <cstdio>

namespace veskar {

namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string HexText(std::int64_t value, int digits)
{
    char text[40];
    // The width is clamped to 0..32 and is a minimum. HexText(255, 4) gives "00FF", and -1 gives
    // "FFFFFFFFFFFFFFFF" through the cast to unsigned long long. 40 bytes hold 32 digits and the
    // terminator.
    std::snprintf(text, sizeof text, "%0*llX",
                  digits < 0    ? 0
                  : digits > 32 ? 32
                                : digits,
                  static_cast<unsigned long long>(value));
    return text;
}

std::string SidesText(int width, int height) { return std::to_string(width) + " x " + std::to_string(height); }

std::string LowerAscii(std::string text)
{
    for (char& c : text)
        c = Lower(c);
    return text;
}

bool EqualNoCase(std::string_view a, std::string_view b)
{
    // Folding only A..Z never changes the length, so different sizes cannot be equal.
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i]))
            return false;
    return true;
}

bool EndsWithNoCase(std::string_view text, std::string_view tail)
{
    // The size test comes first because substr would throw when tail is longer than text.
    return text.size() >= tail.size() && EqualNoCase(text.substr(text.size() - tail.size()), tail);
}

}  // namespace veskar
