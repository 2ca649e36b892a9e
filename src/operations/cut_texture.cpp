/*
 * Checks whether a catalogue entry runs past the archive's end and handles such a cut entry.
 * FindCutTexture compares the bytes the entry needs from its offset with the bytes the archive
 * holds. Its CutTexture result feeds the two user messages and ExtractCutTempPvr. ArchiveLengthNow
 * supplies the length to compare against. ExtractCutTempPvr measures the archive again, so it
 * copies the archive as it is now.
 */
#include "operations/cut_texture.h"

#include <algorithm>

#include "catalogue/entry.h"
#include "platform/errors.h"
#include "platform/files.h"

namespace veskar {

std::optional<CutTexture> FindCutTexture(const TextureCatalogue& catalogue, int mark, std::int64_t archiveLength)
{
    // A negative mark, or one at or past Count(), has no entry to check.
    if (mark < 0 || static_cast<std::size_t>(mark) >= catalogue.Count())
        return std::nullopt;
    const auto at = static_cast<std::size_t>(mark);
    const EntryValues& values = catalogue.Values(at);
    const std::int64_t entry = values.offset;
    if (entry < 0)
        return std::nullopt;
    // A negative data length counts as none. Example with a 32-byte header: 1000 data bytes at
    // offset 5000 in a 5500-byte archive give needed 1032 and held 500, so the entry is cut.
    const std::int64_t needed = std::int64_t(kEntryHeaderSize) + std::max<std::int64_t>(0, values.dataBytes);
    const std::int64_t held = std::max<std::int64_t>(0, archiveLength - entry);
    if (held >= needed)
        return std::nullopt;
    return CutTexture{mark, catalogue.names[at], catalogue.offsets[at], needed, held, entry};
}

std::int64_t ArchiveLengthNow(const std::string& archivePath, std::int64_t whenRead)
{
    try {
        // Any std::exception from opening or sizing the file gives back whenRead.
        return FileStream(archivePath, FileStream::Mode::ReadShared).Size();
    } catch (const std::exception&) {
        return whenRead;
    }
}

namespace {

std::string Label(const CutTexture& cut)
{
    return "texture \"" + cut.name + "\" (row " + std::to_string(cut.mark) + ", offset " + cut.offsetText + ")";
}

}  // namespace

std::string CutPreviewMessage(const CutTexture& cut, const std::string& archivePath)
{
    std::string text = "The data of " + Label(cut) + " is cut short by the end of " + archivePath +
                       ": its entry needs " + std::to_string(cut.needed) +
                       " bytes from its offset, the archive holds " + std::to_string(cut.held) + ".";
    return text + " No preview is shown. Open a whole copy of the archive to see the texture.";
}

std::string CutExportMessage(const CutTexture& cut, const std::string& targetPath, std::int64_t written)
{
    return "Exported only part of " + Label(cut) + ": " + targetPath + " holds " + std::to_string(written) +
           " bytes, as the archive ends " + std::to_string(cut.held) + " bytes into the entry, which needs " +
           std::to_string(cut.needed) + ". Export it again from a whole copy of the archive.";
}

std::int64_t ExtractCutTempPvr(const WorkFolders& folders, const CutTexture& cut, const std::string& caption,
                               const std::string& archivePath, CurrentTexture& current)
{
    current.pvrFileName = FileSafeName(caption) + ".pvr";
    const std::int64_t entry = cut.offset;
    const FileStream header(folders.HeaderTemplate(), FileStream::Mode::ReadExclusive);
    const FileStream archive(archivePath, FileStream::Mode::ReadExclusive);
    // What the archive holds now: it may have changed since the texture was found cut.
    const std::int64_t held = std::clamp<std::int64_t>(archive.Size() - entry, 0, cut.needed);
    FileStream out(folders.Temp() + current.pvrFileName, FileStream::Mode::Create);
    out.AppendFrom(header, 0, header.Size());
    // Only the first 12 header bytes are copied; the data follows them directly. If held is 20,
    // the file gets 12 header bytes and no data.
    out.AppendFrom(archive, entry, std::min<std::int64_t>(held, 12));
    if (held > std::int64_t(kEntryHeaderSize))
        out.AppendFrom(archive, entry + std::int64_t(kEntryHeaderSize), held - std::int64_t(kEntryHeaderSize));
    // Counted from the lengths asked for, not measured. With held 500 and a 32-byte header, this
    // is the template's size plus 12 plus 468.
    return header.Size() + std::min<std::int64_t>(held, 12) +
           std::max<std::int64_t>(0, held - std::int64_t(kEntryHeaderSize));
}

}  // namespace veskar
