#pragma once
// Every texture of an archive at once: export-all writes one picture (or PVR file) per entry and a
// table of what was exported; import-all writes back the pictures that were changed since.
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "operations/operations.h"
#include "pvr/decode.h"

namespace veskar {

class ProtectedFiles;

inline constexpr const char* kTexturesTable = "textures.tsv";
inline constexpr const char* kTexturesTableHeader =
    "row\toffset\tname\tpixel format\tdata format\twidth\theight\tfile\tchecksum";

enum class ExportFormat { Png, Bmp, Pvr };

// CRC-32 of the bytes, and the same as eight upper-case hex digits.
std::uint32_t Crc32(const std::vector<std::uint8_t>& bytes);
std::string Checksum(const std::vector<std::uint8_t>& bytes);

// The tab-separated fields of a line of the table (an empty line is one empty field).
std::vector<std::string> SplitTabs(const std::string& line);

// "OUTDIR/NNNN_NAME.EXT" without the folder: the 0-based row (at least four digits), the file-safe
// name and the extension of the format.
std::string ExportFileName(std::size_t row, const std::string& name, ExportFormat format);

struct ExportRow {
    std::size_t row = 0;
    bool written = false;
    std::string file;       // the file name inside the folder
    std::string error;      // why it was not written
    std::string tableLine;  // its line of textures.tsv (written rows only)
};

struct ExportAllOptions {
    ExportFormat format = ExportFormat::Png;
    unsigned threads = 0;  // 0: one per core
    // Called on the calling thread, in row order, after each row is finished.
    std::function<void(const ExportRow& row, std::size_t done, std::size_t total)> rowDone;
    // Checked before each row is started; rows already started are finished and kept.
    const std::atomic<bool>* cancel = nullptr;
    // Only these rows, in this order; every row when null.
    const std::vector<std::size_t>* rows = nullptr;
    // What no file of the export may be (outputs.h); null: the archive's own files (ArchiveFiles).
    const ProtectedFiles* protect = nullptr;
};

struct ExportAllResult {
    std::size_t written = 0;
    std::size_t failed = 0;
    bool cancelled = false;
    std::vector<ExportRow> failures;
    std::string tablePath;
    std::string tableError;  // why the table could not be written (an earlier table is then kept)
};

// Exports every entry of the catalogue into outDir (which must exist): PNG or BMP of the whole
// picture, or the PVR file as extraction writes it; then outDir/textures.tsv with the rows written.
// A row that cannot be decoded or written is reported and the others go on. Every file is written
// whole under its name or not at all (a link at the name is replaced, never followed); a table that
// cannot be written leaves the earlier one and says why in tableError. A folder or a name that is one
// of the protected files (options.protect) is refused (OutputRefused) before anything is written.
ExportAllResult ExportAll(const WorkFolders& folders, const std::string& archivePath,
                          const TextureCatalogue& catalogue, const std::string& outDir,
                          const ExportAllOptions& options = {});

enum class ImportStatus { Imported, Unchanged, Failed };

struct ImportRow {
    std::size_t line = 0;    // its line of the table (the header is line 1)
    bool rowKnown = true;    // false for a line without a row number
    std::size_t row = 0;
    std::vector<int> copies;  // allCopies: the copies written with it
    std::string name;        // the archive's name of the row (the table's, for a row the archive lacks)
    std::string file;
    ImportStatus status = ImportStatus::Failed;
    std::string reason;  // failed rows
    std::optional<double> psnr;
};

struct ImportAllOptions {
    const pvr::Palette* palette = nullptr;
    bool dryRun = false;
    bool dither = false;  // as ImportOptions::dither
    unsigned threads = 0;
    // When set, lines refused while the table is read (no row number, no such row, a name outside the
    // folder) are handed here as they are read instead of being kept in the result's rows, so that a
    // table of any length costs the rows it names.
    std::function<void(const ImportRow& row)> rowFailed;
    // Each imported texture's identical copies (as they were before the change) are written with it,
    // unless the table writes a copy itself.
    bool allCopies = false;
};

struct ImportAllResult {
    std::vector<ImportRow> rows;  // in the order of the table
    std::size_t imported = 0, unchanged = 0, failed = 0;
    std::string Summary() const;  // "N imported, M unchanged, K failed"
};

// Reads dir/textures.tsv and re-encodes every picture that differs from its texture's whole picture;
// all of them are written as one change through the journal (none on a dry run). A row whose entry
// changed since the export (offset, formats, sides or checksum) fails and is left alone, as is one
// whose picture cannot be read or encoded. A PVR file's texel data is written as it stands (completed
// from the room where the file is shorter), not decoded and encoded again. Throws when the table
// itself cannot be read, and, before anything is written, when two lines name the same row.
ImportAllResult ImportAll(const WorkFolders& folders, const std::string& archivePath,
                          const TextureCatalogue& catalogue, const std::string& dir,
                          const ImportAllOptions& options = {});

}  // namespace veskar
