/*
 * Finds the catalogue row that an export-style file name names, and writes a list of pictures into
 * their rows. ImportPictureFiles first checks that every row exists and is named at most once,
 * then opens an ArchiveWrite and an EntryReader. For each picture it reads the row's entry,
 * encodes the picture against the row's palette, and counts it as unchanged, imported or failed.
 * It adds only the changed bytes to the write, and commits once after the last picture.
 */
#include "operations/picture_files.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <set>

#include "journal/journal.h"
#include "operations/attached_palettes.h"
#include "operations/copies.h"
#include "operations/import.h"
#include "operations/texture.h"
#include "platform/files.h"
#include "platform/text.h"

namespace veskar {

namespace {

// The name without its picture extension; empty when it has none.
std::string PictureStem(const std::string& fileName)
{
    // The name is lowered only for the comparison, and the stem is cut from the original name, so
    // "0007_Logo.PNG" gives "0007_Logo" with its case kept.
    const std::string lower = LowerAscii(fileName);
    for (const char* extension : {".png", ".bmp", ".jpg", ".jpeg"}) {
        const std::string tail = extension;
        // The strict ">" means a name that is only an extension, such as ".png", has an empty stem
        // and so does not count as a picture.
        if (lower.size() > tail.size() && lower.compare(lower.size() - tail.size(), tail.size(), tail) == 0)
            return fileName.substr(0, fileName.size() - tail.size());
    }
    return {};
}

}  // namespace

bool IsPictureFileName(const std::string& fileName) { return !PictureStem(fileName).empty(); }

int RowOfExportName(const std::string& fileName, const TextureCatalogue& catalogue, std::string* reason)
{
    const auto refuse = [&](const std::string& why) {
        if (reason)
            *reason = fileName + ": " + why;
        return -1;
    };
    const std::string stem = PictureStem(fileName);
    if (stem.empty())
        return refuse("not a PNG, BMP or JPEG picture");
    std::size_t digits = 0;
    while (digits < stem.size() && std::isdigit(static_cast<unsigned char>(stem[digits])))
        ++digits;
    // The digits must be followed by '_' and more text. Allowing at most nine digits keeps the
    // value at 999999999 or below, which std::stoul reads without overflow.
    if (digits == 0 || digits >= stem.size() || stem[digits] != '_' || digits > 9)
        return refuse("no row number before '_' (an export names its pictures NNNN_NAME.png)");
    const std::size_t row = std::stoul(stem.substr(0, digits));
    if (row >= catalogue.Count())
        return refuse("the archive has no row " + std::to_string(row) + " (its last is " +
                      std::to_string(catalogue.Count() - 1) + ")");
    // The stem is compared as a PNG name whatever its real extension, so "0007_logo.jpg" is
    // checked as "0007_logo.png".
    const std::string expected = ExportFileName(row, catalogue.names[row], ExportFormat::Png);
    if (stem + ".png" != expected)
        return refuse("row " + std::to_string(row) + " is \"" + catalogue.names[row] + "\" (" + expected + ")");
    return static_cast<int>(row);
}

ImportAllResult ImportPictureFiles(const WorkFolders&, const std::string& archivePath,
                                   const TextureCatalogue& catalogue, const std::vector<PictureForRow>& pictures,
                                   bool dryRun, const RowPalettes* palettes)
{
    // Every row is checked before the ArchiveWrite exists, so a refused list leaves the archive
    // untouched.
    std::set<int> rows;
    for (const PictureForRow& picture : pictures) {
        if (picture.row < 0 || static_cast<std::size_t>(picture.row) >= catalogue.Count())
            throw ImportRefused("There is no row " + std::to_string(picture.row) + " for " + picture.path);
        if (!rows.insert(picture.row).second)
            throw ImportRefused("Two pictures are for row " + std::to_string(picture.row) + " \"" +
                                catalogue.names[static_cast<std::size_t>(picture.row)] +
                                "\"; nothing was written: keep one of them");
    }

    // The archive is held for writing from before the first entry is read to the last write.
    ArchiveWrite write(archivePath, catalogue, journal::Kind::ImportPictures, dryRun);
    const EntryReader reader(archivePath, catalogue);

    ImportAllResult result;
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        const PictureForRow& picture = pictures[i];
        ImportRow row;
        row.line = i + 1;
        row.row = static_cast<std::size_t>(picture.row);
        row.name = catalogue.names[row.row];
        row.file = picture.path;
        try {
            const EntryTexture texture = reader.Read(picture.row);
            EncodedPicture encoded = EncodeForEntry(
                texture, ReadPicture(picture.path),
                RowPalette(static_cast<std::size_t>(picture.row), texture.header.dataFormat, nullptr, palettes));
            if (encoded.unchanged) {
                row.status = ImportStatus::Unchanged;
                ++result.unchanged;
            } else {
                row.status = ImportStatus::Imported;
                row.psnr = encoded.psnr;
                row.warnings = encoded.warnings;
                ++result.imported;
                // Only results that carry a PSNR count as re-encoded, so an import without one is
                // counted in imported but not in reencoded.
                if (encoded.psnr)
                    ++result.reencoded;
                write.Add(picture.row, texture.DataOffset(), std::move(encoded.bytes));
            }
        } catch (const std::exception& e) {
            row.status = ImportStatus::Failed;
            row.reason = e.what();
            ++result.failed;
        }
        result.rows.push_back(std::move(row));
    }
    // The single commit after the loop turns every added row into one journaled change.
    write.Commit();
    return result;
}

}  // namespace veskar
