#pragma once
// Pictures written into their textures without an export's table: each picture's row known (the row
// it was dropped on) or found by the name an export gives it ("NNNN_NAME.png": the row and the file-safe
// name of its texture), and every picture that changes its texture written as one journaled change, as
// import-all writes an export folder's pictures.
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "operations/batch.h"
#include "operations/operations.h"

namespace veskar {

// Whether the file name ends in .png, .bmp, .jpg or .jpeg (any case): a picture an import reads.
bool IsPictureFileName(const std::string& fileName);

// The catalogue row a picture's file name names as export-all names its files (ExportFileName of the
// row and its texture's name, whatever picture extension it has); -1 when it names none, with why in
// `reason` ("0007_x.png: row 7 is \"logo\" (0007_logo.png)", "no row number before '_'").
int RowOfExportName(const std::string& fileName, const TextureCatalogue& catalogue, std::string* reason = nullptr);

struct PictureForRow {
    int row = -1;      // the catalogue row
    std::string path;  // the picture file
};

// Reads each picture, encodes it in its row's own formats (EncodeForEntry, with the checks of an
// import) and writes the pictures that change their texture as one change of kind "import-pictures",
// with the archive held for writing from before the first entry is read; none on a dry run. A picture
// that cannot be read or encoded fails and the others go on; one that equals its texture is unchanged.
// The result's rows are in the order given (ImportRow::line is the position, from 1; file is the path).
// Throws ImportRefused before anything is written when two pictures are for one row, and
// RangesConflict when two rows would write different bytes over the same bytes (SettleOverlaps).
// Palettised rows are encoded against their attached palettes (RowPalette, attached_palettes.h).
ImportAllResult ImportPictureFiles(const WorkFolders& folders, const std::string& archivePath,
                                   const TextureCatalogue& catalogue, const std::vector<PictureForRow>& pictures,
                                   bool dryRun = false, const RowPalettes* palettes = nullptr);

}  // namespace veskar
