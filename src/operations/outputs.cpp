/*
 * Builds the set of paths an archive command must never write to, and checks an export's targets
 * against that set before anything is written. ProtectArchive fills a caller's ProtectedFiles with
 * the archive, optionally its index file, the header template and the archive's journal folder,
 * and ArchiveFiles does the same into a new set. ProtectJournalsAbove walks up from a path and
 * adds each ancestor that is the journal folder of an existing archive. CheckExportTargets passes
 * the output folder, the textures table, and any existing entry whose name a selected row's export
 * would reuse to files.Check.
 */
#include "operations/outputs.h"

#include <algorithm>
#include <filesystem>
#include <optional>

#include "catalogue/catalogue.h"
#include "catalogue/entry.h"
#include "journal/journal.h"
#include "platform/files.h"

namespace veskar {

namespace {

// Every message names its path the same way: escaped, then wrapped in double quotes.
std::string Quoted(const std::string& path) { return "\"" + Escaped(path) + "\""; }

}  // namespace

void ProtectArchive(ProtectedFiles& files, const WorkFolders& folders, const std::string& archivePath, IndexFile index)
{
    const std::string archive = "the archive " + Quoted(archivePath);
    files.AddFile(archivePath, archive);
    if (index == IndexFile::Protected) {
        const std::string name = FileNamePart(archivePath);
        // When no index file is found, the path it would be created at (the System folder, the
        // archive's name and ".txt") is protected instead, so no output can take that name either.
        std::string indexPath = FindIndexFile(folders.System(), name);
        if (indexPath.empty())
            indexPath = folders.System() + name + ".txt";
        files.AddFile(indexPath, "the index file " + Quoted(indexPath) + " of " + archive);
    }
    files.AddFile(folders.HeaderTemplate(), "the header template " + Quoted(folders.HeaderTemplate()));
    const std::string journal = journal::JournalFolder(archivePath);
    files.AddFolder(journal, "the journal folder " + Quoted(journal) + " of " + archive);
}

ProtectedFiles ArchiveFiles(const WorkFolders& folders, const std::string& archivePath, IndexFile index)
{
    ProtectedFiles files;
    ProtectArchive(files, folders, archivePath, index);
    return files;
}

void ProtectJournalsAbove(ProtectedFiles& files, const std::string& path)
{
    static const std::string kSuffix = ".journal";
    // Climbs from the resolved path through its parents and stops at "/" (size 1). For example,
    // "/a/b.journal/c" looks at "c", then "b.journal" (archive "/a/b"), then "a", then stops.
    for (std::string folder = ResolvedPath(path, true); folder.size() > 1;) {
        const std::string name = FileNamePart(folder);
        if (name.size() > kSuffix.size() && name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0) {
            const std::string archive = folder.substr(0, folder.size() - kSuffix.size());
            // A folder named X.journal counts only when the archive X exists and X's own journal
            // folder resolves to this folder, so unrelated folders with that suffix are left
            // alone.
            if (FileExists(archive) && ResolvedPath(journal::JournalFolder(archive), true) == folder)
                files.AddFolder(folder, "the journal folder " + Quoted(folder) + " of the archive " + Quoted(archive));
        }
        const auto slash = folder.find_last_of('/');
        folder = slash == 0 ? std::string("/") : folder.substr(0, slash);
    }
}

void CheckExportTargets(const ProtectedFiles& files, const std::string& archivePath, const TextureCatalogue& catalogue,
                        const std::string& outDir, const ExportAllOptions& options)
{
    files.Check(outDir);
    // Gives the folder exactly one trailing slash so entry names can be appended; "/" stays as it
    // is.
    const std::string folder = outDir.size() > 1 && outDir.back() == '/' ? outDir : outDir + "/";
    files.Check(folder + kTexturesTable);
    std::error_code error;
    // The error_code overload keeps a missing or unreadable folder from throwing.
    std::filesystem::directory_iterator entries(outDir, error);
    if (error)
        return;  // no folder yet: nothing in it can be protected
    std::optional<EntryHeaderReader> headers;
    for (const auto& entry : entries) {
        const std::string name = entry.path().filename().string();
        // An empty refusal means the name is not protected, so this entry cannot clash.
        if (files.Refusal(folder + name).empty())
            continue;
        // A protected file stands in the folder: refused when some row's file would have its name.
        const std::size_t digits = name.find('_');
        // Export names start with the row number and then '_'. The name must begin with at least
        // one digit, and its first non-digit must be that underscore: "12_x.png" gives digits 2
        // and row 12.
        if (digits == 0 || digits == std::string::npos || name.find_first_not_of("0123456789") != digits)
            continue;
        // At most 18 digits are parsed, so stoull cannot overflow; such a long number is far past
        // Count and is skipped below.
        const auto row = static_cast<std::size_t>(std::stoull(name.substr(0, std::min<std::size_t>(digits, 18))));
        // Rows outside the catalogue or outside the chosen rows are never exported, so they cannot
        // overwrite anything.
        if (row >= catalogue.Count() ||
            (options.rows && std::find(options.rows->begin(), options.rows->end(), row) == options.rows->end()))
            continue;
        std::string rowName;
        // When the catalogue holds no name for the row, its entry header is read. The reader is
        // opened once, and only when the first such row is met.
        if (row < catalogue.names.size()) {
            rowName = catalogue.names[row];
        } else {
            try {
                if (!headers)
                    headers.emplace(archivePath);
                rowName = headers->Read(catalogue.offsets[row]).name;
            } catch (const Error&) {
                continue;  // a header that cannot be read is exported as a failed row, writing nothing
            }
        }
        // The entry is refused only when this row's export name, in the chosen format, is exactly
        // the existing name.
        if (ExportFileName(row, rowName, options.format) == name)
            files.Check(folder + name);
    }
}

}  // namespace veskar
