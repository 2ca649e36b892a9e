#pragma once
// Emulator texture packs: the 32-bit names an emulator gives a texture when it dumps it or loads a
// replacement picture for it, computed from an archive entry's header and layout bytes as a game copies
// them into video memory; which textures a dumped picture is; a pack's pictures written into an archive
// (reduced to the textures' sides and encoded in their own formats, one journaled change); and a pack
// written from an archive or from the textures one archive changed against its original.
//
// A texture's name is XXH32 (seed 7) of its top level's bytes (VQ: the codebook and the top level's
// indices), XOR the hash of its palette (palettised textures), XOR the top bits of the hardware's
// texture control word (mipmaps, VQ, the hardware pixel format and, for textures that are not
// palettised, "not twiddled"). Packs made by older versions of the emulator use two older names, which
// its loader still reads.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "journal/journal.h"
#include "operations/operations.h"
#include "operations/texture.h"
#include "pvr/decode.h"
#include "pvr/image.h"

namespace veskar {

// A palette as the console's palette memory holds it: one 32-bit word per colour, a 16-bit colour in
// the low half (ARGB8888 colours as they are).
struct PackPalette {
    std::vector<std::uint32_t> words;  // the file's colours, in order
};

// The palette words of a PVPL file; throws pvr::FormatError for a file ReadPalette refuses.
PackPalette ReadPackPalette(std::span<const std::uint8_t> pvpFile);
// The same from a file; the error names the file.
PackPalette ReadPackPaletteFile(const std::string& path);

// XXH32 (seed 7) of the first `colours` words of the palette (16 or 256), missing words counting 0.
std::uint32_t PaletteHash(const PackPalette& palette, int colours);

// The top bits of the texture control word that take part in a name. RGB555 (which the hardware has
// no format for) counts as ARGB1555. Nothing for a pixel format the hardware has no texture format for.
std::optional<std::uint32_t> ControlBits(std::uint8_t pixelFormat, std::uint8_t dataFormat);

// The names of one texture, or why it has none.
struct PackNames {
    bool computable = false;
    std::string why;  // when not computable: the reason, for the user

    std::uint32_t current = 0;             // what dumps are named and the loader tries first
    std::optional<std::uint32_t> olderVq;  // VQ textures: the older name over W x H / 8 bytes
    std::uint32_t olderPlain = 0;          // the current name (VQ: olderVq) without the control bits
    // What the name assumes, when it assumes anything (RGB555 drawn as ARGB1555; the palette loaded at
    // the start of a palette bank); empty otherwise.
    std::string assumption;

    // Whether a pack picture of this hash is loaded for the texture (any of the three names).
    bool Matches(std::uint32_t hash) const
    {
        return computable && (hash == current || hash == olderPlain || (olderVq && hash == *olderVq));
    }
};

// The names of a texture of these codes and sides from its data (the bytes from E + 32 on, at least
// the layout's; fewer give "cut by the archive's end" with `archiveBytes`, the bytes the archive holds
// there). Palettised textures need the palette; without one they have no name.
PackNames NamesOf(std::uint8_t pixelFormat, std::uint8_t dataFormat, int width, int height,
                  std::span<const std::uint8_t> data, const PackPalette* palette);

// "1a2b3c4.png": lowercase hexadecimal without leading zeros.
std::string PackFileName(std::uint32_t hash);
// The hash a picture's file name stands for as the loader reads it: the whole name before its last
// dot, read as a hexadecimal number (of 32 bits); nothing for any other name. Folders are not part
// of the name ("a/b/1a2b.png" gives 0x1a2b).
std::optional<std::uint32_t> HashOfPackFileName(const std::string& fileName);
// A .png, .jpg or .jpeg file (any case), the files a pack's loader reads.
bool IsPackPictureName(const std::string& fileName);

// The names of every row of an archive. The layout bytes are read from the archive itself (up to the
// archive's end, past the row's room when its layout is longer), never the size rule's cut.
class ArchivePackNames {
public:
    ArchivePackNames(const std::string& archivePath, const TextureCatalogue& catalogue,
                     const PackPalette* palette = nullptr);

    const std::vector<PackNames>& Rows() const { return rows_; }
    const PackNames& Row(std::size_t row) const { return rows_[row]; }
    // The rows a picture of this hash is loaded for, ascending (identical copies give several).
    std::vector<int> RowsNamed(std::uint32_t hash) const;

private:
    std::vector<PackNames> rows_;
    std::vector<std::pair<std::uint32_t, int>> byHash_;  // every name of every row, sorted
};

// The names of one row, read as ArchivePackNames reads them.
PackNames RowPackNames(const std::string& archivePath, const TextureCatalogue& catalogue, int row,
                       const PackPalette* palette = nullptr);

// The least PSNR (over RGBA) at which a picture counts as a texture's dump.
inline constexpr double kDumpPsnr = 40.0;

// One row a dumped picture belongs to.
struct PictureMatch {
    int row = -1;
    bool byName = false;         // its file name is one of the row's names
    std::optional<double> psnr;  // found by the picture: against the row's whole picture
};

// The rows a dumped picture belongs to: by its file name (any of the three names), else by the
// picture: every row of the same sides whose whole picture (palettised rows with `palette`, else the
// grey ramp) comes within kDumpPsnr of it. The picture is read only when its name finds nothing;
// throws the picture's PictureError then.
std::vector<PictureMatch> WhichTexture(const std::string& archivePath, const TextureCatalogue& catalogue,
                                       const ArchivePackNames& names, const std::string& picturePath,
                                       const pvr::Palette* palette = nullptr);

// The picture reduced to width x height by area averaging (each target texel the mean of the source
// area it covers, partly covered source texels by their share), colours weighted by their alpha so that
// the colours of transparent texels do not bleed into their neighbours. A picture of these sides is
// returned as it is. Larger sides only.
pvr::Image ReducePicture(const pvr::Image& picture, int width, int height);

// Why a picture of these sides cannot stand for a texture of those: smaller, or of another aspect;
// empty when it can (equal, or larger with the same aspect).
std::string PackSidesRefusal(int pictureWidth, int pictureHeight, int textureWidth, int textureHeight);

struct PackImportOptions {
    const PackPalette* namePalette = nullptr;  // the palette the names of palettised rows use
    const pvr::Palette* palette = nullptr;     // the colours palettised rows are encoded against
    bool dither = false;
    bool dryRun = false;  // everything is checked and encoded, nothing is written
};

enum class PackPictureStatus { Imported, Unchanged, NotInArchive, Failed, Ignored };

// What became of one picture of the pack.
struct PackPicture {
    std::string path;
    std::uint32_t hash = 0;
    PackPictureStatus status = PackPictureStatus::Failed;
    std::vector<int> rows;                 // the rows written (Imported), or the rows it is for
    std::optional<double> psnr;            // the lowest of the lossy rows written
    std::string reason;                    // Failed: why; Ignored: why the loader ignores it too
    std::vector<std::string> rowRefusals;  // rows of its name that it was not written into, and why
};

struct PackImportResult {
    std::vector<PackPicture> pictures;  // by path
    std::size_t imported = 0, unchanged = 0, notInArchive = 0, failed = 0;
    std::int64_t bytes = 0;  // the layout bytes written (or, dry, that would be)
};

// Throws ImportRefused, naming both textures, when two ranges of the change overlap with different
// bytes where they do (rooms never overlap, so only a catalogue that lists entries inside others can
// bring this about; the journal refuses such a change too, but only once it is applying it).
void RefuseDisagreeingRanges(const journal::Change& change);

// Reads every .png/.jpg/.jpeg under packDir (subfolders too) whose name is a hash, matches it to the
// rows of that name (all three names, every identical copy), reduces it to the texture's sides, encodes
// it in the texture's own format (EncodeForEntry) and writes every texture that changes as one journaled
// change of kind "pack-import", with the archive held for writing from before the first entry is read.
// A row that two pictures are for is written from the one whose name the loader tries first (then the
// first by path); the other is told so. Ranges of several rows that overlap with different bytes throw
// ImportRefused before anything is written. Throws the runtime's and the journal's errors.
PackImportResult ImportPack(const WorkFolders& folders, const std::string& archivePath,
                            const TextureCatalogue& catalogue, const std::string& packDir,
                            const PackImportOptions& options = {});

// One picture of an exported pack.
struct PackExportRow {
    int row = -1;
    std::string file;    // its path, when written
    std::string reason;  // why it was skipped (its name cannot be computed) or failed
    bool copy = false;   // an identical copy of a row written before: the same file
};

struct PackExportResult {
    std::vector<int> rows;  // the rows looked at: every row, or the rows that differ
    std::vector<PackExportRow> written, skipped, failed;
};

// Writes every row's whole picture (PNG with alpha) into outDir (made when missing) named by its
// current name; rows whose name cannot be computed are skipped. Every file goes through OutputFile.
PackExportResult ExportPack(const std::string& archivePath, const TextureCatalogue& catalogue,
                            const std::string& outDir, const PackPalette* namePalette = nullptr,
                            const pvr::Palette* palette = nullptr);

// The rows whose layout bytes differ between the archives (which must line up as a mod pack's do:
// ArchivesDoNotLineUp otherwise, before anything is written), each written as its whole picture from
// `changed` named by `original`'s name: the emulator meets the original disc's bytes.
PackExportResult ExportChangedPack(const std::string& originalPath, const TextureCatalogue& original,
                                   const std::string& changedPath, const TextureCatalogue& changed,
                                   const std::string& outDir, const PackPalette* namePalette = nullptr,
                                   const pvr::Palette* palette = nullptr);

}  // namespace veskar
