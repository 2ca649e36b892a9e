#pragma once
// The viewer's commands that write pictures into textures without asking for a file: "Import all..."
// (an export folder's changed pictures as one change, after a dry run and a question, with a progress
// window), and pictures dropped onto the list (one onto a row, or several matched to their rows by the
// names an export gives them). Each asks before writing and tells every outcome in a box.
#include <QStringList>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/user_dialogs.h"
#include "catalogue/catalogue.h"
#include "operations/operations.h"

namespace veskar {

inline const char* const kImportAllCaption = "Import all";

// The rows an import wrote (the textures and the copies written with them), shown before the box that
// tells of it.
using ShowRowsWritten = std::function<void(const std::vector<int>& rows)>;

// Asks for an export folder (preselected when it exists), runs import-all on it dry, shows what it would
// do and asks; then writes the pictures changed since the export as one change while a progress window
// shows the rows done (Cancel there writes nothing). Returns whether anything was written.
bool ImportAllCommand(UserDialogs& dialogs, const WorkFolders& folders,
                      const std::shared_ptr<const TextureCatalogue>& catalogue, const std::string& archivePath,
                      const std::string& preselectedFolder, const ShowRowsWritten& showChanged);

// A picture dropped onto catalogue row `mark`: "Import PICTURE into row N NAME?", then the import (a
// result that loses transparency or colour is asked about again). Returns whether it was written.
bool ImportDroppedPictureCommand(UserDialogs& dialogs, const WorkFolders& folders, const TextureCatalogue& catalogue,
                                 const std::string& archivePath, int mark, const std::string& picturePath,
                                 const ShowRowsWritten& showChanged);

// Several pictures dropped: each matched to its row by its export name (NNNN_NAME.png), the matches and
// the pictures left out listed in a question, then every picture that changes its texture written as
// one change. Returns whether anything was written.
bool ImportDroppedPicturesCommand(UserDialogs& dialogs, const WorkFolders& folders, const TextureCatalogue& catalogue,
                                  const std::string& archivePath, const QStringList& picturePaths,
                                  const ShowRowsWritten& showChanged);

}  // namespace veskar
