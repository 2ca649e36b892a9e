#include "platform/files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <algorithm>
#include <climits>
#include <cstdio>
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

bool WriteAll(int fd, const void* buffer, std::size_t n, int& err)
{
    const auto* in = static_cast<const char*>(buffer);
    std::size_t done = 0;
    while (done < n) {
        const ssize_t put = ::write(fd, in + done, n - done);
        if (put < 0) {
            if (errno == EINTR)
                continue;
            err = errno;
            return false;
        }
        if (put == 0) {
            err = EIO;
            return false;
        }
        done += static_cast<std::size_t>(put);
    }
    return true;
}

// WriteAll with SIGPIPE held off: a FIFO whose reader went away fails the write with EPIPE instead of
// ending the process.
bool WriteAllNoSigpipe(int fd, const void* buffer, std::size_t n, int& err)
{
    sigset_t pipe, old, pending;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe, &old);
    sigemptyset(&pending);
    ::sigpending(&pending);
    const bool wasPending = sigismember(&pending, SIGPIPE) == 1;
    const bool written = WriteAll(fd, buffer, n, err);
    if (!written && err == EPIPE && !wasPending) {
        const timespec none{};
        ::sigtimedwait(&pipe, nullptr, &none);  // the signal this write raised, taken back
    }
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return written;
}

}  // namespace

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
    const int fd = ::open(path.c_str(), (forWriting ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        in.error = errno;
        // A folder cannot be opened for writing; it is still a folder.
        if (in.error == EISDIR)
            in.kind = OpenedInput::Kind::Directory;
        return in;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        in.error = errno;
        ::close(fd);
        return in;
    }
    if (!S_ISREG(st.st_mode)) {
        in.kind = S_ISDIR(st.st_mode) ? OpenedInput::Kind::Directory : OpenedInput::Kind::Other;
        ::close(fd);
        return in;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags != -1)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    in.fd = fd;
    in.size = st.st_size;
    return in;
}

FileStream::FileStream(const std::string& path, Mode mode) : path_(path)
{
    if (mode == Mode::Create) {
        fd_ = ::open(path.c_str(), OpenFlags(mode) | O_CLOEXEC, 0666);
        if (fd_ < 0)
            ThrowCannotCreate(path, errno);
        if (IsDirectoryFd(fd_)) {
            ::close(fd_);
            fd_ = -1;
            ThrowCannotOpen(path, EISDIR);
        }
    } else {
        const OpenedInput in = OpenInput(path, mode == Mode::WriteExisting);
        if (in.kind == OpenedInput::Kind::Directory)
            ThrowCannotOpen(path, EISDIR);
        if (in.kind == OpenedInput::Kind::Other)
            throw Error(NotRegularFileMessage(path));
        if (in.fd < 0)
            ThrowCannotOpen(path, in.error);
        fd_ = in.fd;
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

std::int64_t FileStream::Names() const
{
    struct stat st {};
    if (fstat(fd_, &st) != 0)
        ThrowIoErrno(errno);
    return static_cast<std::int64_t>(st.st_nlink);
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

void WriteWholeFile(const std::string& path, const std::string& bytes, bool durable)
{
    OutputFile out(path, OutputFile::Existing::Replace, durable);
    out.Write(bytes.data(), bytes.size());
    out.Commit();
}

std::string WriteFailedMessage(const std::string& path, int err)
{
    const std::string folder = FolderPart(path);
    return "Cannot write the file \"" + Escaped(FileNamePart(path)) + "\" in the folder \"" +
           Escaped(folder.empty() ? CurrentFolder() : folder) + "\": " + SystemErrorText(err) +
           ". Nothing there was replaced";
}

OutputFile::OutputFile(std::string path, Existing existing, bool durable)
    : path_(std::move(path)), existing_(existing), durable_(durable)
{
    struct stat st {};
    if (existing_ == Existing::Replace && ::lstat(path_.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        // A link is replaced, unless it leads to a device or a FIFO (/dev/stdout): that is written into.
        const bool link = S_ISLNK(st.st_mode);
        if (link && (::stat(path_.c_str(), &st) != 0 || (!S_ISCHR(st.st_mode) && !S_ISFIFO(st.st_mode)))) {
            // replaced below
        } else if (OpenInPlace(st.st_mode, link)) {
            return;
        }
    }
    static std::atomic<unsigned> counter{0};
    // The temporary name starts with a dot and the target's name (cut, so that it stays a valid name).
    const std::string name = FileNamePart(path_).substr(0, 150);
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp_ = FolderPart(path_) + "." + name + "." + std::to_string(::getpid()) + "." +
                std::to_string(counter.fetch_add(1)) + ".tmp";
        fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd_ >= 0 || errno != EEXIST)
            break;
    }
    if (fd_ < 0) {
        const int err = errno;
        temp_.clear();
        CreateFailed(err);
    }
}

bool OutputFile::OpenInPlace(unsigned mode, bool throughLink)
{
    const std::string name = "\"" + Escaped(path_) + "\"";
    const auto refuse = [&](const std::string& what, int err) {
        throw FileError("Cannot write " + name + ": it is " + what + ". Nothing was written; give the name of a file", err);
    };
    if (S_ISDIR(mode))
        CreateFailed(EISDIR);  // "Cannot create file "NAME". Is a directory", before anything is written
    if (S_ISBLK(mode))
        refuse("a block device (a whole disk or a part of one), which is never written into", ENOTSUP);
    if (!S_ISCHR(mode) && !S_ISFIFO(mode))
        refuse("a socket, not a file", ENOTSUP);
    // Without blocking: a FIFO nobody reads from fails with ENXIO instead of waiting for a reader.
    const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (throughLink ? 0 : O_NOFOLLOW));
    if (fd < 0) {
        const int err = errno;
        if (err == ENXIO && S_ISFIFO(mode))
            throw FileError("Cannot write into the FIFO " + name +
                                ": no program is reading from it. Nothing was written; start the program that "
                                "reads it first, or give the name of a file",
                            err);
        throw FileError("Cannot write into the " + std::string(S_ISFIFO(mode) ? "FIFO " : "device ") + name + ": " +
                            SystemErrorText(err) + ". Nothing was written",
                        err);
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || (!S_ISCHR(st.st_mode) && !S_ISFIFO(st.st_mode))) {
        ::close(fd);  // replaced meanwhile: written through a temporary file like any file
        return false;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags != -1)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    fd_ = fd;
    inPlace_ = S_ISFIFO(st.st_mode) ? "FIFO" : "device";
    return true;
}

OutputFile::~OutputFile() { Discard(); }

void OutputFile::Discard()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    if (!temp_.empty())
        ::unlink(temp_.c_str());
    temp_.clear();
}

void OutputFile::WriteFailed(int err)
{
    Discard();
    if (inPlace_)
        throw FileError("Cannot write into the " + std::string(inPlace_) + " \"" + Escaped(path_) + "\": " +
                            SystemErrorText(err) + (err == EPIPE ? " (the program reading it stopped)" : "") +
                            "; the bytes before went into it",
                        err);
    throw FileError(WriteFailedMessage(path_, err), err);
}

void OutputFile::CreateFailed(int err)
{
    Discard();
    throw FileError("Cannot create file \"" + Escaped(path_) + "\". " + SystemErrorText(err), err);
}

void OutputFile::Write(const void* buffer, std::size_t n)
{
    if (fd_ < 0)
        WriteFailed(EBADF);
    int err = 0;
    if (!(inPlace_ ? WriteAllNoSigpipe(fd_, buffer, n, err) : WriteAll(fd_, buffer, n, err)))
        WriteFailed(err);
}

void OutputFile::CopyFrom(const FileStream& source, std::int64_t sourcePos, std::int64_t n)
{
    std::vector<char> chunk(static_cast<std::size_t>(std::clamp<std::int64_t>(n, 0, 1 << 20)));
    while (n > 0) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(n, std::int64_t(chunk.size())));
        const std::size_t got = source.ReadAt(sourcePos, chunk.data(), want);
        Write(chunk.data(), got);
        if (got != want)
            throw Error(kStreamReadError);
        sourcePos += static_cast<std::int64_t>(got);
        n -= static_cast<std::int64_t>(got);
    }
}

bool OutputFile::Commit()
{
    if (fd_ < 0)
        WriteFailed(EBADF);
    if (durable_ && !inPlace_ && ::fdatasync(fd_) != 0)
        WriteFailed(errno);
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0)
        WriteFailed(errno);
    if (inPlace_)
        return true;
    if (existing_ == Existing::Refuse) {
        // A hard link never replaces anything that has the name, a dangling link included.
        if (::link(temp_.c_str(), path_.c_str()) != 0) {
            const int err = errno;
            Discard();
            if (err == EEXIST)
                return false;
            CreateFailed(err);
        }
        Discard();
        return true;
    }
    if (::rename(temp_.c_str(), path_.c_str()) != 0)
        CreateFailed(errno);
    temp_.clear();
    return true;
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
    struct stat sa {}, sb {};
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
    if (::lstat(to.c_str(), &st) == 0)
        return false;
    if (CopyFileReplace(from, to) != 0)
        return false;
    ::unlink(from.c_str());
    return true;
}

int CopyFileReplace(const std::string& from, const std::string& to)
{
    const OpenedInput in = OpenInput(from);
    if (in.kind == OpenedInput::Kind::Directory)
        return EISDIR;
    if (in.kind == OpenedInput::Kind::Other)
        return EINVAL;
    if (in.fd < 0)
        return in.error;
    int result = 0;
    try {
        OutputFile out(to);
        std::vector<char> chunk(1 << 20);
        for (;;) {
            const ssize_t got = ::read(in.fd, chunk.data(), chunk.size());
            if (got < 0) {
                if (errno == EINTR)
                    continue;
                result = errno;
                break;
            }
            if (got == 0)
                break;
            out.Write(chunk.data(), static_cast<std::size_t>(got));
        }
        if (result == 0)
            out.Commit();
    } catch (const FileError& e) {
        result = e.Errno();
    }
    ::close(in.fd);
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

std::string FolderPart(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace veskar
