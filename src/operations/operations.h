#pragma once
// The room of src/operations: what is done with textures, one (this file, texture.h, import.h,
// cut_texture.h) or all at once (batch.h: export-all and import-all; scan.h; copies.h: identical copies;
// modpack.h: the textures two archives differ in; edit_save.h: saves of the paint program;
// thumbnails.h: the browser's worker threads and cache; outputs.h: the files no output may replace;
// packs.h: emulator texture packs). It may use the platform, catalogue, pvr and journal rooms and
// libxxhash and libdeflate; no Qt. The windows and veskar-tex are built on it.
//
// This file: work on one texture of the catalogue: the work folders, extraction to a temporary PVR
// file, the converter command of its preview, export to a user folder and insertion into the archive.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/catalogue.h"

namespace veskar {

class RowPalettes;

struct WorkFolders {
    std::string base;  // the current folder at start-up, without a trailing '/' (except "/")

    std::string System() const { return base + "/System/"; }
    std::string Temp() const { return base + "/Temp/"; }
    std::string HeaderTemplate() const { return System() + "Header.sys"; }
};

// The texture last previewed, and the names of its temporary files.
struct CurrentTexture {
    int mark = -1;
    std::string name;              // file-safe form of the row's caption
    std::string pvrFileName;       // name + ".pvr"
    std::string previewExtension;  // ".bmp" or ".png"
    std::string commandLine;       // the converter command of the last preview, as text

    std::string PvrPath(const WorkFolders& f) const { return f.Temp() + pvrFileName; }
    std::string PreviewPath(const WorkFolders& f) const { return f.Temp() + name + previewExtension; }
};

// Blanks, control characters and \ / : * ? " < > | become '_' (input and output UTF-8).
std::string FileSafeName(std::string_view name);

// The first position whose offset text equals offsetText; the last position when none does,
// -1 for an empty list.
int FindMark(const std::vector<std::string>& offsets, const std::string& offsetText);

// Writes Temp/<file-safe caption>.pvr: the header template, the entry's first 12 header bytes and
// its data. Sets current.pvrFileName. The files are closed on every path; a short archive throws
// "Stream read error" and leaves what was written (put in place under the name, as every file is).
void ExtractTempPvr(const WorkFolders& folders, const TextureCatalogue& catalogue, int mark, const std::string& caption,
                    const std::string& archivePath, CurrentTexture& current);

enum class ShortArchive { WriteNothing, KeepWhatWasRead };

// Writes a stand-alone PVR file to outPath from the entry at offsetText (hex) with the data length
// sizeText (decimal; 0 when it is not a whole number): template, 12 header bytes, data. The file is
// written through OutputFile (a link at outPath is replaced, never followed). An archive that ends
// before the data does throws "Stream read error" and leaves the name as it was, or with
// KeepWhatWasRead puts what was read under it.
void WritePvrFile(const std::string& headerTemplatePath, const std::string& archivePath, const std::string& offsetText,
                  const std::string& sizeText, const std::string& outPath,
                  ShortArchive shortArchive = ShortArchive::WriteNothing);
// The same from the entry's offset E and its data length (none copied when it is 0 or less).
void WritePvrFile(const std::string& headerTemplatePath, const std::string& archivePath, std::int64_t entry,
                  std::int64_t length, const std::string& outPath,
                  ShortArchive shortArchive = ShortArchive::WriteNothing);

// Deletes the current texture's PVR file, its palette beside it and preview picture; nothing before the
// first preview.
void DeleteTempFiles(const WorkFolders& folders, const CurrentTexture& current);

inline constexpr std::string_view kSizesDoNotMatch = "The sizes of files do not match!";
inline constexpr std::string_view kInsertingCompleted = "Inserting completed!\rUpdate the view.";
inline constexpr std::string_view kExtractingCompleted = "Extracting completed!";
inline constexpr std::string_view kNoPreviewAvailable = "No Preview Available";

enum class InsertResult { Completed, SizesDoNotMatch, WouldOverwrite };

// What follows kSizesDoNotMatch where there is room for it: both sizes.
// "FILE is 2336 bytes; the texture takes a PVR file of 2080 bytes (its 32-byte header and 2048 bytes of data)."
std::string SizesText(const std::string& pvrPath, std::int64_t fileBytes, std::int64_t dataBytes);

// The offset of the entry that follows the one at `entry` in the archive: the smallest index offset
// greater than it (equal offsets are the same entry). None for the last entry.
std::optional<std::int64_t> NextEntryOffset(const std::vector<std::string>& offsets, std::int64_t entry);
// The same over the catalogue's values (its offsets read once).
std::optional<std::int64_t> NextEntryOffset(const TextureCatalogue& catalogue, std::int64_t entry);

// The bytes of an entry's room: from entry + 32 up to the next entry, or up to the archive's end for
// the last one (0 when nothing is left).
std::int64_t RoomBytes(const TextureCatalogue& catalogue, std::int64_t entry);

// Replaces the data of the entry at offsetText (hex) whose size is sizeText with the PVR file's
// bytes from 32 on. The archive is opened for writing before anything is compared; nothing is
// written when the lengths differ, or when the data would change a byte of the next entry of the
// catalogue (data past the entry's room must equal what the archive holds there). The last entry
// may grow the archive. On WouldOverwrite `refusal` receives the message naming both textures; on
// SizesDoNotMatch the line that follows kSizesDoNotMatch for the command line (SizesText).
InsertResult InsertPvrTexture(const WorkFolders& folders, const std::string& archivePath,
                              const TextureCatalogue& catalogue, const std::string& offsetText,
                              const std::string& sizeText, const std::string& pvrPath, std::string* refusal = nullptr);
// The same for catalogue entry `row`, by its values (its offset and size texts as they read).
InsertResult InsertPvrTexture(const WorkFolders& folders, const std::string& archivePath,
                              const TextureCatalogue& catalogue, int row, const std::string& pvrPath,
                              std::string* refusal = nullptr);
// The same for the entry at E = `entry` with `length` data bytes; offsetText names it in messages.
InsertResult InsertPvrTexture(const WorkFolders& folders, const std::string& archivePath,
                              const TextureCatalogue& catalogue, const std::string& offsetText, std::int64_t entry,
                              std::int64_t length, const std::string& pvrPath, std::string* refusal = nullptr);

// The converter run for a preview: program name, argument list, and the command as text.
struct ConverterCommand {
    std::string program;                 // "pvr2png.dll" or "pvr2bmp.dll"
    std::vector<std::string> arguments;  // passed as they are, never through a shell
    std::string commandLine;             // program and arguments joined by blanks, for messages
    std::string previewExtension;        // ".png" or ".bmp"
};

// "Small VQ" exactly: pvr2png with "-W" (W = width, doubled above 32) and the Temp folder;
// every other format: pvr2bmp with the PVR path.
ConverterCommand ChooseConverter(const WorkFolders& folders, const std::string& dataFormatText,
                                 const std::string& widthText, const std::string& pvrFileName);
// The same with the width as a number.
ConverterCommand ChooseConverter(const WorkFolders& folders, const std::string& dataFormatText, std::int64_t width,
                                 const std::string& pvrFileName);

std::string ConverterNotFoundMessage(const std::string& commandLine);

// What the preview needs of the selected row.
struct SelectedRow {
    std::string caption;
    std::string offsetText;
    std::string dataFormatText;
};

// The preview of a selected row: current folder back to the base folder, DeleteTempFiles,
// FindMark, ExtractTempPvr, the converter chosen and run by runConverter, then a BMP the converter
// left in the base folder moved into Temp (never replacing). runConverter may process events, so
// `catalogue` and `current` are read again after it returns. The row's palette of `palettes`
// (attached_palettes.h) is written beside the PVR file as Temp/NAME.pvp for the converter.
void PreviewTexture(const WorkFolders& folders, const TextureCatalogue& catalogue, const SelectedRow& row,
                    const std::string& archivePath, CurrentTexture& current,
                    const std::function<void(const ConverterCommand&)>& runConverter,
                    const RowPalettes* palettes = nullptr);

// "FOLDER/(ARCHIVE)_SOURCE", with the file name shortened to what the folder's file system takes.
std::string ExportTargetName(const std::string& exportFolder, const std::string& archiveFileName,
                             const std::string& exportSource);
// "(ARCHIVE)_SOURCE" when it has at most `limit` bytes; else the archive's name is cut at its end to
// "(ARCHI~)_SOURCE" of `limit` bytes (not inside a UTF-8 character), the texture's part kept whole.
std::string ExportFileName(const std::string& archiveFileName, const std::string& exportSource, std::size_t limit);
// Copies Temp/source to the target, replacing it; throws an Error with the reason when it fails.
void ExportCopy(const std::string& sourcePath, const std::string& targetPath);

}  // namespace veskar
