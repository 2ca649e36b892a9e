/*
 * Produces the PNG a paint program edits, and takes each save of it back into the archive.
 * WriteEditPicture decodes the whole texture and writes it under Temp/edit at the path
 * EditPicturePath gives. It writes a ".part" file first and then renames it. WriteSavedEdit reads
 * the saved picture and hands it to WritePicture as one change of kind Edit. Every outcome, thrown
 * errors included, becomes a SavedEdit.
 */
#include "operations/edit_save.h"

#include <cstdio>
#include <filesystem>

#include "operations/archive_write.h"
#include "operations/batch.h"
#include "operations/copies.h"
#include "operations/import.h"
#include "operations/outputs.h"
#include "operations/texture.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "pvr/picture.h"

namespace veskar {

std::string EditPicturePath(const WorkFolders& folders, int row, const std::string& name)
{
    // Built through ExportFileName in its PNG form, so the file has the name an export of that row
    // would have.
    return folders.Temp() + "edit/" + ExportFileName(static_cast<std::size_t>(row), name, ExportFormat::Png);
}

std::string WriteEditPicture(const WorkFolders& folders, const std::string& archivePath,
                             const TextureCatalogue& catalogue, int row)
{
    const EntryTexture texture = ReadEntryTexture(archivePath, catalogue, row);
    pvr::Image picture;
    try {
        picture = WholePicture(texture);
    } catch (const pvr::FormatError& e) {
        throw Error("Texture " + RowLabel(texture.header.name, row) +
                    " cannot be edited: its picture cannot be decoded (" + e.what() + ")");
    }
    const std::string path = EditPicturePath(folders, row, catalogue.names[static_cast<std::size_t>(row)]);
    // Written beside it and renamed over it, so that an editor watching it never reads half a file.
    const std::string part = path + ".part";
    // Both the final name and its ".part" twin are checked before the folder or any file is made,
    // so a refused path creates nothing.
    const ProtectedFiles protect = ArchiveFiles(folders, archivePath);
    protect.Check(path);
    protect.Check(part);
    const std::string folder = folders.Temp() + "edit";
    std::error_code error;
    // Its error is not acted on directly. A folder that already exists is fine; the call fails
    // only if the path is not a directory afterwards, reporting the error text when there is one.
    std::filesystem::create_directories(folder, error);
    if (!DirectoryExists(folder))
        throw Error("Cannot make the folder \"" + folder +
                    "\" for the pictures in editing: " + (error ? error.message() : std::string("it is not a folder")));
    pvr::WritePng(part, picture);
    std::filesystem::rename(part, path, error);
    if (error) {
        // Removing the half-written ".part" file leaves whatever was at the final path untouched.
        DeleteFileQuietly(part);
        throw Error("Cannot write the picture \"" + path + "\" for editing: " + error.message());
    }
    return path;
}

SavedEdit WriteSavedEdit(const WorkFolders& folders, const std::string& archivePath, const TextureCatalogue& catalogue,
                         int row, const std::string& picturePath, const std::vector<int>& copies, bool dither)
{
    SavedEdit saved;
    // A row outside the catalogue has no name, so its number stands in the messages.
    const std::string name = row >= 0 && static_cast<std::size_t>(row) < catalogue.Count()
                                 ? Escaped(catalogue.names[static_cast<std::size_t>(row)])
                                 : std::to_string(row);
    try {
        const pvr::Image picture = pvr::ReadPicture(picturePath);
        ImportOptions how;
        how.copies = copies;
        how.dither = dither;
        const ImportResult r =
            WritePicture(folders, archivePath, catalogue, row, picture, picturePath, how, journal::Kind::Edit);
        if (r.unchanged) {
            saved.outcome = SavedEdit::Outcome::Unchanged;
            saved.text = name + ": the saved picture equals the texture; nothing written";
            return saved;
        }
        saved.outcome = SavedEdit::Outcome::Written;
        saved.copies = r.copies;
        saved.warnings = r.warnings;
        saved.text = EditWrittenText(r);
    } catch (const std::exception& e) {
        saved.outcome = SavedEdit::Outcome::NotWritten;
        saved.text = name + ": save not written: " + e.what();
    }
    return saved;
}

}  // namespace veskar
