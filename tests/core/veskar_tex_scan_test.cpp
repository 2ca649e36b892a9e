// veskar-tex scan as a user runs it: offsets on standard output, the index file it writes and
// refuses to replace, and the messages for archives without entries.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "demo_cache.h"
#include "fixture.h"
#include "platform/files.h"
#include "program.h"
#include "veskar_tex_fixture.h"

namespace veskar {
namespace {

using test::RunTool;

using ToolRun = test::ProgramRun;

class Scan : public testing::Test {
protected:
    void SetUp() override
    {
        test::WriteDemoBase(base.Path());
        // Removing the demo's index lets --write-index write a new one, and lets the first run
        // show that printing alone writes no index.
        std::filesystem::remove(base.Path() + "/System/DEMO.DAT.txt");
        std::vector<std::uint32_t> offsets;
        test::DemoArchiveBytes(&offsets);
        for (const std::uint32_t o : offsets) {
            char hex[16];
            // "%X" gives uppercase hex with no prefix or padding, so 0x8020 becomes "8020", the
            // same form the messages use.
            std::snprintf(hex, sizeof hex, "%X", o);
            // The index file ends each line with CRLF, but standard output ends lines with "\n"
            // alone, which WithoutCr accounts for.
            expected += std::string(hex) + "\r\n";
        }
    }
    static std::string WithoutCr(std::string s)
    {
        std::erase(s, '\r');
        return s;
    }

    test::BaseFolder base;
    std::string expected;  // the demo's offsets as the index file holds them
};

TEST_F(Scan, PrintsTheDemoOffsetsAndWritesTheIndexOnce)
{
    const ToolRun printed = RunTool(base.Path(), {"scan", "DEMO.DAT"});
    EXPECT_EQ(printed.exitCode, 0) << printed.err;
    EXPECT_EQ(printed.out, WithoutCr(expected));
    EXPECT_FALSE(base.Exists("System/DEMO.DAT.txt"));

    const ToolRun written = RunTool(base.Path(), {"scan", "DEMO.DAT", "--write-index"});
    EXPECT_EQ(written.exitCode, 0) << written.err;
    EXPECT_EQ(base.ReadFile("System/DEMO.DAT.txt"), expected);
    // The archive is usable again.
    const ToolRun listed = RunTool(base.Path(), {"list", "DEMO.DAT"});
    EXPECT_EQ(listed.exitCode, 0) << listed.err;

    // A second --write-index refuses to replace the existing index, exits with 2 and leaves the
    // file as it was.
    const ToolRun again = RunTool(base.Path(), {"scan", "DEMO.DAT", "--write-index"});
    EXPECT_EQ(again.exitCode, 2);
    EXPECT_NE(again.err.find("DEMO.DAT.txt\" of \"DEMO.DAT\" exists"), std::string::npos) << again.err;
    EXPECT_EQ(base.ReadFile("System/DEMO.DAT.txt"), expected);
}

TEST_F(Scan, ArchivesWithoutEntriesAndCutOnes)
{
    // 1 << 20 is 1048576 bytes, the size the message names. The fixed seed 3 gives the same noise
    // on every run.
    std::string noise(1 << 20, '\0');
    std::mt19937 rng(3);
    for (char& c : noise)
        c = static_cast<char>(rng());
    base.WriteFile("NOISE.DAT", noise);
    const ToolRun none = RunTool(base.Path(), {"scan", "NOISE.DAT", "--write-index"});
    EXPECT_EQ(none.exitCode, 2);
    EXPECT_EQ(none.out, "");
    EXPECT_NE(none.err.find("No texture entries found in \"NOISE.DAT\" (1048576 bytes)"), std::string::npos)
        << none.err;
    EXPECT_FALSE(base.Exists("System/NOISE.DAT.txt"));

    // The demo cut inside its second entry's data: the first entry stays, the second is named.
    const std::string demo = base.ReadFile("DEMO.DAT");
    // 0x8020 is the second entry's header, followed by its 32 header bytes and then 100 data
    // bytes. The archive therefore ends 100 bytes into that entry's data, so only offset 0 is
    // printed.
    base.WriteFile("CUT.DAT", demo.substr(0, 0x8020 + 32 + 100));
    const ToolRun cut = RunTool(base.Path(), {"scan", "CUT.DAT"});
    EXPECT_EQ(cut.exitCode, 0) << cut.err;
    EXPECT_EQ(cut.out, "0\n");
    EXPECT_NE(cut.err.find("The entry header at 8020 (\"grad_565_tw\") needs 131072 bytes of data, but the archive "
                           "ends 100 bytes after it; it is left out."),
              std::string::npos)
        << cut.err;

    // An archive that is not there exits with 1. A missing archive argument and an unknown option
    // (--write) are usage errors and exit with 64.
    const ToolRun missing = RunTool(base.Path(), {"scan", "NONE.DAT"});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.err.find("NONE.DAT"), std::string::npos) << missing.err;
    EXPECT_EQ(RunTool(base.Path(), {"scan"}).exitCode, 64);
    EXPECT_EQ(RunTool(base.Path(), {"scan", "DEMO.DAT", "--write"}).exitCode, 64);
}

}  // namespace
}  // namespace veskar
