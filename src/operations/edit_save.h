#pragma once
// Editing a texture in a paint program: its whole picture written as a PNG file into the base folder,
// and every save of that file written back into the texture (and its identical copies) as one change
// of kind "edit". What the viewer and veskar-tex share; the watching is theirs.
#include <cstdint>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "operations/operations.h"

namespace veskar {

// BASE/Temp/edit/NNNN_NAME.png: the row (at least four digits) and the file-safe name.
std::string EditPicturePath(const WorkFolders& folders, int row, const std::string& name);

// Writes the texture's whole picture to EditPicturePath (making the folder, replacing an older file of
// that row) and returns the path. Throws when the texture cannot be decoded or the file written, and
// OutputRefused, writing nothing, when the path is one of the archive's files (outputs.h).
std::string WriteEditPicture(const WorkFolders& folders, const std::string& archivePath,
                             const TextureCatalogue& catalogue, int row);

struct SavedEdit {
    enum class Outcome { Written, Unchanged, NotWritten } outcome = Outcome::NotWritten;
    std::string text;                   // one line for the user, starting with the texture's name
    std::vector<int> copies;            // the identical copies written with it
    std::vector<std::string> warnings;  // what the written result lost (EncodedPicture::warnings)
};

// One save of the picture file: read whole, encoded in the texture's own format and written with the
// copies (those still identical to it) as one journaled change of kind "edit". A picture that cannot be
// read whole, has other sides, or cannot be written comes back as NotWritten with the reason; nothing
// is written then.
SavedEdit WriteSavedEdit(const WorkFolders& folders, const std::string& archivePath, const TextureCatalogue& catalogue,
                         int row, const std::string& picturePath, const std::vector<int>& copies = {},
                         bool dither = false);

}  // namespace veskar
