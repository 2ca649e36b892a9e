#pragma once
// What the outputs of a command on an archive may never be: the archive, its index file, the header
// template and the archive's journal folder (ProtectedFiles, platform/protected_files.h), and the
// check of an export's names against them before anything is written.
#include <string>

#include "operations/batch.h"
#include "operations/operations.h"
#include "platform/protected_files.h"

namespace veskar {

// Whether the archive's index file is protected too; not for the command that writes it.
enum class IndexFile { Protected, Written };

// Adds the archive, its index file (when protected: the one found, else the name it would have), the
// header template, and the archive's journal folders (NAME.journal beside it, and where earlier versions
// kept it) with everything inside them.
void ProtectArchive(ProtectedFiles& files, const WorkFolders& folders, const std::string& archivePath,
                    IndexFile index = IndexFile::Protected);
ProtectedFiles ArchiveFiles(const WorkFolders& folders, const std::string& archivePath,
                            IndexFile index = IndexFile::Protected);

// Adds every journal folder that holds path or is it (a folder NAME.journal beside an archive NAME),
// for a command that knows no archive.
void ProtectJournalsAbove(ProtectedFiles& files, const std::string& path);

// Refuses (OutputRefused) an export into outDir whose folder or any of whose files (each row's picture
// or PVR file, textures.tsv) is protected, before anything is written. Only what already stands in
// outDir can be a protected file, so its entries are looked at, not every row's name; a row's name
// comes from the catalogue, or from its entry header when the catalogue holds offsets only.
void CheckExportTargets(const ProtectedFiles& files, const std::string& archivePath, const TextureCatalogue& catalogue,
                        const std::string& outDir, const ExportAllOptions& options);

}  // namespace veskar
