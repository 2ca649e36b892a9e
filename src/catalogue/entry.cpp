/*
 * Turns a texture entry's 32-byte header into the texts and numbers the catalogue lists, and reads
 * those texts back. EntryHeader::Parse takes the codes, sides and name from fixed byte positions.
 * The format-name functions and EntryDataSize turn the codes and sides into the shown names and
 * size, and FloatToText writes the numbers. ParseHex and ParseDecimal read offsets and sizes back
 * from their texts, and names pass between Latin-1 bytes and UTF-8 through AppendLatin1,
 * Latin1ToUtf8 and Utf8ToLatin1.
 */
#include "catalogue/entry.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace veskar {

namespace {

// Bytes below 0x80 stay single and others become two UTF-8 bytes, e.g. 0xE9 gives 0xC3 0xA9.
void AppendLatin1(std::string& out, unsigned char c)
{
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

std::string UnknownFormat(unsigned code)
{
    char text[32];
    // Only the low byte is shown, as two upper-case hex digits: code 0x13 gives "(13)".
    std::snprintf(text, sizeof text, "Unknow Format (%02X)", code & 0xFFu);
    return text;
}

// Little-endian: the bytes 0x00 0x01 read as 256.
unsigned ReadU16(const std::uint8_t* p) { return unsigned(p[0]) | (unsigned(p[1]) << 8); }

}  // namespace

// Pixel format at byte 4, data format at byte 5, width and height as little-endian 16-bit values
// at bytes 8 and 10, and the name in bytes 16 to 31; the other bytes are not read.
EntryHeader EntryHeader::Parse(const std::uint8_t (&bytes)[kEntryHeaderSize])
{
    EntryHeader h;
    h.pixelFormat = bytes[4];
    h.dataFormat = bytes[5];
    h.width = static_cast<std::uint16_t>(ReadU16(bytes + 8));
    h.height = static_cast<std::uint16_t>(ReadU16(bytes + 10));
    h.name = EntryName(bytes + 16);
    return h;
}

std::string EntryName(const std::uint8_t* bytes16)
{
    std::string name;
    for (int i = 0; i < 16; ++i)
        if (bytes16[i] != 0)
            AppendLatin1(name, bytes16[i]);
    return name;
}

std::string PixelFormatName(unsigned code)
{
    // Codes 0 to 2 come from the table and 3 to 6 from the switch; every other code gets the
    // unknown text.
    if (code < PixelFormatNames.size())
        return std::string(PixelFormatNames[code]);
    switch (code) {
    case 3: return "Yuv422";
    case 4: return "Bump";
    case 5: return "Rgb555";
    case 6: return "Argb8888";
    default: return UnknownFormat(code);
    }
}

std::string DataFormatName(unsigned code)
{
    // Codes 0 to 18 come from the table; 19 gets the unknown text with "(13)".
    if (code < DataFormatNames.size())
        return std::string(DataFormatNames[code]);
    return UnknownFormat(code);
}

float EntryDataSize(unsigned dataFormat, unsigned width, unsigned height)
{
    const double w = width;
    const double h = height;
    const double area = w * h;
    double size;
    // Computed in double and rounded to float once at the end. Format 0x03 at 64 x 64 gives 4096 *
    // 0.25 + 2048 = 3072, and format 0x10 at 8 x 8 gives 128 + 16 = 144; unlisted formats take two
    // bytes per pixel.
    switch (dataFormat) {
    case 0x03:
    case 0x09: size = area * 0.25 + 2048; break;
    case 0x04: size = area * 0.5 + 2048; break;
    case 0x05: size = area * 0.5; break;
    case 0x07: size = area; break;
    case 0x10: size = 16 * w + area * 0.25; break;
    default: size = area * 2; break;
    }
    return static_cast<float>(size);
}

std::string FloatToText(double value)
{
    // Whole numbers of a sensible size print as plain digits without going through printf.
    if (value == std::floor(value) && std::fabs(value) < 1e15) {
        char digits[24];
        // Whole values below 1e15 fit a long long exactly, so the cast loses nothing: 3072.0
        // prints as 3072.
        const auto end = std::to_chars(digits, digits + sizeof digits, static_cast<long long>(value)).ptr;
        return std::string(digits, end);
    }
    char text[40];
    std::snprintf(text, sizeof text, "%.15g", value);
    std::string out = text;
    // An exponent is written as E15 or E-7, without '+' and leading zeros.
    const auto e = out.find('e');
    if (e != std::string::npos) {
        std::string mantissa = out.substr(0, e);
        std::string exponent = out.substr(e + 1);
        bool negative = false;
        // "1.5e-07" becomes 1.5E-7 and "1e+20" becomes 1E20; at least one exponent digit is always
        // kept.
        if (!exponent.empty() && (exponent[0] == '+' || exponent[0] == '-')) {
            negative = exponent[0] == '-';
            exponent.erase(0, 1);
        }
        while (exponent.size() > 1 && exponent[0] == '0')
            exponent.erase(0, 1);
        out = mantissa + "E" + (negative ? "-" : "") + exponent;
    }
    return out;
}

// The text is the digits alone, so any other character, a '$' or a blank included, gives nullopt.
// Leading zeros do not count toward the 8-digit limit, and "80000000" wraps to -2147483648.
std::optional<std::int32_t> ParseHex(std::string_view text)
{
    if (text.empty())
        return std::nullopt;
    std::uint32_t value = 0;
    int significant = 0;
    for (const char c : text) {
        unsigned digit;
        if (c >= '0' && c <= '9')
            digit = unsigned(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = unsigned(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            digit = unsigned(c - 'A' + 10);
        else
            return std::nullopt;
        if (significant > 0 || digit != 0)
            ++significant;
        if (significant > 8)
            return std::nullopt;
        value = (value << 4) | digit;
    }
    return static_cast<std::int32_t>(value);
}

std::optional<std::int32_t> ParseDecimal(std::string_view text)
{
    // Only spaces are skipped, and only before the sign. Anything after the digits, trailing
    // blanks included, gives nullopt, as does a text of blanks and a sign only.
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    if (i == text.size())
        return std::nullopt;
    std::int64_t value = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
        // Stopping just above 2^31 bounds the work on long texts yet still lets "-2147483648"
        // through; "2147483648" without a sign fails at the range check below.
        if (value > std::int64_t(1) << 31)
            return std::nullopt;
    }
    if (negative)
        value = -value;
    if (value > INT32_MAX || value < INT32_MIN)
        return std::nullopt;
    return static_cast<std::int32_t>(value);
}

std::string Latin1ToUtf8(std::string_view latin1)
{
    std::string out;
    out.reserve(latin1.size());
    for (const char c : latin1)
        AppendLatin1(out, static_cast<unsigned char>(c));
    return out;
}

std::string Utf8ToLatin1(std::string_view utf8)
{
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        // The lead byte sets how many bytes are consumed, and a stray continuation byte (0x80 to
        // 0xBF) counts as one. Only two-byte sequences are decoded: 0xC3 0xA9 gives 0xE9 and 0xC4
        // 0x80 gives '?'. Longer sequences, and a two-byte lead at the very end, each yield one
        // '?'.
        int length = (c >= 0xF0) ? 4 : (c >= 0xE0) ? 3 : (c >= 0xC0) ? 2 : 1;
        if (length == 2 && i + 1 < utf8.size()) {
            const unsigned code = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu);
            out.push_back(code <= 0xFF ? static_cast<char>(code) : '?');
        } else {
            out.push_back('?');
        }
        i += static_cast<std::size_t>(length);
    }
    return out;
}

}  // namespace veskar
