#pragma once
// The 32-byte entry header that stands at every texture's offset in an archive, the format-name
// tables, the data-size rule and the number texts the catalogue is kept in.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace veskar {

inline constexpr std::size_t kEntryHeaderSize = 32;

struct EntryHeader {
    std::uint8_t pixelFormat = 0;
    std::uint8_t dataFormat = 0;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::string name;  // UTF-8; every non-zero name byte b is the character U+00bb

    static EntryHeader Parse(const std::uint8_t (&bytes)[kEntryHeaderSize]);
};

// The texture's name from its 16 name bytes: 0 bytes are skipped, others are Latin-1 characters.
std::string EntryName(const std::uint8_t* bytes16);

// "Argb1555", "Rgb565", "Argb4444", ..., or "Unknow Format (NN)".
std::string PixelFormatName(unsigned code);
// The data-format table's name, or "Unknow Format (NN)" for codes past its end.
std::string DataFormatName(unsigned code);

inline constexpr std::array<std::string_view, 3> PixelFormatNames = {"Argb1555", "Rgb565", "Argb4444"};
inline constexpr std::array<std::string_view, 19> DataFormatNames = {
    "Unknow Format (00)",
    "Square Twiddled",
    "Square Twiddled + Mipmap",
    "VQ Twiddled",
    "VQ Twiddled + Mipmap",
    "4-bit Rectangular Twiddled",
    "Unknow Format (06)",
    "8-bit Rectangular Twiddled",
    "Unknow Format (08)",
    "Rectangle",
    "Unknow Format (0A)",
    "Rectangular Stride",
    "Unknow Format (0C)",
    "Rectangular Twiddled",
    "Unknow Format (0E)",
    "Unknow Format (0F)",
    "Small VQ",
    "Small VQ + Mipmap",
    "*Square Twiddled + Mipmap",
};
inline constexpr std::string_view kSmallVqName = "Small VQ";

// Data bytes after the header, computed exactly and rounded once to single precision.
float EntryDataSize(unsigned dataFormat, unsigned width, unsigned height);

// The general float-to-text form: up to 15 significant digits, plain digits for whole numbers.
std::string FloatToText(double value);

// "$" + text read as hexadecimal: hex digits only, at most 8 significant ones, 32-bit signed
// (80000000..FFFFFFFF are negative). Anything else gives nullopt.
std::optional<std::int32_t> ParseHex(std::string_view text);
// Optional leading blanks, optional sign, decimal digits, within the 32-bit signed range.
std::optional<std::int32_t> ParseDecimal(std::string_view text);

inline std::int32_t HexOrZero(std::string_view text) { return ParseHex(text).value_or(0); }
inline std::int32_t DecimalOrZero(std::string_view text) { return ParseDecimal(text).value_or(0); }

// Latin-1 bytes to UTF-8 and back (characters above U+00FF become '?').
std::string Latin1ToUtf8(std::string_view latin1);
std::string Utf8ToLatin1(std::string_view utf8);

}  // namespace veskar
