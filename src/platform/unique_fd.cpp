/*
 * Owns descriptors and wraps the POSIX calls the header names, turning each result into a count or
 * an errno. Reads and writes loop over interrupted calls.
 */
#include "platform/unique_fd.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace veskar {

int UniqueFd::Reset(int fd)
{
    int err = 0;
    // A failed close still gives up the old descriptor: fd is taken in its place and the errno is
    // returned.
    if (fd_ >= 0 && ::close(fd_) != 0)
        err = errno;  // the descriptor is gone either way: never closed twice
    fd_ = fd;
    return err;
}

UniqueFd OpenForReading(const std::string& path, bool followLinks)
{
    // O_NOCTTY keeps a terminal opened here from becoming the process's controlling terminal.
    return UniqueFd(
        ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (followLinks ? 0 : O_NOFOLLOW)));
}

UniqueFd CreateNewFile(const std::string& path)
{
    return UniqueFd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
}

int Describe(int fd, FdInfo& info)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return errno;
    info.regular = S_ISREG(st.st_mode);
    info.directory = S_ISDIR(st.st_mode);
    info.size = st.st_size;
    return 0;
}

std::ptrdiff_t ReadSome(int fd, void* buffer, std::size_t n)
{
    for (;;) {
        const ssize_t got = ::read(fd, buffer, n);
        if (got < 0 && errno == EINTR)
            continue;
        return got;
    }
}

std::ptrdiff_t ReadAt(int fd, std::uint64_t pos, void* buffer, std::size_t n)
{
    auto* out = static_cast<char*>(buffer);
    std::size_t done = 0;
    while (done < n) {
        // pread leaves the descriptor's file offset alone, so each pass asks for the rest at pos +
        // done. An error after some bytes were read still gives -1.
        const ssize_t got = ::pread(fd, out + done, n - done, static_cast<off_t>(pos + done));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (got == 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    return static_cast<std::ptrdiff_t>(done);
}

int WriteAllAt(int fd, const void* buffer, std::size_t n, std::uint64_t pos)
{
    const auto* in = static_cast<const char*>(buffer);
    std::size_t done = 0;
    while (done < n) {
        const ssize_t put = ::pwrite(fd, in + done, n - done, static_cast<off_t>(pos + done));
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0)
            return errno;
        // Without this, a write that puts nothing would loop forever.
        if (put == 0)
            return EIO;
        done += static_cast<std::size_t>(put);
    }
    return 0;
}

int SyncData(int fd) { return ::fdatasync(fd) == 0 ? 0 : errno; }

int SyncAll(int fd) { return ::fsync(fd) == 0 ? 0 : errno; }

bool ExclusivelyLockedByAnother(const std::string& path)
{
    const UniqueFd fd = OpenForReading(path);
    // A shared lock is refused with EWOULDBLOCK only while another holds an exclusive one. A
    // shared lock taken here goes when fd closes on return. Other flock errors give false.
    return fd && ::flock(fd.Get(), LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

}  // namespace veskar
