// Emulator texture packs written from an archive, or from the textures one archive changed against its
// original.
#include "operations/packs.h"

#include <filesystem>
#include <map>
#include <system_error>

#include "catalogue/entry.h"
#include "operations/modpack.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "pvr/format.h"
#include "pvr/picture.h"

namespace veskar {

namespace {

// Success is judged by whether dir is a folder afterwards, not by ec, so a folder that already
// exists passes. The message carries ec's text only when ec was set.
void MakeFolder(const std::string& dir)
{
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (!std::filesystem::is_directory(dir))
        throw Error("Cannot create the folder \"" + Escaped(dir) + "\"" + (ec ? ": " + ec.message() : std::string()) +
                    "; nothing was written");
}

// Writes the picture as OUTDIR/HASH.png; a failure is the row's.
void WritePackPicture(const std::string& outDir, std::uint32_t hash, const pvr::Image& picture, PackExportRow& row)
{
    // The PNG is encoded before the output file is opened. row.file is set before writing, so a
    // failed write still names its file.
    const std::vector<std::uint8_t> png = pvr::EncodePng(picture, 6);
    row.file = outDir + "/" + PackFileName(hash);
    OutputFile out(row.file);
    out.Write(png.data(), png.size());
    out.Commit();
}

}  // namespace

PackExportResult ExportPack(const std::string& archivePath, const TextureCatalogue& catalogue,
                            const std::string& outDir, const PackPalette* namePalette, const pvr::Palette* palette)
{
    // Names for every row are computed before the folder is made; the folder is made before any
    // row is written.
    const ArchivePackNames names(archivePath, catalogue, namePalette);
    MakeFolder(outDir);
    const EntryReader reader(archivePath, catalogue);
    PackExportResult result;
    // Maps each hash already written to its file, so rows that share a name write one picture.
    // Later rows are recorded as copies of the first row's file.
    std::map<std::uint32_t, std::string> files;
    for (std::size_t i = 0; i < catalogue.Count(); ++i) {
        const int row = static_cast<int>(i);
        // Every row goes into result.rows and then into exactly one of skipped, written or failed.
        result.rows.push_back(row);
        PackExportRow r;
        r.row = row;
        const PackNames& n = names.Row(i);
        if (!n.computable) {
            r.reason = n.why;
            result.skipped.push_back(r);
            continue;
        }
        // Only successful writes enter files, so after a failed write a later row with the same
        // hash tries again.
        if (const auto seen = files.find(n.current); seen != files.end()) {
            r.file = seen->second;
            r.copy = true;
            result.written.push_back(r);
            continue;
        }
        try {
            WritePackPicture(outDir, n.current, WholePicture(reader.Read(row), palette), r);
            // The hash is recorded only after the write succeeded.
            files[n.current] = r.file;
            result.written.push_back(r);
        } catch (const std::exception& e) {
            r.reason = e.what();
            result.failed.push_back(r);
        }
    }
    return result;
}

PackExportResult ExportChangedPack(const std::string& originalPath, const TextureCatalogue& original,
                                   const std::string& changedPath, const TextureCatalogue& changed,
                                   const std::string& outDir, const PackPalette* namePalette,
                                   const pvr::Palette* palette)
{
    const std::string a = FileNamePart(originalPath), b = FileNamePart(changedPath);
    PackExportResult result;
    // Only rows that differ between the two archives are exported.
    for (const std::size_t row : DifferingRows(originalPath, original, changedPath, changed))
        result.rows.push_back(static_cast<int>(row));
    // Pictures come from the changed archive, but names come from the original: the name the
    // emulator computes for the original texture is the one the pack must use.
    const EntryReader changedReader(changedPath, changed);
    const ArchivePackNames names(originalPath, original, namePalette);
    MakeFolder(outDir);
    // Keeps the first row and its new data per name, so a later row with the same name can compare
    // its bytes against them.
    std::map<std::uint32_t, std::pair<int, std::vector<std::uint8_t>>> files;  // name: row, its new bytes
    for (const int row : result.rows) {
        PackExportRow r;
        r.row = row;
        const PackNames& n = names.Row(static_cast<std::size_t>(row));
        if (!n.computable) {
            r.reason = n.why;
            result.skipped.push_back(r);
            continue;
        }
        try {
            const EntryTexture c = changedReader.Read(row);
            // One name holds one file. With identical data a later row is a copy; with different
            // data it fails, and the first row's picture stays.
            if (const auto seen = files.find(n.current); seen != files.end()) {
                r.file = outDir + "/" + PackFileName(n.current);
                if (seen->second.second == c.data) {
                    r.copy = true;
                    result.written.push_back(r);
                } else {
                    r.reason = "it has the same name in " + a + " as row " + std::to_string(seen->second.first) +
                               ", whose picture in " + b + " differs from its own; only row " +
                               std::to_string(seen->second.first) + "'s is written, and the emulator shows it for both";
                    result.failed.push_back(r);
                }
                continue;
            }
            WritePackPicture(outDir, n.current, WholePicture(c, palette), r);
            files[n.current] = {row, c.data};
            result.written.push_back(r);
        } catch (const std::exception& e) {
            r.reason = e.what();
            result.failed.push_back(r);
        }
    }
    return result;
}

}  // namespace veskar
