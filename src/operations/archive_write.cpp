/*
 * Gathers one change to an archive and applies it through the journal in one Commit. The change is
 * made of byte ranges, each optionally labelled with the texture of its catalogue row, plus the
 * ranges of a texture's identical copies. The archive is opened for writing when the ArchiveWrite
 * is built, unless it is a dry run; in that case Commit still settles overlaps but writes nothing.
 * The remaining functions build the texts reported after an import, an unchanged or declined
 * picture, a saved edit or an insert.
 */
#include "operations/archive_write.h"

#include <cstdio>

#include "catalogue/entry.h"
#include "operations/copies.h"
#include "operations/import.h"
#include "operations/operations.h"
#include "operations/texture.h"

namespace veskar {

ArchiveWrite::ArchiveWrite(const std::string& archivePath, const TextureCatalogue& catalogue, journal::Kind kind,
                           bool dryRun)
    : catalogue_(catalogue)
{
    // A dry run leaves archive_ empty, which Commit takes as nothing to write.
    if (!dryRun)
        archive_.emplace(archivePath, FileStream::Mode::WriteExisting);
    change_.kind = kind;
}

void ArchiveWrite::Add(int row, std::int64_t offset, std::vector<std::uint8_t> bytes)
{
    // A negative row adds bytes without naming a texture in the journal.
    if (row >= 0)
        change_.textures.push_back(JournalTexture(catalogue_, row));
    change_.ranges.push_back({offset, std::move(bytes)});
}

void ArchiveWrite::AddCopies(const std::vector<int>& copies, const std::vector<std::uint8_t>& bytes)
{
    AddCopyRanges(change_, catalogue_, copies, bytes);
}

bool ArchiveWrite::Commit(Overlaps overlaps)
{
    // Overlaps are settled before the dry-run and empty checks, so a dry run changes change_ just
    // as a real one does.
    if (overlaps == Overlaps::Settle)
        SettleOverlaps(change_);
    // The false result means nothing was written, either because this is a dry run or because no
    // range was added.
    if (!archive_ || change_.ranges.empty())
        return false;
    journal::Apply(*archive_, change_);
    return true;
}

std::string RowLabel(const std::string& name, int row)
{
    return "\"" + Escaped(name) + "\" (row " + std::to_string(row) + ")";
}

std::string CopiesLabel(const std::vector<int>& copies)
{
    const bool one = copies.size() == 1;
    // For two copies this reads "its 2 identical copies (rows " followed by RowList of them and
    // ")".
    return "its " + std::to_string(copies.size()) + (one ? " identical copy (row " : " identical copies (rows ") +
           RowList(copies) + ")";
}

namespace {

std::string PaletteText(const PictureWritten& w)
{
    if (w.paletteFile.empty())
        return {};
    return "; palette of " + std::to_string(w.paletteColours) + " colours written to " + Escaped(w.paletteFile);
}

}  // namespace

std::string ImportedText(const std::string& picturePath, const PictureWritten& w)
{
    char offset[32];
    // The offset is shown in upper-case hexadecimal without a prefix: 4096 becomes "1000".
    std::snprintf(offset, sizeof offset, "%llX", static_cast<unsigned long long>(w.offset));
    std::string text = "Imported " + Escaped(picturePath) + " into texture " + RowLabel(w.name, w.row);
    if (!w.copies.empty())
        text += " and " + CopiesLabel(w.copies);
    text += ": " + std::to_string(w.bytes) + " bytes at offset " + offset + " (" + PixelFormatName(w.pixelFormat) +
            ", " + DataFormatName(w.dataFormat) + ")";
    // This clause follows the byte count, so a reader knows the copies received the same bytes.
    if (!w.copies.empty())
        text += w.copies.size() == 1 ? ", the same into the copy" : ", the same into each copy";
    if (w.psnr)
        text += ", " + PsnrText(*w.psnr);
    return text + PaletteText(w);
}

std::string UnchangedText(const PictureWritten& w)
{
    return "Texture " + RowLabel(w.name, w.row) + " unchanged: the picture equals it" + PaletteText(w);
}

std::string DeclinedText(const std::string& picturePath, const PictureWritten& w)
{
    return "Texture " + RowLabel(w.name, w.row) + " was left as it was: " + Escaped(picturePath) + " was not imported.";
}

std::string EditWrittenText(const PictureWritten& w)
{
    std::string text = Escaped(w.name) + ": saved edit written";
    if (w.psnr)
        text += " (" + PsnrText(*w.psnr) + ")";
    if (!w.copies.empty())
        text += ", and into " + CopiesLabel(w.copies);
    return text;
}

std::string InsertedText(const std::vector<int>& copies)
{
    // With no copies, only the plain completion text is given.
    if (copies.empty())
        return "Inserting completed!";
    return "Inserting completed! Also into the identical copies (rows " + RowList(copies) + ").";
}

}  // namespace veskar
