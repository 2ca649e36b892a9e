#pragma once
// Palettes attached to an archive's palettised textures. The archive holds no palettes, so the user
// attaches PVP files: one to a texture (its row), or one to every palettised texture of the archive.
// They are kept in System/NAME.palettes beside the index file System/NAME.txt, a text of lines
//
//     # a comment
//     all pal/everything.pvp      the palette of every palettised texture without a line of its own
//     12 pal/font.pvp             the palette of row 12 (0-based, the order of the index file)
//
// the path after the first blank, relative to the base folder (or absolute). A missing file means no
// palettes; a line that cannot be read is reported naming the file and the line and left out.
//
// The rule every command follows for the palette of a row (RowPalette): the palette given for the
// command (veskar-tex's --palette) when there is one, else the palette attached to the row, else the
// one attached to all palettised textures, else none (the grey ramp the converters show). Export-all
// and import-all both follow it, so an import-all of an unchanged export writes nothing.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "operations/operations.h"
#include "pvr/decode.h"

namespace veskar {

inline constexpr const char* kPalettesExtension = ".palettes";

// System/NAME.palettes for the archive (NAME: its file name, as the index file's).
std::string PalettesFilePath(const WorkFolders& folders, const std::string& archivePath);

// A PVP file read whole: its path as found, its bytes and its colours.
struct AttachedPalette {
    std::string path;
    std::vector<std::uint8_t> file;
    pvr::Palette palette;
};

// Reads a PVP file; throws Error naming it when it cannot be read, is no palette file or holds no colour.
std::shared_ptr<const AttachedPalette> ReadPaletteFile(const std::string& path);

// The lines of a palettes file, as written: the attachments point at their lines, so that attaching
// and detaching change only the line concerned (comments and damaged lines stay as they are).
struct PaletteAttachments {
    struct Line {
        std::string path;      // as written: relative to the base folder, or absolute
        std::size_t line = 0;  // 1-based
    };
    std::vector<std::string> lines;
    std::optional<Line> all;
    std::map<std::size_t, Line> rows;
    std::vector<std::string> problems;  // "FILE, line N: ..." for each line left out
};

// The text's lines read (fileName names the file in problems).
PaletteAttachments ParsePaletteAttachments(std::string_view text, const std::string& fileName);
// The file read: none when it is missing; one that cannot be read is one problem.
PaletteAttachments ReadPaletteAttachments(const std::string& path);

// A PVP path as the file keeps it: relative to the base folder when it lies inside it.
std::string PathInBase(const WorkFolders& folders, const std::string& path);
// A path of the file as a path to open: relative ones from the base folder.
std::string PathFromBase(const WorkFolders& folders, const std::string& path);

// Attaches the PVP file (read first: a file that is no palette is refused, naming it, and nothing is
// written) to the row, or to all palettised textures when there is no row, replacing the palette
// attached there before. The palettes file is written whole through OutputFile.
void AttachPalette(const WorkFolders& folders, const std::string& archivePath, std::optional<std::size_t> row,
                   const std::string& pvpPath);
// Takes the palette off the row (or off all palettised textures); false when none was attached there.
bool DetachPalette(const WorkFolders& folders, const std::string& archivePath, std::optional<std::size_t> row);

// The palettes of an archive read once: every PVP file its palettes file names.
class RowPalettes {
public:
    RowPalettes() = default;
    static RowPalettes Read(const WorkFolders& folders, const std::string& archivePath);

    // The palette attached to the row, else the one attached to all; null when none is attached or
    // it cannot be read (Problems() says why).
    const AttachedPalette* Find(std::size_t row) const;
    // The same, but a palette attached that cannot be read throws Error naming the palettes file, its
    // line and the PVP file.
    const AttachedPalette* Use(std::size_t row) const;
    // Where the row's palette comes from, for the user: "pal/font.pvp (its own)", "... (all palettised
    // textures)", or empty when none is attached.
    std::string SourceText(std::size_t row) const;
    bool HasOwn(std::size_t row) const { return rows_.count(row) != 0; }
    bool HasAll() const { return all_.has_value(); }
    bool Empty() const { return !all_ && rows_.empty(); }

    // Every line left out and every PVP file that cannot be read, one text each.
    const std::vector<std::string>& Problems() const { return problems_; }
    const std::string& FilePath() const { return filePath_; }

private:
    struct Slot {
        std::string shown;  // the path as the file writes it
        std::shared_ptr<const AttachedPalette> palette;
        std::string problem;  // why the palette cannot be had
    };
    const Slot* SlotOf(std::size_t row) const;

    std::string filePath_;
    std::optional<Slot> all_;
    std::map<std::size_t, Slot> rows_;
    std::vector<std::string> problems_;
};

// The palette of a row by the rule above: `given` when there is one, else the attached one (Use: a
// palette attached that cannot be read throws), else null. Rows whose data format is not palettised
// have none.
const pvr::Palette* RowPalette(std::size_t row, std::uint8_t dataFormat, const pvr::Palette* given,
                               const RowPalettes* attached);

// The attached palette of catalogue row `row` for an import into it (RowPalette with none given):
// the entry's data format is read from the archive. Null for a row that is not palettised or has no
// palette attached; a palette attached that cannot be read throws ImportRefused naming it.
const pvr::Palette* ImportPaletteOf(const RowPalettes& palettes, const std::string& archivePath,
                                    const TextureCatalogue& catalogue, int row);

// Writes the row's attached palette beside the preview's PVR file as Temp/NAME.pvp (the converter
// reads it there), or deletes a Temp/NAME.pvp left from before when the row has none.
void WriteTempPalette(const WorkFolders& folders, const CurrentTexture& current, const AttachedPalette* palette);
// Temp/NAME.pvp of the current texture's PVR file.
std::string TempPalettePath(const WorkFolders& folders, const CurrentTexture& current);

}  // namespace veskar
