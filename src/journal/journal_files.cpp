/*
 * Folder and file steps of the journal: flushing and making folders, deleting records, moving
 * entries into set-aside/, and listing the numbered records of a journal folder. Making a folder,
 * deleting a record and setting an entry aside each flush the folders whose entries changed, so
 * the step survives a crash. RecordFiles throws veskar::Refusal when the journal folder cannot be
 * read or is a symbolic link, and RecordName gives the file name for a record's number.
 */
#include "journal/journal_files.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>

#include "journal/record.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/folders.h"

namespace veskar::journal::detail {

int SyncFolder(const std::string& folder) { return veskar::SyncFolder(folder); }

std::string ParentFolder(const std::string& path)
{
    // "x/y/z.jrn" gives "x/y", "/a" gives "/", and a bare "a" gives ".".
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

int MakeFolder(const std::string& folder)
{
    const int err = MakeDirectory(folder);
    // A new folder's entry lives in its parent, so the parent is flushed for the folder to outlast
    // a crash.
    if (err == 0)
        return SyncFolder(ParentFolder(folder));
    // An existing folder counts as made; an existing name that is not a folder gives ENOTDIR.
    return err == EEXIST && DirectoryExists(folder) ? 0 : (err == EEXIST ? ENOTDIR : err);
}

int WriteFd(const UniqueFd& fd, const std::uint8_t* p, std::size_t n, std::uint64_t pos)
{
    return WriteAllAt(fd.Get(), p, n, pos);
}

std::string AbsolutePath(const std::string& path)
{
    // The resolved path comes first; otherwise an absolute path is kept as it is and a relative
    // one is joined to the current folder.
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
    // An errno of 0 means a stream failed without saying why, so the folder's free room decides.
    return err == 0 && NoRoomLeft(folder);
}

void Discard(const std::string& recordPath)
{
    // Errors are not reported; the flush makes the removal durable.
    RemoveName(recordPath);
    SyncFolder(ParentFolder(recordPath));
}

std::string SetAside(const std::string& journalFolder, const std::string& path)
{
    const std::string aside = journalFolder + "/set-aside";
    // An empty result means nothing was moved, whether this step, the rename or every candidate
    // name fails.
    if (MakeFolder(aside) != 0)
        return {};
    const std::string name = FileNamePart(path);
    // Tries NAME, then NAME.1 up to NAME.999, so an earlier set-aside entry is never replaced.
    for (int i = 0; i < 1000; ++i) {
        const std::string target = aside + "/" + name + (i == 0 ? "" : "." + std::to_string(i));
        if (NameTaken(target))
            continue;
        if (RenameName(path, target) != 0)
            return {};
        // A rename changes both folders, so both are flushed.
        SyncFolder(journalFolder);
        SyncFolder(aside);
        return target;
    }
    return {};
}

std::vector<RecordFile> RecordFiles(const std::string& folder, std::vector<std::string>* strays)
{
    std::vector<RecordFile> files;
    const NameInfo place = LookAt(folder);
    // A journal that does not exist yields no records; any other failure to look at it stops the
    // command.
    if (place.kind == NameInfo::Kind::Missing) {
        if (place.error == ENOENT || place.error == ENOTDIR)
            return files;
        throw Refusal(UnreadableText(folder, place.error));
    }
    if (place.kind == NameInfo::Kind::Link)
        throw Refusal("The journal \"" + folder +
                      "\" is a symbolic link: an archive's journal is a folder of its own beside it, and records "
                      "reached through a link are not trusted. Nothing was read or written; move the link away (or "
                      "put the folder it leads to in its place) and try again");
    // A regular file or other non-folder under the journal's name yields no records here.
    if (place.kind != NameInfo::Kind::Directory)
        return files;  // no journal; a write names what is there
    std::vector<FolderEntry> entries;
    if (const int err = ListFolder(folder, entries); err != 0) {
        // The folder vanished between the look and the listing, which counts as no journal.
        if (err == ENOENT)
            return files;
        throw Refusal(UnreadableText(folder, err));
    }
    for (const FolderEntry& e : entries) {
        const std::string& name = e.name;
        // Keeps names of 1 to 19 digits followed by ".jrn", such as "000012.jrn"; everything else
        // in the folder is ignored.
        if (name.size() < 5 || name.size() > 23 || name.compare(name.size() - 4, 4, ".jrn") != 0 ||
            name.find_first_not_of("0123456789") != name.size() - 4)
            continue;
        std::int64_t number = 0;
        const auto parsed = std::from_chars(name.data(), name.data() + name.size() - 4, number);
        // Numbers beyond the int64 range and the number 0 ("000000.jrn") are skipped.
        if (parsed.ec != std::errc() || number <= 0)
            continue;
        const std::string path = folder + "/" + name;
        // A numbered name that is not a regular file is reported to the caller as a stray, never
        // returned as a record.
        if (!e.regular) {
            if (strays != nullptr)
                strays->push_back(path);
            continue;
        }
        files.push_back({number, path});
    }
    // Different names can parse to one number ("1.jrn" and "000001.jrn"); the path breaks the tie
    // so the order is stable.
    std::sort(files.begin(), files.end(), [](const RecordFile& a, const RecordFile& b) {
        return a.number != b.number ? a.number < b.number : a.path < b.path;
    });
    return files;
}

std::string RecordName(std::int64_t number)
{
    char name[40];
    // Pads to six digits: 12 gives "000012.jrn", while 1234567 gives "1234567.jrn".
    std::snprintf(name, sizeof name, "%06lld.jrn", static_cast<long long>(number));
    return name;
}

}  // namespace veskar::journal::detail
