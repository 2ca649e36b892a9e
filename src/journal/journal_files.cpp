#include "journal/journal_files.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/files.h"
#include "platform/folders.h"

namespace veskar::journal::detail {

int SyncFolder(const std::string& folder) { return veskar::SyncFolder(folder); }

std::string ParentFolder(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

int MakeFolder(const std::string& folder)
{
    const int err = MakeDirectory(folder);
    if (err == 0)
        return SyncFolder(ParentFolder(folder));
    return err == EEXIST && DirectoryExists(folder) ? 0 : (err == EEXIST ? ENOTDIR : err);
}

int WriteFd(const UniqueFd& fd, const std::uint8_t* p, std::size_t n, std::uint64_t pos)
{
    return WriteAllAt(fd.Get(), p, n, pos);
}

std::string AbsolutePath(const std::string& path)
{
    if (std::optional<std::string> real = ResolvedPath(path))
        return *real;
    if (!path.empty() && path[0] == '/')
        return path;
    return CurrentFolder() + "/" + path;
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

bool DiskFull(const std::string& folder, int err)
{
    if (err == ENOSPC || err == EDQUOT)
        return true;
    return err == 0 && NoRoomLeft(folder);
}

void Discard(const std::string& recordPath)
{
    RemoveName(recordPath);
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
        if (NameTaken(target))
            continue;
        if (RenameName(path, target) != 0)
            return {};
        SyncFolder(journalFolder);
        SyncFolder(aside);
        return target;
    }
    return {};
}

}  // namespace veskar::journal::detail
