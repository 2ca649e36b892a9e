// Insertion: a PVR file's data written over a texture's (and, when asked, over its identical copies').
#include <algorithm>
#include <cstdio>

#include "catalogue/entry.h"
#include "operations/archive_write.h"
#include "operations/copies.h"
#include "operations/import.h"
#include "operations/operations.h"
#include "operations/texture.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/text.h"

namespace veskar {

namespace {

// Names a texture for refusal messages. FindMark falls back to the last row when no offset text
// matches, so the text at the returned mark is compared again; a miss is then labelled by its
// offset alone, never by another row's name. The mark >= 0 test keeps out the -1 of an empty list.
std::string TextureLabel(const TextureCatalogue& catalogue, const std::string& offsetText)
{
    const int mark = FindMark(catalogue.offsets, offsetText);
    if (mark >= 0 && catalogue.offsets[static_cast<std::size_t>(mark)] == offsetText)
        return "\"" + Escaped(catalogue.names[static_cast<std::size_t>(mark)]) + "\" at offset " + offsetText;
    return "the texture at offset " + offsetText;
}

std::string OverwriteMessage(const TextureCatalogue& catalogue, const std::string& offsetText, std::int64_t length,
                             std::int64_t room, std::int64_t next)
{
    // The next entry is known here only as a number, so the catalogue's offset texts are searched
    // for one with the same value. Using the catalogue's own spelling lets TextureLabel's exact
    // match find that row's name; HexText is the fallback.
    std::string nextText = HexText(next);
    for (const std::string& text : catalogue.offsets)
        if (HexOrZero(text) == next) {
            nextText = text;
            break;
        }
    return "Nothing was written: the " + std::to_string(length) + " bytes of data for " +
           TextureLabel(catalogue, offsetText) + " would overwrite " + TextureLabel(catalogue, nextText) +
           " (the texture's room holds " + std::to_string(room) +
           " bytes). Insert a file whose data past the room is what the archive already holds there.";
}

}  // namespace

std::string SizesText(const std::string& pvrPath, std::int64_t fileBytes, std::int64_t dataBytes)
{
    // The expected PVR size is the data length plus kEntryHeaderSize, the same sum Insert requires
    // of the file.
    return Escaped(pvrPath) + " is " + std::to_string(fileBytes) + " bytes; the texture takes a PVR file of " +
           std::to_string(dataBytes + std::int64_t(kEntryHeaderSize)) + " bytes (its " +
           std::to_string(kEntryHeaderSize) + "-byte header and " + std::to_string(dataBytes) + " bytes of data).";
}

namespace {

// The one insertion: the entry at E = `entry` (offsetText names it) of `length` data bytes, and, when
// `candidates` are given, those of them still identical to the row's texture, each given the same data
// cut to its room.
InsertResult Insert(const std::string& archivePath, const TextureCatalogue& catalogue, const std::string& offsetText,
                    std::int64_t entry, std::int64_t length, const std::string& pvrPath,
                    const std::vector<int>& candidates, std::string* refusal, std::vector<int>* written)
{

    // This is tested before either file is opened, so the archive is never read as its own
    // replacement.
    if (SameFile(pvrPath, archivePath))
        throw Error("The file to insert \"" + Escaped(pvrPath) + "\" is the archive \"" + Escaped(archivePath) +
                    "\" itself; give the edited PVR file of the texture");
    const FileStream pvr(pvrPath, FileStream::Mode::ReadExclusive);
    // The archive is opened for writing before any comparison. Each refusal below returns before
    // any Add or Commit on `write`.
    ArchiveWrite write(archivePath, catalogue, journal::Kind::Insert);
    FileStream& archive = *write.Archive();

    // The whole length is compared, so a file longer by a multiple of 4 GiB cannot slip through.
    if (pvr.Size() != length + static_cast<std::int64_t>(kEntryHeaderSize)) {
        if (refusal)
            *refusal = SizesText(pvrPath, pvr.Size(), length);
        return InsertResult::SizesDoNotMatch;
    }
    if (entry < 0)
        ThrowIoError(io::NegativeSeek);

    // A negative offset throws after the size test rather than being refused. E plus the header
    // size is the archive position where the data starts.
    const std::int64_t start = entry + std::int64_t(kEntryHeaderSize);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(length));
    // The PVR file's own header is skipped: exactly `length` data bytes are taken, starting at
    // kEntryHeaderSize.
    pvr.ReadExactAt(std::int64_t(kEntryHeaderSize), bytes.data(), bytes.size());

    // The bytes from the next entry on may be written only as they already stand.
    const std::optional<std::int64_t> next = NextEntryOffset(catalogue.offsets, entry);
    // Example: with start 288, length 2048 and the next entry at 2304, from is 2304 and the 32
    // overlapping archive bytes are compared with bytes[2016..2047]; a short read counts as
    // different. When the next entry lies before start, from is start, all the data must match and
    // the reported room is 0.
    if (next && start + length > *next) {
        const std::int64_t from = std::max(*next, start);
        const auto overlap = static_cast<std::size_t>(start + length - from);
        std::vector<std::uint8_t> held(overlap);
        const bool same = archive.ReadAt(from, held.data(), overlap) == overlap &&
                          std::equal(held.begin(), held.end(), bytes.begin() + (from - start));
        if (!same) {
            if (refusal)
                *refusal =
                    OverwriteMessage(catalogue, offsetText, length, std::max<std::int64_t>(0, *next - start), *next);
            return InsertResult::WouldOverwrite;
        }
    }

    const int mark = FindMark(catalogue.offsets, offsetText);
    // Without copies the whole data is added, including any tail past the room that the check
    // above found equal to the archive's bytes.
    if (candidates.empty()) {
        write.Add(mark, start, std::move(bytes));
        write.Commit();
        return InsertResult::Completed;
    }
    // The copies as they stand before the change. Past its room the data only repeats what the archive
    // holds there: it is not written again, so that it cannot meet a copy that stands in the next room.
    const EntryTexture texture = ReadEntryTexture(archivePath, catalogue, mark);
    const std::vector<int> copies = StillIdentical(archivePath, catalogue, texture, candidates);
    // Example: next 2304, start 288 and length 2048 give 2016 bytes. With no next entry the whole
    // length is written, and the clamp keeps the value within 0..length when entries lie closer
    // than a header.
    const std::int64_t own = next ? std::clamp<std::int64_t>(*next - start, 0, length) : length;
    write.Add(mark, start, std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + own));
    for (const int copy : copies) {
        const std::int64_t copyEntry = catalogue.Values(copy).offset;
        const std::int64_t room = catalogue.Values(copy).room;
        // Each copy gets the data from its entry offset plus 32, cut to the smaller of its room
        // and the length, so no copy's write runs past its room.
        write.Add(copy, copyEntry + 32,
                  std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + std::min<std::int64_t>(room, length)));
    }
    write.Commit();
    // `written` is filled only after Commit and only on this path; the single insertions pass
    // nullptr.
    if (written)
        *written = copies;
    return InsertResult::Completed;
}

}  // namespace

InsertResult InsertPvrTexture(const WorkFolders&, const std::string& archivePath, const TextureCatalogue& catalogue,
                              const std::string& offsetText, const std::string& sizeText, const std::string& pvrPath,
                              std::string* refusal)
{
    // The offset text is parsed as hex and the size as decimal, each 0 when unreadable, so a bad
    // size text demands a file of the header alone.
    return Insert(archivePath, catalogue, offsetText, HexOrZero(offsetText), DecimalOrZero(sizeText), pvrPath, {},
                  refusal, nullptr);
}

InsertResult InsertPvrTexture(const WorkFolders&, const std::string& archivePath, const TextureCatalogue& catalogue,
                              int row, const std::string& pvrPath, std::string* refusal)
{
    // A row outside the catalogue throws with the same text as ExtractTempPvr, before Values is
    // read.
    if (row < 0 || static_cast<std::size_t>(row) >= catalogue.Count())
        throw Error("The texture is no longer in the catalogue");
    const EntryValues& values = catalogue.Values(row);
    return Insert(archivePath, catalogue, catalogue.offsets[static_cast<std::size_t>(row)], values.offset,
                  values.dataBytes, pvrPath, {}, refusal, nullptr);
}

InsertResult InsertPvrTexture(const WorkFolders&, const std::string& archivePath, const TextureCatalogue& catalogue,
                              const std::string& offsetText, std::int64_t entry, std::int64_t length,
                              const std::string& pvrPath, std::string* refusal)
{
    return Insert(archivePath, catalogue, offsetText, entry, length, pvrPath, {}, refusal, nullptr);
}

InsertResult InsertPvrTextureWithCopies(const WorkFolders&, const std::string& archivePath,
                                        const TextureCatalogue& catalogue, int row, const std::string& pvrPath,
                                        std::vector<int>* written, std::string* refusal)
{
    const EntryValues& values = catalogue.Values(row);
    // The candidate list is computed before Insert opens the archive for writing. An empty list
    // makes this a plain single insertion and leaves `written` untouched.
    return Insert(archivePath, catalogue, catalogue.offsets[static_cast<std::size_t>(row)], values.offset,
                  values.dataBytes, pvrPath, IdenticalCopiesOf(archivePath, catalogue, row), refusal, written);
}

}  // namespace veskar
