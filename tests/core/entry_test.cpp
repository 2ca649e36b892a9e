/*
 * Checks the catalogue's entry helpers against fixed tables of inputs and expected text or values.
 * Data sizes are computed from a format code and the two dimensions, then compared as text through
 * FloatToText, so every size case also depends on that formatter. Names and both number parsers
 * are driven by case arrays whose failure messages show the input. No state is shared between the
 * tests.
 */
#include <gtest/gtest.h>

#include "catalogue/entry.h"

namespace veskar {
namespace {

struct SizeCase {
    unsigned code, width, height;
    const char* text;
};

TEST(EntryDataSize, FollowsTheSizeTableAndRoundsOnce)
{
    // Traced from the cases: code 0x01 at 256x256 gives 131072, two bytes a pixel; code 0x03 adds
    // 2048 to a quarter byte a pixel, so 3x1 gives 2048 + 0.75. Codes outside the table (0x00,
    // 0x13, 0xFF) give 128 for 8x8, as two bytes a pixel would.
    const SizeCase cases[] = {
        {0x01, 256, 256, "131072"},
        {0x02, 256, 256, "131072"},
        {0x03, 256, 256, "18432"},
        {0x04, 256, 256, "34816"},
        {0x05, 256, 256, "32768"},
        {0x07, 256, 256, "65536"},
        {0x09, 256, 256, "18432"},
        {0x0B, 256, 256, "131072"},
        {0x10, 256, 256, "20480"},
        {0x11, 256, 256, "131072"},
        {0x12, 256, 256, "131072"},
        {0x00, 8, 8, "128"},
        {0x13, 8, 8, "128"},
        {0xFF, 8, 8, "128"},
        {0x01, 0, 256, "0"},
        {0x03, 0, 0, "2048"},
        {0x04, 256, 0, "2048"},
        {0x09, 0, 5, "2048"},
        {0x10, 8, 0, "128"},
        {0x03, 3, 1, "2048.75"},
        {0x05, 3, 1, "1.5"},
        {0x10, 3, 3, "50.25"},
        // 16779246.75 rounded once to single precision; step-wise rounding would give 16779248.
        {0x03, 6955, 9649, "16779246"},
        {0x01, 65535, 65535, "8589672448"},
    };
    for (const auto& c : cases) {
        // The code is streamed as a decimal number, so 0x10 shows as "code 16".
        SCOPED_TRACE(testing::Message() << "code " << c.code << " " << c.width << "x" << c.height);
        EXPECT_EQ(FloatToText(EntryDataSize(c.code, c.width, c.height)), c.text);
    }
}

// Exponents are written with a capital E and neither a plus sign nor padding; 0.1f shows the
// float's own value at fifteen digits.
TEST(FloatToText, GeneralFormWithFifteenDigits)
{
    EXPECT_EQ(FloatToText(0), "0");
    EXPECT_EQ(FloatToText(256), "256");
    EXPECT_EQ(FloatToText(2048.75), "2048.75");
    EXPECT_EQ(FloatToText(0.1f), "0.100000001490116");
    EXPECT_EQ(FloatToText(1e15), "1E15");
    EXPECT_EQ(FloatToText(123456789012345.0), "123456789012345");
}

// A zero byte is dropped, not taken as the end, and each byte above 0x7F becomes its two-byte
// UTF-8 form.
TEST(EntryName, SkipsZeroBytesAndKeepsLatin1)
{
    const struct {
        std::string bytes;
        std::string name;
    } cases[] = {
        {std::string("tex\0"
                     "01",
                     6) +
             std::string(10, '\0'),
         "tex01"},
        {std::string("AB\0CD", 5) + std::string(11, '\0'), "ABCD"},
        {std::string(16, '\0'), ""},
        {std::string("\xE9t\xE9") + std::string(13, '\0'), "\xC3\xA9t\xC3\xA9"},
        {std::string("\x01\x1F z") + std::string(12, '\0'), "\x01\x1F z"},
        {std::string("0123456789abcdef"), "0123456789abcdef"},
    };
    for (const auto& c : cases) {
        // The pointer carries no length, so each case is checked to supply the 16 bytes the last
        // case fills.
        ASSERT_EQ(c.bytes.size(), 16u);
        EXPECT_EQ(EntryName(reinterpret_cast<const std::uint8_t*>(c.bytes.data())), c.name);
    }
}

// Codes past a table give "Unknow Format" with two upper-case hex digits.
TEST(FormatNames, TablesAndCodesPastTheirEnd)
{
    EXPECT_EQ(PixelFormatName(0), "Argb1555");
    EXPECT_EQ(PixelFormatName(1), "Rgb565");
    EXPECT_EQ(PixelFormatName(2), "Argb4444");
    EXPECT_EQ(PixelFormatName(3), "Yuv422");
    EXPECT_EQ(PixelFormatName(4), "Bump");
    EXPECT_EQ(PixelFormatName(5), "Rgb555");
    EXPECT_EQ(PixelFormatName(6), "Argb8888");
    EXPECT_EQ(PixelFormatName(7), "Unknow Format (07)");
    EXPECT_EQ(PixelFormatName(0xAB), "Unknow Format (AB)");
    EXPECT_EQ(DataFormatName(0x00), "Unknow Format (00)");
    EXPECT_EQ(DataFormatName(0x0A), "Unknow Format (0A)");
    EXPECT_EQ(DataFormatName(0x10), "Small VQ");
    EXPECT_EQ(DataFormatName(0x12), "*Square Twiddled + Mipmap");
    EXPECT_EQ(DataFormatName(0x13), "Unknow Format (13)");
    EXPECT_EQ(DataFormatName(0xFF), "Unknow Format (FF)");
}

// Digits of either case map onto the 32-bit pattern, so 80000000 is INT32_MIN; more than 32 bits,
// any sign, space, prefix or stray character, or no text at all gives 0, the same as "0".
TEST(NumberTexts, HexOffsets)
{
    const struct {
        const char* text;
        std::int32_t value;
    } cases[] = {
        {"1A2F0", 0x1A2F0},
        {"1a2f0", 0x1A2F0},
        {"0", 0},
        {"00000000000010", 16},
        {"7FFFFFFF", INT32_MAX},
        {"80000000", INT32_MIN},
        {"FFFFFFFF", -1},
        {"100000000", 0},
        {"", 0},
        {"zz", 0},
        {"1A2F0 ", 0},
        {" 1A", 0},
        {"-1", 0},
        {"+1", 0},
        {"$1A", 0},
        {"0x1A", 0},
        {"1A\x1A", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HexOrZero(c.text), c.value) << '"' << c.text << '"';
}

// Leading spaces and a sign are taken, a trailing space is not; 8589672448, the largest size
// above, does not fit.
TEST(NumberTexts, Decimals)
{
    const struct {
        const char* text;
        std::optional<std::int32_t> value;
    } cases[] = {
        {"131072", 131072},
        {"  42", 42},
        {"-7", -7},
        {"+7", 7},
        {"2147483647", INT32_MAX},
        {"-2147483648", INT32_MIN},
        {"2147483648", std::nullopt},
        {"8589672448", std::nullopt},
        {"2048.75", std::nullopt},
        {"", std::nullopt},
        {" ", std::nullopt},
        {"-", std::nullopt},
        {"12 ", std::nullopt},
        {"1e3", std::nullopt},
        {"$10", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseDecimal(c.text), c.value) << '"' << c.text << '"';
}

}  // namespace
}  // namespace veskar
