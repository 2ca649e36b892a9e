// OutputFile at a name that holds something other than a file: a character device or a FIFO is
// written into as it stands, a folder is refused, a link is replaced and never followed.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>

#include "fixture.h"
#include "platform/files.h"

namespace veskar {
namespace {

mode_t Kind(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & S_IFMT) : 0;
}

class OutputFileAt : public testing::Test {
protected:
    test::BaseFolder folder;
    std::string Path(const std::string& name) const { return folder.Path() + "/" + name; }
    // No temporary file is left beside the name.
    void ExpectNoLeftovers()
    {
        for (const auto& e : std::filesystem::directory_iterator(folder.Path()))
            EXPECT_NE(e.path().extension(), ".tmp") << e.path();
    }
};

TEST_F(OutputFileAt, ACharacterDeviceIsWrittenIntoNotReplaced)
{
    const std::string device = Path("null");
    if (::geteuid() != 0)
        GTEST_SKIP() << "making a device node needs root";
    if (::mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
        GTEST_SKIP() << "mknod of a character device failed here: " << std::strerror(errno);
    WriteWholeFile(device, std::string(100000, 'x'), true);
    EXPECT_EQ(Kind(device), static_cast<mode_t>(S_IFCHR)) << "the device is still a device";
    EXPECT_EQ(CopyFileReplace(folder.Path() + "/System/Header.sys", device), 0);
    EXPECT_EQ(Kind(device), static_cast<mode_t>(S_IFCHR));
    // A link to a device (as /dev/stdout leads to a terminal) is written through and stays a link.
    ASSERT_EQ(::symlink(device.c_str(), Path("link").c_str()), 0);
    WriteWholeFile(Path("link"), "bytes");
    EXPECT_EQ(Kind(Path("link")), static_cast<mode_t>(S_IFLNK));
    ExpectNoLeftovers();
}

// The bytes written to name, as a reader of the FIFO gets them.
std::string ReadThroughFifo(const std::string& fifo, const std::string& name, const std::string& bytes)
{
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    if (reader < 0)
        return "(no reader)";
    ::fcntl(reader, F_SETFL, ::fcntl(reader, F_GETFL) & ~O_NONBLOCK);
    std::string received;
    std::thread read;
    {
        OutputFile out(name);
        read = std::thread([&] {
            char chunk[4096];
            for (ssize_t got; (got = ::read(reader, chunk, sizeof chunk)) > 0;)
                received.append(chunk, static_cast<std::size_t>(got));
        });
        out.Write(bytes.data(), bytes.size());
        EXPECT_TRUE(out.Commit());
    }
    read.join();
    ::close(reader);
    return received;
}

// Also through a link that leads to the FIFO, as /dev/stdout leads to the pipe of a process's output.
TEST_F(OutputFileAt, AFifoWithAReaderGetsTheBytes)
{
    const std::string fifo = Path("fifo"), link = Path("link");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    ASSERT_EQ(::symlink(fifo.c_str(), link.c_str()), 0);
    // More than a pipe holds: the writer waits for the reader as it reads.
    const std::string bytes = test::Pattern(300000, 5);
    EXPECT_TRUE(ReadThroughFifo(fifo, fifo, bytes) == bytes);
    EXPECT_TRUE(ReadThroughFifo(fifo, link, bytes) == bytes);
    EXPECT_EQ(Kind(fifo), static_cast<mode_t>(S_IFIFO));
    EXPECT_EQ(Kind(link), static_cast<mode_t>(S_IFLNK)) << "the link still leads to the FIFO";
    ExpectNoLeftovers();
}

TEST_F(OutputFileAt, AFifoWithoutAReaderFailsAtOnceNamingIt)
{
    const std::string fifo = Path("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    try {
        WriteWholeFile(fifo, "bytes");
        ADD_FAILURE() << "written";
    } catch (const FileError& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot write into the FIFO \"" + fifo +
                                             "\": no program is reading from it. Nothing was written; start the "
                                             "program that reads it first, or give the name of a file");
        EXPECT_EQ(e.Errno(), ENXIO);
    }
    EXPECT_EQ(Kind(fifo), static_cast<mode_t>(S_IFIFO));

    // A reader that goes away while the bytes are written: an error, not the end of the process.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    OutputFile out(fifo);
    ::close(reader);
    const std::string bytes(1000, 'b');
    try {
        out.Write(bytes.data(), bytes.size());
        ADD_FAILURE() << "written";
    } catch (const FileError& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot write into the FIFO \"" + fifo + "\": " + SystemErrorText(EPIPE) +
                                             " (the program reading it stopped); the bytes before went into it");
    }
    EXPECT_EQ(Kind(fifo), static_cast<mode_t>(S_IFIFO));
    ExpectNoLeftovers();
}

TEST_F(OutputFileAt, AFolderIsRefusedNamingIt)
{
    const std::string dir = Path("dir");
    std::filesystem::create_directories(dir);
    try {
        WriteWholeFile(dir, "bytes");
        ADD_FAILURE() << "written";
    } catch (const FileError& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot create file \"" + dir + "\". " + SystemErrorText(EISDIR));
        EXPECT_EQ(e.Errno(), EISDIR);
    }
    EXPECT_EQ(Kind(dir), static_cast<mode_t>(S_IFDIR));
    EXPECT_TRUE(std::filesystem::is_empty(dir));
    EXPECT_EQ(CopyFileReplace(folder.Path() + "/System/Header.sys", dir), EISDIR);
    ExpectNoLeftovers();
}

// A link to a file, to a folder or to nothing is replaced by the new file; what it led to is left as
// it was.
TEST_F(OutputFileAt, ALinkIsReplacedNeverFollowed)
{
    folder.WriteFile("victim", "precious");
    std::filesystem::create_directories(Path("dir"));
    for (const std::string& target : {Path("victim"), Path("dir"), Path("nowhere")}) {
        SCOPED_TRACE(target);
        const std::string link = Path("link");
        std::filesystem::remove(link);
        ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
        WriteWholeFile(link, "new");
        EXPECT_EQ(Kind(link), static_cast<mode_t>(S_IFREG));
        EXPECT_EQ(ReadWholeFile(link), "new");
    }
    EXPECT_EQ(folder.ReadFile("victim"), "precious");
    EXPECT_TRUE(std::filesystem::is_empty(Path("dir")));
    EXPECT_FALSE(std::filesystem::exists(Path("nowhere")));
    ExpectNoLeftovers();
}

}  // namespace
}  // namespace veskar
