/*
 * Wraps descriptors in FileStream, which reads and writes only at explicit positions (pread and
 * pwrite), so no file offset is shared. Its own append position starts at 0. OpenInput opens files
 * without blocking and accepts only regular files, which FileStream relies on for every mode
 * except Create. The remaining functions are stat-based checks, moves, the current folder and path
 * splitting.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <utility>
#include <vector>

#include "platform/errors.h"

namespace veskar {

namespace {

// Both read modes open read-only; ReadExclusive differs only by the flock the constructor takes
// afterwards. Create truncates an existing file.
int OpenFlags(FileStream::Mode mode)
{
    switch (mode) {
    case FileStream::Mode::ReadShared:
    case FileStream::Mode::ReadExclusive: return O_RDONLY;
    case FileStream::Mode::WriteExisting: return O_RDWR;
    case FileStream::Mode::Create: return O_WRONLY | O_CREAT | O_TRUNC;
    }
    return O_RDONLY;
}

// A failed fstat counts as not a folder.
bool IsDirectoryFd(int fd)
{
    struct stat st {};
    return fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

// Each escaped byte becomes four characters with lowercase hex: "a\nb" becomes "a\x0ab", and a
// backslash becomes "\x5c".
std::string Escaped(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    auto code = [&out](unsigned char u) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\x%02x", u);
        out += hex;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto u = static_cast<unsigned char>(text[i]);
        if (u < 0x20 || u == 0x7F || u == '\\') {
            code(u);
        } else if (u == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            // U+0080..U+009F: the C1 controls, CSI among them.
            code(u);
            // Both bytes of the C1 pair are escaped, and i is moved past the second one. A lone
            // 0xC2 at the end of the text is kept as it is.
            code(static_cast<unsigned char>(text[++i]));
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

std::string NotRegularFileMessage(const std::string& path) { return Escaped(path) + " is not a regular file"; }

OpenedInput OpenInput(const std::string& path, bool forWriting)
{
    OpenedInput in;
    // O_NONBLOCK keeps a FIFO without a writer from holding the open, and O_NOCTTY keeps a
    // terminal from becoming the controlling one.
    const int fd = ::open(path.c_str(), (forWriting ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        in.error = errno;
        // A folder cannot be opened for writing; it is still a folder.
        if (in.error == EISDIR)
            in.kind = OpenedInput::Kind::Directory;
        // Any other failure leaves kind as Regular, and only error tells the open failed.
        return in;
    }
    UniqueFd owned(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        in.error = errno;
        // Returning here closes the descriptor as owned goes out of scope.
        return in;
    }
    if (!S_ISREG(st.st_mode)) {
        // Here error stays 0, and the descriptor is closed when owned goes out of scope.
        in.kind = S_ISDIR(st.st_mode) ? OpenedInput::Kind::Directory : OpenedInput::Kind::Other;
        return in;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    // Restores blocking reads; a failing fcntl is passed over.
    if (flags != -1)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    in.fd = std::move(owned);
    in.size = st.st_size;
    return in;
}

FileStream::FileStream(const std::string& path, Mode mode) : path_(path)
{
    if (mode == Mode::Create) {
        // Create does not go through OpenInput, so whatever stands at the name is opened. The mode
        // 0666 is then narrowed by the process umask.
        fd_ = UniqueFd(::open(path.c_str(), OpenFlags(mode) | O_CLOEXEC, 0666));
        if (!fd_)
            ThrowCannotCreate(path, errno);
        // A folder that was opened anyway is reported as EISDIR.
        if (IsDirectoryFd(fd_.Get())) {
            fd_.Reset();
            ThrowCannotOpen(path, EISDIR);
        }
    } else {
        // WriteExisting opens read-write through OpenInput, so a missing file fails instead of
        // being created. The folder and other-kind checks must come before the fd check, because
        // both leave fd empty.
        OpenedInput in = OpenInput(path, mode == Mode::WriteExisting);
        if (in.kind == OpenedInput::Kind::Directory)
            ThrowCannotOpen(path, EISDIR);
        if (in.kind == OpenedInput::Kind::Other)
            throw Error(NotRegularFileMessage(path));
        if (!in.fd)
            ThrowCannotOpen(path, in.error);
        fd_ = std::move(in.fd);
    }
    // flock is advisory: only another flock on the same file conflicts. ReadShared and Create take
    // no lock.
    if (mode == Mode::ReadExclusive || mode == Mode::WriteExisting) {
        if (::flock(fd_.Get(), LOCK_EX | LOCK_NB) != 0) {
            const int err = errno;
            fd_.Reset();
            ThrowCannotOpen(path, err);
        }
    }
}

FileStream::~FileStream() = default;

// fstat is called every time, so the result follows the file as it grows or shrinks.
std::int64_t FileStream::Size() const
{
    struct stat st {};
    if (fstat(fd_.Get(), &st) != 0)
        ThrowIoErrno(errno);
    return st.st_size;
}

std::int64_t FileStream::Names() const
{
    struct stat st {};
    if (fstat(fd_.Get(), &st) != 0)
        ThrowIoErrno(errno);
    return static_cast<std::int64_t>(st.st_nlink);
}

// pread may return fewer bytes than asked for, so the loop goes on until n is reached or 0 marks
// the end. With a 10-byte file, ReadAt(8, buf, 5) returns 2. An EINTR is simply retried.
std::size_t FileStream::ReadAt(std::int64_t pos, void* buffer, std::size_t n) const
{
    if (pos < 0)
        ThrowIoError(io::NegativeSeek);
    std::size_t done = 0;
    auto* out = static_cast<char*>(buffer);
    while (done < n) {
        const ssize_t got = ::pread(fd_.Get(), out + done, n - done, pos + static_cast<std::int64_t>(done));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throw Error(kStreamReadError);
        }
        if (got == 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

void FileStream::ReadExactAt(std::int64_t pos, void* buffer, std::size_t n) const
{
    if (ReadAt(pos, buffer, n) != n)
        throw Error(kStreamReadError);
}

void FileStream::WriteAt(std::int64_t pos, const void* buffer, std::size_t n)
{
    // Checked before any write, so nothing is written for a negative position.
    if (pos < 0)
        throw Error(kStreamWriteError);
    std::size_t done = 0;
    const auto* in = static_cast<const char*>(buffer);
    while (done < n) {
        const ssize_t put = ::pwrite(fd_.Get(), in + done, n - done, pos + static_cast<std::int64_t>(done));
        if (put < 0) {
            if (errno == EINTR)
                continue;
            throw Error(kStreamWriteError);
        }
        // A pwrite that returns 0 would loop forever, so it is thrown as a failure.
        if (put == 0)
            throw Error(kStreamWriteError);
        done += static_cast<std::size_t>(put);
    }
}

void FileStream::Append(const void* buffer, std::size_t n)
{
    // appendPos_ is moved only by Append, not by WriteAt, and it starts at 0, not at the end of an
    // existing file.
    WriteAt(appendPos_, buffer, n);
    appendPos_ += static_cast<std::int64_t>(n);
}

void FileStream::Flush()
{
    if (::fdatasync(fd_.Get()) != 0)
        throw Error(kStreamWriteError);
}

void FileStream::Truncate(std::int64_t length)
{
    // A negative length is refused before ftruncate is called.
    if (length < 0 || ::ftruncate(fd_.Get(), length) != 0)
        throw Error(kStreamWriteError);
}

void FileStream::AppendFrom(const FileStream& source, std::int64_t sourcePos, std::int64_t n)
{
    // The buffer holds at most 1 MiB and no more than n: copying 3 MiB takes three reads, and
    // copying 0 bytes reads nothing.
    std::vector<char> chunk(static_cast<std::size_t>(std::min<std::int64_t>(n, 1 << 20)));
    while (n > 0) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(n, std::int64_t(chunk.size())));
        const std::size_t got = source.ReadAt(sourcePos, chunk.data(), want);
        // What was read is appended before the length check, so after a short read appendPos_
        // already stands past the partial bytes.
        Append(chunk.data(), got);
        if (got != want)
            throw Error(kStreamReadError);
        sourcePos += static_cast<std::int64_t>(got);
        n -= static_cast<std::int64_t>(got);
    }
}

std::string ReadWholeFile(const std::string& path)
{
    FileStream in(path, FileStream::Mode::ReadShared);
    // The buffer is sized from Size and shrunk to what was read. Bytes added after Size was taken
    // are not read.
    std::string bytes(static_cast<std::size_t>(in.Size()), '\0');
    bytes.resize(in.ReadAt(0, bytes.data(), bytes.size()));
    return bytes;
}

bool FileExists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool DirectoryExists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool SameFile(const std::string& a, const std::string& b)
{
    struct stat sa {
    }, sb{};
    // Device and inode together identify the file, and stat follows links. If either name cannot
    // be stat'ed, the result is false.
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

bool MoveFileNoReplace(const std::string& from, const std::string& to)
{
    if (!FileExists(from))
        return false;
    // A hard link never replaces its target; the source name is removed once the link stands.
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return true;
    }
    if (errno == EEXIST)
        return false;
    // Across file systems: copy, keeping anything at the target untouched (a FIFO or a device too).
    struct stat st {};
    // lstat does not follow links, so even a dangling link at the target counts as taken.
    if (::lstat(to.c_str(), &st) == 0)
        return false;
    if (CopyFileReplace(from, to) != 0)
        return false;
    ::unlink(from.c_str());
    return true;
}

void DeleteFileQuietly(const std::string& path)
{
    // FileExists follows links, but unlink removes a link itself, never the file it leads to.
    if (FileExists(path))
        ::unlink(path.c_str());
}

std::string CurrentFolder()
{
    // When getcwd fails, ThrowIoErrno is used: an errno without a runtime number becomes "I/O
    // error N".
    std::vector<char> buffer(PATH_MAX);
    if (::getcwd(buffer.data(), buffer.size()) == nullptr)
        ThrowIoErrno(errno);
    return buffer.data();
}

void SetCurrentFolder(const std::string& path)
{
    if (::chdir(path.c_str()) != 0)
        ThrowIoErrno(errno);
}

// For "a/b/c.png" this gives "c.png", and FolderPart gives "a/b/". For "dir/" the name part is
// empty.
std::string FileNamePart(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string FolderPart(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace veskar
