/*
 * OutputFile writes a whole file in one of two ways. Usually the bytes go into a fresh temporary
 * file beside the target, which Commit publishes by rename or, when an existing name must not be
 * replaced, by hard link. When the path names a character device or FIFO, the bytes go straight
 * into it. Each failure discards the temporary file and throws FileError with text that says what
 * was left. The destructor discards whatever was not committed, so an exception between
 * construction and Commit leaves the target as it was. WriteWholeFile and CopyFileReplace are
 * one-shot uses.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <vector>

#include "platform/errors.h"

// OutputFile: whole files written through a temporary file and a rename, or into a device or FIFO.
namespace veskar {

namespace {

// Loops until all n bytes are written. A short write continues from where it stopped and EINTR
// retries. A write of 0 counts as EIO so the loop cannot spin. err is set only when false is
// returned.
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
    // SIGPIPE is blocked for this thread only. If one was already pending, it is left for later
    // delivery. Otherwise the one raised by this write's EPIPE is consumed with a zero-timeout
    // sigtimedwait, so restoring the mask does not deliver it.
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

std::string WriteFailedMessage(const std::string& path, int err)
{
    // With no folder part, the current folder is named instead, so the message always says where.
    const std::string folder = FolderPart(path);
    return "Cannot write the file \"" + Escaped(FileNamePart(path)) + "\" in the folder \"" +
           Escaped(folder.empty() ? CurrentFolder() : folder) + "\": " + SystemErrorText(err) +
           ". Nothing there was replaced";
}

void WriteWholeFile(const std::string& path, const std::string& bytes, bool durable)
{
    OutputFile out(path, OutputFile::Existing::Replace, durable);
    out.Write(bytes.data(), bytes.size());
    out.Commit();
}

OutputFile::OutputFile(std::string path, Existing existing, bool durable)
    : path_(std::move(path)), existing_(existing), durable_(durable)
{
    struct stat st {};
    // Only Replace looks at an existing name. No name, or a regular file, goes straight to a
    // temporary file.
    if (existing_ == Existing::Replace && ::lstat(path_.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        // A link is replaced, unless it leads to a device or a FIFO (/dev/stdout): that is written into.
        const bool link = S_ISLNK(st.st_mode);
        // A link is followed with stat. A dangling link, or one leading to anything but a
        // character device or FIFO, takes the temporary-file path, whose rename replaces the link
        // itself. Any other non-regular name goes to OpenInPlace, and a false from it also falls
        // through to a temporary file.
        if (link && (::stat(path_.c_str(), &st) != 0 || (!S_ISCHR(st.st_mode) && !S_ISFIFO(st.st_mode)))) {
            // replaced below
        } else if (OpenInPlace(st.st_mode, link)) {
            return;
        }
    }
    // One atomic counter for all threads, joined to the pid, gives each attempt its own name. A
    // name already taken (EEXIST) is retried, up to 100 times.
    static std::atomic<unsigned> counter{0};
    // The temporary name starts with a dot and the target's name (cut, so that it stays a valid name).
    const std::string name = FileNamePart(path_).substr(0, 150);
    // The name is cut to 150 bytes. Then a dot, at most 10 pid digits, at most 10 counter digits,
    // three more dots and "tmp" give at most 1 + 150 + 10 + 10 + 3 + 3 = 177 bytes, under the
    // usual limit of 255.
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp_ = FolderPart(path_) + "." + name + "." + std::to_string(::getpid()) + "." +
                std::to_string(counter.fetch_add(1)) + ".tmp";
        // O_CREAT with O_EXCL never opens an existing name, a link included. Mode 0666 is narrowed
        // by the umask.
        fd_ = UniqueFd(::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
        if (fd_ || errno != EEXIST)
            break;
    }
    // temp_ is cleared first, so the Discard inside CreateFailed does not unlink a name this
    // object did not create.
    if (!fd_) {
        const int err = errno;
        temp_.clear();
        CreateFailed(err);
    }
}

// Refuses folders, block devices and sockets by throwing before any byte is written. For a
// character device or FIFO it opens without blocking; O_NOFOLLOW is added when the name was not a
// link. fstat then checks that what was opened is still a device or FIFO, since the name may have
// changed after the lstat. False sends the caller to the temporary-file path.
bool OutputFile::OpenInPlace(unsigned mode, bool throughLink)
{
    const std::string name = "\"" + Escaped(path_) + "\"";
    const auto refuse = [&](const std::string& what, int err) {
        throw FileError("Cannot write " + name + ": it is " + what + ". Nothing was written; give the name of a file",
                        err);
    };
    if (S_ISDIR(mode))
        CreateFailed(EISDIR);  // "Cannot create file "NAME". Is a directory", before anything is written
    if (S_ISBLK(mode))
        refuse("a block device (a whole disk or a part of one), which is never written into", ENOTSUP);
    if (!S_ISCHR(mode) && !S_ISFIFO(mode))
        refuse("a socket, not a file", ENOTSUP);
    // Without blocking: a FIFO nobody reads from fails with ENXIO instead of waiting for a reader.
    UniqueFd fd(::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (throughLink ? 0 : O_NOFOLLOW)));
    // An ENXIO from a FIFO means no reader has it open, which is the case O_NONBLOCK makes
    // visible.
    if (!fd) {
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
    // The type is checked on the opened descriptor, not the name, so a name swapped after the
    // lstat cannot be written into in place.
    if (::fstat(fd.Get(), &st) != 0 || (!S_ISCHR(st.st_mode) && !S_ISFIFO(st.st_mode)))
        return false;  // replaced meanwhile: written through a temporary file like any file
    // O_NONBLOCK was only for the open. Clearing it makes later writes wait for a slow reader
    // instead of failing with EAGAIN. If F_GETFL fails the flag stays.
    const int flags = ::fcntl(fd.Get(), F_GETFL);
    if (flags != -1)
        ::fcntl(fd.Get(), F_SETFL, flags & ~O_NONBLOCK);
    fd_ = std::move(fd);
    // inPlace_ becomes non-null only here. It marks the in-place mode for Write and Commit and
    // gives the noun used in their messages.
    inPlace_ = S_ISFIFO(st.st_mode) ? "FIFO" : "device";
    return true;
}

OutputFile::~OutputFile() { Discard(); }

// Closes before unlinking, and clears temp_, so a second call, or the destructor after Commit,
// does nothing more.
void OutputFile::Discard()
{
    fd_.Reset();
    if (!temp_.empty())
        ::unlink(temp_.c_str());
    temp_.clear();
}

// In place, the bytes already written cannot be taken back, so the message says they went in. A
// temporary file is simply gone and nothing was replaced.
void OutputFile::WriteFailed(int err)
{
    Discard();
    if (inPlace_)
        throw FileError("Cannot write into the " + std::string(inPlace_) + " \"" + Escaped(path_) +
                            "\": " + SystemErrorText(err) + (err == EPIPE ? " (the program reading it stopped)" : "") +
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
    // After Commit or a failure fd_ is empty, so a later Write fails with EBADF.
    if (!fd_)
        WriteFailed(EBADF);
    int err = 0;
    if (!(inPlace_ ? WriteAllNoSigpipe(fd_.Get(), buffer, n, err) : WriteAll(fd_.Get(), buffer, n, err)))
        WriteFailed(err);
}

void OutputFile::CopyFrom(const FileStream& source, std::int64_t sourcePos, std::int64_t n)
{
    // The buffer is at most 1 MiB and never larger than n. For example, n = 3000 gives one
    // 3000-byte read, and n = 5 MiB gives five 1 MiB reads. A negative n gives an empty buffer and
    // no loop.
    std::vector<char> chunk(static_cast<std::size_t>(std::clamp<std::int64_t>(n, 0, 1 << 20)));
    while (n > 0) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(n, std::int64_t(chunk.size())));
        const std::size_t got = source.ReadAt(sourcePos, chunk.data(), want);
        // What was read is written before the short read is reported, then kStreamReadError is
        // thrown.
        Write(chunk.data(), got);
        if (got != want)
            throw Error(kStreamReadError);
        sourcePos += static_cast<std::int64_t>(got);
        n -= static_cast<std::int64_t>(got);
    }
}

bool OutputFile::Commit()
{
    if (!fd_)
        WriteFailed(EBADF);
    // fdatasync applies only to a temporary file asked to be durable. The folder entry made by the
    // rename below is not synced here.
    if (durable_ && !inPlace_ && ::fdatasync(fd_.Get()) != 0)
        WriteFailed(errno);
    // A failing close counts as a failed write, because buffered data can be lost at close.
    if (const int err = fd_.Reset())
        WriteFailed(err);
    if (inPlace_)
        return true;
    // link fails with EEXIST when anything has the name, so an existing target is never replaced.
    // The temporary name is removed whether or not the link was made.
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
    // rename replaces the target in one step. Clearing temp_ keeps the destructor from unlinking
    // what is now the target's name.
    if (::rename(temp_.c_str(), path_.c_str()) != 0)
        CreateFailed(errno);
    temp_.clear();
    return true;
}

// Returns an errno instead of throwing: EISDIR for a folder, EINVAL for another non-regular name,
// or the open, read or FileError errno. After a read error Commit is skipped, so out's destructor
// removes the temporary file and the target is left as it was.
int CopyFileReplace(const std::string& from, const std::string& to)
{
    const OpenedInput in = OpenInput(from);
    if (in.kind == OpenedInput::Kind::Directory)
        return EISDIR;
    if (in.kind == OpenedInput::Kind::Other)
        return EINVAL;
    if (!in.fd)
        return in.error;
    int result = 0;
    try {
        OutputFile out(to);
        std::vector<char> chunk(1 << 20);
        for (;;) {
            const ssize_t got = ::read(in.fd.Get(), chunk.data(), chunk.size());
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
    return result;
}

}  // namespace veskar
