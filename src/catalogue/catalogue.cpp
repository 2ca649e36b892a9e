#include "catalogue/catalogue.h"

#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "catalogue/entry.h"
#include "platform/errors.h"
#include "platform/files.h"

namespace veskar {

namespace {

// Compares two file names without regard to the case of ASCII letters.
bool SameNameIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

// A file descriptor that closes itself.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Opens a file for the runtime's file input: failures raise its I/O error numbers.
int OpenForInput(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        ThrowIoErrno(errno);
    struct stat st {};
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        ThrowIoError(io::AccessDenied);
    }
    return fd;
}

std::string ReadAllInput(int fd)
{
    std::string bytes;
    char chunk[65536];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            ThrowIoErrno(errno);
        }
        if (got == 0)
            break;
        bytes.append(chunk, static_cast<std::size_t>(got));
    }
    return bytes;
}

}  // namespace

std::string FindIndexFile(const std::string& systemFolder, const std::string& archiveFileName)
{
    const std::string wanted = archiveFileName + ".txt";
    const std::string exact = systemFolder + wanted;
    if (FileExists(exact))
        return exact;

    // Index files are often copied from systems that ignore letter case.
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(systemFolder.c_str()), ::closedir);
    if (!dir)
        return {};
    std::string found;
    while (const dirent* entry = ::readdir(dir.get())) {
        if (!SameNameIgnoringCase(entry->d_name, wanted))
            continue;
        const std::string candidate = systemFolder + entry->d_name;
        if (FileExists(candidate) && (found.empty() || candidate < found))
            found = candidate;
    }
    return found;
}

std::vector<std::string> SplitIndexLines(const std::string& bytes)
{
    constexpr char kCtrlZ = 0x1A;
    std::vector<std::string> lines;
    std::size_t pos = 0;
    const std::size_t n = bytes.size();
    std::string line;
    while (pos < n && bytes[pos] != kCtrlZ) {
        line.clear();
        bool cut = false;
        while (pos < n) {
            const char c = bytes[pos];
            if (c == '\n') {
                ++pos;
                break;
            }
            if (c == '\r') {
                if (pos + 1 < n && bytes[pos + 1] == '\n') {
                    pos += 2;
                    break;
                }
                ++pos;  // a lone CR is dropped
                continue;
            }
            if (c == kCtrlZ)
                cut = true;
            if (!cut)
                line.push_back(c);
            ++pos;
        }
        lines.push_back(Latin1ToUtf8(line));
    }
    return lines;
}

IndexFileResult LoadIndexFile(const std::string& systemFolder, const std::string& archivePath)
{
    IndexFileResult result;
    result.archiveFileName = FileNamePart(archivePath);
    const std::string path = FindIndexFile(systemFolder, result.archiveFileName);
    if (path.empty())
        return result;
    Fd fd(OpenForInput(path));
    result.offsets = SplitIndexLines(ReadAllInput(fd.get()));
    result.indexLoaded = true;
    return result;
}

TextureCatalogue ReadEntryHeaders(const std::string& archivePath, const std::vector<std::string>& offsets)
{
    TextureCatalogue c;
    const std::size_t count = offsets.size();
    c.offsets = offsets;
    c.names.reserve(count);
    c.pixelFormats.reserve(count);
    c.dataFormats.reserve(count);
    c.sizes.reserve(count);
    c.widths.reserve(count);
    c.heights.reserve(count);

    // Read only: an archive on read-only media can still be browsed.
    Fd fd(OpenForInput(archivePath));
    struct stat st {};
    if (fstat(fd.get(), &st) != 0)
        ThrowIoErrno(errno);
    c.archiveSize = st.st_size;

    // Headers are copied out of a window of the archive read in one go: entries mostly follow each other,
    // so a large archive costs a few reads instead of one per entry.
    constexpr std::size_t kWindow = 256 * 1024;
    std::vector<std::uint8_t> window(kWindow);
    std::int64_t windowStart = 0;
    std::size_t windowLength = 0;
    for (const std::string& text : offsets) {
        const std::int32_t offset = HexOrZero(text);
        if (offset < 0)
            ThrowIoError(io::NegativeSeek);
        if (offset < windowStart || offset + std::int64_t(kEntryHeaderSize) > windowStart + std::int64_t(windowLength)) {
            windowStart = offset;
            windowLength = 0;
            while (windowLength < kWindow) {
                const ssize_t r = ::pread(fd.get(), window.data() + windowLength, kWindow - windowLength,
                                          offset + std::int64_t(windowLength));
                if (r < 0) {
                    if (errno == EINTR)
                        continue;
                    ThrowIoErrno(errno);
                }
                if (r == 0)
                    break;
                windowLength += static_cast<std::size_t>(r);
            }
            if (windowLength < kEntryHeaderSize)
                ThrowIoError(io::ReadBeyondEnd);
        }
        std::uint8_t bytes[kEntryHeaderSize];
        std::memcpy(bytes, window.data() + (offset - windowStart), kEntryHeaderSize);
        const EntryHeader h = EntryHeader::Parse(bytes);
        const float size = EntryDataSize(h.dataFormat, h.width, h.height);
        c.totalSize = c.totalSize + size;
        c.names.push_back(h.name);
        c.pixelFormats.push_back(PixelFormatName(h.pixelFormat));
        c.dataFormats.push_back(DataFormatName(h.dataFormat));
        c.sizes.push_back(FloatToText(size));
        c.widths.push_back(FloatToText(h.width));
        c.heights.push_back(FloatToText(h.height));
    }
    return c;
}

std::string UnsupportedArchiveMessage(const std::string& archiveFileName)
{
    return "The file \"" + archiveFileName + "\" is not supported!\rSelect the correct file!";
}

}  // namespace veskar
