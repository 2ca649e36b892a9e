// pvr2bmp.dll and pvr2png.dll run as the viewer runs them: output names and folders, exit codes,
// messages, and no output file for what cannot be decoded.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "encode/encode.h"
#include "platform/version.h"
#include "program.h"
#include "pvr/colour.h"
#include "pvr/decode.h"
#include "pvr/picture.h"

namespace veskar::pvr {
namespace {

namespace fs = std::filesystem;

using Outcome = veskar::test::ProgramRun;

Outcome RunProgram(const std::string& program, const std::vector<std::string>& args, const fs::path& cwd)
{
    // The test's folder is passed as both folder arguments of the shared helper.
    return veskar::test::RunProgram(program, args, cwd.string(), cwd.string());
}

// This counts newline characters, so a one-line message ending in '\n' counts as 1.
int Lines(const std::string& s) { return static_cast<int>(std::count(s.begin(), s.end(), '\n')); }

void Write(const fs::path& p, const std::vector<std::uint8_t>& bytes)
{
    // Binary mode writes the bytes unchanged.
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A picture whose corners differ, to see orientation.
Image Corners(int w, int h)
{
    Image img(w, h, PackRgba(0, 0, 255, 255));
    img.at(0, 0) = PackRgba(255, 0, 0, 255);            // top-left red
    img.at(0, h - 1) = PackRgba(0, 255, 0, 255);        // bottom-left green
    img.at(w - 1, h - 1) = PackRgba(255, 255, 255, 0);  // bottom-right clear white
    return img;
}

class Converters : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The folder name carries the process id and the test's name, so concurrent runs and
        // separate tests do not share a folder. remove_all clears anything left over first.
        dir_ = fs::temp_directory_path() / ("veskar-conv-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "Temp");
        fs::create_directories(dir_ / "out");
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

TEST_F(Converters, BmpBesideThePvrFileIs24BitBottomUp)
{
    const Image img = Corners(64, 32);
    Write(dir_ / "Temp" / "wall01.pvr", EncodePvr(img, pixel::Argb1555, data::TwiddledRect));
    const Outcome r = RunProgram(PVR2BMP, {(dir_ / "Temp" / "wall01.pvr").string()}, dir_);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::vector<std::uint8_t> bmp = ReadFileBytes((dir_ / "Temp" / "wall01.bmp").string());
    // The expected size is a 54-byte header plus 64 * 3 * 32 = 6144 bytes of 24-bit pixels. The
    // rows need no padding, because 192 bytes is a multiple of 4.
    ASSERT_EQ(bmp.size(), 54u + 64 * 3 * 32);
    // In the standard BMP header, offset 28 holds the bits per pixel and offset 22 the signed
    // height.
    EXPECT_EQ(ReadU16(&bmp[28]), 24);
    EXPECT_EQ(static_cast<std::int32_t>(ReadU32(&bmp[22])), 32);  // positive height: bottom-up
    // The first stored row is the bottom one: green bottom-left, then blue; last pixel is white with alpha dropped.
    EXPECT_EQ(std::vector<std::uint8_t>(bmp.begin() + 54, bmp.begin() + 60),
              (std::vector<std::uint8_t>{0, 255, 0, 255, 0, 0}));
    EXPECT_EQ(std::vector<std::uint8_t>(bmp.begin() + 54 + 63 * 3, bmp.begin() + 54 + 64 * 3),
              (std::vector<std::uint8_t>{255, 255, 255}));
    // Reading the file back undoes the bottom-up order, so the top-left pixel is red again.
    const Image back = ReadBmp((dir_ / "Temp" / "wall01.bmp").string());
    EXPECT_EQ(back.at(0, 0), PackRgba(255, 0, 0, 255));
    // The picture goes beside the PVR file in Temp, not into the current folder.
    EXPECT_FALSE(fs::exists(dir_ / "wall01.bmp"));
}

TEST_F(Converters, PngKeepsAlphaAndGoesToTheOutputFolder)
{
    const Image img = Corners(32, 32);
    Write(dir_ / "Temp" / "sv.pvr", EncodePvr(img, pixel::Argb4444, data::SmallVq));
    // The expected pixels are the decoder's own result for the file, since the encoding may change
    // colours.
    const Image expected = Decode(ReadFileBytes((dir_ / "Temp" / "sv.pvr").string())).image;
    // The output folder is given once with a trailing slash and once without; both must put sv.png
    // inside it.
    for (const std::string& folder : {(dir_ / "out").string() + "/", (dir_ / "out").string()}) {
        fs::remove(dir_ / "out" / "sv.png");
        const Outcome r = RunProgram(PVR2PNG, {(dir_ / "Temp" / "sv.pvr").string(), "-32", folder}, dir_);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        const Image png = ReadPng((dir_ / "out" / "sv.png").string());
        EXPECT_EQ(png.pixels, expected.pixels) << folder;
        // PNG keeps the bottom-right pixel's zero alpha, which the BMP test above drops.
        EXPECT_EQ(Alpha(png.at(31, 31)), 0);
        EXPECT_EQ(png.at(0, 0), PackRgba(255, 0, 0, 255));
    }
    // Without a folder the picture goes beside the PVR file; "-128" and "-0" are accepted like "-32".
    for (const char* width : {"-128", "-0"}) {
        fs::remove(dir_ / "Temp" / "sv.png");
        EXPECT_EQ(RunProgram(PVR2PNG, {(dir_ / "Temp" / "sv.pvr").string(), width}, dir_).exitCode, 0);
        EXPECT_TRUE(fs::exists(dir_ / "Temp" / "sv.png")) << width;
    }
}

TEST_F(Converters, OutputNamesDropOnlyThePvrExtension)
{
    const std::vector<std::uint8_t> file = EncodePvr(Corners(8, 8), pixel::Rgb565, data::Twiddled);
    const std::pair<const char*, const char*> cases[] = {
        {".pvr", ".bmp"}, {"a.b.pvr", "a.b.bmp"}, {"UPPER.PVR", "UPPER.bmp"}, {"noext", "noext.bmp"}};
    for (auto [in, out] : cases) {
        Write(dir_ / "Temp" / in, file);
        EXPECT_EQ(RunProgram(PVR2BMP, {(dir_ / "Temp" / in).string()}, dir_).exitCode, 0) << in;
        EXPECT_TRUE(fs::exists(dir_ / "Temp" / out)) << in;
    }
    // A relative path: beside it, in the current folder.
    Write(dir_ / "rel.pvr", file);
    // A bare relative name is resolved from the current folder, dir_, so the picture appears
    // there.
    EXPECT_EQ(RunProgram(PVR2BMP, {"rel.pvr"}, dir_).exitCode, 0);
    EXPECT_TRUE(fs::exists(dir_ / "rel.bmp"));
}

TEST_F(Converters, UndecodableFilesGiveOneLineExitOneAndNoPicture)
{
    const std::vector<std::uint8_t> good = EncodePvr(Corners(8, 8), pixel::Rgb565, data::Twiddled);
    // Each bad case is a good 8 x 8 file with some bytes overwritten at the given offset.
    auto patched = [&](std::size_t at, std::vector<std::uint8_t> bytes) {
        auto f = good;
        std::copy(bytes.begin(), bytes.end(), f.begin() + static_cast<std::ptrdiff_t>(at));
        return f;
    };
    struct Case {
        const char* what;
        std::vector<std::uint8_t> file;
        const char* message;
    };
    // Each case names the message that both converters must print as their only line on standard
    // error.
    const Case cases[] = {
        {"truncated header", std::vector<std::uint8_t>(good.begin(), good.begin() + 30),
         "file too short for a PVR header"},
        {"empty file", {}, "file too short for a PVR header"},
        {"absurd width", patched(28, {0x88, 0x13}), "texture size 5000x8 is out of range (sides 1 to 4096)"},
        {"zero height", patched(30, {0, 0}), "texture size 8x0 is out of range (sides 1 to 4096)"},
        {"reserved 0x0A", patched(25, {0x0A}), "unsupported data format 0x0A"},
        {"reserved 0x0C", patched(25, {0x0C}), "unsupported data format 0x0C"},
        {"unknown 0x13", patched(25, {0x13}), "unsupported data format 0x13"},
        {"pixel format 0x07", patched(24, {0x07}), "unsupported pixel format 0x07"},
        {"garbage after GBIX", patched(16, {'J', 'U', 'N', 'K', 0x40, 0, 0, 0}), "no PVRT chunk in the file"},
    };
    for (const Case& c : cases) {
        const fs::path pvr = dir_ / "Temp" / "bad.pvr";
        Write(pvr, c.file);
        for (const auto& [program, picture] :
             {std::pair{PVR2BMP, dir_ / "Temp" / "bad.bmp"}, {PVR2PNG, dir_ / "out" / "bad.png"}}) {
            const Outcome r = RunProgram(program, {pvr.string(), "-8", (dir_ / "out").string()}, dir_);
            if (std::string(program) == PVR2BMP) {
                // pvr2bmp takes the PVR path alone.
                const Outcome one = RunProgram(program, {pvr.string()}, dir_);
                EXPECT_EQ(one.exitCode, 1) << c.what;
                EXPECT_EQ(Lines(one.err), 1) << c.what << ": " << one.err;
                EXPECT_NE(one.err.find(c.message), std::string::npos) << c.what << ": " << one.err;
            } else {
                EXPECT_EQ(r.exitCode, 1) << c.what;
                EXPECT_EQ(Lines(r.err), 1) << c.what << ": " << r.err;
                EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << ": " << r.err;
            }
            // Neither converter leaves a picture, beside the PVR file or in out, for a file it
            // cannot decode.
            EXPECT_FALSE(fs::exists(picture)) << c.what;
        }
    }
    // A PVR file that does not exist also gives exit 1 and one line.
    const Outcome missing = RunProgram(PVR2BMP, {(dir_ / "Temp" / "nothing.pvr").string()}, dir_);
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_EQ(Lines(missing.err), 1) << missing.err;
    // pvr2png given an output folder that does not exist gives exit 1.
    EXPECT_EQ(
        RunProgram(PVR2PNG, {(dir_ / "Temp" / "bad.pvr").string(), "-8", (dir_ / "no-such-folder").string()}, dir_)
            .exitCode,
        1);
}

TEST_F(Converters, UsageErrorsExit64)
{
    // The usage errors here are no arguments, an unknown option and three arguments.
    const std::vector<std::vector<std::string>> bmpCases = {{}, {"--bogus"}, {"a.pvr", "b", "c"}};
    for (const auto& args : bmpCases) {
        const Outcome r = RunProgram(PVR2BMP, args, dir_);
        EXPECT_EQ(r.exitCode, 64) << args.size();
        EXPECT_NE(r.err.find("usage: pvr2bmp.dll"), std::string::npos);
    }
    // For pvr2png they are no arguments, a lone -W and four arguments.
    const std::vector<std::vector<std::string>> pngCases = {{}, {"-W"}, {"a.pvr", "-32", "out", "extra"}};
    for (const auto& args : pngCases)
        EXPECT_EQ(RunProgram(PVR2PNG, args, dir_).exitCode, 64) << args.size();
}

TEST_F(Converters, HelpAndVersionAnswerOnStandardOutputAndWriteNothing)
{
    Write(dir_ / "Temp" / "t.pvr", EncodePvr(Corners(8, 8), pixel::Rgb565, data::Twiddled));
    const std::string pvr = (dir_ / "Temp" / "t.pvr").string();
    const struct {
        const char* program;
        const char* name;
        std::vector<std::string> args;
        bool help;
    } cases[] = {
        {PVR2BMP, "pvr2bmp.dll", {"--help"}, true},
        {PVR2BMP, "pvr2bmp.dll", {pvr, "-h"}, true},
        {PVR2BMP, "pvr2bmp.dll", {"--version"}, false},
        {PVR2PNG, "pvr2png.dll", {"-h"}, true},
        {PVR2PNG, "pvr2png.dll", {pvr, "-64", "--help", (dir_ / "out").string()}, true},
        {PVR2PNG, "pvr2png.dll", {pvr, "--version"}, false},
    };
    for (const auto& c : cases) {
        const Outcome r = RunProgram(c.program, c.args, dir_);
        EXPECT_EQ(r.exitCode, 0) << c.name << ' ' << c.args.back();
        EXPECT_EQ(r.err, "");
        if (c.help) {
            // rfind(prefix, 0) == 0 tests that the output starts with the usage line.
            EXPECT_EQ(r.out.rfind(std::string("usage: ") + c.name + " FILE.pvr", 0), 0u) << r.out;
            EXPECT_NE(r.out.find("Exit codes"), std::string::npos) << r.out;
        } else {
            EXPECT_EQ(r.out, std::string(c.name) + ' ' + kVersion + '\n');
        }
    }
    EXPECT_FALSE(fs::exists(dir_ / "Temp" / "t.bmp"));
    EXPECT_FALSE(fs::exists(dir_ / "out" / "t.png"));
}

TEST_F(Converters, ShortDataStillWritesThePictureWithOneWarning)
{
    // As the viewer extracts a 64x64 rectangle: its size rule gives 64*64/4 + 2048 of the 8192 bytes.
    const Image img(64, 64, PackRgba(255, 255, 255, 255));
    const Encoded e = EncodeData(img, pixel::Rgb565, data::Rectangle);
    // A 64 x 64 RGB565 rectangle has 64 * 64 * 2 = 8192 bytes of data. The file keeps 64 * 64 / 4
    // + 2048 = 1024 + 2048 = 3072 of them.
    std::vector<std::uint8_t> cut(e.data.begin(), e.data.begin() + 64 * 64 / 4 + 2048);
    Write(dir_ / "Temp" / "cut.pvr", PvrFile(pixel::Rgb565, data::Rectangle, 64, 64, cut));
    const Outcome r = RunProgram(PVR2BMP, {(dir_ / "Temp" / "cut.pvr").string()}, dir_);
    // The short data still gives exit 0 with a single warning line.
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(Lines(r.err), 1) << r.err;
    EXPECT_NE(r.err.find("warning"), std::string::npos) << r.err;
    const Image bmp = ReadBmp((dir_ / "Temp" / "cut.bmp").string());
    EXPECT_EQ(bmp.at(0, 0), PackRgba(255, 255, 255, 255));
    EXPECT_EQ(bmp.at(63, 23), PackRgba(255, 255, 255, 255));  // 3072 bytes: 24 rows
    // Pixels with no data decode as opaque black, from row 24 to the end.
    EXPECT_EQ(bmp.at(0, 24), PackRgba(0, 0, 0, 255));
    EXPECT_EQ(bmp.at(63, 63), PackRgba(0, 0, 0, 255));
}

TEST_F(Converters, PaletteFileBesideTheTextureElseGreyRamp)
{
    Image img(16, 16, PackRgba(255, 0, 0, 255));
    img.at(0, 0) = PackRgba(0, 0, 255, 255);
    std::vector<Rgba> palette;
    // The encoder fills palette, which is written out only later as the .pvp file.
    Write(dir_ / "Temp" / "pal.pvr", EncodePvr(img, pixel::Rgb565, data::Pal4, 0, &palette));
    const fs::path pvr = dir_ / "Temp" / "pal.pvr";

    // With no pal.pvp beside pal.pvr, the indices map to a grey ramp, so red equals green.
    ASSERT_EQ(RunProgram(PVR2PNG, {pvr.string(), "-16", (dir_ / "out").string()}, dir_).exitCode, 0);
    const Image grey = ReadPng((dir_ / "out" / "pal.png").string());
    EXPECT_EQ(Red(grey.at(0, 0)), Green(grey.at(0, 0)));

    // The palette file takes the texture's base name with a .pvp extension and is found beside it.
    Write(dir_ / "Temp" / "pal.pvp", EncodePalette(palette, pixel::Rgb565));
    ASSERT_EQ(RunProgram(PVR2PNG, {pvr.string(), "-16", (dir_ / "out").string()}, dir_).exitCode, 0);
    const Image coloured = ReadPng((dir_ / "out" / "pal.png").string());
    EXPECT_EQ(coloured.at(0, 0), PackRgba(0, 0, 255, 255));
    EXPECT_EQ(coloured.at(5, 5), PackRgba(255, 0, 0, 255));

    // A 5-byte palette file that cannot be used still gives exit 0, with a message naming the grey
    // ramp.
    Write(dir_ / "Temp" / "pal.pvp", {'P', 'V', 'P', 'L', 0});
    const Outcome broken = RunProgram(PVR2BMP, {pvr.string()}, dir_);
    EXPECT_EQ(broken.exitCode, 0);
    EXPECT_NE(broken.err.find("grey ramp"), std::string::npos) << broken.err;
}

}  // namespace
}  // namespace veskar::pvr
