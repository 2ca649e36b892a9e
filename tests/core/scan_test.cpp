// Finding entries by their headers: the demo archive without its index, random bytes, cut and odd
// archives, and the index file written from what was found.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "catalogue/catalogue.h"
#include "demo_cache.h"
#include "fixture.h"
#include "operations/scan.h"
#include "platform/errors.h"
#include "pvr/format.h"

namespace veskar {
namespace {

using test::BaseFolder;
using test::Entry;

std::span<const std::uint8_t> Bytes(const std::string& s)
{
    // A view of the string's bytes with no copy, valid only while the string lives.
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The demo archive and its entry offsets.
std::vector<std::int64_t> DemoOffsets(std::vector<std::uint8_t>& archive)
{
    // Static, so the demo archive is built once per test program; `offsets` is declared first so
    // it exists before DemoArchiveBytes fills it through the pointer.
    static std::vector<std::uint32_t> offsets;
    static const std::vector<std::uint8_t> demo = test::DemoArchiveBytes(&offsets);
    // Each call copies the bytes into the caller's vector, so callers may change their copy.
    archive = demo;
    return {offsets.begin(), offsets.end()};
}

TEST(Scan, FindsExactlyTheEntriesOfTheDemoArchive)
{
    std::vector<std::uint8_t> archive;
    const std::vector<std::int64_t> offsets = DemoOffsets(archive);
    const ScanResult r = FindEntries(archive);
    EXPECT_EQ(r.offsets, offsets);
    EXPECT_EQ(r.cutCount, 0u);
    // archiveSize is the number of bytes handed to FindEntries.
    EXPECT_EQ(r.archiveSize, static_cast<std::int64_t>(archive.size()));
}

// 100 MiB of noise; under the sanitizers, where every byte costs many times more, 16 MiB still gives
// the header check millions of chances to take noise for an entry.
#ifdef VESKAR_SANITIZE
constexpr std::size_t kNoiseBytes = 16u << 20;
#else
constexpr std::size_t kNoiseBytes = 100u << 20;
#endif

TEST(Scan, FindsNothingInRandomBytes)
{
    std::vector<std::uint8_t> noise(kNoiseBytes);
    // A fixed seed makes the noise the same on every run.
    std::mt19937_64 rng(12);
    // Steps of 8 bytes; both noise sizes are multiples of 8, so no copy runs past the end.
    for (std::size_t i = 0; i < noise.size(); i += 8) {
        const std::uint64_t v = rng();
        std::memcpy(&noise[i], &v, 8);
    }
    const ScanResult r = FindEntries(noise);
    // GoogleTest streams the message only when the expectation fails, so front() is reached only
    // when offsets is not empty.
    EXPECT_TRUE(r.offsets.empty()) << r.offsets.size() << " entries, the first at " << r.offsets.front();
}

TEST(Scan, ACutArchiveKeepsTheEntriesThatFitAndNamesTheOneCut)
{
    std::vector<std::uint8_t> archive;
    const std::vector<std::int64_t> offsets = DemoOffsets(archive);
    std::vector<std::size_t> cuts;
    // Every cut length from 0 to 70, then lengths near each entry: at its start, inside its header
    // (5, 31), at the header's end (32), one byte into the data (33), and further into the data
    // (100, 2000).
    for (std::size_t n = 0; n <= 70; ++n)
        cuts.push_back(n);
    for (const std::int64_t e : offsets)
        for (const std::int64_t d : {0, 5, 31, 32, 33, 100, 2000})
            cuts.push_back(static_cast<std::size_t>(e + d));
    cuts.push_back(archive.size() - 1);
    for (const std::size_t n : cuts) {
        // Cuts near the last entry can reach past the archive's end, and those are skipped.
        if (n > archive.size())
            continue;
        const ScanResult r = FindEntries(std::span(archive).first(n));
        std::vector<std::int64_t> fitting;
        std::int64_t straddling = -1;
        for (const std::int64_t e : offsets) {
            // The layout size comes from the entry's 32-byte header: the data format at byte 5,
            // the width at bytes 8 and 9, the height at bytes 10 and 11.
            const std::size_t layout =
                pvr::LayoutOf(archive[e + 5], pvr::ReadU16(&archive[e + 8]), pvr::ReadU16(&archive[e + 10])).totalBytes;
            // An entry fits when its header and its whole layout lie inside the cut.
            if (static_cast<std::size_t>(e) + 32 + layout <= n)
                fitting.push_back(e);
            else if (static_cast<std::size_t>(e) + 32 <= n && straddling < 0)
                straddling = e;
        }
        EXPECT_EQ(r.offsets, fitting) << "cut at " << n;
        if (straddling >= 0) {
            ASSERT_FALSE(r.cut.empty()) << "cut at " << n;
            EXPECT_EQ(r.cut.front().offset, straddling) << "cut at " << n;
            // presentBytes is the data that follows the header: a cut at e + 100 leaves 68 bytes.
            EXPECT_EQ(r.cut.front().presentBytes, static_cast<std::int64_t>(n) - straddling - 32);
        }
    }
}

TEST(Scan, HeadersThatAreAndAreNotEntries)
{
    struct Case {
        const char* what;
        Entry entry;
        bool found;
    };
    // 512 bytes, one 16 x 16 texture at 2 bytes a texel.
    const std::string data16(16 * 16 * 2, '\x55');
    const Case cases[] = {
        {"twiddled 565", Entry{1, 0x01, 16, 16, "tex", data16}, true},
        {"palette code with 8-bit data", Entry{6, 0x07, 16, 16, "pal", std::string(256, '\x01')}, true},
        {"stride of 96", Entry{2, 0x0B, 96, 2, "s", std::string(96 * 2 * 2, '\x02')}, true},
        {"rectangle of odd sides", Entry{0, 0x09, 3, 5, "r", std::string(30, '\x03')}, true},
        {"sixteen-character name", Entry{1, 0x01, 16, 16, "abcdefghijklmnop", data16}, true},
        {"palette code with 16-bit data", Entry{6, 0x01, 16, 16, "tex", data16}, false},
        {"pixel code 7", Entry{7, 0x07, 16, 16, "tex", std::string(256, '\x01')}, false},
        {"data code 0x0A", Entry{1, 0x0A, 16, 16, "tex", data16}, false},
        {"data code 0x13", Entry{1, 0x13, 16, 16, "tex", data16}, false},
        {"twiddled side not a power of two", Entry{1, 0x01, 24, 16, "tex", std::string(24 * 16 * 2, '\x55')}, false},
        {"mipmaps on a rectangle", Entry{1, 0x02, 32, 16, "tex", std::string(4000, '\x55')}, false},
        {"width 0", Entry{1, 0x09, 0, 16, "tex", data16}, false},
        {"side above 4096", Entry{1, 0x09, 8192, 1, "tex", std::string(16384, '\x55')}, false},
        {"no name", Entry{1, 0x01, 16, 16, "", data16}, false},
        {"name starting with a blank", Entry{1, 0x01, 16, 16, " x", data16}, false},
        {"control character in the name", Entry{1, 0x01, 16, 16, "a\tb", data16}, false},
        {"name not padded with zeros", Entry{1, 0x01, 16, 16, std::string("ab\0cd", 5), data16}, false},
        {"Latin-1 letters in the name", Entry{1, 0x01, 16, 16, "\xE9t\xE9_latin1", data16}, true},
        {"C1 control in the name", Entry{1, 0x01, 16, 16, "caf\x85", data16}, false},
        {"data one byte short", Entry{1, 0x01, 16, 16, "tex", data16.substr(1)}, false},
    };
    for (const Case& c : cases) {
        // Some bytes before the entry, at an offset no alignment rule predicts.
        const std::string archive = std::string(3, '\xFF') + test::EntryBytes(c.entry);
        const ScanResult r = FindEntries(Bytes(archive));
        EXPECT_EQ(r.offsets, c.found ? std::vector<std::int64_t>{3} : std::vector<std::int64_t>{}) << c.what;
    }
    // Bytes 6 and 7 must be zero.
    std::string archive = test::EntryBytes(Entry{1, 0x01, 16, 16, "tex", data16});
    archive[7] = 1;
    EXPECT_TRUE(FindEntries(Bytes(archive)).offsets.empty());
    // 31 bytes are less than one 32-byte header, so no entry can be found.
    EXPECT_TRUE(FindEntries(Bytes(std::string(31, '\0'))).offsets.empty());
}

TEST(Scan, AnEntrysDataIsNotSearchedAndUnalignedEntriesAreFound)
{
    const std::string inner = test::EntryBytes(Entry{1, 0x01, 4, 4, "inner", std::string(32, '\x11')});
    // The inner entry is padded with 0x22 to fill the 512 data bytes of the outer 16 x 16 texture.
    std::string data = inner + std::string(16 * 16 * 2 - inner.size(), '\x22');  // a header-like run inside the data
    const std::string a = test::EntryBytes(Entry{1, 0x01, 16, 16, "outer", data});
    const std::string b = test::EntryBytes(Entry{2, 0x09, 5, 3, "next", std::string(30, '\x33')});
    // Seven bytes put `b` at an offset that is not aligned, and "tail" is too short to be a
    // header.
    const std::string archive = a + std::string(7, '\0') + b + "tail";
    const ScanResult r = FindEntries(Bytes(archive));
    // The inner entry at offset 32 is not reported, because the scan steps over each found entry's
    // data.
    EXPECT_EQ(r.offsets, (std::vector<std::int64_t>{0, static_cast<std::int64_t>(a.size() + 7)}));
}

TEST(Scan, TheIndexFileIsWrittenInItsOwnFormAndNeverReplaced)
{
    // Offsets are written in upper-case hex with no prefix, each line ended by CR LF.
    EXPECT_EQ(IndexFileText({0, 0x1A2F0, 0x7FFFFFF0}), "0\r\n1A2F0\r\n7FFFFFF0\r\n");
    BaseFolder base;
    const std::string archive = base.Path() + "/TEX.DAT";
    base.WriteFile("TEX.DAT", "x");
    std::string refusal;
    // The index is written into the System folder under the archive's name with ".txt" added.
    ASSERT_TRUE(WriteIndexFile(base.Folders(), archive, {0, 0x40, 0xABC}, refusal));
    EXPECT_EQ(base.ReadFile("System/TEX.DAT.txt"), "0\r\n40\r\nABC\r\n");
    // What the catalogue reads back.
    const IndexFileResult loaded = LoadIndexFile(base.Folders().System(), archive);
    EXPECT_EQ(loaded.offsets, (std::vector<std::string>{"0", "40", "ABC"}));

    // An index that already exists is never replaced: the call fails, the refusal names the file,
    // and its text is unchanged.
    EXPECT_FALSE(WriteIndexFile(base.Folders(), archive, {0x80}, refusal));
    EXPECT_NE(refusal.find("TEX.DAT.txt"), std::string::npos) << refusal;
    EXPECT_EQ(base.ReadFile("System/TEX.DAT.txt"), "0\r\n40\r\nABC\r\n");

    // An index under another letter case counts as the archive's index.
    base.WriteFile("System/OTHER.dat.TXT", "10\r\n");
    refusal.clear();
    // The existing index is matched without regard to case, so no second index is created beside
    // it.
    EXPECT_FALSE(WriteIndexFile(base.Folders(), base.Path() + "/other.DAT", {0x80}, refusal));
    EXPECT_NE(refusal.find("OTHER.dat.TXT"), std::string::npos) << refusal;
    EXPECT_FALSE(base.Exists("System/other.DAT.txt"));

    // Without a System folder nothing is created.
    const WorkFolders nowhere{base.Path() + "/no-such-base"};
    // A missing System folder is an Error thrown, not a refusal.
    EXPECT_THROW(WriteIndexFile(nowhere, archive, {0}, refusal), Error);
}

}  // namespace
}  // namespace veskar
