/*
 * Tests how index files are found, split into lines and loaded, how entry headers named by those
 * lines are read from an archive into a TextureCatalogue, and which error texts come back when a
 * read fails. Each test builds its archive and index files in a BaseFolder and checks the
 * catalogue's text lists against the EntryValues worked out once at load. Several tests show that
 * the text and number forms agree: HexOrZero of an offset text and DecimalOrZero of a size text
 * give the stored numbers.
 */
#include <cerrno>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "catalogue/catalogue.h"
#include "catalogue/entry.h"
#include "fixture.h"
#include "platform/errors.h"

namespace veskar {
namespace {

using test::BaseFolder;
using test::Entry;

// A LF or CRLF ends a line, and a lone CR is dropped, even inside a line. A last line with no
// newline is kept. A 0x1A byte cuts off the rest of its line, and at the start of a line it ends
// the text. Each byte at or above 0x80 comes back as two bytes, so the lines are not always the
// raw input.
TEST(IndexLines, LineRules)
{
    const struct {
        std::string bytes;
        std::vector<std::string> lines;
    } cases[] = {
        {"", {}},
        {"1A\n2B\n", {"1A", "2B"}},
        {"1A\r\n2B\r\n", {"1A", "2B"}},
        {"1A\n2B", {"1A", "2B"}},
        {"1A\n\n", {"1A", ""}},
        {"\n", {""}},
        {"1\r2\n", {"12"}},
        {"1A\r", {"1A"}},
        {"1A\x1AZZ\n2B\n", {"1A", "2B"}},
        {"1A\n\x1A"
         "2B\n",
         {"1A"}},
        {"\x1A", {}},
        {"\xEF\xBB\xBF"
         "1A\n",
         {"\xC3\xAF\xC2\xBB\xC2\xBF"
          "1A"}},
        {"1A2F0 \n", {"1A2F0 "}},
        {"\xE9\n", {"\xC3\xA9"}},
    };
    // PrintToString names the failing case by its escaped input bytes, since several inputs differ
    // only in control bytes.
    for (const auto& c : cases)
        EXPECT_EQ(SplitIndexLines(c.bytes), c.lines) << testing::PrintToString(c.bytes);
}

TEST(IndexFile, FoundByExactNameThenIgnoringCase)
{
    // The archive name matches "<name>.txt" in the system folder, whose path ends in a separator,
    // so the result is the folder plus the file name.
    BaseFolder base;
    const std::string system = base.Folders().System();
    EXPECT_EQ(FindIndexFile(system, "TEX.DAT"), "");

    base.WriteFile("System/TEX.DAT.txt", "0\n");
    EXPECT_EQ(FindIndexFile(system, "TEX.DAT"), system + "TEX.DAT.txt");
    // With only the upper-case file present, a lower-case lookup still finds it by ignoring case.
    EXPECT_EQ(FindIndexFile(system, "tex.dat"), system + "TEX.DAT.txt");

    // Once a file with the exact spelling exists, it wins over the one found by ignoring case.
    base.WriteFile("System/tex.dat.txt", "0\n");
    EXPECT_EQ(FindIndexFile(system, "tex.dat"), system + "tex.dat.txt");

    ::mkdir((system + "DIR.DAT.txt").c_str(), 0777);
    EXPECT_EQ(FindIndexFile(system, "DIR.DAT"), "") << "a folder of that name counts as missing";
    // A system folder that does not exist gives the empty result, the same as an index file that
    // is not there.
    EXPECT_EQ(FindIndexFile(base.Path() + "/missing/", "TEX.DAT"), "");
}

TEST(IndexFile, ArchiveFileNameAndSupport)
{
    // The index lookup uses only the archive path's last part, so "/a/b" finds "b.txt" in the
    // system folder however its own folder is named.
    BaseFolder base;
    base.WriteFile("System/b.txt", "10\nzz\n");
    const auto withoutExtension = LoadIndexFile(base.Folders().System(), "/a/b");
    EXPECT_EQ(withoutExtension.archiveFileName, "b");
    EXPECT_TRUE(withoutExtension.indexLoaded);
    EXPECT_EQ(withoutExtension.offsets, (std::vector<std::string>{"10", "zz"}));

    // No "b.dat.txt" exists here, so the index is not loaded; the file name is still filled in for
    // the message shown to the user.
    const auto unsupported = LoadIndexFile(base.Folders().System(), "/a/b.dat");
    EXPECT_EQ(unsupported.archiveFileName, "b.dat");
    EXPECT_FALSE(unsupported.indexLoaded);
    EXPECT_EQ(UnsupportedArchiveMessage("b.dat"), "The file \"b.dat\" is not supported!\rSelect the correct file!");
}

TEST(ReadEntryHeaders, FillsEveryListInIndexOrder)
{
    BaseFolder base;
    // The first entry takes 32 header bytes plus 16 data bytes, so the entries start at 0x0, 0x30
    // and 0x50; the second name holds a NUL byte.
    const std::string archive =
        base.WriteArchive("TEX.DAT", {Entry{1, 0x01, 256, 256, "wall01", std::string(16, 'x')},
                                      Entry{0, 0x03, 3, 1, std::string("a\0b", 3), ""}, Entry{7, 0x13, 8, 8, "", ""}});
    // Out of order, duplicated, not hexadecimal and empty lines all read entries.
    base.WriteIndex("TEX.DAT", base.Offsets()[1] + "\n0\n00\nzz\n\n" + base.Offsets()[2] + "\n");
    const auto index = LoadIndexFile(base.Folders().System(), archive);
    ASSERT_TRUE(index.indexLoaded);
    const TextureCatalogue c = ReadEntryHeaders(archive, index.offsets);

    // Offset texts are kept exactly as the index gave them, damaged or empty ones included, so
    // rows line up with index lines.
    EXPECT_EQ(c.offsets, (std::vector<std::string>{"30", "0", "00", "zz", "", "50"}));
    // The NUL in "a\0b" is dropped from the name, and every line that does not read as hexadecimal
    // reads the entry at 0 ("wall01").
    EXPECT_EQ(c.names, (std::vector<std::string>{"ab", "wall01", "wall01", "wall01", "wall01", ""}));
    EXPECT_EQ(c.pixelFormats[0], "Argb1555");
    EXPECT_EQ(c.pixelFormats[1], "Rgb565");
    // A format code with no name shows as its two hexadecimal digits in this text.
    EXPECT_EQ(c.pixelFormats[5], "Unknow Format (07)");
    EXPECT_EQ(c.dataFormats[0], "VQ Twiddled");
    EXPECT_EQ(c.dataFormats[1], "Square Twiddled");
    EXPECT_EQ(c.dataFormats[5], "Unknow Format (13)");
    // 256 x 256 and 8 x 8 entries of pixel format 1 give 131072 and 128, two bytes a pixel; a size
    // can be a fraction, as "2048.75" shows.
    EXPECT_EQ(c.sizes, (std::vector<std::string>{"2048.75", "131072", "131072", "131072", "131072", "128"}));
    EXPECT_EQ(c.widths[0], "3");
    EXPECT_EQ(c.heights[0], "1");
    EXPECT_EQ(c.widths[1], "256");
    // The archive size is the file's length, here 32 + 16 + 32 + 32 bytes, and does not depend on
    // the index.
    EXPECT_EQ(c.archiveSize, 32 + 16 + 32 + 32);
    // The total adds every row's size, so the entry at 0, named four times, counts four times.
    EXPECT_FLOAT_EQ(c.totalSize, 2048.75f + 4 * 131072 + 128);
}

// The values beside the lists are the texts read back once, by the rules every reader of them uses.
TEST(ReadEntryHeaders, ValuesMadeAtLoad)
{
    BaseFolder base;
    const std::string archive = base.WriteArchive(
        "V.DAT", {Entry{1, 0x01, 4, 4, "plain", std::string(32, 'p')}, Entry{0, 0x03, 3, 1, "frac", ""},
                  Entry{2, 0x01, 65535, 65535, "huge", ""}, Entry{1, 0x10, 8, 8, "vq", std::string(16, 'v')}});
    // Header plus data: 0 + 32 + 32 = 0x40, then 0x40 + 32 = 0x60, then 0x60 + 32 = 0x80, and the
    // last entry ends at 0x80 + 32 + 16 = 0xB0.
    ASSERT_EQ(base.Offsets(), (std::vector<std::string>{"0", "40", "60", "80"}));
    // Out of order, with a damaged line that reads the entry at 0 and a line that names it as it is.
    const TextureCatalogue c = ReadEntryHeaders(archive, {"80", "40", "zz", "60", "0"});
    ASSERT_EQ(c.values.size(), c.Count());
    ASSERT_EQ(c.archiveSize, 0xB0);

    constexpr std::int64_t kNone = -1;
    // One expected row for each index line, in index order; next is the nearest larger offset
    // named by the index, and room is from the end of the 32-byte header to next, or to the
    // archive's end.
    const struct {
        const char* why;
        std::int32_t offset;
        bool offsetRead;
        std::uint8_t pixel, data;
        std::uint16_t width, height;
        float size;
        std::int64_t dataBytes, next, room;
    } rows[] = {
        {"the last entry: its room runs to the archive's end", 0x80, true, 1, 0x10, 8, 8, 144.0f, 144, kNone, 16},
        {"a size with a fraction takes no data bytes", 0x40, true, 0, 0x03, 3, 1, 2048.75f, 0, 0x60, 0},
        {"a damaged offset reads as 0", 0, false, 1, 0x01, 4, 4, 32.0f, 32, 0x40, 0x40 - 32},
        {"a size past 32 bits takes no data bytes", 0x60, true, 2, 0x01, 65535, 65535, 8589672448.0f, 0, 0x80, 0},
        {"the entry at 0 named by its text", 0, true, 1, 0x01, 4, 4, 32.0f, 32, 0x40, 0x40 - 32},
    };
    // Row 0 worked: offset 0x80 has no larger offset, so room = 0xB0 - (0x80 + 32) = 16, which is
    // less than its 144 data bytes.
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const auto& k = rows[i];
        const EntryValues& v = c.Values(i);
        SCOPED_TRACE(k.why);
        EXPECT_EQ(v.offset, k.offset);
        EXPECT_EQ(v.offsetRead, k.offsetRead);
        EXPECT_EQ(v.pixelFormat, k.pixel);
        EXPECT_EQ(v.dataFormat, k.data);
        EXPECT_EQ(v.width, k.width);
        EXPECT_EQ(v.height, k.height);
        EXPECT_EQ(v.size, k.size);
        EXPECT_EQ(v.dataBytes, k.dataBytes);
        // value_or turns a missing next offset into -1, so it compares with kNone.
        EXPECT_EQ(v.next.value_or(kNone), k.next);
        EXPECT_EQ(v.room, k.room);
        // The same numbers as the texts the list shows give, read by the decimal rule.
        EXPECT_EQ(v.dataBytes, DecimalOrZero(c.sizes[i]));
        EXPECT_EQ(v.offset, HexOrZero(c.offsets[i]));
    }
    // The size text is written from the float, so it shows the float's value and not an exact
    // product of the sides.
    EXPECT_EQ(c.sizes[3], "8589672448");
}

// A catalogue of offsets alone (entries read later) has the offsets' values, next offsets and rooms.
TEST(OffsetsCatalogue, OffsetsNextAndRoom)
{
    // The archive length is given, since only offsets are known and it bounds the last offset's
    // room.
    const TextureCatalogue c = OffsetsCatalogue({"100", "40", "zz", "100", "1C0"}, 0x200);
    ASSERT_EQ(c.values.size(), 5u);
    // The duplicate 0x100 is skipped when looking for the next offset, since the next must be
    // strictly larger, and "zz" reads as 0, whose next is 0x40.
    const std::int64_t next[] = {0x1C0, 0x100, 0x40, 0x1C0, -1};
    // Each room is next minus (offset + 0x20); the last offset 0x1C0 runs to the archive length:
    // 0x200 - 0x1E0.
    const std::int64_t room[] = {0x1C0 - 0x120, 0x100 - 0x60, 0x40 - 0x20, 0x1C0 - 0x120, 0x200 - 0x1E0};
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(c.Values(i).next.value_or(-1), next[i]) << i;
        EXPECT_EQ(c.Values(i).room, room[i]) << i;
    }
    EXPECT_FALSE(c.Values(2).offsetRead);
}

TEST(ReadEntryHeaders, EmptyIndexStillReadsTheArchiveSize)
{
    BaseFolder base;
    // A default Entry is a 32-byte header with no data, which is the whole archive here.
    const std::string archive = base.WriteArchive("E.DAT", {Entry{}});
    const TextureCatalogue c = ReadEntryHeaders(archive, {});
    EXPECT_EQ(c.Count(), 0u);
    EXPECT_EQ(c.archiveSize, 32);
    EXPECT_EQ(c.totalSize, 0.0f);
}

TEST(ReadEntryHeaders, RuntimeErrors)
{
    BaseFolder base;
    // Two headers with no data make a 0x40-byte archive, so any header starting past 0x20 runs off
    // its end.
    const std::string archive = base.WriteArchive("TEX.DAT", {Entry{}, Entry{}});
    const struct {
        std::string archive;
        std::vector<std::string> offsets;
        const char* text;
    } cases[] = {
        {archive, {"0", "40"}, "Read beyond end of file"},
        {archive, {"21"}, "Read beyond end of file"},
        {archive, {"0", "80000000"}, "I/O error 131"},
        {base.Path() + "/NOPE.DAT", {"0"}, "The specified file was not found"},
        {base.Path() + "/System", {"0"}, "File access denied"},
    };
    // Each case must throw an Error whose text is one of the runtime's own messages.
    for (const auto& c : cases) {
        try {
            ReadEntryHeaders(c.archive, c.offsets);
            ADD_FAILURE() << "no error for " << c.text;
        } catch (const Error& e) {
            EXPECT_STREQ(e.what(), c.text);
        }
    }
    // A header at 0x20 ends at exactly 0x40, so a read that ends at the end of the file is
    // allowed.
    EXPECT_EQ(ReadEntryHeaders(archive, {"20"}).Count(), 1u) << "a header that ends at the archive's end";
}

// Only the errors the runtime names get its texts; any other system error keeps its own number.
TEST(RuntimeErrors, SystemErrorsWithoutARuntimeNumber)
{
    // ENOENT, EACCES and ENOSPC have texts of their own; any other errno is shown as "I/O error"
    // with its own number.
    const struct {
        int err;
        const char* text;
    } cases[] = {
        {ENOENT, "The specified file was not found"},
        {EACCES, "File access denied"},
        {ENOSPC, "Disk full"},
        {EIO, "I/O error 5"},
        {ESRCH, "I/O error 3"},
        {ENXIO, "I/O error 6"},
    };
    for (const auto& c : cases) {
        try {
            ThrowIoErrno(c.err);
        } catch (const Error& e) {
            EXPECT_STREQ(e.what(), c.text) << c.err;
        }
    }
}

}  // namespace
}  // namespace veskar
