#pragma once
// Mod packs: the textures one archive changed against the original, written as export-all writes them,
// with a table whose checksums are the original's, so that import-all writes exactly those textures
// into any unchanged copy of the original.
#include <functional>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "operations/batch.h"
#include "operations/operations.h"
#include "operations/texture.h"
#include "platform/errors.h"

namespace veskar {

// Two archives whose entries do not line up (count, offsets, formats or sides); the text names the
// first row that differs.
class ArchivesDoNotLineUp : public Error {
public:
    using Error::Error;
};

struct ModPackResult {
    std::vector<std::size_t> rows;  // the rows whose layout bytes differ
    ExportAllResult exported;
};

// The rows whose layout bytes differ between two archives whose entries line up (the same count,
// offsets, formats and sides), in row order; `differs` is handed each with the original's texture.
// Throws ArchivesDoNotLineUp, naming the first row that does not, before anything is written.
std::vector<std::size_t> DifferingRows(
    const std::string& originalPath, const TextureCatalogue& original, const std::string& changedPath,
    const TextureCatalogue& changed,
    const std::function<void(std::size_t row, const EntryTexture& original)>& differs = {});

// Compares every row's layout bytes and writes the rows that differ from `changed` into outDir (made
// when missing) with outDir/textures.tsv. Throws ArchivesDoNotLineUp before anything is written.
ModPackResult WriteModPack(const WorkFolders& folders, const std::string& originalPath,
                           const TextureCatalogue& original, const std::string& changedPath,
                           const TextureCatalogue& changed, const std::string& outDir,
                           const ExportAllOptions& options = {});

}  // namespace veskar
