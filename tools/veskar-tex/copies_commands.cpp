/*
 * Runs dupes, diff and edit, and insert and import with --all-copies. Each command loads the
 * archive with LoadCatalogue, so an unfinished change is rolled back first, and turns ROW into a
 * row with RowOf. Library exceptions that mean "nothing was written" (RangesConflict,
 * ImportRefused, ArchivesDoNotLineUp) are rethrown as Refused, so main exits with code 2. edit
 * writes the row as a picture, then loops with a file watch, an optional editor process and a
 * Ctrl+C catch, writing each save into the row until one of them ends the session.
 */
#include "copies_commands.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <thread>

#include "batch.h"
#include "common.h"
#include "operations/archive_write.h"
#include "operations/copies.h"
#include "operations/edit_save.h"
#include "operations/import.h"
#include "operations/modpack.h"
#include "platform/child_process.h"
#include "platform/editor_command.h"
#include "platform/errors.h"
#include "platform/file_watch.h"
#include "platform/terminal.h"
#include "pvr/picture.h"

namespace veskar::tex {

namespace {

}  // namespace

bool TakeFlag(std::vector<std::string>& args, const std::string& flag)
{
    // Every occurrence is removed, wherever it stands: {"a", "--dither", "b", "--dither"} becomes
    // {"a", "b"} and returns true.
    const auto end = std::remove(args.begin(), args.end(), flag);
    const bool found = end != args.end();
    args.erase(end, args.end());
    return found;
}

int DupesCommand(const WorkFolders& folders, const std::vector<std::string>& args)
{
    if (args.size() != 1)
        throw UsageError{};
    const TextureCatalogue c = LoadCatalogue(folders, args[0]);
    std::string out;
    for (const CopyGroup& g : FindIdenticalCopies(args[0], c)) {
        // Each group is one line: the number of rows, the layout bytes, then a tab-separated "ROW
        // NAME" for each row, in the order FindIdenticalCopies returns.
        out += std::to_string(g.rows.size()) + '\t' + std::to_string(g.layoutBytes);
        for (const int row : g.rows)
            out += '\t' + std::to_string(row) + ' ' + Escaped(c.names[static_cast<std::size_t>(row)]);
        out += '\n';
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
}

int DiffCommand(const WorkFolders& folders, const std::vector<std::string>& args)
{
    std::vector<std::string> positional;
    ExportAllOptions options;
    options.format = ExportFormat::Pvr;  // exact: every layout byte as CHANGED holds it
    for (std::size_t i = 0; i < args.size(); ++i) {
        // --as needs a value after it. A bare --as as the last argument falls to the "--" branch
        // below and is a usage error.
        if (args[i] == "--as" && i + 1 < args.size()) {
            const std::string& as = args[++i];
            if (as == "png")
                options.format = ExportFormat::Png;
            else if (as == "bmp")
                options.format = ExportFormat::Bmp;
            else if (as == "pvr")
                options.format = ExportFormat::Pvr;
            else
                throw UsageError{};
        } else if (args[i].rfind("--", 0) == 0) {
            throw UsageError{};
        } else {
            positional.push_back(args[i]);
        }
    }
    if (positional.size() != 3)
        throw UsageError{};
    const TextureCatalogue original = LoadCatalogue(folders, positional[0]);
    const TextureCatalogue changed = LoadCatalogue(folders, positional[1]);
    // Called for each exported row. A file kept because it was edited since the last pack goes to
    // standard output; a row that failed goes to standard error with its error.
    options.rowDone = [&](const ExportRow& row, std::size_t, std::size_t) {
        if (row.kept)
            std::printf("kept %s (row %zu \"%s\"): it differs from what the last pack wrote there\n",
                        Escaped(row.file).c_str(), row.row, Escaped(changed.names[row.row]).c_str());
        else if (!row.written)
            std::fprintf(stderr, "row %zu \"%s\": %s\n", row.row, Escaped(changed.names[row.row]).c_str(),
                         TerminalSafe(row.error).c_str());
    };
    ModPackResult r;
    try {
        // The positional arguments are ORIGINAL, CHANGED and OUTDIR. Archives that do not line up
        // are a refusal (exit 2), not an error.
        r = WriteModPack(folders, positional[0], original, positional[1], changed, positional[2], options);
    } catch (const ArchivesDoNotLineUp& e) {
        throw Refused(e.what());
    }
    if (r.exported.stopped)
        std::fprintf(stderr,
                     "Stopped: there is no space left for the files (%s). %zu written; the other %zu rows "
                     "were not tried. Free some space and write the pack again\n",
                     TerminalSafe(r.exported.stopError).c_str(), r.exported.written, r.exported.notTried);
    if (!r.exported.tableError.empty())
        std::fprintf(stderr, "%s\n", WithFullStop(r.exported.tableError).c_str());
    for (const std::size_t row : r.rows)
        std::printf("%zu\t%s\t%s\n", row, Escaped(changed.names[row]).c_str(),
                    ExportFileName(row, changed.names[row], options.format).c_str());
    std::printf("%zu textures differ; %zu written, %zu failed%s, into %s (table %s%s)\n", r.rows.size(),
                r.exported.written, r.exported.failed,
                r.exported.stopped && r.exported.notTried > 0
                    ? (", " + std::to_string(r.exported.notTried) + " not tried").c_str()
                    : "",
                positional[2].c_str(), r.exported.tablePath.c_str(),
                r.exported.tableError.empty() ? "" : ", not written");
    // Exit 0 needs every part to have worked: no row failed, no stop for lack of space, and the
    // table was written.
    return r.exported.failed == 0 && !r.exported.stopped && r.exported.tableError.empty() ? 0 : kExitError;
}

int InsertWithCopies(const WorkFolders& folders, const std::vector<std::string>& args)
{
    if (args.size() != 3)
        throw UsageError{};
    const TextureCatalogue c = LoadCatalogue(folders, args[0]);
    const std::size_t row = RowOf(c, args[0], args[1]);
    std::string refusal;
    std::vector<int> copies;
    InsertResult result = InsertResult::Completed;
    try {
        // InsertPvrTextureWithCopies fills copies with the rows written besides this one, for
        // InsertedText, and fills refusal when it turns the insert down.
        result = InsertPvrTextureWithCopies(folders, args[0], c, static_cast<int>(row), args[2], &copies, &refusal);
    } catch (const RangesConflict& conflict) {
        throw Refused(conflict.what());
    }
    switch (result) {
    // The fixed sizes-do-not-match text comes first, then the details InsertPvrTextureWithCopies
    // gave.
    case InsertResult::SizesDoNotMatch: throw Refused(std::string(kSizesDoNotMatch) + "\n" + refusal);
    case InsertResult::WouldOverwrite: throw Refused(refusal);
    case InsertResult::Completed: break;
    }
    std::printf("%s\n", InsertedText(copies).c_str());
    return 0;
}

int ImportWithCopies(const WorkFolders& folders, const std::vector<std::string>& commandArgs)
{
    std::vector<std::string> args = commandArgs;
    const bool dither = TakeFlag(args, "--dither");
    // After --dither is taken, exactly ARCHIVE ROW PICTURE must remain. So a --palette here is a
    // usage error, and the attached palettes are always the ones used.
    if (args.size() != 3)
        throw UsageError{};
    const TextureCatalogue c = LoadCatalogue(folders, args[0]);
    const std::size_t row = RowOf(c, args[0], args[1]);
    const int mark = static_cast<int>(row);
    try {
        const RowPalettes attached = AttachedPalettes(folders, args[0], false);
        ImportOptions how;
        // The identical copies are found before the picture is written, while they still match the
        // row.
        how.copies = IdenticalCopiesOf(args[0], c, mark);
        how.palette = ImportPaletteOf(attached, args[0], c, mark);
        how.dither = dither;
        const ImportResult r = ImportPicture(folders, args[0], c, mark, args[2], how);
        std::printf("%s\n", r.text.c_str());
        for (const std::string& warning : r.warnings)
            std::fprintf(stderr, "warning: %s.\n", TerminalSafe(warning).c_str());
    } catch (const ImportRefused& refused) {
        throw Refused(refused.what());
    } catch (const RangesConflict& conflict) {
        throw Refused(conflict.what());
    }
    return 0;
}

int EditCommand(const WorkFolders& folders, const std::vector<std::string>& commandArgs)
{
    std::vector<std::string> args = commandArgs;
    // Both flags are removed wherever they stand before the remaining arguments are parsed, so
    // only --editor CMD and the positionals are left.
    const bool allCopies = TakeFlag(args, "--all-copies");
    const bool dither = TakeFlag(args, "--dither");
    std::optional<std::string> editor;
    std::vector<std::string> positional;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--editor" && i + 1 < args.size())
            editor = args[++i];
        else if (args[i].rfind("--", 0) == 0)
            throw UsageError{};
        else
            positional.push_back(args[i]);
    }
    if (positional.size() != 2)
        throw UsageError{};
    // VESKAR_EDITOR is used only when --editor was not given and the variable is set and not
    // empty.
    if (!editor)
        if (const char* fromEnvironment = std::getenv("VESKAR_EDITOR"); fromEnvironment && *fromEnvironment)
            editor = fromEnvironment;
    const std::string& archive = positional[0];
    const TextureCatalogue c = LoadCatalogue(folders, archive);
    const std::size_t row = RowOf(c, archive, positional[1]);
    const int mark = static_cast<int>(row);
    const std::string& name = c.names[row];

    // The copies as they are before the first save.
    const std::vector<int> copies = allCopies ? IdenticalCopiesOf(archive, c, mark) : std::vector<int>{};
    const std::string path = WriteEditPicture(folders, archive, c, mark);
    PollingFileWatch watch(path);

    std::optional<InterruptCatch> ctrlC;
    // Held in an optional so it can be reset before the summary. interrupted dereferences it, so
    // it is read only while the catch is in place.
    ctrlC.emplace();
    const auto interrupted = [&] { return ctrlC->Interrupted(); };

    std::unique_ptr<ChildProcess> child;
    if (editor) {
        child = std::make_unique<ChildProcess>(EditorArguments(*editor, path));
        std::printf("Editing row %d \"%s\" in %s: %s (every save is written; ends with the editor or Ctrl+C)\n", mark,
                    Escaped(name).c_str(), SplitCommandLine(*editor).front().c_str(), path.c_str());
    } else {
        std::printf("Editing row %d \"%s\": open %s in any paint program; every save is written. Ctrl+C ends.\n", mark,
                    Escaped(name).c_str(), path.c_str());
    }
    if (!copies.empty())
        std::printf("Its identical copies are written with it: rows %s\n", RowList(copies).c_str());
    std::fflush(stdout);

    int written = 0;
    int saves = 0;  // written or not
    auto save = [&] {
        ++saves;
        const SavedEdit s = WriteSavedEdit(folders, archive, c, mark, path, copies, dither);
        if (s.outcome == SavedEdit::Outcome::Written)
            ++written;
        std::printf("%s\n", s.text.c_str());
        for (const std::string& warning : s.warnings)
            std::printf("warning: %s.\n", TerminalSafe(warning).c_str());
        std::fflush(stdout);
    };
    // A save just before the end is still taken: the watch settles for a few looks.
    auto lastLook = [&] {
        // Three looks 100 ms apart, about 300 ms in all, each writing any save the watch reports.
        for (int settle = 0; settle < 3; ++settle) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (watch.Saved())
                save();
        }
    };
    // An editor that returns at once without a save has usually passed the file to a copy of itself that
    // was already running: the saves come later, so the watch goes on until the user ends it.
    const auto started = std::chrono::steady_clock::now();
    bool handedOver = false;
    // Each pass checks Ctrl+C, then writes any save. After a hand-over it waits up to 100 ms for
    // input, which ends the session; otherwise it checks the editor, then sleeps 100 ms.
    for (;;) {
        if (interrupted())
            break;
        if (watch.Saved())
            save();
        if (handedOver) {
            if (WaitForInput(100) != InputEvent::None)
                break;
            continue;
        }
        // Once the editor has exited, any save or a run longer than 5 s ends the session. An
        // editor that returned after 0.2 s with no save leads to a hand-over: the watch goes on
        // until Enter or Ctrl+C.
        if (child && !child->Running()) {
            lastLook();
            if (saves > 0 || std::chrono::steady_clock::now() - started > std::chrono::seconds(5))
                break;
            handedOver = true;
            std::printf("The editor returned at once, as programs that pass the file to a running copy do; watching "
                        "%s: press Enter or Ctrl+C when done\n",
                        Escaped(path).c_str());
            std::fflush(stdout);
            continue;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // The path where the editor exited has already had its last look; these two endings have not.
    if (handedOver || interrupted())
        lastLook();
    // Read before ctrlC.reset(), after which interrupted could no longer be called.
    const bool stopped = interrupted();
    ctrlC.reset();
    // Only saves that were written are counted here; saves also counts the ones that were not, and
    // is used only to end the session.
    std::printf("%d save%s written into row %d \"%s\"%s\n", written, written == 1 ? "" : "s", mark,
                Escaped(name).c_str(), stopped ? " (ended by Ctrl+C)" : "");
    return 0;
}

}  // namespace veskar::tex
