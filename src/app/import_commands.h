#pragma once
// The viewer's commands for edited pictures: "Import picture..." writes a PNG or BMP picture into the
// selected texture in its own format; "Export all..." writes every texture as a PNG picture into a
// folder, on a worker thread, with a progress window.
#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "app/user_dialogs.h"
#include "catalogue/catalogue.h"
#include "operations/batch.h"
#include "operations/operations.h"

namespace veskar {

inline const char* const kImportPictureFilter =
    "Pictures|*.png;*.bmp|PNG pictures|*.png|BMP pictures|*.bmp|All files|*.*";
inline const char* const kExportAllCaption = "Export all";

// Asks for a picture and imports it into catalogue row `mark`; every outcome is shown in a box.
// Returns true when the texture was written; showChanged then runs before the box with the rows written
// (the texture and the copies written with it), to show the new texture first.
// A result that would lose the texture's transparency or map a coloured picture onto a palettised
// texture's grey ramp is asked about first (the warnings shown); declined, nothing is written and
// showStatus (a box when it is empty) says the texture was left as it was.
bool ImportPictureCommand(UserDialogs& dialogs, const WorkFolders& folders, const TextureCatalogue& catalogue,
                          const std::string& archivePath, int mark,
                          const std::function<void(const std::vector<int>& rows)>& showChanged = {},
                          const std::function<void(const std::string& text)>& showStatus = {});

// What the window tells a running export: cancel stops it as the progress window's Cancel does;
// windowClosed (set with it when the window closes) lets the export end without a box.
struct ExportAllStop {
    std::atomic<bool> cancel{false};
    bool windowClosed = false;
};

// One export run on a worker thread while the progress window shows its rows; the windows stay
// responsive meanwhile, and the progress window's Cancel sets `cancel`. `failure` receives the text of
// an error that ended it.
ExportAllResult RunExport(const WorkFolders& folders, const std::string& archivePath, const TextureCatalogue& textures,
                          const std::string& folder, ExportAllOptions options, ProgressReporter& progress,
                          std::atomic<bool>& cancel, std::string& failure);

// Asks for a folder and exports every texture of the catalogue into it while a progress window
// shows the rows done; the windows stay responsive meanwhile, and Cancel keeps what was written.
// Pictures in the folder that differ from what the last export there wrote (edited since) are kept;
// when there are any, the user is asked (how many, the first few files) whether the textures' pictures
// replace them, and those rows are exported again over them if so. A box says at the end how many were
// written, where, which failed and which were kept. `stop`, when given, is the
// window's way to end the export early.
void ExportAllCommand(UserDialogs& dialogs, const WorkFolders& folders,
                      const std::shared_ptr<const TextureCatalogue>& catalogue, const std::string& archivePath,
                      const std::string& preselectedFolder, ExportAllStop* stop = nullptr);

}  // namespace veskar
