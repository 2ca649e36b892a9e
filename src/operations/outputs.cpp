#include "operations/outputs.h"

#include "catalogue/catalogue.h"
#include "journal/journal.h"
#include "platform/files.h"

namespace veskar {

namespace {

std::string Quoted(const std::string& path) { return "\"" + Escaped(path) + "\""; }

}  // namespace

void ProtectArchive(ProtectedFiles& files, const WorkFolders& folders, const std::string& archivePath,
                    IndexFile index)
{
    const std::string archive = "the archive " + Quoted(archivePath);
    files.AddFile(archivePath, archive);
    if (index == IndexFile::Protected) {
        const std::string name = FileNamePart(archivePath);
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
    for (std::string folder = ResolvedPath(path, true); folder.size() > 1;) {
        const std::string name = FileNamePart(folder);
        if (name.size() > kSuffix.size() && name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0) {
            const std::string archive = folder.substr(0, folder.size() - kSuffix.size());
            if (FileExists(archive) && ResolvedPath(journal::JournalFolder(archive), true) == folder)
                files.AddFolder(folder, "the journal folder " + Quoted(folder) + " of the archive " + Quoted(archive));
        }
        const auto slash = folder.find_last_of('/');
        folder = slash == 0 ? std::string("/") : folder.substr(0, slash);
    }
}

void CheckExportTargets(const ProtectedFiles& files, const TextureCatalogue& catalogue, const std::string& outDir,
                        const ExportAllOptions& options)
{
    files.Check(outDir);
    const std::string folder = outDir.size() > 1 && outDir.back() == '/' ? outDir : outDir + "/";
    const std::size_t total = options.rows ? options.rows->size() : catalogue.Count();
    for (std::size_t n = 0; n < total; ++n) {
        const std::size_t row = options.rows ? (*options.rows)[n] : n;
        if (row < catalogue.Count())
            files.Check(folder + ExportFileName(row, catalogue.names[row], options.format));
    }
    files.Check(folder + kTexturesTable);
}

}  // namespace veskar
