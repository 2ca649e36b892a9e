/*
 * Finds the rows in which two archives differ and writes them out as a mod pack. DifferingRows
 * first requires the archives to line up: the same row count and, row by row, the same offset,
 * formats and sides. It then collects, in row order, each row whose data bytes differ and hands
 * that row to a callback. WriteModPack uses the callback to record the original's checksum of each
 * differing row, then calls ExportAll on the changed archive, limited to those rows and given the
 * protected files and checksums. Every line-up check throws inside DifferingRows, which runs
 * before ExportAll, so nothing is exported when the archives disagree.
 */
#include "operations/modpack.h"

#include <cstdio>
#include <map>

#include "catalogue/entry.h"
#include "operations/outputs.h"
#include "operations/texture.h"
#include "platform/files.h"
#include "pvr/format.h"

namespace veskar {

namespace {

// The offset is printed in upper-case hex without a prefix, followed by both format codes and the
// sides, so the two rows of a mismatch read side by side in the message.
std::string Describe(const EntryTexture& t)
{
    char offset[24];
    std::snprintf(offset, sizeof offset, "%llX", static_cast<unsigned long long>(t.offset));
    return "offset " + std::string(offset) + ", " + pvr::HexCode(t.header.pixelFormat) + "/" +
           pvr::HexCode(t.header.dataFormat) + ", " + std::to_string(t.header.width) + " x " +
           std::to_string(t.header.height);
}

}  // namespace

std::vector<std::size_t> DifferingRows(
    const std::string& originalPath, const TextureCatalogue& original, const std::string& changedPath,
    const TextureCatalogue& changed, const std::function<void(std::size_t row, const EntryTexture& original)>& differs)
{
    const std::string a = FileNamePart(originalPath), b = FileNamePart(changedPath);
    // Example: 10 rows against 12 names row 10, the first row that only one archive has.
    if (original.Count() != changed.Count()) {
        const std::size_t row = std::min(original.Count(), changed.Count());
        throw ArchivesDoNotLineUp("The archives do not line up from row " + std::to_string(row) + " on: " + a +
                                  " has " + std::to_string(original.Count()) + " textures, " + b + " has " +
                                  std::to_string(changed.Count()) + "; nothing was written");
    }
    std::vector<std::size_t> rows;
    // Both readers are made once and read the same row index in step; the changed archive's
    // texture is only compared, never handed out.
    const EntryReader originalReader(originalPath, original), changedReader(changedPath, changed);
    for (std::size_t row = 0; row < original.Count(); ++row) {
        const EntryTexture o = originalReader.Read(static_cast<int>(row));
        const EntryTexture c = changedReader.Read(static_cast<int>(row));
        if (o.offset != c.offset || o.header.pixelFormat != c.header.pixelFormat ||
            o.header.dataFormat != c.header.dataFormat || o.header.width != c.header.width ||
            o.header.height != c.header.height)
            throw ArchivesDoNotLineUp("The archives do not line up at row " + std::to_string(row) + " \"" +
                                      Escaped(o.header.name) + "\": " + a + " has " + Describe(o) + ", " + b + " has " +
                                      Describe(c) + "; nothing was written");
        // The data is compared only once offset, formats and sides have matched, so a row reported
        // here differs in its bytes alone.
        if (o.data != c.data) {
            rows.push_back(row);
            if (differs)
                differs(row, o);
        }
    }
    return rows;
}

ModPackResult WriteModPack(const WorkFolders& folders, const std::string& originalPath,
                           const TextureCatalogue& original, const std::string& changedPath,
                           const TextureCatalogue& changed, const std::string& outDir, const ExportAllOptions& options)
{
    ModPackResult result;
    std::map<std::size_t, std::string> checksums;  // the original's, of the rows that differ
    result.rows = DifferingRows(originalPath, original, changedPath, changed,
                                [&](std::size_t row, const EntryTexture& o) { checksums[row] = Checksum(o.data); });

    // No file of the pack may be either archive or one of their files.
    ProtectedFiles protect = options.protect ? *options.protect : ArchiveFiles(folders, changedPath);
    ProtectArchive(protect, folders, originalPath);
    // The table checks each row against the original, so that it applies to the original only.
    ExportAllOptions only = options;
    only.rows = &result.rows;
    only.protect = &protect;
    only.checksums = &checksums;
    result.exported = ExportAll(folders, changedPath, changed, outDir, only);
    return result;
}

}  // namespace veskar
