#pragma once
// Names in the file system: what stands at a name (never following a link), folders made, flushed and
// listed, names removed and renamed, the absolute form of a path, a disk with no room. Each call that
// can fail returns its errno, 0 on success; nothing here throws.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace veskar {

// What has a name, the name itself looked at (a link is a link, wherever it leads).
struct NameInfo {
    enum class Kind { Missing, Regular, Directory, Link, Other };
    Kind kind = Kind::Missing;
    int error = 0;          // why the name could not be looked at (ENOENT when nothing has it)
    std::int64_t size = 0;  // of a regular file
};
NameInfo LookAt(const std::string& path);
// Anything has the name: a file, a folder, a device, a link (one that leads nowhere too).
inline bool NameTaken(const std::string& path) { return LookAt(path).kind != NameInfo::Kind::Missing; }

// Makes a folder (mode 0777 before the umask): 0, or the errno (EEXIST when anything has the name).
int MakeDirectory(const std::string& path);
// Makes the folder's entries durable (after a file in it was made, renamed or removed): 0 or errno.
int SyncFolder(const std::string& path);
// Removes a name (never a folder): 0 or errno.
int RemoveName(const std::string& path);
// Renames from to to, replacing what to names (as rename(2) does): 0 or errno.
int RenameName(const std::string& from, const std::string& to);

// The names in a folder ("." and ".." left out), each with whether it is a regular file of its own
// (not a link to one). 0, or the errno of opening the folder (names are appended as they are read).
struct FolderEntry {
    std::string name;
    bool regular = false;
};
int ListFolder(const std::string& path, std::vector<FolderEntry>& entries);

// The path with every link and "." or ".." resolved; none when a part of it is missing or cannot be read.
std::optional<std::string> ResolvedPath(const std::string& path);

// Whether the file system holding the folder has no block left that this user may take.
bool NoRoomLeft(const std::string& folder);

}  // namespace veskar
