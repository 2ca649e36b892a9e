// veskar-tex against hostile folders and inputs: links planted at output names, a full disk, inputs that
// are FIFOs, devices or folders, tables that name a row twice, and names that carry control bytes.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>

#include "fixture.h"
#include "platform/files.h"
#include "program.h"
#include "pvr/picture.h"
#include "veskar_tex_fixture.h"

namespace veskar {
namespace {

using test::RunTool;

using test::BaseFolder;
using test::Entry;
using test::Pattern;

bool IsLink(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool IsRegular(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Names of temporary files left in a folder.
std::vector<std::string> Leftovers(const std::string& folder)
{
    std::vector<std::string> found;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        if (e.path().extension() == ".tmp")
            found.push_back(e.path().filename().string());
    return found;
}

class Hostile : public testing::Test {
protected:
    BaseFolder base;
    std::string archive = base.WriteArchive("TEX.DAT", {Entry{1, 0x01, 4, 4, "wall", Pattern(32, 1)},
                                                        Entry{2, 0x01, 8, 8, "sky", Pattern(128, 2)},
                                                        Entry{1, 0x01, 4, 4, "floor", Pattern(32, 3)}});
    std::string out = base.Path() + "/out";
    std::string victim = base.Path() + "/victim.txt";

    void SetUp() override { base.WriteFile("victim.txt", "precious"); }
    std::string Path(const std::string& relative) const { return base.Path() + "/" + relative; }
};

// Every command that writes a file, with a link (to a file elsewhere, or leading nowhere) or a plain
// file at the name: the link's target stays as it was, and the name holds the whole new file or, for
// commands that replace nothing, the command refuses and leaves the name alone.
TEST_F(Hostile, PlantedLinksAndExistingNamesOverEveryCommandThatWrites)
{
    enum class Planted { LinkToVictim, DanglingLink, PlainFile };
    const struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string name;  // relative to the base folder
        Planted planted;
        int exitCode;
        std::function<void(const std::string& path)> check;  // for the commands that write
    } cases[] = {
        {"export-all picture",
         {"export-all", archive, out},
         "out/0000_wall.png",
         Planted::LinkToVictim,
         0,
         [](const std::string& p) { EXPECT_EQ(pvr::ReadPng(p).width, 4); }},
        {"export-all table",
         {"export-all", archive, out},
         "out/textures.tsv",
         Planted::LinkToVictim,
         0,
         [](const std::string& p) { EXPECT_EQ(ReadWholeFile(p).rfind("row\toffset", 0), 0u); }},
        {"export-all over an earlier table",
         {"export-all", archive, out},
         "out/textures.tsv",
         Planted::PlainFile,
         0,
         [](const std::string& p) {
             const std::string text = ReadWholeFile(p);
             EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4);
         }},
        {"export-all bmp",
         {"export-all", archive, out, "--as", "bmp"},
         "out/0001_sky.bmp",
         Planted::DanglingLink,
         0,
         [](const std::string& p) { EXPECT_EQ(pvr::ReadBmp(p).width, 8); }},
        {"export-all pvr",
         {"export-all", archive, out, "--as", "pvr"},
         "out/0002_floor.pvr",
         Planted::LinkToVictim,
         0,
         [](const std::string& p) { EXPECT_EQ(ReadWholeFile(p).size(), 20u + 12u + 32u); }},
        {"extract to a file",
         {"extract", archive, "1", "x.pvr"},
         "x.pvr",
         Planted::LinkToVictim,
         0,
         [](const std::string& p) { EXPECT_EQ(ReadWholeFile(p).size(), 20u + 12u + 128u); }},
        {"extract into Temp/",
         {"extract", archive, "0"},
         "Temp/wall.pvr",
         Planted::DanglingLink,
         0,
         [](const std::string& p) { EXPECT_EQ(ReadWholeFile(p).size(), 20u + 12u + 32u); }},
        {"make-demo", {"make-demo", "demo"}, "demo/DEMO.DAT", Planted::DanglingLink, 1, nullptr},
        {"make-demo index", {"make-demo", "demo"}, "demo/System/DEMO.DAT.txt", Planted::LinkToVictim, 1, nullptr},
        {"make-demo --force",
         {"make-demo", "demo", "--force"},
         "demo/DEMO.DAT",
         Planted::LinkToVictim,
         0,
         [](const std::string& p) { EXPECT_GT(ReadWholeFile(p).size(), 100000u); }},
        {"scan --write-index",
         {"scan", archive, "--write-index"},
         "System/TEX.DAT.txt",
         Planted::DanglingLink,
         2,
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(out);
        std::filesystem::remove_all(Path("demo"));
        std::filesystem::create_directories(std::filesystem::path(Path(c.name)).parent_path());
        const std::string index = base.ReadFile("System/TEX.DAT.txt");
        if (c.name == "System/TEX.DAT.txt")
            std::filesystem::remove(Path(c.name));
        const std::string nowhere = base.Path() + "/nowhere/file";
        switch (c.planted) {
        case Planted::LinkToVictim: ASSERT_EQ(::symlink(victim.c_str(), Path(c.name).c_str()), 0); break;
        case Planted::DanglingLink: ASSERT_EQ(::symlink(nowhere.c_str(), Path(c.name).c_str()), 0); break;
        case Planted::PlainFile: base.WriteFile(c.name, "old"); break;
        }
        const test::ProgramRun r = RunTool(base, c.args);
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_EQ(base.ReadFile("victim.txt"), "precious");
        EXPECT_FALSE(std::filesystem::exists(base.Path() + "/nowhere"));
        if (c.check) {
            EXPECT_TRUE(IsRegular(Path(c.name))) << "the name holds the new file, not a link";
            c.check(Path(c.name));
        } else {
            EXPECT_TRUE(IsLink(Path(c.name))) << "a command that replaces nothing leaves the link";
            EXPECT_NE(r.err.find("exists"), std::string::npos) << r.err;
        }
        EXPECT_EQ(Leftovers(std::filesystem::path(Path(c.name)).parent_path().string()), std::vector<std::string>{});
        std::filesystem::remove(Path(c.name));
        if (c.name == "System/TEX.DAT.txt")
            base.WriteFile(c.name, index);
    }
}

// An extract whose data runs past the archive's end writes nothing under the name.
TEST_F(Hostile, ExtractOfACutEntryLeavesNoPartialFile)
{
    base.WriteFile("TEX.DAT", base.ReadFile("TEX.DAT").substr(0, 64 + 32 + 50));
    base.WriteIndex("TEX.DAT", "0\n40\n");
    base.WriteFile("x.pvr", "old");
    for (const std::vector<std::string>& args : {std::vector<std::string>{"extract", archive, "1", "x.pvr"},
                                                 std::vector<std::string>{"extract", archive, "1"}}) {
        const test::ProgramRun r = RunTool(base, args);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.err.find("Row 1 \"sky\" needs 128 bytes of data after its header at offset 40, but the archive"),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find("holds 50 there; nothing was written"), std::string::npos) << r.err;
    }
    EXPECT_EQ(base.ReadFile("x.pvr"), "old");
    EXPECT_FALSE(base.Exists("Temp/sky.pvr"));
}

// An archive cut short: the textures that are whole are exported, and each cut row is named with its
// offset, what it needs and what the archive holds.
TEST_F(Hostile, ExportAllOfACutArchiveExportsTheWholeTextures)
{
    base.WriteFile("TEX.DAT", base.ReadFile("TEX.DAT").substr(0, 64 + 32 + 50));
    base.WriteIndex("TEX.DAT", "0\n40\nE0\n");
    for (const char* as : {"png", "pvr"}) {
        const std::string folder = out + "-" + as;
        const test::ProgramRun r = RunTool(base, {"export-all", archive, folder, "--as", as});
        EXPECT_EQ(r.exitCode, 1) << as;
        EXPECT_EQ(r.err, "row 1 \"sky\": cut short by the archive's end: its entry at offset 40 needs 32 + 128 bytes "
                         "(its header and its texel data), the archive \"TEX.DAT\" (146 bytes) holds 82 of them\n"
                         "row 2: cut short by the archive's end: its entry at offset E0 needs 32 bytes (its header), "
                         "the archive \"TEX.DAT\" (146 bytes) holds 0 of them\n")
            << as;
        EXPECT_EQ(r.out, "1 written, 2 failed (2 cut short by the archive's end: mend their lines of the index file), "
                         "into " +
                             folder + " (table " + folder + "/textures.tsv)\n")
            << as;
        EXPECT_TRUE(base.Exists(std::string("out-") + as + "/0000_wall." + as)) << as;
        const std::string table = ReadWholeFile(folder + "/textures.tsv");
        EXPECT_EQ(std::count(table.begin(), table.end(), '\n'), 2) << table;
    }
}

// A small file system of its own, filled up: as root, a tmpfs mounted for the test.
class FullDisk {
public:
    explicit FullDisk(const std::string& at) : at_(at)
    {
        std::filesystem::create_directories(at);
        mounted_ = ::mount("tmpfs", at.c_str(), "tmpfs", 0, "size=256k") == 0;
        error_ = errno;
    }
    ~FullDisk()
    {
        if (mounted_)
            ::umount2(at_.c_str(), MNT_DETACH);
    }
    bool Mounted() const { return mounted_; }
    std::string Why() const { return std::strerror(error_); }
    // Writes a filler file until the file system is full.
    void Fill() const
    {
        const int fd = ::open((at_ + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        const std::string chunk(4096, 'f');
        while (::write(fd, chunk.data(), chunk.size()) > 0) {
        }
        ::close(fd);
    }

private:
    std::string at_;
    bool mounted_ = false;
    int error_ = 0;
};

TEST_F(Hostile, NoSpaceDuringExportAllKeepsTheEarlierTable)
{
    FullDisk disk(out);
    if (!disk.Mounted())
        GTEST_SKIP() << "a tmpfs cannot be mounted here (" << disk.Why() << "); the test needs root";
    const test::ProgramRun first = RunTool(base, {"export-all", archive, out});
    ASSERT_EQ(first.exitCode, 0) << first.err;
    const std::string table = ReadWholeFile(out + "/textures.tsv");
    const std::string picture = ReadWholeFile(out + "/0001_sky.png");
    disk.Fill();

    const test::ProgramRun r = RunTool(base, {"export-all", archive, out});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("Cannot write the file \"textures.tsv\" in the folder \"" + out +
                         "/\": No space left on device. Nothing there was replaced."),
              std::string::npos)
        << r.err;
    // The export stops at the first file that finds no space: the rows already under way fail too, the
    // others are not tried (how many of each depends on the threads).
    const std::string tail = " into " + out + " (table " + out + "/textures.tsv, not written)\n";
    EXPECT_TRUE(r.out == "0 written, 3 failed," + tail || r.out == "0 written, 2 failed, 1 not tried," + tail ||
                r.out == "0 written, 1 failed, 2 not tried," + tail)
        << r.out;
    EXPECT_EQ(ReadWholeFile(out + "/textures.tsv"), table);
    EXPECT_EQ(ReadWholeFile(out + "/0001_sky.png"), picture);
    EXPECT_EQ(Leftovers(out), std::vector<std::string>{});
}

// An archive of many textures onto a full disk: the first file that finds no space stops the export
// (one line for it, none for each row after it), saying how many were written and how many not tried.
TEST_F(Hostile, NoSpaceStopsExportAllAtTheFirstFile)
{
    std::vector<Entry> entries;
    for (int i = 0; i < 200; ++i)
        entries.push_back(Entry{1, 0x01, 8, 8, "t" + std::to_string(i), Pattern(128, static_cast<unsigned>(i))});
    archive = base.WriteArchive("MANY.DAT", entries);
    FullDisk disk(out);
    if (!disk.Mounted())
        GTEST_SKIP() << "a tmpfs cannot be mounted here (" << disk.Why() << "); the test needs root";
    disk.Fill();
    for (const char* as : {"png", "pvr"}) {
        const test::ProgramRun r = RunTool(base, {"export-all", archive, out, "--as", as});
        EXPECT_EQ(r.exitCode, 1) << as;
        std::size_t lines = 0;
        for (std::size_t at = r.err.find("No space left on device"); at != std::string::npos;
             at = r.err.find("No space left on device", at + 1))
            ++lines;
        // The row that met it, the stop, and the table.
        EXPECT_EQ(lines, 3u) << as << ": " << r.err;
        EXPECT_NE(r.err.find("row 0 \"t0\": Cannot write the file \"0000_t0."), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("Stopped: there is no space left for the files (Cannot write the file \"0000_t0."),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find("0 written; the other "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(" rows were not tried. Free some space and export again"), std::string::npos) << r.err;
        EXPECT_NE(r.out.find(" not tried, into " + out), std::string::npos) << r.out;
        EXPECT_EQ(Leftovers(out), std::vector<std::string>{});
    }
}

// A FIFO, a device and a folder wherever a file is read: refused at once, nothing written.
TEST_F(Hostile, InputsThatAreNotRegularFilesAreRefusedAtOnce)
{
    ASSERT_EQ(RunTool(base, {"export-all", archive, out}).exitCode, 0);
    const std::string before = base.ReadFile("TEX.DAT");
    const std::string fifo = Path("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    std::filesystem::create_directories(Path("folder"));
    const struct Case {
        std::vector<std::string> args;
        std::string expected;  // in the error text
    } cases[] = {
        {{"import", archive, "0", fifo}, fifo + " is not a regular file"},
        {{"import", archive, "0", "/dev/zero"}, "/dev/zero is not a regular file"},
        {{"import", archive, "0", Path("folder")}, "Is a directory"},
        {{"insert", archive, "0", fifo}, fifo + " is not a regular file"},
        {{"insert", archive, "0", "/dev/zero"}, "/dev/zero is not a regular file"},
        {{"insert", archive, "0", Path("folder")}, "Is a directory"},
        {{"import", archive, "0", out + "/0000_wall.png", "--palette", fifo}, fifo + " is not a regular file"},
        {{"import-all", archive, out, "--palette", "/dev/zero"}, "/dev/zero is not a regular file"},
        {{"scan", fifo}, fifo + " is not a regular file"},
        {{"scan", "/dev/zero"}, "/dev/zero is not a regular file"},
        {{"scan", Path("folder")}, "Is a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args.back());
        const test::ProgramRun r = RunTool(base, c.args);
        EXPECT_FALSE(r.timedOut) << "it waited on the input";
        EXPECT_NE(r.exitCode, 0);
        EXPECT_NE(r.err.find(c.expected), std::string::npos) << r.err;
    }

    // A picture of the table that is a FIFO fails its row alone; a table that is one is refused.
    std::filesystem::remove(out + "/0001_sky.png");
    ASSERT_EQ(::mkfifo((out + "/0001_sky.png").c_str(), 0644), 0);
    test::ProgramRun r = RunTool(base, {"import-all", archive, out});
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("row 1 \"sky\" (0001_sky.png): " + out + "/0001_sky.png is not a regular file"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.out, "0 imported, 2 unchanged, 1 failed\n");
    std::filesystem::remove(out + "/textures.tsv");
    ASSERT_EQ(::mkfifo((out + "/textures.tsv").c_str(), 0644), 0);
    r = RunTool(base, {"import-all", archive, out});
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, out + "/textures.tsv is not a regular file.\n");
    EXPECT_EQ(base.ReadFile("TEX.DAT"), before);
}

// An edited picture of a row: the same sides, other texels.
void EditPicture(const std::string& path, std::uint32_t colour)
{
    pvr::Image image = pvr::ReadPng(path);
    for (pvr::Rgba& p : image.pixels)
        p = colour;
    pvr::WritePng(path, image);
}

TEST_F(Hostile, ATableNamingARowTwiceIsRefusedWithTheArchiveUnchanged)
{
    ASSERT_EQ(RunTool(base, {"export-all", archive, out}).exitCode, 0);
    std::filesystem::copy_file(out + "/0000_wall.png", out + "/other.png");
    EditPicture(out + "/0000_wall.png", 0xFF0000FFu);
    EditPicture(out + "/other.png", 0xFFFF0000u);
    std::string table = ReadWholeFile(out + "/textures.tsv");
    const std::size_t from = table.find('\n') + 1;
    std::string again = table.substr(from, table.find('\n', from) + 1 - from);
    again.replace(again.find("0000_wall.png"), 13, "other.png");
    WriteWholeFile(out + "/textures.tsv", table + again);
    const std::string before = base.ReadFile("TEX.DAT");

    const test::ProgramRun r = RunTool(base, {"import-all", archive, out});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Lines 2 and 5 of \"" + out +
                         "/textures.tsv\" both name row 0 \"wall\"; nothing was written. "
                         "Keep one line for each row.\n");
    EXPECT_EQ(base.ReadFile("TEX.DAT"), before);
    EXPECT_EQ(RunTool(base, {"history", archive}).out.find("import-all"), std::string::npos);
}

// Texts about names from outside: control bytes written out, lines and rows named, causes told.
TEST_F(Hostile, MessagesNameWhatIsWrong)
{
    ASSERT_EQ(RunTool(base, {"export-all", archive, out}).exitCode, 0);
    const std::string before = base.ReadFile("TEX.DAT");
    std::string table = ReadWholeFile(out + "/textures.tsv");

    // A line without a row number is named by its line; an imported row by the archive's name; a file
    // name with a NUL and an escape sequence is written out.
    using namespace std::string_literals;
    table.replace(table.find("\twall\t"), 6, "\tWALL?\t");
    table.replace(table.find("0002_floor.png"), 14, "a\0b\x1b[2J.png"s);
    table += "x\t0\tn\t00\t01\t4\t4\tf.png\t0\t-\t-\n";
    WriteWholeFile(out + "/textures.tsv", table);
    EditPicture(out + "/0000_wall.png", 0xFF00FF00u);
    test::ProgramRun r = RunTool(base, {"import-all", archive, out, "--dry-run"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("line 5 of textures.tsv has no row number\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("row 0 \"\""), std::string::npos) << r.err;
    EXPECT_NE(
        r.err.find("row 2 \"floor\" (a\\x00b\\x1b[2J.png): line 4 of textures.tsv: \"a\\x00b\\x1b[2J.png\" is not "
                   "a file name inside the folder\n"),
        std::string::npos)
        << r.err;
    EXPECT_NE(r.out.find("would import 0000_wall.png into row 0 \"wall\""), std::string::npos) << r.out;

    // The archive as the file to insert, a palette without colours, a BMP whose pixels start past its
    // end, a picture file larger than any the readers take.
    base.WriteFile("empty.pvp",
                   std::string("PVPL") + std::string(4, '\0') + std::string(1, '\1') + std::string(7, '\0'));
    pvr::WriteBmp(Path("bad.bmp"), pvr::ReadPng(out + "/0000_wall.png"));
    std::string bmp = base.ReadFile("bad.bmp");
    bmp[10] = '\xFF';
    bmp[11] = '\xFF';
    base.WriteFile("bad.bmp", bmp);
    base.WriteFile("huge.png", "");
    ASSERT_EQ(::truncate(Path("huge.png").c_str(), 200 * 1024 * 1024), 0);
    const struct Case {
        std::vector<std::string> args;
        std::string expected;
    } cases[] = {
        {{"insert", archive, "0", archive},
         "The file to insert \"" + archive + "\" is the archive \"" + archive + "\" itself"},
        {{"import", archive, "0", out + "/0000_wall.png", "--palette", Path("empty.pvp")},
         Path("empty.pvp") + " holds a palette of 0 colours"},
        {{"import", archive, "0", Path("bad.bmp")},
         "its pixel data's offset 65535 (bytes 10 to 13) lies past the end of the file, which holds 102 bytes"},
        {{"import", archive, "0", Path("huge.png")},
         Path("huge.png") + " holds 209715200 bytes, more than 142606336 (the most a PNG picture of 4096 x 4096 "
                            "takes); it is not read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        r = RunTool(base, c.args);
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.err.find(c.expected), std::string::npos) << r.err;
    }
    EXPECT_EQ(base.ReadFile("TEX.DAT"), before);
}

}  // namespace
}  // namespace veskar
