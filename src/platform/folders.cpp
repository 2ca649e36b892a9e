/*
 * Thin wrappers over POSIX calls on names and folders, each turning a failed call into its errno
 * and success into 0 or a filled result, so that callers test one integer and nothing throws.
 * LookAt describes a name with lstat, and ListFolder uses it only for entries whose directory
 * record gives no type.
 */
#include "platform/folders.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "platform/unique_fd.h"

namespace veskar {

NameInfo LookAt(const std::string& path)
{
    NameInfo info;
    struct stat st {};
    // lstat, not stat: a link is reported as a link, and a dangling link still has a kind. On
    // failure kind stays Missing and error holds the errno.
    if (::lstat(path.c_str(), &st) != 0) {
        info.error = errno;
        return info;
    }
    if (S_ISREG(st.st_mode)) {
        info.kind = NameInfo::Kind::Regular;
        // Only a regular file gets a size; every other kind keeps 0.
        info.size = st.st_size;
    } else if (S_ISDIR(st.st_mode)) {
        info.kind = NameInfo::Kind::Directory;
    } else if (S_ISLNK(st.st_mode)) {
        info.kind = NameInfo::Kind::Link;
    } else {
        info.kind = NameInfo::Kind::Other;
    }
    return info;
}

int MakeDirectory(const std::string& path) { return ::mkdir(path.c_str(), 0777) == 0 ? 0 : errno; }

int SyncFolder(const std::string& path)
{
    // UniqueFd closes the descriptor on each return. O_DIRECTORY makes open fail with ENOTDIR when
    // the name is not a folder.
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd)
        return errno;
    return SyncAll(fd.Get());
}

int RemoveName(const std::string& path) { return ::unlink(path.c_str()) == 0 ? 0 : errno; }

int RenameName(const std::string& from, const std::string& to)
{
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int ListFolder(const std::string& path, std::vector<FolderEntry>& entries)
{
    // closedir is the deleter, so the stream is closed however the function returns.
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(path.c_str()), ::closedir);
    if (!dir)
        return errno;
    while (const dirent* e = ::readdir(dir.get())) {
        std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        bool regular = e->d_type == DT_REG;
        // Some file systems leave d_type as DT_UNKNOWN. The name is then looked at with lstat, so
        // a link to a regular file still counts as not regular, as it does when d_type is DT_LNK.
        if (e->d_type == DT_UNKNOWN)
            regular = LookAt(path + "/" + name).kind == NameInfo::Kind::Regular;
        entries.push_back({std::move(name), regular});
    }
    return 0;
}

std::optional<std::string> ResolvedPath(const std::string& path)
{
    // With a null buffer realpath allocates the result with malloc, so it is copied and then freed
    // with free.
    char* real = ::realpath(path.c_str(), nullptr);
    if (real == nullptr)
        return std::nullopt;
    std::string resolved = real;
    std::free(real);
    return resolved;
}

bool NoRoomLeft(const std::string& folder)
{
    struct statvfs st {};
    // f_bavail counts the blocks an unprivileged user may take. A failed statvfs gives false, so
    // an unreadable file system is never reported as full.
    return ::statvfs(folder.c_str(), &st) == 0 && st.f_bavail == 0;
}

}  // namespace veskar
