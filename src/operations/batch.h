#pragma once
// Every texture of an archive at once: export-all writes one picture (or PVR file) per entry and a
// table of what was exported; import-all writes back the pictures that were changed since.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "operations/operations.h"
#include "pvr/decode.h"

namespace veskar {

class ProtectedFiles;
class RowPalettes;

inline constexpr const char* kTexturesTable = "textures.tsv";
// The table of an export. "checksum" is the texture's (its layout bytes) as exported, "file checksum"
// the file's as the export wrote it, so that a later export can tell a file the user edited since, and
// "written" the texture's as import-all last wrote the file into it ("-": not known, or none), so that
// the folder stays a working copy. import-all writes a row whose texture holds either checksum. Tables
// of earlier versions lack the last two columns and are still read.
inline constexpr const char* kTexturesTableHeader =
    "row\toffset\tname\tpixel format\tdata format\twidth\theight\tfile\tchecksum\tfile checksum\twritten";
inline constexpr const char* kTexturesTableHeaderWithoutFiles =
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
    bool cut = false;           // its entry or data reaches past the archive's end (error says how far)
    bool diskFull = false;      // its file could not be written for want of space
    std::string name;           // the texture's name as its entry holds it (empty when its header is not there)
    std::string file;           // the file name inside the folder
    std::string error;          // why it was not written
    std::string tableLine;      // its line of textures.tsv (written and kept rows)
    std::int64_t pvrBytes = 0;  // PVR files: the texel data bytes the file carries
    // Its file was left as it was: it differs from what the last export there wrote (edited since), or
    // no record says what that was and it differs from what this export writes.
    bool kept = false;
    std::uint32_t fileSum = 0;  // written rows: the CRC-32 of the file written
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
    // The table's checksum of these rows in place of the archive's (a mod pack's table checks the
    // archive it applies to).
    const std::map<std::size_t, std::string>* checksums = nullptr;
    // Files that differ from what the last export wrote are replaced too (else they are kept).
    bool overwrite = false;
    // With rows: the lines of the other rows in the folder's table stay in it as they are (rows sorted
    // ascending), so that a few rows exported again leave the table of the whole export whole.
    bool keepOtherLines = false;
    // The palettes of palettised rows, by the rule of attached_palettes.h (RowPalette), which
    // import-all follows too: `palette` for every row when given, else the row's attached one.
    const pvr::Palette* palette = nullptr;
    const RowPalettes* palettes = nullptr;
};

// The failed rows an export keeps in its result; the others are counted (and handed to rowDone).
inline constexpr std::size_t kKeptExportFailures = 100;

struct ExportAllResult {
    std::size_t written = 0;
    std::size_t failed = 0;  // cut rows included
    std::size_t cut = 0;     // rows whose entry or data reaches past the archive's end
    bool cancelled = false;
    // The disk (or the quota) is full: the export stopped at the first file that could not be written
    // for want of space, and `notTried` rows were never started. stopError is that file's error.
    bool stopped = false;
    std::string stopError;
    std::size_t notTried = 0;
    std::vector<ExportRow> failures;  // the first kKeptExportFailures failed rows
    std::size_t kept = 0;             // rows whose file was kept (ExportRow::kept)
    std::vector<ExportRow> keptRows;  // the first kKeptExportFailures of them
    std::string tablePath;
    std::string tableError;  // why the table could not be written (an earlier table is then kept)
};

// Exports every entry of the catalogue into outDir (made when missing): PNG or BMP of the whole
// picture, or the PVR file as extraction writes it, carrying the texel data of the size rule or, where
// it is longer, of the whole layout as far as the room holds it (so that import-all can write back
// every layout byte); then outDir/textures.tsv with the rows written. A row that cannot be decoded or
// written is reported and the others go on; a row whose entry header or layout (size rule, when the
// layout is unknown) reaches past the archive's end is reported as cut (row, name, offset, what it
// needs, what the archive holds). A file that cannot be written for want of space stops the export:
// the rows started are finished, the others not tried. Every file is written whole under its name or
// not at all (a link at the name is replaced, never followed); the table is written as rows finish, a
// line at a time, and put in place at the end; one that cannot be written leaves the earlier one and
// says why in tableError. The memory used does not grow with the number of rows.
// Only the catalogue's offsets are needed (a catalogue of offsets alone does); the names, codes and
// sizes are read from the entries.
// A folder or a name that is one of the protected files (options.protect) is refused (OutputRefused)
// before anything is written.
ExportAllResult ExportAll(const WorkFolders& folders, const std::string& archivePath, const TextureCatalogue& catalogue,
                          const std::string& outDir, const ExportAllOptions& options = {});

enum class ImportStatus { Imported, Unchanged, Failed };

struct ImportRow {
    std::size_t line = 0;  // its line of the table (the header is line 1)
    bool rowKnown = true;  // false for a line without a row number
    std::size_t row = 0;
    std::vector<int> copies;  // allCopies: the copies written with it
    std::string name;         // the archive's name of the row (the table's, for a row the archive lacks)
    std::string file;
    ImportStatus status = ImportStatus::Failed;
    std::string reason;  // failed rows; unchanged rows whose checksum differed: why they count as unchanged
    std::optional<double> psnr;
    std::vector<std::string> warnings;  // imported rows: EncodedPicture::warnings
};

struct ImportAllOptions {
    // The palettes of palettised rows, by the same rule as export-all's (RowPalette).
    const pvr::Palette* palette = nullptr;
    const RowPalettes* palettes = nullptr;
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
    // Called on the calling thread, in the table's order, after each row is read and encoded.
    std::function<void(std::size_t done, std::size_t total)> rowDone;
    // Checked before each row is started; once it is true the rows started are finished and nothing
    // is written (ImportAllResult::cancelled).
    const std::atomic<bool>* cancel = nullptr;
};

struct ImportAllResult {
    std::vector<ImportRow> rows;  // in the order of the table
    std::size_t imported = 0, unchanged = 0, failed = 0;
    std::size_t reencoded = 0;    // imported pictures encoded anew in a lossy layout (not a PVR file's bytes)
    std::string Summary() const;  // "N imported, M unchanged, K failed"
    // The line after the summary when pictures were encoded anew in lossy layouts; empty otherwise.
    std::string ReencodedNote() const;
    // Why textures.tsv could not be brought up to date after the rows were written (empty: it was, or
    // nothing was written).
    std::string tableError;  // ImportAllOptions::cancel became true before every row was encoded: nothing was written.
    bool cancelled = false;
};

// Reads dir/textures.tsv and re-encodes every picture that differs from its texture's whole picture;
// all of them are written as one change through the journal (none on a dry run). A row whose entry
// changed since the export (offset, formats, sides or checksum) fails and is left alone, as is one
// whose picture cannot be read or encoded. A row whose checksum differs but whose texture already
// holds the file's bytes (a PVR file's layout bytes, or a picture equal to its whole picture) is
// unchanged: a pack applied twice writes nothing the second time. A PVR file's layout bytes are
// written as they stand, not decoded and encoded again; a file shorter than the layout is refused.
// Throws when the table itself cannot be read, and, before anything is written, when two lines name
// the same row or when two rows would write different bytes over the same bytes of the archive
// (RangesConflict: one entry listed twice, both edited); rows writing the same bytes there are
// written once. After writing, the table's lines of the rows written are brought up to date (their
// texture's checksum and their file's), so the folder stays a working copy: a later run writes only
// what was changed since, and a later export keeps what was edited since.
ImportAllResult ImportAll(const WorkFolders& folders, const std::string& archivePath, const TextureCatalogue& catalogue,
                          const std::string& dir, const ImportAllOptions& options = {});

}  // namespace veskar
