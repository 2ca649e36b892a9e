// The demo base folder: files, entry headers as the catalogue reads them, and textures that decode.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "demo_cache.h"
#include "encode/demo.h"
#include "pvr/decode.h"

namespace veskar::pvr {
namespace {

std::vector<std::uint8_t> ReadAll(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class DemoBase : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The folder is named per process so that concurrent runs of the binary do not share it;
        // remove_all clears whatever an earlier run with the same pid left behind.
        dir_ = std::filesystem::temp_directory_path() / ("veskar-demo-" + std::to_string(::getpid()));
        std::filesystem::remove_all(dir_);
        test::WriteDemoBase((dir_ / "base").string());  // the program's demo, made once
    }
    static void TearDownTestSuite() { std::filesystem::remove_all(dir_); }
    static std::filesystem::path Base() { return dir_ / "base"; }

    // One hex offset per line; stoul throws on a line that is not hex.
    static std::vector<std::uint32_t> Offsets()
    {
        std::ifstream in(Base() / "System" / "DEMO.DAT.txt", std::ios::binary);
        std::vector<std::uint32_t> out;
        std::string line;
        while (std::getline(in, line))
            out.push_back(static_cast<std::uint32_t>(std::stoul(line, nullptr, 16)));
        return out;
    }

    static std::filesystem::path dir_;
};

std::filesystem::path DemoBase::dir_;

TEST_F(DemoBase, WritesTheFoldersHeaderTemplateAndIndex)
{
    // Written here afresh: the same files as the demo every other test uses.
    const std::filesystem::path fresh = dir_ / "fresh";
    // A second write to another folder must give byte-identical files, which the comparison below
    // checks.
    WriteDemoBase(fresh.string());
    for (const char* file : {"DEMO.DAT", "System/DEMO.DAT.txt", "System/Header.sys"})
        EXPECT_EQ(ReadAll(fresh / file), ReadAll(Base() / file)) << file;
    EXPECT_TRUE(std::filesystem::is_directory(Base() / "Temp"));
    const std::vector<std::uint8_t> header = ReadAll(Base() / "System" / "Header.sys");
    const std::vector<std::uint8_t> expected = {'G', 'B', 'I', 'X', 8, 0, 0,   0,   0,   0,
                                                0,   0,   0,   0,   0, 0, 'P', 'V', 'R', 'T'};
    EXPECT_EQ(header, expected);

    const std::vector<std::uint8_t> index = ReadAll(Base() / "System" / "DEMO.DAT.txt");
    const std::string text(index.begin(), index.end());
    // The index uses bare LF line ends, ends with a newline and holds only digits and upper-case
    // hex letters.
    EXPECT_EQ(text.find('\r'), std::string::npos);
    EXPECT_EQ(text.back(), '\n');
    for (char c : text)
        EXPECT_TRUE(c == '\n' || std::isdigit(static_cast<unsigned char>(c)) || (c >= 'A' && c <= 'F')) << c;
    EXPECT_EQ(ReadAll(fresh / "DEMO.DAT"), DemoArchive());
}

TEST_F(DemoBase, EntriesCoverEveryFormatAndDecodeCompletely)
{
    const std::vector<std::uint8_t> archive = ReadAll(Base() / "DEMO.DAT");
    const std::vector<std::uint32_t> offsets = Offsets();
    ASSERT_GE(offsets.size(), 20u);
    std::set<int> pixelFormats, dataFormats;
    std::set<std::string> names;
    bool smallVqForPng = false;
    for (std::uint32_t e : offsets) {
        // Each entry needs its 32-byte header inside the archive; the entries are 32-aligned.
        ASSERT_LE(e + 32u, archive.size());
        const std::uint8_t* h = &archive[e];
        const std::uint8_t pf = h[4], df = h[5];
        const int w = ReadU16(h + 8), hh = ReadU16(h + 10);
        const std::string name(reinterpret_cast<const char*>(h + 16),
                               strnlen(reinterpret_cast<const char*>(h + 16), 16));
        EXPECT_TRUE(names.insert(name).second) << name;
        EXPECT_EQ(e % 32, 0u) << name;
        EXPECT_EQ(ReadU16(h + 6), 0) << name;
        EXPECT_EQ(ReadU32(h + 12), 0u) << name;
        const Layout l = LayoutOf(df, w, hh);
        // The first 32-bit word of the header is the data size plus 8.
        EXPECT_EQ(ReadU32(h), l.totalBytes + 8) << name;
        ASSERT_LE(e + 32 + l.totalBytes, archive.size()) << name;
        // The full data decodes without a warning.
        std::vector<std::string> warnings;
        DecodeData(pf, df, w, hh, std::span(archive).subspan(e + 32, l.totalBytes), nullptr, &warnings);
        EXPECT_TRUE(warnings.empty()) << name;
        // The catalogue's size rule may ask for more than the data; the archive must hold that much.
        const std::size_t area = static_cast<std::size_t>(w) * static_cast<std::size_t>(hh);
        // The largest of three sizes must fit: 2 bytes per texel, half a byte per texel plus a
        // 2048-byte codebook, and 16 bytes per column plus a quarter byte per texel. For 64x64
        // these are 8192, 4096 and 2048, so 8192 bytes must follow the header.
        EXPECT_LE(e + 32 + std::max({2 * area, area / 2 + 2048, 16 * static_cast<std::size_t>(w) + area / 4}),
                  archive.size())
            << name;
        pixelFormats.insert(pf);
        dataFormats.insert(df);
        if (df == data::SmallVq && (w == 32 || w == 64))
            smallVqForPng = true;
    }
    EXPECT_EQ(pixelFormats, (std::set<int>{0, 1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(dataFormats,
              (std::set<int>{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0B, 0x0D, 0x10, 0x11, 0x12}));
    EXPECT_TRUE(smallVqForPng);
}

TEST_F(DemoBase, RefusesAFolderThatCannotBeMade)
{
    // A plain file stands where a folder is needed, so creating base beneath it must fail.
    std::ofstream(dir_ / "plain-file") << "x";
    EXPECT_ANY_THROW(WriteDemoBase((dir_ / "plain-file" / "base").string()));
}

}  // namespace
}  // namespace veskar::pvr
