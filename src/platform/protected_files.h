#pragma once
// Files and folders that no output may replace or go into: while a command works on an archive, the
// archive itself, its index file, the header template and the archive's journal folder. Writers check
// every name they are given against the set before they write anything.
#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/errors.h"

namespace veskar {

// A write refused because its name is one of the protected files (or lies in a protected folder);
// nothing was written. The text names the output and what it is.
class OutputRefused : public Refusal {
public:
    using Refusal::Refusal;
};

class ProtectedFiles {
public:
    // A file no output may be: the same name once folders, links and ".." are resolved, or the same
    // device and inode (a hard link, a second path to it). `what` names it in refusals, as in
    // "the archive \"DEMO.DAT\"".
    void AddFile(const std::string& path, const std::string& what);
    // A folder no output may be or lie inside (by resolved name, or as the same folder).
    void AddFolder(const std::string& path, const std::string& what);

    // The refusal for writing `path` ("Cannot write "PATH": it is the archive "A" itself. Nothing was
    // written; choose another name."), or "" when it is none of them.
    std::string Refusal(const std::string& path) const;
    // Throws OutputRefused with the refusal when there is one.
    void Check(const std::string& path) const;

private:
    struct Guarded {
        std::string resolved;
        std::string what;
        bool folder = false;
        bool known = false;  // dev and ino hold the file's identity
        dev_t dev = 0;
        ino_t ino = 0;
    };
    std::vector<Guarded> guarded_;
};

// The absolute name of path with "." and ".." taken out and the links of every folder of it followed,
// as far as the path exists; the missing rest is added as written. The last name is followed too
// when followLast is set (a link there then gives its target's name).
std::string ResolvedPath(const std::string& path, bool followLast);

}  // namespace veskar
