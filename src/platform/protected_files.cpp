/*
 * ProtectedFiles holds guarded names, each by resolved path and, when it existed at AddFile, by
 * device and inode. Refusal resolves the candidate twice, with its last name as written and with
 * it followed. It compares both, and the candidate's own and target identities, against each entry
 * in the order added, and returns the first refusal found. Check throws that refusal as
 * OutputRefused. ResolvedPath here resolves names that need not exist yet, which realpath alone
 * cannot.
 */
#include "platform/protected_files.h"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "platform/files.h"

namespace veskar {

namespace {

std::string Joined(const std::string& folder, const std::string& name)
{
    // At the root this gives "/name" rather than "//name".
    return folder == "/" ? "/" + name : folder + "/" + name;
}

std::string Parent(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    // The parent of "/a" or of "/" is "/", and the parent of "/a/b" is "/a", so ".." never climbs
    // above the root.
    return slash == 0 || slash == std::string::npos ? std::string("/") : path.substr(0, slash);
}

bool Inside(const std::string& path, const std::string& folder)
{
    // A '/' must follow the folder prefix, so "/data2/x" is not inside "/data". The folder itself
    // is not inside it; the "itself" check catches that.
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
           (folder == "/" || path[folder.size()] == '/');
}

}  // namespace

std::string ResolvedPath(const std::string& path, bool followLast)
{
    // A relative path is joined to the current folder first.
    const std::string full = !path.empty() && path[0] == '/' ? path : CurrentFolder() + "/" + path;
    std::vector<std::string> parts;
    // Empty parts (from "//" or a trailing slash) and "." are dropped, while ".." is kept for the
    // second pass. For example, "/a//./b/" gives a and b.
    for (std::size_t from = 0; from <= full.size();) {
        const std::size_t slash = std::min(full.find('/', from), full.size());
        std::string part = full.substr(from, slash - from);
        if (!part.empty() && part != ".")
            parts.push_back(std::move(part));
        from = slash + 1;
    }
    std::string resolved = "/";
    bool exists = true;  // resolved is a real name so far: a ".." of it is its parent
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (parts[i] == "..") {
            resolved = Parent(resolved);
            continue;
        }
        const std::string next = Joined(resolved, parts[i]);
        // Each prefix is resolved by realpath until one fails. The rest is then added as written.
        // The last part is resolved only with followLast.
        if (exists && (i + 1 < parts.size() || followLast)) {
            char real[PATH_MAX];
            // realpath's result replaces resolved as a whole, so a ".." after a link goes to the
            // parent of the link's target.
            if (::realpath(next.c_str(), real) != nullptr) {
                resolved = real;
                continue;
            }
            exists = false;  // the rest does not exist: it is taken as written
        }
        resolved = next;
    }
    return resolved;
}

void ProtectedFiles::AddFile(const std::string& path, const std::string& what)
{
    Guarded g;
    // Both the resolved name and the identity are the target's: followLast is set and stat follows
    // links.
    g.resolved = ResolvedPath(path, true);
    g.what = what;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        g.known = true;
        g.dev = st.st_dev;
        g.ino = st.st_ino;
    }
    guarded_.push_back(std::move(g));
}

void ProtectedFiles::AddFolder(const std::string& path, const std::string& what)
{
    AddFile(path, what);
    // Relies on AddFile having pushed its entry last.
    guarded_.back().folder = true;
}

std::string ProtectedFiles::Refusal(const std::string& path) const
{
    if (guarded_.empty())
        return {};
    const std::string asNamed = ResolvedPath(path, false);
    const std::string followed = ResolvedPath(path, true);
    struct stat own {
    }, target{};
    // lstat gives the name's own identity (a hard link to a guarded file). stat gives where a link
    // leads.
    const bool haveOwn = ::lstat(path.c_str(), &own) == 0;
    const bool haveTarget = ::stat(path.c_str(), &target) == 0;
    // Only entries whose identity was known match this way. A guarded name missing when added is
    // matched by name only.
    const auto same = [](const struct stat& st, const Guarded& g) {
        return g.known && st.st_dev == g.dev && st.st_ino == g.ino;
    };
    const std::string start = "Cannot write \"" + Escaped(path) + "\": it is ";
    const std::string end = ". Nothing was written; choose another name.";
    for (const Guarded& g : guarded_) {
        // The checks for each entry run in this order, and the first match decides the message.
        // For a folder entry, being the folder itself asks for another folder rather than another
        // name.
        if (asNamed == g.resolved)
            return start + g.what + " itself" + (g.folder ? ". Nothing was written; choose another folder." : end);
        if (followed == g.resolved)
            return start + "a link to " + g.what + end;
        if ((haveOwn && same(own, g)) || (haveTarget && same(target, g)))
            return start + "another name of " + g.what + " (the same file)" + end;
        if (g.folder && (Inside(asNamed, g.resolved) || Inside(followed, g.resolved)))
            return start + "inside " + g.what + ". Nothing was written; choose a name outside that folder.";
    }
    return {};
}

void ProtectedFiles::Check(const std::string& path) const
{
    if (std::string refusal = Refusal(path); !refusal.empty())
        throw OutputRefused(refusal);
}

}  // namespace veskar
