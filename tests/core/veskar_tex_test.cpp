#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "fixture.h"
#include "platform/files.h"
#include "pvr/picture.h"

extern char** environ;

namespace veskar {
namespace {

using test::BaseFolder;
using test::Entry;
using test::Pattern;

struct Result {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs veskar-tex with the arguments, in the base folder, capturing both output streams.
Result RunTool(const BaseFolder& base, const std::vector<std::string>& args)
{
    const std::string outPath = base.Path() + "/.stdout";
    const std::string errPath = base.Path() + "/.stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> all = {VESKAR_TEX, "--base", base.Path()};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    Result r;
    if (posix_spawn(&pid, VESKAR_TEX, &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    r.out = ReadWholeFile(outPath);
    r.err = ReadWholeFile(errPath);
    return r;
}

class VeskarTex : public testing::Test {
protected:
    BaseFolder base;
    std::string archive = base.WriteArchive(
        "TEX.DAT", {Entry{1, 0x01, 4, 4, "wall\\01\tx", Pattern(32)}, Entry{0, 0x03, 3, 1, "\xE9t\xE9", Pattern(8)},
                    Entry{2, 0x10, 8, 8, "sky", Pattern(144)}});
};

TEST_F(VeskarTex, ListsEveryEntryThenTheTotals)
{
    base.WriteIndex("TEX.DAT", "0\n40\nzz\x01\n");
    const Result r = RunTool(base, {"list", archive});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out,
              "wall\\x5c01\\x09x\t0\tRgb565\tSquare Twiddled\t32\t4\t4\n"
              "\xC3\xA9t\xC3\xA9\t40\tArgb1555\tVQ Twiddled\t2048.75\t3\t1\n"
              "wall\\x5c01\\x09x\tzz\\x01\tRgb565\tSquare Twiddled\t32\t4\t4\n"
              "total\t" + std::to_string(64 + 40 + 176) + "\t2112.75\t3\n");
}

TEST_F(VeskarTex, FailuresAndTheirExitCodes)
{
    const struct {
        std::vector<std::string> args;
        int exitCode;
        std::string err;
    } cases[] = {
        {{"list", base.Path() + "/OTHER.DAT"}, 2,
         "The file \"OTHER.DAT\" is not supported!\nSelect the correct file!\n"},
        {{"insert", archive, "0", base.Path() + "/System/Header.sys"}, 2, "The sizes of files do not match!\n"},
        {{"extract", archive, "3"}, 1, "Row 3 is out of range: the archive has 3 textures.\n"},
        {{"list"}, 64, ""},
        {{"extract", archive, "-1"}, 64, ""},
        {{"frobnicate", archive}, 64, ""},
    };
    for (const auto& c : cases) {
        const Result r = RunTool(base, c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.args[0];
        EXPECT_EQ(r.out, "");
        if (c.exitCode == 64)
            EXPECT_NE(r.err.find("usage: veskar-tex"), std::string::npos);
        else
            EXPECT_EQ(r.err, c.err);
    }

    // An offset past the end: nothing on standard output, the runtime's text with its full stop.
    base.WriteIndex("TEX.DAT", "0\nFFFF\n");
    const Result r = RunTool(base, {"list", archive});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Read beyond end of file.\n");
}

TEST_F(VeskarTex, ExtractAndInsertRoundTrip)
{
    const std::string before = base.ReadFile("TEX.DAT");
    Result r = RunTool(base, {"extract", archive, "2"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, base.Path() + "/Temp/sky.pvr\n");
    EXPECT_EQ(base.ReadFile("Temp/sky.pvr"), test::StandardHeaderTemplate() + before.substr(104, 12) + Pattern(144));

    const std::string out = base.Path() + "/copy.pvr";
    r = RunTool(base, {"extract", archive, "0", out});
    EXPECT_EQ(r.out, out + "\n");
    EXPECT_EQ(base.ReadFile("copy.pvr").size(), 20u + 12 + 32);
    EXPECT_FALSE(base.Exists("Temp/wall_01_x.pvr"));

    WriteWholeFile(out, std::string(32, 'h') + Pattern(32, 5));
    r = RunTool(base, {"insert", archive, "0", out});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "Inserting completed!\n");
    std::string expected = before;
    expected.replace(32, 32, Pattern(32, 5));
    EXPECT_EQ(base.ReadFile("TEX.DAT"), expected);

    // An extracted file goes back unchanged.
    r = RunTool(base, {"extract", archive, "2"});
    r = RunTool(base, {"insert", archive, "2", base.Path() + "/Temp/sky.pvr"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(base.ReadFile("TEX.DAT"), expected);
}

TEST_F(VeskarTex, ExportAllImportAllAndImport)
{
    const std::string before = base.ReadFile("TEX.DAT");
    const std::string out = base.Path() + "/out";
    ASSERT_TRUE(std::filesystem::create_directory(out));
    Result r = RunTool(base, {"export-all", archive, out});
    EXPECT_EQ(r.exitCode, 1);  // row 1 is 3 x 1 VQ
    EXPECT_EQ(r.out, "2 written, 1 failed, into " + out + " (table " + out + "/textures.tsv)\n");
    EXPECT_EQ(r.err.rfind("row 1 \"\xC3\xA9t\xC3\xA9\": ", 0), 0u) << r.err;
    EXPECT_TRUE(base.Exists("out/0000_wall_01_x.png"));
    EXPECT_TRUE(base.Exists("out/0002_sky.png"));

    r = RunTool(base, {"import-all", archive, out});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "0 imported, 2 unchanged, 0 failed\n");

    pvr::WritePng(out + "/0000_wall_01_x.png", pvr::Image(4, 4, pvr::PackRgba(255, 0, 0, 255)));
    r = RunTool(base, {"import-all", archive, out, "--dry-run"});
    EXPECT_EQ(r.out, "would import 0000_wall_01_x.png into row 0 \"wall\\x5c01\\x09x\"\n"
                     "1 imported, 1 unchanged, 0 failed (dry run: nothing written)\n");
    EXPECT_EQ(base.ReadFile("TEX.DAT"), before);

    r = RunTool(base, {"import", archive, "2", out + "/0000_wall_01_x.png"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.err, "The picture is 4 x 4, texture \"sky\" (row 2) is 8 x 8; nothing was written\n");
    EXPECT_EQ(base.ReadFile("TEX.DAT"), before);

    r = RunTool(base, {"import", archive, "0", out + "/0000_wall_01_x.png"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "Imported " + out + "/0000_wall_01_x.png into texture \"wall\\01\tx\" (row 0): 32 bytes at offset 20 "
                     "(Rgb565, Square Twiddled)\n");
    std::string red;
    for (int i = 0; i < 16; ++i)
        red += std::string("\x00\xF8", 2);  // RGB565 0xF800
    EXPECT_EQ(base.ReadFile("TEX.DAT").substr(0, 32), before.substr(0, 32));
    EXPECT_EQ(base.ReadFile("TEX.DAT").substr(32, 32), red);
    EXPECT_EQ(base.ReadFile("TEX.DAT").substr(64), before.substr(64));

    EXPECT_EQ(RunTool(base, {"export-all", archive, out, "--as", "gif"}).exitCode, 64);
    EXPECT_EQ(RunTool(base, {"import", archive, "0"}).exitCode, 64);
}

}  // namespace
}  // namespace veskar
