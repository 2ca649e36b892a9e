/*
 * Turns errno values into the runtime's I/O error numbers and into the texts thrown as Error.
 * ThrowIoErrno goes through IoCodeFromErrno and then IoErrorText; the open and create throwers
 * join the escaped path with SystemErrorText.
 */
#include "platform/errors.h"
#include "platform/files.h"

#include <cerrno>
#include <cstring>

namespace veskar {

std::optional<int> IoCodeFromErrno(int err)
{
    // Several errno values share one number. ENOENT and ENOTDIR both give FileNotFound, and EINVAL
    // gives NegativeSeek, which has no text of its own and falls to the default: "I/O error 131".
    switch (err) {
    case ENOENT:
    case ENOTDIR: return io::FileNotFound;
    case ENAMETOOLONG: return io::InvalidFileName;
    case EMFILE:
    case ENFILE: return io::TooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY: return io::AccessDenied;
    case ENOSPC:
    case EDQUOT: return io::DiskFull;
    case EINVAL: return io::NegativeSeek;
    default: return std::nullopt;
    }
}

std::string IoErrorText(int code)
{
    switch (code) {
    case io::FileNotFound: return "The specified file was not found";
    case io::InvalidFileName: return "Invalid file name - %s";
    case io::TooManyOpenFiles: return "Too many open files";
    case io::AccessDenied: return "File access denied";
    case io::ReadBeyondEnd: return "Read beyond end of file";
    case io::DiskFull: return "Disk full";
    case io::InvalidNumericInput: return "Invalid numeric input";
    default: return "I/O error " + std::to_string(code);
    }
}

void ThrowIoError(int code) { throw Error(IoErrorText(code)); }

void ThrowIoErrno(int err)
{
    // ThrowIoError never returns, so the throw below is reached only for an errno the runtime has
    // no number for.
    if (const std::optional<int> code = IoCodeFromErrno(err))
        ThrowIoError(*code);
    // The system's own number: it must not be read as one of the runtime's numbers.
    throw Error("I/O error " + std::to_string(err));
}

std::string SystemErrorText(int err)
{
    // flock with LOCK_NB reports a lock held elsewhere as EWOULDBLOCK, and that case gets its own
    // text instead of the system's.
    if (err == EWOULDBLOCK)
        return "The file is in use by another process";
    std::string text = std::strerror(err);
    return text;
}

void ThrowCannotOpen(const std::string& path, int err)
{
    throw Error("Cannot open file \"" + Escaped(path) + "\". " + SystemErrorText(err));
}

void ThrowCannotCreate(const std::string& path, int err)
{
    throw Error("Cannot create file \"" + Escaped(path) + "\". " + SystemErrorText(err));
}

std::string WithFullStop(const std::string& text)
{
    // Thanks to the cast, UTF-8 bytes count as above '.', so a text ending in a non-ASCII letter
    // also gets a full stop.
    if (!text.empty() && static_cast<unsigned char>(text.back()) > '.')
        return text + ".";
    return text;
}

}  // namespace veskar
