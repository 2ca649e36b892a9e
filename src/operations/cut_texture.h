#pragma once
// A texture whose entry runs past the archive's end: how much it needs, how much there is, and the
// shortened PVR file that is all the archive can give of it.
#include <cstdint>
#include <optional>
#include <string>

#include "catalogue/catalogue.h"
#include "operations/operations.h"

namespace veskar {

struct CutTexture {
    int mark = -1;
    std::string name;
    std::string offsetText;
    std::int64_t needed = 0;  // the entry's header and data, from its offset
    std::int64_t held = 0;    // the archive's bytes from that offset to its end
    std::int64_t offset = 0;  // E, as the offset text reads
};

// Whether the entry at `mark` ends past archiveLength: its 32 header bytes and its data length (the
// size text) counted from its offset. Nothing for a mark outside the catalogue or an offset that
// does not lie at or after the archive's start.
std::optional<CutTexture> FindCutTexture(const TextureCatalogue& catalogue, int mark, std::int64_t archiveLength);

// The archive's length now; what it held when its catalogue was read if it cannot be opened.
std::int64_t ArchiveLengthNow(const std::string& archivePath, std::int64_t whenRead);

// The preview's box for a cut texture.
std::string CutPreviewMessage(const CutTexture& cut, const std::string& archivePath);
// The box after "Export \"PVR\"" of a cut texture wrote what the archive holds of it to targetPath.
std::string CutExportMessage(const CutTexture& cut, const std::string& targetPath, std::int64_t written);

// Writes what the archive holds of a cut entry as Temp/<file-safe caption>.pvr (the header template,
// as many of the entry's first 12 header bytes as there are, and the data up to the archive's end)
// and sets current.pvrFileName; returns the bytes written.
std::int64_t ExtractCutTempPvr(const WorkFolders& folders, const CutTexture& cut, const std::string& caption,
                               const std::string& archivePath, CurrentTexture& current);

}  // namespace veskar
