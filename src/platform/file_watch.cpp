#include "platform/file_watch.h"

#include <sys/stat.h>

namespace veskar {

FileStamp StampOf(const std::string& path)
{
    struct stat s {};
    FileStamp stamp;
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

}  // namespace veskar
