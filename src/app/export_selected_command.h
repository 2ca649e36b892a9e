#pragma once
// "Export selected..." of the texture browser: the textures of the selected cells, each as a PNG
// picture with its transparency or as a PVR file, into a folder, named as "Export all..." names its
// files (NNNN_NAME.png, NNNN_NAME.pvr) and listed in the folder's textures.tsv beside the lines of the
// other rows already there, so that import-all reads them back.
#include <memory>
#include <string>
#include <vector>

#include "app/user_dialogs.h"
#include "catalogue/catalogue.h"
#include "operations/operations.h"

namespace veskar {

struct ExportAllStop;

inline const char* const kExportSelectedCaption = "Export selected";

// Asks for the format (PNG pictures or PVR files) and the folder, refuses a folder or a file name that
// is one of the archive's own files before anything is written, asks before files already in the folder
// are replaced (kept, only the others are written), then exports the catalogue rows given while a
// progress window shows them; a box says what was written, where, what was kept and what failed.
// `stop`, when given, is the window's way to end the export early (as for "Export all...").
void ExportSelectedCommand(UserDialogs& dialogs, const WorkFolders& folders,
                           std::shared_ptr<const TextureCatalogue> catalogue, const std::string& archivePath,
                           const std::vector<int>& rows, const std::string& preselectedFolder,
                           ExportAllStop* stop = nullptr);

}  // namespace veskar
