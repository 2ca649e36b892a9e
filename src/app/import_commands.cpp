/*
 * Imports one picture into a texture, or exports every texture of the archive into a folder. An
 * import asks first about dithering, identical copies and losses, and uses the palette attached to
 * the row. An export runs ExportAll under a progress reporter. It then offers a second pass that
 * overwrites the pictures edited since the last export, and ends with one message that combines
 * both passes.
 */
#include "app/import_commands.h"

#include <atomic>

#include "app/edit_session.h"
#include "app/progress_relay.h"
#include "app/qt_text.h"
#include "operations/archive_write.h"
#include "operations/attached_palettes.h"
#include "operations/batch.h"
#include "operations/copies.h"
#include "operations/import.h"
#include "operations/texture.h"
#include "platform/files.h"
#include "pvr/picture.h"

namespace veskar {

namespace {

// "PIXEL FORMAT, DATA FORMAT" of the entry when its layout is one that dithering changes (16-bit
// direct in ARGB1555, RGB565, ARGB4444 or RGB555, or palettised); nothing otherwise, or when the
// entry cannot be read (the import then says why).
std::optional<std::string> DitherableLayout(const std::string& archivePath, const TextureCatalogue& catalogue, int mark)
{
    // Any exception while reading the entry gives nothing, so no dither question is asked and the
    // import reports the error itself.
    try {
        const EntryTexture t = ReadEntryTexture(archivePath, catalogue, mark);
        if (!t.layout)
            return std::nullopt;
        const std::uint8_t pf = t.header.pixelFormat;
        // Direct means twiddled or linear data. A palettised data format qualifies whatever its
        // pixel format is.
        const bool direct = t.layout->kind == pvr::Kind::Twiddled || t.layout->kind == pvr::Kind::Linear;
        const bool sixteenBit = pf == pvr::pixel::Argb1555 || pf == pvr::pixel::Rgb565 || pf == pvr::pixel::Argb4444 ||
                                pf == pvr::pixel::Rgb555;
        if (!pvr::IsPalettised(t.header.dataFormat) && !(direct && sixteenBit))
            return std::nullopt;
        return PixelFormatName(pf) + ", " + DataFormatName(t.header.dataFormat);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

namespace {

inline const char* const kImportPictureCaption = "Import picture";

// The question asked before a result that loses what the texture holds is written; true: write it.
bool ConfirmLosses(UserDialogs& dialogs, const std::string& picturePath, const std::string& name, int mark,
                   const std::vector<std::string>& warnings)
{
    // The question lists each warning ImportPicture gave. Answering "Write" makes it go on.
    std::string text =
        "Importing " + Escaped(picturePath) + " into texture " + RowLabel(name, mark) + " would lose part of it:";
    for (const std::string& warning : warnings)
        text += "\n" + warning;
    text += "\n\nWrite the texture anyway?";
    return dialogs.Ask(kImportPictureCaption, DisplayText(text), "Write", "Keep the texture");
}

}  // namespace

bool ImportPictureCommand(UserDialogs& dialogs, const WorkFolders& folders, const TextureCatalogue& catalogue,
                          const std::string& archivePath, int mark,
                          const std::function<void(const std::vector<int>& rows)>& showChanged,
                          const std::function<void(const std::string& text)>& showStatus)
{
    // A mark outside the catalogue returns false before any dialog opens.
    if (mark < 0 || static_cast<std::size_t>(mark) >= catalogue.Count())
        return false;
    const std::optional<QString> picture = dialogs.OpenFile("OpenDialog3", kImportPictureFilter);
    if (!picture)
        return false;
    const std::string& name = catalogue.names[static_cast<std::size_t>(mark)];
    ImportOptions options;
    // Dithering is asked only for layouts it changes. Cancelling that question writes nothing;
    // otherwise options.dither keeps its default.
    if (const std::optional<std::string> layout = DitherableLayout(archivePath, catalogue, mark)) {
        const std::optional<bool> dither =
            dialogs.AskDither(Text("Import " + picture->toStdString() + " into texture \"" + name + "\" (row " +
                                   std::to_string(mark) + ", " + *layout + ")."));
        if (!dither)
            return false;
        options.dither = *dither;
    }
    const std::string picturePath = picture->toStdString();
    try {
        // A texture with identical copies: the user says whether they are written too.
        if (const std::vector<int> copies = IdenticalCopiesOf(archivePath, catalogue, mark);
            AskWriteCopies(dialogs, name, copies))
            options.copies = copies;
        // The lambda refers to locals of this function. It is valid because ImportPicture is
        // called before they end.
        options.confirm = [&](const std::vector<std::string>& warnings) {
            return ConfirmLosses(dialogs, picturePath, name, mark, warnings);
        };
        // The attached palettes are read from the file on every import, so the import always sees
        // the file as it stands.
        const RowPalettes palettes = RowPalettes::Read(folders, archivePath);
        options.palette = ImportPaletteOf(palettes, archivePath, catalogue, mark);
        const ImportResult r = ImportPicture(folders, archivePath, catalogue, mark, picturePath, options);
        // A declined import goes to the status line when there is a status callback, and otherwise
        // to a message box.
        if (r.declined) {
            if (showStatus)
                showStatus(r.text);
            else
                ShowOwnMessage(dialogs, MessageKind::Information, r.text);
            return false;
        }
        // The new texture is shown before the box that tells of it.
        if (!r.unchanged && showChanged) {
            // The texture's row comes first, then its copies: mark 5 with copies {9, 12} gives {5,
            // 9, 12}.
            std::vector<int> rows{mark};
            rows.insert(rows.end(), r.copies.begin(), r.copies.end());
            showChanged(rows);
        }
        ShowOwnMessage(dialogs, MessageKind::Information, r.text);
        // Returns true only when the texture was written with a change.
        return !r.unchanged;
    } catch (const ImportRefused& e) {
        ShowOwnMessage(dialogs, MessageKind::Error, e.what());
    } catch (const pvr::PictureError& e) {
        ShowOwnMessage(dialogs, MessageKind::Error, e.what());
    }
    return false;
}

// options is taken by value, so the hooks set here stay local. An exception from ExportAll is
// stored in failure instead of being thrown.
ExportAllResult RunExport(const WorkFolders& folders, const std::string& archivePath, const TextureCatalogue& textures,
                          const std::string& folder, ExportAllOptions options, ProgressReporter& progress,
                          std::atomic<bool>& cancel, std::string& failure)
{
    ExportAllResult result;
    ProgressRelay::Run(progress, cancel, [&](const ProgressRelay::Step& step) {
        try {
            options.cancel = &cancel;
            // The caller's rowDone is called first, then the progress step for each row.
            const auto outer = options.rowDone;
            options.rowDone = [&](const ExportRow& row, std::size_t done, std::size_t all) {
                if (outer)
                    outer(row, done, all);
                step(done, all);
            };
            result = ExportAll(folders, archivePath, textures, folder, options);
        } catch (const std::exception& e) {
            failure = e.what();
        }
    });
    return result;
}

namespace {

constexpr std::size_t kNamedKeptFiles = 5;

// "0001_a.png, 0002_b.png, ... (and N more)": the first files of the rows kept.
std::string KeptFiles(const std::vector<ExportRow>& kept, std::size_t count)
{
    std::string text;
    for (std::size_t i = 0; i < kept.size() && i < kNamedKeptFiles; ++i)
        text += (i ? ", " : "") + kept[i].file;
    if (count > std::min(kept.size(), kNamedKeptFiles))
        text += " (and " + std::to_string(count - std::min(kept.size(), kNamedKeptFiles)) + " more)";
    return text;
}

}  // namespace

void ExportAllCommand(UserDialogs& dialogs, const WorkFolders& folders,
                      const std::shared_ptr<const TextureCatalogue>& catalogue, const std::string& archivePath,
                      const std::string& preselectedFolder, ExportAllStop* stop)
{
    const std::optional<QString> chosen = dialogs.SelectFolder(
        kSelectFolderText, DirectoryExists(preselectedFolder) ? Text(preselectedFolder) : QString());
    if (!chosen)
        return;
    std::string folder = chosen->toStdString();
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();

    const int total = static_cast<int>(catalogue->Count());
    // The worker keeps the catalogue it was given: the window may open another archive meanwhile.
    const std::shared_ptr<const TextureCatalogue> kept = catalogue;
    const TextureCatalogue& textures = *kept;
    ExportAllStop ownStop;
    // The same cancel flag serves both passes, and it belongs to the caller when a stop is given.
    std::atomic<bool>& cancel = stop ? stop->cancel : ownStop.cancel;
    std::string failure;
    std::vector<std::size_t> keptRows;  // every row whose file was kept, in row order
    ExportAllResult result;
    const RowPalettes palettes = RowPalettes::Read(folders, archivePath);  // as import-all reads them
    {
        // The first reporter lives only inside this block, which ends before any question or
        // message below.
        const std::unique_ptr<ProgressReporter> progress = dialogs.StartProgress(
            kExportAllCaption, Text("Exporting " + std::to_string(total) + " textures into " + folder), total);
        ExportAllOptions options;
        options.palettes = &palettes;
        // Collects the rows whose files were kept. They become the rows of the second pass.
        options.rowDone = [&](const ExportRow& row, std::size_t, std::size_t) {
            if (row.kept)
                keptRows.push_back(row.row);
        };
        result = RunExport(folders, archivePath, textures, folder, options, *progress, cancel, failure);
    }

    // The window was closed meanwhile: what was written stays, and nothing more is shown.
    if (stop && stop->windowClosed)
        return;
    // A failure shows only its text, with no summary.
    if (!failure.empty()) {
        ShowOwnMessage(dialogs, MessageKind::Error, failure);
        return;
    }

    // Pictures edited since the last export were kept: the user says whether the textures' replace them.
    std::size_t replaced = 0;
    ExportAllResult again;
    bool askedKept = false, replacing = false;
    // Replacing is offered only after a run that was neither cancelled nor stopped.
    if (result.kept > 0 && !result.cancelled && !result.stopped) {
        askedKept = true;
        const bool one = result.kept == 1;
        const std::string question =
            std::to_string(result.kept) + (one ? " picture" : " pictures") + " in " + folder +
            (one ? " differs" : " differ") + " from what the last export there wrote, so " +
            (one ? "it was" : "they were") + " kept: " + KeptFiles(result.keptRows, result.kept) + ".\nReplace " +
            (one ? "it" : "them") + " with the " + (one ? "texture's picture" : "textures' pictures") +
            "? The edits in " + (one ? "it" : "them") + " are lost then.";
        replacing = dialogs.Ask(kExportAllCaption, DisplayText(question), "Replace", "Keep them");
        if (replacing) {
            const std::unique_ptr<ProgressReporter> progress = dialogs.StartProgress(
                kExportAllCaption,
                Text("Replacing " + std::to_string(keptRows.size()) + " edited pictures in " + folder),
                static_cast<int>(keptRows.size()));
            ExportAllOptions options;
            options.palettes = &palettes;
            // The second pass writes only the kept rows, with overwrite and keepOtherLines set.
            options.rows = &keptRows;
            options.overwrite = true;
            options.keepOtherLines = true;
            again = RunExport(folders, archivePath, textures, folder, options, *progress, cancel, failure);
            if (stop && stop->windowClosed)
                return;
            if (!failure.empty()) {
                ShowOwnMessage(dialogs, MessageKind::Error, failure);
                return;
            }
            // replaced counts what the second pass wrote, and it is added to the first pass's
            // written count below.
            replaced = again.written;
        }
    }

    std::string text = std::to_string(result.written + replaced) + " of " + std::to_string(total) +
                       " textures written into " + folder + " (list: " + result.tablePath + ")";
    if (result.cancelled || again.cancelled)
        text += "\nCancelled: the textures written so far were kept.";
    if (result.stopped)
        text += "\nStopped: there is no space left for the files (" + result.stopError + "). The other " +
                std::to_string(result.notTried) + " textures were not tried; free some space and export again.";
    if (askedKept && replacing)
        text += "\n" + std::to_string(replaced) + " of the " + std::to_string(result.kept) +
                " pictures edited since the last export were replaced with the textures' pictures.";
    else if (result.kept > 0)
        text += "\n" + std::to_string(result.kept) + (result.kept == 1 ? " picture" : " pictures") +
                " edited since the last export " + (result.kept == 1 ? "was" : "were") + " kept as " +
                (result.kept == 1 ? "it was: " : "they were: ") + KeptFiles(result.keptRows, result.kept) + ".";
    // Failures of both passes are merged. When fewer are listed than failed, the text says so: 12
    // failed with 10 listed gives "12 failed (the first 10):".
    std::vector<ExportRow> failures = result.failures;
    failures.insert(failures.end(), again.failures.begin(), again.failures.end());
    const std::size_t failed = result.failed + again.failed;
    if (failed > 0) {
        text += "\n" + std::to_string(failed) + " failed" +
                (failures.size() < failed ? " (the first " + std::to_string(failures.size()) + ")" : "") + ":";
        for (const ExportRow& row : failures)
            text += "\nrow " + std::to_string(row.row) + " \"" + textures.names[row.row] + "\": " + row.error;
    }
    // Only the second pass's table error is reported here.
    if (!again.tableError.empty())
        text += "\nThe list " + again.tablePath + " was not brought up to date: " + again.tableError;
    // The message is an error when any texture failed or the export was stopped. A cancelled
    // export alone stays informational.
    ShowOwnMessage(dialogs, failed == 0 && !result.stopped ? MessageKind::Information : MessageKind::Error, text);
}

}  // namespace veskar
