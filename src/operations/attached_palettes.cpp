/*
 * Reads and writes the text file that attaches PVP palettes to an archive's rows, and settles
 * which palette each row uses. ParsePaletteAttachments keeps every line as written and records,
 * for "all" and for each row, the 1-based line that names its file, so ChangeLine can replace, add
 * or drop that one line and write the whole file back. RowPalettes::Read reads each named PVP file
 * once into slots. SlotOf prefers a row's own slot to the "all" slot; Find, Use and SourceText
 * differ only in how they treat a palette that cannot be read. RowPalette applies the command's
 * rule, ImportPaletteOf wraps it for imports, and WriteTempPalette copies the chosen palette
 * beside the preview.
 */
#include "operations/attached_palettes.h"

#include <charconv>
#include <filesystem>

#include "operations/import.h"
#include "operations/texture.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "pvr/format.h"
#include "pvr/picture.h"

namespace veskar {

namespace {

// Read limits handed to ReadFileBytes: 4 MiB for the palettes file and 1 MiB for one PVP file.
constexpr std::size_t kMaxPalettesFileBytes = 4u << 20;
constexpr std::size_t kMaxPaletteFileBytes = 1u << 20;

bool Blank(char c) { return c == ' ' || c == '\t'; }

// Strips spaces, tabs and carriage returns from both ends, so a file with CRLF endings parses like
// one with LF endings; blanks inside the text stay.
std::string_view Trimmed(std::string_view s)
{
    while (!s.empty() && (Blank(s.front()) || s.front() == '\r'))
        s.remove_prefix(1);
    while (!s.empty() && (Blank(s.back()) || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

std::string LineText(const std::string& fileName, std::size_t line)
{
    return Escaped(fileName) + ", line " + std::to_string(line);
}

// The text of the file, its lines joined by '\n' and ended by one.
std::string Joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

// Written as the first line only when an attach creates the file or finds it with no lines.
std::string Header(const std::string& archiveName)
{
    return "# Palettes of the textures of " + archiveName +
           ": \"all FILE.pvp\" for every palettised texture, \"ROW FILE.pvp\" for row ROW\n"
           "# (0-based, the order of the index file); paths from the base folder.";
}

// The key a line starts with: the row number, or "all" when no row is given.
std::string RowText(std::optional<std::size_t> row) { return row ? std::to_string(*row) : std::string("all"); }

}  // namespace

std::string PalettesFilePath(const WorkFolders& folders, const std::string& archivePath)
{
    return folders.System() + FileNamePart(archivePath) + kPalettesExtension;
}

std::shared_ptr<const AttachedPalette> ReadPaletteFile(const std::string& path)
{
    // Every failure below is rethrown as Error naming the path. FormatError means the bytes are
    // not a palette; any other exception means the file could not be read.
    auto read = std::make_shared<AttachedPalette>();
    read->path = path;
    try {
        read->file = pvr::ReadFileBytes(path, kMaxPaletteFileBytes, "a palette file holds at most 256 colours");
        read->palette = pvr::ReadPalette(read->file);
    } catch (const pvr::FormatError& e) {
        throw Error(Escaped(path) + " is not a readable palette file: " + e.what());
    } catch (const std::exception& e) {
        throw Error("The palette file " + Escaped(path) + " cannot be read: " + e.what());
    }
    // A file that parses but holds no colour is refused as well.
    if (pvr::PaletteColourCount(read->file) == 0)
        throw Error(Escaped(path) + " holds a palette of 0 colours; give a palette file with the texture's colours");
    return read;
}

PaletteAttachments ParsePaletteAttachments(std::string_view text, const std::string& fileName)
{
    // Splits on '\n' only. A final '\n' adds no empty line, because the loop stops once start
    // reaches the end: "a\nb\n" gives ["a","b"], while "a\n\nb" gives ["a","","b"].
    PaletteAttachments a;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        a.lines.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    // Line numbers are the index plus one, so ChangeLine can reach the line as lines[line - 1].
    for (std::size_t i = 0; i < a.lines.size(); ++i) {
        const std::size_t number = i + 1;
        const std::string_view line = Trimmed(a.lines[i]);
        if (line.empty() || line.front() == '#')
            continue;
        // The key runs up to the first space or tab. The path is the trimmed rest, so it may hold
        // blanks inside it.
        std::size_t blank = 0;
        while (blank < line.size() && !Blank(line[blank]))
            ++blank;
        const std::string_view key = line.substr(0, blank);
        const std::string path(Trimmed(line.substr(blank)));
        const auto problem = [&](const std::string& why) {
            a.problems.push_back(LineText(fileName, number) + ": " + why + "; the line is left out");
        };
        if (path.empty()) {
            problem("\"" + Escaped(line) + "\" names no palette file: write \"all FILE.pvp\" or \"ROW FILE.pvp\"");
            continue;
        }
        // The first "all" line counts; each later one is reported and left out.
        if (key == "all") {
            if (a.all) {
                problem("a palette of all palettised textures is attached already (line " +
                        std::to_string(a.all->line) + ")");
                continue;
            }
            a.all = PaletteAttachments::Line{path, number};
            continue;
        }
        std::size_t row = 0;
        // The whole key must be decimal digits that fit size_t. "12x", "-1" and an overflowing
        // number all fail here.
        const auto [end, error] = std::from_chars(key.data(), key.data() + key.size(), row);
        if (error != std::errc() || end != key.data() + key.size()) {
            problem("\"" + Escaped(key) + "\" is neither \"all\" nor a row number (0-based)");
            continue;
        }
        // As with "all", the first line for a row wins.
        if (const auto at = a.rows.find(row); at != a.rows.end()) {
            problem("row " + std::to_string(row) + " has a palette attached already (line " +
                    std::to_string(at->second.line) + ")");
            continue;
        }
        a.rows.emplace(row, PaletteAttachments::Line{path, number});
    }
    return a;
}

PaletteAttachments ReadPaletteAttachments(const std::string& path)
{
    std::error_code error;
    // A status that cannot be had also counts as no file. A dangling link counts as present, and
    // reading it then fails.
    if (!std::filesystem::exists(std::filesystem::symlink_status(path, error)))
        return {};  // no file: no palettes
    // A read failure gives one problem and no lines, the pair ChangeLine checks for.
    try {
        const std::vector<std::uint8_t> bytes = pvr::ReadFileBytes(path, kMaxPalettesFileBytes);
        return ParsePaletteAttachments(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                                       path);
    } catch (const std::exception& e) {
        PaletteAttachments none;
        none.problems.push_back("The palettes file " + Escaped(path) + " cannot be read (" + e.what() +
                                "); no palettes are used");
        return none;
    }
}

std::string PathInBase(const WorkFolders& folders, const std::string& path)
{
    // The prefix keeps its trailing slash. With base "/work", "/work/pal/a.pvp" becomes
    // "pal/a.pvp", while "/workx/a.pvp" and "/work/" itself come back unchanged.
    const std::string base = folders.base == "/" ? "/" : folders.base + "/";
    if (path.size() > base.size() && path.compare(0, base.size(), base) == 0)
        return path.substr(base.size());
    return path;
}

std::string PathFromBase(const WorkFolders& folders, const std::string& path)
{
    // With base "/work", "pal/a.pvp" opens as "/work/pal/a.pvp".
    if (!path.empty() && path.front() == '/')
        return path;
    return (folders.base == "/" ? "/" : folders.base + "/") + path;
}

namespace {

// Replaces (or adds, or with an empty text removes) the line of the row in the file.
bool ChangeLine(const WorkFolders& folders, const std::string& archivePath, std::optional<std::size_t> row,
                const std::string& newLine)
{
    const std::string path = PalettesFilePath(folders, archivePath);
    PaletteAttachments a = ReadPaletteAttachments(path);
    // No lines together with a problem means the file exists but could not be read. A missing or
    // empty file has no problem and is simply written fresh.
    if (a.lines.empty() && !a.problems.empty())
        throw Error(a.problems.front());  // a file there that cannot be read is not replaced
    std::optional<PaletteAttachments::Line> old;
    if (!row)
        old = a.all;
    else if (const auto at = a.rows.find(*row); at != a.rows.end())
        old = at->second;
    // Only one line changes per call, so erasing and shifting the later lines cannot spoil any
    // other recorded line number.
    if (old && newLine.empty())
        a.lines.erase(a.lines.begin() + static_cast<std::ptrdiff_t>(old->line - 1));
    else if (old)
        a.lines[old->line - 1] = newLine;
    else if (!newLine.empty()) {
        // Trailing blank lines are dropped first, so the new line follows the last line that has
        // text.
        if (a.lines.empty())
            a.lines.push_back(Header(FileNamePart(archivePath)));
        while (!a.lines.empty() && Trimmed(a.lines.back()).empty())
            a.lines.pop_back();  // the end the text's last '\n' made
        a.lines.push_back(newLine);
    } else {
        return false;
    }
    // Joined then ends the text with exactly one '\n'.
    while (!a.lines.empty() && Trimmed(a.lines.back()).empty())
        a.lines.pop_back();
    WriteWholeFile(path, Joined(a.lines));
    // True when the key had a line before. A detach with nothing attached returns false above
    // without writing anything.
    return old.has_value();
}

}  // namespace

void AttachPalette(const WorkFolders& folders, const std::string& archivePath, std::optional<std::size_t> row,
                   const std::string& pvpPath)
{
    // Read only to refuse a bad file before anything is written; the result is discarded. The line
    // stores the path relative to the base folder when it lies inside it.
    ReadPaletteFile(pvpPath);
    ChangeLine(folders, archivePath, row, RowText(row) + " " + PathInBase(folders, pvpPath));
}

bool DetachPalette(const WorkFolders& folders, const std::string& archivePath, std::optional<std::size_t> row)
{
    return ChangeLine(folders, archivePath, row, std::string());
}

RowPalettes RowPalettes::Read(const WorkFolders& folders, const std::string& archivePath)
{
    RowPalettes p;
    p.filePath_ = PalettesFilePath(folders, archivePath);
    const PaletteAttachments a = ReadPaletteAttachments(p.filePath_);
    p.problems_ = a.problems;
    // Each PVP file is read once, however many rows use it.
    std::map<std::string, Slot> read;
    // The cache key is the resolved path, so "pal/a.pvp" and "/work/pal/a.pvp" (base "/work")
    // share one read. A failure is reported once for each line that names the file.
    const auto slot = [&](const PaletteAttachments::Line& line, const std::string& whose) {
        const std::string path = PathFromBase(folders, line.path);
        auto [at, added] = read.try_emplace(path);
        if (added) {
            try {
                at->second.palette = ReadPaletteFile(path);
            } catch (const std::exception& e) {
                at->second.problem = e.what();
            }
        }
        // A copy of the cached slot. Its shared_ptr shares the palette, and `shown` and `problem`
        // become this line's own.
        Slot s = at->second;
        s.shown = line.path;
        if (!s.problem.empty()) {
            s.problem = LineText(p.filePath_, line.line) + ": " + s.problem;
            p.problems_.push_back(s.problem + "; " + whose +
                                  " shown with the grey ramp, and not exported or imported, until the line is mended");
        }
        return s;
    };
    if (a.all)
        p.all_ = slot(*a.all, "the palettised textures without a palette of their own are");
    for (const auto& [row, line] : a.rows)
        p.rows_.emplace(row, slot(line, "row " + std::to_string(row) + " is"));
    return p;
}

const RowPalettes::Slot* RowPalettes::SlotOf(std::size_t row) const
{
    // A row's own slot wins even when its palette cannot be read; it never falls back to the "all"
    // slot.
    if (const auto at = rows_.find(row); at != rows_.end())
        return &at->second;
    return all_ ? &*all_ : nullptr;
}

const AttachedPalette* RowPalettes::Find(std::size_t row) const
{
    const Slot* s = SlotOf(row);
    return s ? s->palette.get() : nullptr;
}

const AttachedPalette* RowPalettes::Use(std::size_t row) const
{
    const Slot* s = SlotOf(row);
    // A slot with no palette holds a problem that already names the palettes file, the line and
    // the PVP file.
    if (s && !s->palette)
        throw Error("The palette attached to row " + std::to_string(row) + " cannot be used (" + s->problem +
                    "); mend the line or detach the palette");
    return s ? s->palette.get() : nullptr;
}

std::string RowPalettes::SourceText(std::size_t row) const
{
    const Slot* s = SlotOf(row);
    if (!s)
        return {};
    return Escaped(s->shown) + (rows_.count(row) ? " (its own)" : " (all palettised textures)") +
           (s->palette ? "" : ", which cannot be read");
}

const pvr::Palette* RowPalette(std::size_t row, std::uint8_t dataFormat, const pvr::Palette* given,
                               const RowPalettes* attached)
{
    // Rows that are not palettised get null, even when a palette is given.
    if (!pvr::IsPalettised(dataFormat))
        return nullptr;
    if (given)
        return given;
    const AttachedPalette* a = attached ? attached->Use(row) : nullptr;
    return a ? &a->palette : nullptr;
}

const pvr::Palette* ImportPaletteOf(const RowPalettes& palettes, const std::string& archivePath,
                                    const TextureCatalogue& catalogue, int row)
{
    // Returns before reading the archive entry when nothing is attached, or when a negative row
    // names no texture.
    if (palettes.Empty() || row < 0)
        return nullptr;
    const std::uint8_t dataFormat = ReadEntryTexture(archivePath, catalogue, row).header.dataFormat;
    try {
        return RowPalette(static_cast<std::size_t>(row), dataFormat, nullptr, &palettes);
    } catch (const Error& e) {
        throw ImportRefused(std::string(e.what()) + ". Nothing was written");
    }
}

std::string TempPalettePath(const WorkFolders& folders, const CurrentTexture& current)
{
    std::string name = current.pvrFileName;
    // Drops only a lowercase ".pvr": "font.pvr" becomes Temp()+"font.pvp", while "font.PVR"
    // becomes "font.PVR.pvp".
    if (name.size() >= 4 && name.compare(name.size() - 4, 4, ".pvr") == 0)
        name.resize(name.size() - 4);
    return folders.Temp() + name + ".pvp";
}

void WriteTempPalette(const WorkFolders& folders, const CurrentTexture& current, const AttachedPalette* palette)
{
    // With no preview file there is nowhere to put the palette beside, so nothing is written or
    // deleted.
    if (current.pvrFileName.empty())
        return;
    const std::string path = TempPalettePath(folders, current);
    // Deletes a file left from an earlier row so that the converter does not read that row's
    // palette.
    if (!palette) {
        DeleteFileQuietly(path);
        return;
    }
    OutputFile out(path);
    // Writes the PVP file's bytes as they were read, not the parsed colours.
    out.Write(palette->file.data(), palette->file.size());
    out.Commit();
}

}  // namespace veskar
