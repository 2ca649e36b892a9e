/*
 * Runs the picture import commands: "Import all" from a folder, one dropped picture into the
 * marked row, and several dropped pictures matched to rows by name. Import all reads the folder
 * twice on a worker thread under a progress window. The first pass is a dry run that writes
 * nothing and reports what would change; the second, after the user agrees, writes those textures
 * as one change. Dropped pictures are imported after a question. Every command reports in boxes,
 * calls showChanged with the rows written before its final box, and returns whether anything was
 * written.
 */
#include "app/picture_import_commands.h"

#include <atomic>

#include "app/progress_relay.h"
#include "app/qt_text.h"
#include "operations/attached_palettes.h"
#include "operations/batch.h"
#include "operations/copies.h"
#include "operations/import.h"
#include "operations/picture_files.h"
#include "platform/files.h"
#include "pvr/picture.h"

namespace veskar {

namespace {

constexpr std::size_t kListed = 12;  // rows named in a box; the others are counted

std::string RowName(const TextureCatalogue& catalogue, std::size_t row)
{
    // Row 3 named logo gives "row 3 logo".
    return "row " + std::to_string(row) + " " + catalogue.names[row];
}

// "\nrow 3 logo: 0003_logo.png" for the rows of the status (the first kListed), then "... and N more".
std::string RowLines(const ImportAllResult& result, ImportStatus status, bool withReason)
{
    std::string text;
    std::size_t count = 0;
    for (const ImportRow& row : result.rows) {
        // Only rows of the requested status are listed. The count keeps rising past kListed so
        // that the tail line gives the remainder: with 15 failed rows, 12 lines are listed and
        // then "... and 3 more".
        if (row.status != status)
            continue;
        if (++count > kListed)
            continue;
        text += "\n";
        // Rows whose catalogue row is not known are named by their line number instead.
        text += row.rowKnown ? "row " + std::to_string(row.row) + " " + row.name : "line " + std::to_string(row.line);
        text += ": " + FileNamePart(row.file);
        if (withReason && !row.reason.empty())
            text += ": " + row.reason;
    }
    if (count > kListed)
        text += "\n... and " + std::to_string(count - kListed) + " more";
    return text;
}

// What the rows written and failed were, after the summary line.
std::string ResultText(const std::string& head, const ImportAllResult& result, bool dryRun = false)
{
    std::string text = head + ": " + result.Summary();
    // Each section appears only when its count is nonzero; a dry run heads its rows "To be
    // written".
    if (result.imported > 0)
        text += (dryRun ? "\nTo be written:" : "\nWritten:") + RowLines(result, ImportStatus::Imported, false);
    if (result.failed > 0)
        text += "\nFailed:" + RowLines(result, ImportStatus::Failed, true);
    if (const std::string note = result.ReencodedNote(); !note.empty())
        text += "\n" + note;
    if (!result.tableError.empty())
        text += "\n" + result.tableError;
    return text;
}

std::vector<int> RowsWritten(const ImportAllResult& result)
{
    std::vector<int> rows;
    for (const ImportRow& row : result.rows)
        if (row.status == ImportStatus::Imported) {
            // Each imported row is followed by the copies written with it; duplicates are not
            // removed.
            rows.push_back(static_cast<int>(row.row));
            rows.insert(rows.end(), row.copies.begin(), row.copies.end());
        }
    return rows;
}

// ImportAll on a worker thread while a progress window shows the rows done and the windows stay
// responsive; Cancel there stops it before anything is written. Throws what ImportAll throws.
ImportAllResult ImportAllWithProgress(UserDialogs& dialogs, const QString& text, const WorkFolders& folders,
                                      const std::string& archivePath,
                                      const std::shared_ptr<const TextureCatalogue>& catalogue,
                                      const std::string& folder, bool dryRun)
{
    const std::unique_ptr<ProgressReporter> progress =
        dialogs.StartProgress(kImportAllCaption, text, static_cast<int>(catalogue->Count()));
    // This local reference keeps the catalogue alive for the worker even if the window replaces
    // its own pointer meanwhile.
    const std::shared_ptr<const TextureCatalogue> kept = catalogue;  // the worker's, whatever the window opens
    const TextureCatalogue& textures = *kept;
    std::atomic<bool> cancel{false};
    ImportAllResult result;
    // An exception thrown on the worker is stored here and rethrown on the calling thread once Run
    // returns.
    std::exception_ptr failure;
    // The palettes are read once before the worker starts and lent to it by pointer; as a local,
    // they outlive Run.
    const RowPalettes palettes = RowPalettes::Read(folders, archivePath);  // as export-all reads them
    ProgressRelay::Run(*progress, cancel, [&](const ProgressRelay::Step& step) {
        try {
            ImportAllOptions options;
            options.palettes = &palettes;
            options.dryRun = dryRun;
            options.cancel = &cancel;
            options.rowDone = step;
            result = ImportAll(folders, archivePath, textures, folder, options);
        } catch (...) {
            failure = std::current_exception();
        }
    });
    if (failure)
        std::rethrow_exception(failure);
    return result;
}

}  // namespace

bool ImportAllCommand(UserDialogs& dialogs, const WorkFolders& folders,
                      const std::shared_ptr<const TextureCatalogue>& catalogue, const std::string& archivePath,
                      const std::string& preselectedFolder, const ShowRowsWritten& showChanged)
{
    // The preselected folder is offered only if it still exists.
    const std::optional<QString> chosen = dialogs.SelectFolder(
        kSelectFolderText, DirectoryExists(preselectedFolder) ? Text(preselectedFolder) : QString());
    if (!chosen)
        return false;
    std::string folder = chosen->toStdString();
    // Trailing slashes are dropped, so "/data/pics//" becomes "/data/pics"; a lone "/" is kept.
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    const std::string archiveName = FileNamePart(archivePath);
    try {
        const ImportAllResult dry =
            ImportAllWithProgress(dialogs, Text("Reading the pictures of " + folder + " (nothing is written yet)"),
                                  folders, archivePath, catalogue, folder, true);
        // A cancelled dry run ends quietly, without a box.
        if (dry.cancelled)
            return false;
        // With nothing to write, no question is asked: the box is an error when some picture
        // failed, information otherwise.
        if (dry.imported == 0) {
            ShowOwnMessage(dialogs, dry.failed ? MessageKind::Error : MessageKind::Information,
                           ResultText("Nothing to import from " + folder + " into " + archiveName, dry, true) +
                               (dry.failed ? "\nNothing was written."
                                           : "\nNo picture there differs from its texture; nothing was written."));
            return false;
        }
        std::string question =
            ResultText("Import all from " + folder + " into " + archiveName + " (dry run)", dry, true);
        // With dry.imported equal to 1, this reads "Write the 1 texture into ...".
        question += "\n\nWrite the " + std::to_string(dry.imported) + (dry.imported == 1 ? " texture" : " textures") +
                    " into " + archiveName + " as one change (undone at once by \"Undo last change\")?";
        if (!dialogs.Ask(kApplicationTitle, DisplayText(question), "Import", "Cancel"))
            return false;
        // The real run reads the folder again rather than reusing the dry run, so the rows written
        // and the final box come from `done`.
        const ImportAllResult done = ImportAllWithProgress(
            dialogs,
            Text("Importing " + std::to_string(dry.imported) + " pictures of " + folder + " into " + archiveName),
            folders, archivePath, catalogue, folder, false);
        if (done.cancelled) {
            ShowOwnMessage(dialogs, MessageKind::Information,
                           "Import all from " + folder + " cancelled: nothing was written into " + archiveName);
            return false;
        }
        const std::vector<int> rows = RowsWritten(done);
        if (!rows.empty() && showChanged)
            showChanged(rows);
        // The box is an error when any row failed or the table reported an error.
        ShowOwnMessage(dialogs, done.failed || !done.tableError.empty() ? MessageKind::Error : MessageKind::Information,
                       ResultText("Imported from " + folder + " into " + archiveName, done));
        return !rows.empty();
    } catch (const std::exception& e) {
        ShowOwnMessage(dialogs, MessageKind::Error,
                       "Import all from " + folder + " into " + archiveName + ": " + e.what() +
                           "; nothing was written");
    }
    return false;
}

bool ImportDroppedPictureCommand(UserDialogs& dialogs, const WorkFolders& folders, const TextureCatalogue& catalogue,
                                 const std::string& archivePath, int mark, const std::string& picturePath,
                                 const ShowRowsWritten& showChanged)
{
    // An out-of-range mark, for example -1 when nothing is selected, returns at once without a
    // question.
    if (mark < 0 || static_cast<std::size_t>(mark) >= catalogue.Count())
        return false;
    const std::string texture = RowName(catalogue, static_cast<std::size_t>(mark));
    if (!dialogs.Ask(kApplicationTitle, Text("Import " + picturePath + " into " + texture + "?"), "Import", "Cancel"))
        return false;
    try {
        ImportOptions options;
        const RowPalettes palettes = RowPalettes::Read(folders, archivePath);
        options.palette = ImportPaletteOf(palettes, archivePath, catalogue, mark);
        // ImportPicture calls this with its warnings, and the user's answer decides whether it
        // writes. A declined import returns false without a box.
        options.confirm = [&](const std::vector<std::string>& warnings) {
            std::string text;
            for (const std::string& warning : warnings)
                text += warning + "\n";
            text += "Import " + picturePath + " into " + texture + " all the same?";
            return dialogs.Ask(kApplicationTitle, DisplayText(text), "Import", "Cancel");
        };
        const ImportResult r = ImportPicture(folders, archivePath, catalogue, mark, picturePath, options);
        if (r.declined)
            return false;
        // A picture equal to its texture still shows the result text, but showChanged is skipped
        // and the command returns false.
        if (!r.unchanged && showChanged)
            showChanged({mark});
        ShowOwnMessage(dialogs, MessageKind::Information, r.text);
        return !r.unchanged;
    } catch (const std::exception& e) {
        ShowOwnMessage(dialogs, MessageKind::Error, e.what());
    }
    return false;
}

bool ImportDroppedPicturesCommand(UserDialogs& dialogs, const WorkFolders& folders, const TextureCatalogue& catalogue,
                                  const std::string& archivePath, const QStringList& picturePaths,
                                  const ShowRowsWritten& showChanged)
{
    const std::string archiveName = FileNamePart(archivePath);
    std::vector<PictureForRow> matched;
    std::string matches;
    std::string leftOut;
    std::size_t left = 0;
    for (const QString& path : picturePaths) {
        const std::string file = path.toStdString();
        std::string reason;
        // Each file name is matched against the export naming. For an unmatched file, the reason
        // is kept, but only the first kListed are listed.
        const int row = RowOfExportName(FileNamePart(file), catalogue, &reason);
        if (row < 0) {
            if (++left <= kListed)
                leftOut += "\n" + reason;
            continue;
        }
        matched.push_back({row, file});
        if (matched.size() <= kListed)
            matches += "\n" + FileNamePart(file) + " into " + RowName(catalogue, static_cast<std::size_t>(row));
    }
    if (matched.size() > kListed)
        matches += "\n... and " + std::to_string(matched.size() - kListed) + " more";
    if (left > kListed)
        leftOut += "\n... and " + std::to_string(left - kListed) + " more";
    // If no dropped file names a row, the user is told so and asked nothing.
    if (matched.empty()) {
        ShowOwnMessage(dialogs, MessageKind::Error,
                       "None of the " + std::to_string(picturePaths.size()) + " pictures dropped names a row of " +
                           archiveName +
                           " as an export names its pictures (NNNN_NAME.png); nothing was written:" + leftOut);
        return false;
    }
    std::string question = "Import " + std::to_string(matched.size()) +
                           (matched.size() == 1 ? " picture" : " pictures") + " into " + archiveName +
                           " as one change?" + matches;
    if (left > 0)
        question += "\n\nLeft out (" + std::to_string(left) + "):" + leftOut;
    if (!dialogs.Ask(kApplicationTitle, DisplayText(question), "Import", "Cancel"))
        return false;
    try {
        const RowPalettes palettes = RowPalettes::Read(folders, archivePath);
        // Unlike Import all, there is no dry run and no progress window: all matched pictures go
        // through a single call.
        const ImportAllResult done = ImportPictureFiles(folders, archivePath, catalogue, matched, false, &palettes);
        const std::vector<int> rows = RowsWritten(done);
        if (!rows.empty() && showChanged)
            showChanged(rows);
        ShowOwnMessage(dialogs, done.failed ? MessageKind::Error : MessageKind::Information,
                       ResultText("Imported the pictures dropped into " + archiveName, done));
        return !rows.empty();
    } catch (const std::exception& e) {
        ShowOwnMessage(dialogs, MessageKind::Error, e.what());
    }
    return false;
}

}  // namespace veskar
