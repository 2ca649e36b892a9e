/*
 * Builds the demo base folder once per build of the test program and serves the archive bytes and
 * folder copies from it. CachedBase names a folder under VESKAR_TEST_CACHE after the size and
 * modification time of /proc/self/exe. When that folder is absent, it writes one through
 * pvr::WriteDemoBase into a per-process folder and renames it into place, then keeps the path in a
 * function-local static. DemoArchiveBytes reads DEMO.DAT once and parses the index file on each
 * call that asks for offsets. WriteDemoBase copies the whole cached folder.
 */
#include "demo_cache.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "encode/demo.h"

namespace veskar::test {

namespace fs = std::filesystem;

namespace {

// The cached demo base folder of this test program, written by the first process that needs it.
const fs::path& CachedBase()
{
    // A function-local static is initialised once per process, and another thread that calls
    // meanwhile waits for it; if the lambda throws, the next call tries again.
    static const fs::path base = [] {
        struct stat self {};
        if (::stat("/proc/self/exe", &self) != 0)
            throw std::runtime_error("cannot stat the test program for the demo cache");
        const fs::path cache(VESKAR_TEST_CACHE);
        // A 123456-byte program whose mtime is 42 s and 7 ns gives "demo-123456-42.7", so any
        // rebuild that changes either value gets a folder of its own.
        const fs::path path =
            cache / ("demo-" + std::to_string(self.st_size) + "-" + std::to_string(self.st_mtim.tv_sec) + "." +
                     std::to_string(self.st_mtim.tv_nsec));
        // The index file serves as the sign of a whole folder, since the rename below puts the
        // folder in place in one step.
        if (fs::exists(path / "System" / "DEMO.DAT.txt"))
            return path;
        // Written beside its place and renamed into it, so a process never copies half a folder; when
        // another process got there first, its folder is as good as ours.
        fs::create_directories(cache);
        // The pid keeps the temporary folders of processes that run at the same time apart, and
        // remove_all clears one left by an earlier process with the same pid.
        const fs::path temporary = cache / ("writing-" + std::to_string(::getpid()));
        fs::remove_all(temporary);
        pvr::WriteDemoBase(temporary.string());
        std::error_code ignored;
        // A rename onto a folder that is already there and not empty fails; the error is ignored,
        // our copy is removed below, and the check that follows decides.
        fs::rename(temporary, path, ignored);
        fs::remove_all(temporary, ignored);
        if (!fs::exists(path / "System" / "DEMO.DAT.txt"))
            throw std::runtime_error("cannot write the demo cache " + path.string());
        return path;
    }();
    return base;
}

std::string ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

std::vector<std::uint8_t> DemoArchiveBytes(std::vector<std::uint32_t>* offsets)
{
    // The file is read once per process; each call returns a fresh vector built from it.
    static const std::string archive = ReadAll(CachedBase() / "DEMO.DAT");
    if (offsets) {
        offsets->clear();
        // The index file holds one hexadecimal offset per line, and empty lines are skipped. For
        // example, "0\nA0\n140" with no final LF gives 0, 160 and 320.
        const std::string index = ReadAll(CachedBase() / "System" / "DEMO.DAT.txt");
        std::size_t at = 0;
        while (at < index.size()) {
            const std::size_t end = index.find('\n', at);
            const std::string line = index.substr(at, end == std::string::npos ? std::string::npos : end - at);
            if (!line.empty())
                offsets->push_back(static_cast<std::uint32_t>(std::stoul(line, nullptr, 16)));
            at = end == std::string::npos ? index.size() : end + 1;
        }
    }
    return {archive.begin(), archive.end()};
}

void WriteDemoBase(const std::string& dir)
{
    fs::create_directories(dir);
    // With recursive, System/ is copied too, and overwrite_existing lets dir already hold files of
    // the same names.
    fs::copy(CachedBase(), dir, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

}  // namespace veskar::test
