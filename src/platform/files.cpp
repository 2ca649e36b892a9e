#include "platform/files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <climits>
#include <vector>

#include "platform/errors.h"

namespace veskar {

namespace {

int OpenFlags(FileStream::Mode mode)
{
    switch (mode) {
    case FileStream::Mode::ReadShared:
    case FileStream::Mode::ReadExclusive:
        return O_RDONLY;
    case FileStream::Mode::WriteExisting:
        return O_RDWR;
    case FileStream::Mode::Create:
        return O_WRONLY | O_CREAT | O_TRUNC;
    }
    return O_RDONLY;
}

bool IsDirectoryFd(int fd)
{
    struct stat st {};
    return fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

FileStream::FileStream(const std::string& path, Mode mode) : path_(path)
{
    fd_ = ::open(path.c_str(), OpenFlags(mode) | O_CLOEXEC, 0666);
    if (fd_ < 0) {
        const int err = errno;
        if (mode == Mode::Create)
            ThrowCannotCreate(path, err);
        ThrowCannotOpen(path, err);
    }
    if (IsDirectoryFd(fd_)) {
        ::close(fd_);
        fd_ = -1;
        ThrowCannotOpen(path, EISDIR);
    }
    if (mode == Mode::ReadExclusive || mode == Mode::WriteExisting) {
        if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            const int err = errno;
            ::close(fd_);
            fd_ = -1;
            ThrowCannotOpen(path, err);
        }
    }
}

FileStream::~FileStream()
{
    if (fd_ >= 0)
        ::close(fd_);
}

std::int64_t FileStream::Size() const
{
    struct stat st {};
    if (fstat(fd_, &st) != 0)
        ThrowIoErrno(errno);
    return st.st_size;
}

std::size_t FileStream::ReadAt(std::int64_t pos, void* buffer, std::size_t n) const
{
    if (pos < 0)
        ThrowIoError(io::NegativeSeek);
    std::size_t done = 0;
    auto* out = static_cast<char*>(buffer);
    while (done < n) {
        const ssize_t got = ::pread(fd_, out + done, n - done, pos + static_cast<std::int64_t>(done));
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
    if (pos < 0)
        throw Error(kStreamWriteError);
    std::size_t done = 0;
    const auto* in = static_cast<const char*>(buffer);
    while (done < n) {
        const ssize_t put = ::pwrite(fd_, in + done, n - done, pos + static_cast<std::int64_t>(done));
        if (put < 0) {
            if (errno == EINTR)
                continue;
            throw Error(kStreamWriteError);
        }
        if (put == 0)
            throw Error(kStreamWriteError);
        done += static_cast<std::size_t>(put);
    }
}

void FileStream::Append(const void* buffer, std::size_t n)
{
    WriteAt(appendPos_, buffer, n);
    appendPos_ += static_cast<std::int64_t>(n);
}

void FileStream::Flush()
{
    if (::fdatasync(fd_) != 0)
        throw Error(kStreamWriteError);
}

void FileStream::Truncate(std::int64_t length)
{
    if (length < 0 || ::ftruncate(fd_, length) != 0)
        throw Error(kStreamWriteError);
}

void FileStream::AppendFrom(const FileStream& source, std::int64_t sourcePos, std::int64_t n)
{
    std::vector<char> chunk(static_cast<std::size_t>(std::min<std::int64_t>(n, 1 << 20)));
    while (n > 0) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(n, std::int64_t(chunk.size())));
        const std::size_t got = source.ReadAt(sourcePos, chunk.data(), want);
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
    std::string bytes(static_cast<std::size_t>(in.Size()), '\0');
    bytes.resize(in.ReadAt(0, bytes.data(), bytes.size()));
    return bytes;
}

void WriteWholeFile(const std::string& path, const std::string& bytes)
{
    FileStream out(path, FileStream::Mode::Create);
    out.Append(bytes.data(), bytes.size());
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
    // Across file systems: copy, keeping an existing target untouched.
    if (FileExists(to))
        return false;
    if (CopyFileReplace(from, to) != 0)
        return false;
    ::unlink(from.c_str());
    return true;
}

int CopyFileReplace(const std::string& from, const std::string& to)
{
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return errno;
    if (IsDirectoryFd(in)) {
        ::close(in);
        return EISDIR;
    }
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (out < 0) {
        const int err = errno;
        ::close(in);
        return err;
    }
    int result = 0;
    std::vector<char> chunk(1 << 20);
    for (;;) {
        const ssize_t got = ::read(in, chunk.data(), chunk.size());
        if (got < 0) {
            if (errno == EINTR)
                continue;
            result = errno;
            break;
        }
        if (got == 0)
            break;
        ssize_t done = 0;
        while (done < got) {
            const ssize_t put = ::write(out, chunk.data() + done, static_cast<std::size_t>(got - done));
            if (put < 0) {
                if (errno == EINTR)
                    continue;
                result = errno;
                break;
            }
            done += put;
        }
        if (result != 0)
            break;
    }
    ::close(in);
    if (::close(out) != 0 && result == 0)
        result = errno;
    return result;
}

void DeleteFileQuietly(const std::string& path)
{
    if (FileExists(path))
        ::unlink(path.c_str());
}

std::string CurrentFolder()
{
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

std::string FileNamePart(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace veskar
