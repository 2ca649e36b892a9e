/*
 * Exports the chosen catalogue rows into a folder and reports the outcome in one box. Rows are
 * filtered to valid indexes, sorted and de-duplicated. The user then picks the format and the
 * folder, and CheckExportTargets refuses targets among the archive's files. Files already present
 * are either replaced or kept, RunExport writes the rest under a progress window, and the final
 * text counts what was written, kept, failed, cancelled or stopped. An empty selection, a
 * cancelled folder choice and a closed window return without a box.
 */
#include "app/export_selected_command.h"

#include <algorithm>
#include <filesystem>
#include <memory>

#include "app/import_commands.h"
#include "app/qt_text.h"
#include "operations/batch.h"
#include "operations/outputs.h"
#include "platform/files.h"

namespace veskar {

namespace {

// At most this many file names are listed before the rest are counted.
constexpr std::size_t kNamedFiles = 5;

std::string Plural(std::size_t n, const char* one, const char* many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// "0001_a.png, 0002_b.png, ... (and N more)".
std::string FirstFiles(const std::vector<std::string>& files)
{
    std::string text;
    for (std::size_t i = 0; i < files.size() && i < kNamedFiles; ++i)
        text += (i ? ", " : "") + files[i];
    if (files.size() > kNamedFiles)
        text += " (and " + std::to_string(files.size() - kNamedFiles) + " more)";
    return text;
}

// Whether anything has the name: a file, a folder, a link (even one that leads nowhere).
bool SomethingAt(const std::string& path)
{
    std::error_code error;
    // symlink_status does not follow links, so a dangling link still counts; any other error
    // counts as nothing there.
    return std::filesystem::symlink_status(path, error).type() != std::filesystem::file_type::not_found && !error;
}

}  // namespace

void ExportSelectedCommand(UserDialogs& dialogs, const WorkFolders& folders,
                           std::shared_ptr<const TextureCatalogue> catalogue, const std::string& archivePath,
                           const std::vector<int>& selected, const std::string& preselectedFolder, ExportAllStop* stop)
{
    std::vector<std::size_t> rows;
    for (const int row : selected)
        if (row >= 0 && static_cast<std::size_t>(row) < catalogue->Count())
            rows.push_back(static_cast<std::size_t>(row));
    // With 10 textures, a selection {7, 2, 7, 40} is filtered to {7, 2, 7}, then sorted and
    // de-duplicated into {2, 7}.
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    if (rows.empty())
        return;

    const std::string textures = Plural(rows.size(), "selected texture", "selected textures");
    const bool png = dialogs.Ask(kExportSelectedCaption,
                                 Text("Export the " + textures +
                                      " as PNG pictures (with their transparency) or as "
                                      "PVR files?"),
                                 "PNG pictures", "PVR files");
    const ExportFormat format = png ? ExportFormat::Png : ExportFormat::Pvr;
    const char* const kind = png ? " as PNG pictures" : " as PVR files";
    const std::optional<QString> chosen =
        dialogs.SelectFolder("Select Folder", DirectoryExists(preselectedFolder) ? Text(preselectedFolder) : QString());
    if (!chosen)
        return;
    std::string folder = chosen->toStdString();
    // Trailing slashes are dropped except for the root, so "/out//" becomes "/out" and "/" stays
    // "/".
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();

    // Held here while the worker reads it: the window may open another archive meanwhile.
    const TextureCatalogue& copy = *catalogue;
    const ProtectedFiles protect = ArchiveFiles(folders, archivePath);
    ExportAllOptions options;
    options.format = format;
    // options holds pointers to protect and rows, both of which outlive RunExport; when rows is
    // later reassigned to absent, options.rows sees the new contents.
    options.protect = &protect;
    options.rows = &rows;
    options.overwrite = true;       // the files there were asked about
    options.keepOtherLines = true;  // the folder's list keeps the rows not exported now
    try {
        // Checked before any existence test or question, so a refused target writes nothing and
        // asks nothing more.
        CheckExportTargets(protect, archivePath, copy, folder, options);
    } catch (const OutputRefused& e) {
        ShowOwnMessage(dialogs, MessageKind::Error, e.what());
        return;
    }

    // Files already there are replaced only when the user says so; else the other rows are written.
    const std::string prefix = folder == "/" ? folder : folder + "/";
    std::vector<std::string> existing;
    std::vector<std::size_t> absent;
    for (const std::size_t row : rows) {
        const std::string file = ExportFileName(row, copy.names[row], format);
        if (SomethingAt(prefix + file))
            existing.push_back(file);
        else
            absent.push_back(row);
    }
    std::vector<std::string> kept;
    if (!existing.empty()) {
        const bool one = existing.size() == 1;
        const std::string question = Plural(existing.size(), "file", "files") + " of the " + textures + " already " +
                                     (one ? "is" : "are") + " in " + folder + ": " + FirstFiles(existing) +
                                     ".\nReplace " + (one ? "it" : "them") +
                                     "? Kept, only the other textures are written.";
        // Keeping narrows rows to the absent ones, which options.rows also points at; replacing
        // leaves rows whole, with overwrite already on.
        if (!dialogs.Ask(kExportSelectedCaption, DisplayText(question), "Replace", one ? "Keep it" : "Keep them")) {
            kept = existing;
            rows = absent;
        }
    }
    const std::string keptText = kept.empty()
                                     ? std::string()
                                     : "\n" + Plural(kept.size(), "file", "files") + " already there " +
                                           (kept.size() == 1 ? "was" : "were") + " kept as " +
                                           (kept.size() == 1 ? "it was: " : "they were: ") + FirstFiles(kept) + ".";
    // When every remaining file was kept, the box says so and no progress window opens.
    if (rows.empty()) {
        ShowOwnMessage(dialogs, MessageKind::Information, "No texture was written into " + folder + "." + keptText);
        return;
    }

    ExportAllStop ownStop;
    // Without a caller's stop, a local flag is passed in its place.
    std::atomic<bool>& cancel = stop ? stop->cancel : ownStop.cancel;
    std::string failure;
    ExportAllResult result;
    {
        // The progress window exists only inside this block, so it is gone before any result box
        // appears.
        const std::unique_ptr<ProgressReporter> progress = dialogs.StartProgress(
            kExportSelectedCaption, Text("Exporting " + Plural(rows.size(), "texture", "textures") + " into " + folder),
            static_cast<int>(rows.size()));
        result = RunExport(folders, archivePath, copy, folder, options, *progress, cancel, failure);
    }
    // A window closed during the export gets no box.
    if (stop && stop->windowClosed)
        return;
    if (!failure.empty()) {
        ShowOwnMessage(dialogs, MessageKind::Error, failure);
        return;
    }

    // The total includes kept files: for example, 10 selected with 3 kept and 7 written reads "7
    // of 10 selected textures".
    std::string text = std::to_string(result.written) + " of " +
                       Plural(rows.size() + kept.size(), "selected texture", "selected textures") + " written into " +
                       folder + kind + " (list: " + result.tablePath + ")";
    if (result.cancelled)
        text += "\nCancelled: the textures written so far were kept.";
    if (result.stopped)
        text += "\nStopped: there is no space left for the files (" + result.stopError + "). The other " +
                std::to_string(result.notTried) + " textures were not tried; free some space and export again.";
    text += keptText;
    if (result.failed > 0) {
        // When failures holds fewer entries than failed, for example 3 of 12, the heading reads
        // "12 failed (the first 3):".
        text += "\n" + std::to_string(result.failed) + " failed" +
                (result.failures.size() < result.failed ? " (the first " + std::to_string(result.failures.size()) + ")"
                                                        : std::string()) +
                ":";
        for (const ExportRow& row : result.failures)
            text += "\nrow " + std::to_string(row.row) + " \"" + copy.names[row.row] + "\": " + row.error;
    }
    if (!result.tableError.empty())
        text += "\nThe list " + result.tablePath + " was not written: " + result.tableError;
    // An error box appears when anything failed, the export stopped for space, or the list was not
    // written; cancellation alone stays information.
    ShowOwnMessage(dialogs,
                   result.failed == 0 && !result.stopped && result.tableError.empty() ? MessageKind::Information
                                                                                      : MessageKind::Error,
                   text);
}

}  // namespace veskar
