/*
 * Tells when a save has finished by polling the file's stat data, and waits on standard input
 * between polls. StampOf gives the value that is compared. PollingFileWatch keeps both the last
 * stamp it saw and the last one it reported, so each settled change is reported by exactly one
 * Saved call.
 */
#include "platform/file_watch.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace veskar {

FileStamp StampOf(const std::string& path)
{
    struct stat s {};
    FileStamp stamp;
    // A missing path, a folder or anything else that is not a regular file yields the default
    // stamp, so all of these compare equal.
    if (::stat(path.c_str(), &s) != 0 || !S_ISREG(s.st_mode))
        return stamp;
    stamp.exists = true;
    stamp.size = s.st_size;
    stamp.modifiedNs = static_cast<std::int64_t>(s.st_mtim.tv_sec) * 1000000000 + s.st_mtim.tv_nsec;
    stamp.inode = s.st_ino;
    return stamp;
}

PollingFileWatch::PollingFileWatch(std::string path, int settlePolls)
    : path_(std::move(path)), settlePolls_(settlePolls), reported_(StampOf(path_)), seen_(reported_)
{
}

// With settlePolls 2, the call that first sees a new stamp returns false, the next call raises
// still_ to 1, and the one after reaches 2 and reports. A change back to the reported stamp is
// never reported.
bool PollingFileWatch::Saved()
{
    const FileStamp now = StampOf(path_);
    if (!(now == seen_)) {
        seen_ = now;
        still_ = 0;
        return false;
    }
    if (!now.exists || now == reported_)
        return false;
    if (++still_ < settlePolls_)
        return false;
    reported_ = now;
    still_ = 0;
    return true;
}

InputEvent WaitForInput(int timeoutMs)
{
    pollfd in{0, POLLIN, 0};
    if (::poll(&in, 1, timeoutMs) <= 0)
        return InputEvent::None;
    // POLLERR or POLLNVAL without input counts as closed.
    if ((in.revents & (POLLIN | POLLHUP)) == 0)
        return in.revents != 0 ? InputEvent::Closed : InputEvent::None;
    char bytes[256];
    const ssize_t got = ::read(0, bytes, sizeof bytes);
    if (got < 0)
        return errno == EINTR || errno == EAGAIN ? InputEvent::None : InputEvent::Closed;
    if (got == 0)
        return InputEvent::Closed;
    // The bytes read are consumed. A newline anywhere in this chunk yields one Line, even when
    // several lines arrived.
    return std::memchr(bytes, '\n', static_cast<std::size_t>(got)) != nullptr ? InputEvent::Line : InputEvent::None;
}

}  // namespace veskar
