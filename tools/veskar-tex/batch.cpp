/*
 * Carries out the import of one picture into a row, the export of every row to a folder, and the
 * import of a folder back into an archive. Each command parses its arguments and loads the
 * archive's catalogue or index. It then picks a palette, hands the work to the operations library,
 * and turns the results into lines on standard output and standard error plus an exit code. A
 * --palette file takes precedence, and attached palettes are read only without one. Per-row
 * results arrive through callbacks in the options, which draw a progress bar or gather error
 * lines.
 */
#include "batch.h"

#include <cstdio>
#include <optional>

#include "common.h"
#include "copies_commands.h"
#include "operations/attached_palettes.h"
#include "operations/batch.h"
#include "operations/copies.h"
#include "operations/import.h"
#include "platform/terminal.h"
#include "pvr/decode.h"
#include "pvr/picture.h"

namespace veskar::tex {

namespace {

// The positional arguments, and the values of the options named (an option without its value, or
// one not named, is a usage error).
struct Parsed {
    // Every argument that is not an accepted option, in the order given.
    std::vector<std::string> positional;
    std::optional<std::string> palette;
    std::optional<std::string> as;
    bool dryRun = false;
    bool dither = false;
    std::optional<std::string> makePalette;
};

// Which options a command takes beside its positional arguments.
struct Accepts {
    bool palette = false, as = false, dryRun = false, dither = false, makePalette = false;
};

// The three bools say whether --palette, --as and --dry-run are accepted, and more adds --dither
// and --make-palette. A value option given as the last argument falls through to the "--" test and
// is a usage error. Only a "--" prefix is refused, so "-" or "-x" counts as positional. A repeated
// option keeps its last value.
Parsed Parse(const std::vector<std::string>& args, bool palette, bool as, bool dryRun, Accepts more = {})
{
    Parsed p;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (more.dither && a == "--dither")
            p.dither = true;
        else if (more.makePalette && a == "--make-palette" && i + 1 < args.size())
            p.makePalette = args[++i];
        else if (palette && a == "--palette" && i + 1 < args.size())
            p.palette = args[++i];
        else if (as && a == "--as" && i + 1 < args.size())
            p.as = args[++i];
        else if (dryRun && a == "--dry-run")
            p.dryRun = true;
        else if (a.size() > 1 && a[0] == '-' && a[1] == '-')
            throw UsageError{};
        else
            p.positional.push_back(a);
    }
    return p;
}

// Without a path there is no palette, and callers fall back to attached ones. The file read is
// capped at 1 MiB, and parse failures and palettes of 0 colours are both reported with the escaped
// path.
std::optional<pvr::Palette> LoadPalette(const std::optional<std::string>& path)
{
    if (!path)
        return std::nullopt;
    const std::vector<std::uint8_t> bytes =
        pvr::ReadFileBytes(*path, 1 << 20, "a palette file holds at most 256 colours");
    try {
        const pvr::Palette palette = pvr::ReadPalette(bytes);
        if (pvr::PaletteColourCount(bytes) == 0)
            throw Error(Escaped(*path) +
                        " holds a palette of 0 colours; give a palette file with the texture's colours");
        return palette;
    } catch (const pvr::FormatError& e) {
        throw Error(Escaped(*path) + " is not a readable palette file: " + e.what());
    }
}

// A bar on standard error, redrawn in place; only when standard error is a terminal.
class ProgressBar {
public:
    ProgressBar() : shown_(StandardErrorIsTerminal()) {}
    void Show(std::size_t done, std::size_t total)
    {
        // Skipping total 0 also avoids the division below.
        if (!shown_ || total == 0)
            return;
        constexpr std::size_t kWidth = 40;
        // 3 of 12 done fills 3 * 40 / 12 = 10 cells.
        const std::size_t filled = done * kWidth / total;
        std::fprintf(stderr, "\r[%s%s] %zu/%zu", std::string(filled, '#').c_str(),
                     std::string(kWidth - filled, ' ').c_str(), done, total);
        std::fflush(stderr);
    }
    // Clears the bar so that a line can be written in its place.
    void Clear()
    {
        if (shown_)
            std::fprintf(stderr, "\r\033[K");
    }

private:
    bool shown_;
};

// Lines for standard error gathered and written in large pieces (standard error has no buffer of its
// own): a table of many refused lines costs a few writes, not one a line. What is left is written when
// it goes out of scope, an exception on its way included.
class ErrorLines {
public:
    ErrorLines() = default;
    ErrorLines(const ErrorLines&) = delete;
    ErrorLines& operator=(const ErrorLines&) = delete;
    ~ErrorLines() { Flush(); }
    void Add(const std::string& line)
    {
        text_ += line;
        text_ += '\n';
        // The text is written once 64 KiB has gathered; the rest waits for Flush or the
        // destructor.
        if (text_.size() >= kPiece)
            Flush();
    }
    void Flush()
    {
        if (!text_.empty())
            std::fwrite(text_.data(), 1, text_.size(), stderr);
        text_.clear();
    }

private:
    static constexpr std::size_t kPiece = 64 * 1024;
    std::string text_;
};

}  // namespace

// The palettes attached to the archive's textures, when no --palette is given (it wins); what cannot
// be read of them is told on standard error.
RowPalettes AttachedPalettes(const WorkFolders& folders, const std::string& archive, bool given)
{
    // With a palette option the attached palettes are not read at all, so no warnings about them
    // appear.
    if (given)
        return {};
    RowPalettes palettes = RowPalettes::Read(folders, archive);
    for (const std::string& problem : palettes.Problems())
        std::fprintf(stderr, "warning: %s.\n", TerminalSafe(problem).c_str());
    return palettes;
}

int ImportCommand(const WorkFolders& folders, const std::vector<std::string>& args)
{
    Accepts more;
    more.dither = more.makePalette = true;
    const Parsed p = Parse(args, true, false, false, more);
    // Exactly archive, row and picture are required, and --palette and --make-palette exclude each
    // other.
    if (p.positional.size() != 3 || (p.palette && p.makePalette))
        throw UsageError{};
    const TextureCatalogue c = LoadCatalogue(folders, p.positional[0]);
    const std::size_t row = RowOf(c, p.positional[0], p.positional[1]);
    const std::optional<pvr::Palette> palette = LoadPalette(p.palette);
    const RowPalettes attached = AttachedPalettes(folders, p.positional[0], p.palette || p.makePalette);
    try {
        ImportOptions options;
        // A given palette wins; otherwise ImportPaletteOf picks from the attached palettes for
        // this row. Both pointed-to objects outlive the call.
        options.palette = palette ? &*palette : ImportPaletteOf(attached, p.positional[0], c, static_cast<int>(row));
        options.dither = p.dither;
        options.makePalette = p.makePalette.value_or("");
        const ImportResult r =
            ImportPicture(folders, p.positional[0], c, static_cast<int>(row), p.positional[2], options);
        std::printf("%s\n", r.text.c_str());
        for (const std::string& warning : r.warnings)
            std::fprintf(stderr, "warning: %s.\n", TerminalSafe(warning).c_str());
    } catch (const ImportRefused& refused) {
        // A library refusal is rethrown as this tool's Refused, carrying the same text.
        throw Refused(refused.what());
    }
    return 0;
}

int ExportAllCommand(const WorkFolders& folders, const std::vector<std::string>& commandArgs)
{
    std::vector<std::string> args = commandArgs;
    // --overwrite is handled by TakeFlag on the copy before Parse, which refuses any "--" option
    // it is not told of.
    const bool overwrite = TakeFlag(args, "--overwrite");
    const Parsed p = Parse(args, true, true, false);
    if (p.positional.size() != 2)
        throw UsageError{};
    const std::optional<pvr::Palette> palette = LoadPalette(p.palette);
    const RowPalettes attached = AttachedPalettes(folders, p.positional[0], p.palette.has_value());
    ExportAllOptions options;
    options.overwrite = overwrite;
    options.palette = palette ? &*palette : nullptr;
    options.palettes = &attached;
    // Only png, bmp and pvr are accepted; without --as, options.format keeps its default.
    if (p.as) {
        if (*p.as == "png")
            options.format = ExportFormat::Png;
        else if (*p.as == "bmp")
            options.format = ExportFormat::Bmp;
        else if (*p.as == "pvr")
            options.format = ExportFormat::Pvr;
        else
            throw UsageError{};
    }
    // Only the offsets are kept (the entries are read one by one as they are exported), so that the
    // memory used does not grow with the archive; the textures that are whole are exported even when
    // some rows' entries lie past the archive's end, and those rows are named one by one.
    RecoverArchive(p.positional[0]);
    const TextureCatalogue c = OffsetsCatalogue(LoadIndex(folders, p.positional[0]).offsets);
    ProgressBar bar;
    // Kept rows go to standard output and failed rows to standard error. Each is preceded by
    // clearing the bar so that the line does not land inside it, and the bar is redrawn after
    // every row.
    options.rowDone = [&](const ExportRow& row, std::size_t done, std::size_t total) {
        if (row.kept) {
            bar.Clear();
            std::printf("kept %s (row %zu \"%s\"): it differs from what the last export wrote there\n",
                        Escaped(row.file).c_str(), row.row, Escaped(row.name).c_str());
        } else if (!row.written) {
            bar.Clear();
            if (row.name.empty())
                std::fprintf(stderr, "row %zu: %s\n", row.row, TerminalSafe(row.error).c_str());
            else
                std::fprintf(stderr, "row %zu \"%s\": %s\n", row.row, Escaped(row.name).c_str(),
                             TerminalSafe(row.error).c_str());
        }
        bar.Show(done, total);
    };
    const ExportAllResult r = ExportAll(folders, p.positional[0], c, p.positional[1], options);
    // The bar is cleared so that the summary lines start at column 0.
    bar.Clear();
    if (r.stopped)
        std::fprintf(stderr,
                     "Stopped: there is no space left for the files (%s). %zu written; the other %zu rows "
                     "were not tried. Free some space and export again\n",
                     TerminalSafe(r.stopError).c_str(), r.written, r.notTried);
    if (!r.tableError.empty())
        std::fprintf(stderr, "%s\n", WithFullStop(r.tableError).c_str());
    // For example, 10 written, 2 kept and 1 failed gives "10 written, 2 kept (…), 1 failed".
    std::string counts = std::to_string(r.written) + " written, ";
    if (r.kept > 0)
        counts += std::to_string(r.kept) + " kept (edited since the last export: --overwrite replaces them), ";
    counts += std::to_string(r.failed) + " failed";
    if (r.cut > 0)
        counts += " (" + std::to_string(r.cut) + " cut short by the archive's end: mend their lines of the index file)";
    if (r.stopped && r.notTried > 0)
        counts += ", " + std::to_string(r.notTried) + " not tried";
    std::printf("%s, into %s (table %s%s)\n", counts.c_str(), Escaped(p.positional[1]).c_str(),
                Escaped(r.tablePath).c_str(), r.tableError.empty() ? "" : ", not written");
    // Kept rows do not make the run fail; a failed row, an unwritten table or a stop does.
    return r.failed == 0 && r.tableError.empty() && !r.stopped ? 0 : kExitError;
}

int ImportAllCommand(const WorkFolders& folders, const std::vector<std::string>& commandArgs)
{
    std::vector<std::string> args = commandArgs;
    // --all-copies is likewise taken out before Parse.
    const bool allCopies = TakeFlag(args, "--all-copies");
    Accepts more;
    more.dither = true;
    const Parsed p = Parse(args, true, false, true, more);
    if (p.positional.size() != 2)
        throw UsageError{};
    const TextureCatalogue c = LoadCatalogue(folders, p.positional[0]);
    const std::optional<pvr::Palette> palette = LoadPalette(p.palette);
    const RowPalettes attached = AttachedPalettes(folders, p.positional[0], p.palette.has_value());
    ImportAllOptions options;
    options.palette = palette ? &*palette : nullptr;
    options.palettes = &attached;
    options.dryRun = p.dryRun;
    ErrorLines errors;
    // The same reporter serves as the rowFailed callback during ImportAll and for rows whose final
    // status is Failed. A row that is not known is shown by its reason alone.
    const auto reportFailed = [&errors](const ImportRow& row) {
        if (!row.rowKnown)
            errors.Add(TerminalSafe(row.reason));
        else
            errors.Add("row " + std::to_string(row.row) + " \"" + Escaped(row.name) + "\" (" + Escaped(row.file) +
                       "): " + TerminalSafe(row.reason));
    };
    options.rowFailed = reportFailed;
    options.allCopies = allCopies;
    options.dither = p.dither;
    ImportAllResult r;
    try {
        r = ImportAll(folders, p.positional[0], c, p.positional[1], options);
    } catch (const RangesConflict& conflict) {
        // A range conflict stops the whole import and is reported as a refusal.
        throw Refused(conflict.what());
    }
    for (const ImportRow& row : r.rows) {
        if (row.status == ImportStatus::Failed) {
            reportFailed(row);
        } else if (row.status == ImportStatus::Unchanged && !row.reason.empty()) {
            std::printf("unchanged: row %zu \"%s\" (%s): %s\n", row.row, Escaped(row.name).c_str(),
                        Escaped(row.file).c_str(), TerminalSafe(row.reason).c_str());
        } else if (row.status == ImportStatus::Imported) {
            std::string line = (p.dryRun ? "would import " : "imported ") + Escaped(row.file) + " into row " +
                               std::to_string(row.row) + " \"" + Escaped(row.name) + "\"";
            if (row.psnr)
                line += ", " + PsnrText(*row.psnr);
            if (!row.copies.empty()) {
                std::string rows;
                for (const int copy : row.copies)
                    rows += (rows.empty() ? "" : ", ") + std::to_string(copy);
                line += ", and into its identical copies (rows " + rows + ")";
            }
            errors.Flush();  // the lines keep their order on a terminal
            std::printf("%s\n", line.c_str());
            for (const std::string& warning : row.warnings)
                std::fprintf(stderr, "warning: %s.\n", TerminalSafe(warning).c_str());
        }
    }
    // Error lines gathered after the last imported row are written before the summary.
    errors.Flush();
    std::printf("%s%s\n", r.Summary().c_str(), p.dryRun ? " (dry run: nothing written)" : "");
    if (const std::string note = r.ReencodedNote(); !note.empty())
        std::printf("%s\n", note.c_str());
    if (!r.tableError.empty())
        std::fprintf(stderr,
                     "The rows were written, but the table %s/textures.tsv could not be brought up to date (%s): "
                     "the next import-all of this folder takes the rows written as changed since the export\n",
                     Escaped(p.positional[1]).c_str(), TerminalSafe(r.tableError).c_str());
    // Only failed rows set the exit code; a table error is reported but leaves it at 0.
    return r.failed == 0 ? 0 : kExitError;
}

}  // namespace veskar::tex
