#include "journal/journal_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>

#include "journal/record.h"
#include "platform/errors.h"
#include "platform/files.h"

namespace veskar::journal::detail {

int SyncFolder(const std::string& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    const int result = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return result;
}

std::string ParentFolder(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

int MakeFolder(const std::string& folder)
{
    if (::mkdir(folder.c_str(), 0777) == 0)
        return SyncFolder(ParentFolder(folder));
    return errno == EEXIST && DirectoryExists(folder) ? 0 : (errno == EEXIST ? ENOTDIR : errno);
}

int WriteFd(int fd, const std::uint8_t* p, std::size_t n, std::uint64_t pos)
{
    std::size_t done = 0;
    while (done < n) {
        const ssize_t put = ::pwrite(fd, p + done, n - done, static_cast<off_t>(pos + done));
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0)
            return errno;
        if (put == 0)
            return EIO;
        done += static_cast<std::size_t>(put);
    }
    return 0;
}

std::string AbsolutePath(const std::string& path)
{
    if (char* real = ::realpath(path.c_str(), nullptr)) {
        std::string absolute = real;
        std::free(real);
        return absolute;
    }
    if (!path.empty() && path[0] == '/')
        return path;
    return CurrentFolder() + "/" + path;
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

bool DiskFull(const std::string& folder, int err)
{
    if (err == ENOSPC || err == EDQUOT)
        return true;
    struct statvfs st {};
    return err == 0 && ::statvfs(folder.c_str(), &st) == 0 && st.f_bavail == 0;
}

void Discard(const std::string& recordPath)
{
    ::unlink(recordPath.c_str());
    SyncFolder(ParentFolder(recordPath));
}

std::string SetAside(const std::string& journalFolder, const std::string& path)
{
    const std::string aside = journalFolder + "/set-aside";
    if (MakeFolder(aside) != 0)
        return {};
    const std::string name = FileNamePart(path);
    for (int i = 0; i < 1000; ++i) {
        const std::string target = aside + "/" + name + (i == 0 ? "" : "." + std::to_string(i));
        struct stat st {};
        if (::lstat(target.c_str(), &st) == 0)
            continue;
        if (::rename(path.c_str(), target.c_str()) != 0)
            return {};
        SyncFolder(journalFolder);
        SyncFolder(aside);
        return target;
    }
    return {};
}

std::vector<RecordFile> RecordFiles(const std::string& folder, std::vector<std::string>* strays)
{
    std::vector<RecordFile> files;
    struct stat place {};
    if (::lstat(folder.c_str(), &place) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return files;
        throw Refusal(UnreadableText(folder, errno));
    }
    if (S_ISLNK(place.st_mode))
        throw Refusal("The journal \"" + folder +
                      "\" is a symbolic link: an archive's journal is a folder of its own beside it, and records "
                      "reached through a link are not trusted. Nothing was read or written; move the link away (or "
                      "put the folder it leads to in its place) and try again");
    if (!S_ISDIR(place.st_mode))
        return files;  // no journal; a write names what is there
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
        if (errno == ENOENT)
            return files;
        throw Refusal(UnreadableText(folder, errno));
    }
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name.size() < 5 || name.size() > 23 || name.compare(name.size() - 4, 4, ".jrn") != 0 ||
            name.find_first_not_of("0123456789") != name.size() - 4)
            continue;
        std::int64_t number = 0;
        const auto parsed = std::from_chars(name.data(), name.data() + name.size() - 4, number);
        if (parsed.ec != std::errc() || number <= 0)
            continue;
        const std::string path = folder + "/" + name;
        bool regular = e->d_type == DT_REG;
        if (e->d_type == DT_UNKNOWN) {
            struct stat st {};
            regular = ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
        }
        if (!regular) {
            if (strays != nullptr)
                strays->push_back(path);
            continue;
        }
        files.push_back({number, path});
    }
    ::closedir(dir);
    std::sort(files.begin(), files.end(), [](const RecordFile& a, const RecordFile& b) {
        return a.number != b.number ? a.number < b.number : a.path < b.path;
    });
    return files;
}

std::string RecordName(std::int64_t number)
{
    char name[40];
    std::snprintf(name, sizeof name, "%06lld.jrn", static_cast<long long>(number));
    return name;
}

}  // namespace veskar::journal::detail
