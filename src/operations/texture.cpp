/*
 * Reads one archive entry for the catalogue: its 32-byte header, the room between it and the next
 * entry or the archive's end, and as many data bytes as both room and layout allow. The top level
 * is then decoded from those bytes. ReadEntryTexture opens the archive on each call, while
 * EntryReader keeps one stream open and falls back to ReadEntryTexture when that open failed.
 * WholePictureInto refuses a texture whose layout failed or does not fit its room before it
 * decodes anything.
 */
#include "operations/texture.h"

#include <algorithm>
#include <cstring>

#include "operations/operations.h"
#include "platform/errors.h"
#include "platform/files.h"

namespace veskar {

namespace {

// The entry at `offset`: its header, room up to `next` (or the archive's end) and layout bytes.
EntryTexture ReadEntryAt(const FileStream& archive, int mark, std::int64_t offset, std::optional<std::int64_t> next)
{
    EntryTexture t;
    t.mark = mark;
    t.offset = offset;
    if (t.offset < 0)
        ThrowIoError(io::NegativeSeek);

    std::uint8_t bytes[kEntryHeaderSize];
    if (archive.ReadAt(t.offset, bytes, sizeof bytes) != sizeof bytes)
        ThrowIoError(io::ReadBeyondEnd);
    t.header = EntryHeader::Parse(bytes);
    std::memcpy(t.lead, bytes, sizeof t.lead);

    const std::int64_t start = t.offset + std::int64_t(kEntryHeaderSize);
    // The room is clamped at zero, so a next offset before the data start (say next = offset + 10)
    // gives 0 rather than a negative size.
    t.roomBytes = std::max<std::int64_t>(0, (next ? *next : archive.Size()) - start);
    try {
        t.layout = pvr::LayoutOf(t.header.dataFormat, t.header.width, t.header.height);
    } catch (const pvr::FormatError& e) {
        t.layoutError = e.what();
    }
    // Without a layout the whole room is read, so its bytes are still at hand. With one, only the
    // smaller amount is read: a room of 5000 bytes and a layout of 4096 reads 4096.
    const std::int64_t want =
        t.layout ? std::min<std::int64_t>(t.roomBytes, static_cast<std::int64_t>(t.layout->totalBytes)) : t.roomBytes;
    t.data.resize(static_cast<std::size_t>(want));
    // Shrinks the buffer to the bytes actually read, so an archive shorter than expected leaves
    // data smaller than want.
    t.data.resize(archive.ReadAt(t.DataOffset(), t.data.data(), t.data.size()));
    return t;
}

void CheckMark(const TextureCatalogue& catalogue, int mark)
{
    // Checked before Values is called, so a mark out of range gives an Error instead of an index
    // past the lists.
    if (mark < 0 || static_cast<std::size_t>(mark) >= catalogue.Count())
        throw Error("The texture is no longer in the catalogue");
}

}  // namespace

EntryTexture ReadEntryTexture(const std::string& archivePath, const TextureCatalogue& catalogue, int mark)
{
    CheckMark(catalogue, mark);
    const EntryValues& entry = catalogue.Values(mark);
    if (entry.offset < 0)
        ThrowIoError(io::NegativeSeek);
    const FileStream archive(archivePath, FileStream::Mode::ReadShared);
    return ReadEntryAt(archive, mark, entry.offset, entry.next);
}

EntryReader::EntryReader(const std::string& archivePath, const TextureCatalogue& catalogue)
    : archivePath_(archivePath), catalogue_(catalogue)
{
    try {
        archive_ = std::make_unique<const FileStream>(archivePath, FileStream::Mode::ReadShared);
    } catch (const std::exception&) {
        // each Read opens it again and gives its reason
    }
}

EntryReader::~EntryReader() = default;

EntryTexture EntryReader::Read(int mark) const
{
    // Opening again here makes the open's own error reach this caller.
    if (!archive_)
        return ReadEntryTexture(archivePath_, catalogue_, mark);
    CheckMark(catalogue_, mark);
    const EntryValues& entry = catalogue_.Values(mark);
    if (entry.offset < 0)
        ThrowIoError(io::NegativeSeek);
    return ReadEntryAt(*archive_, mark, entry.offset, entry.next);
}

pvr::Image WholePicture(const EntryTexture& texture, const pvr::Palette* palette)
{
    pvr::Image out;
    WholePictureInto(out, texture, palette);
    return out;
}

void WholePictureInto(pvr::Image& out, const EntryTexture& texture, const pvr::Palette* palette)
{
    if (!texture.layout)
        throw pvr::FormatError(texture.layoutError);
    // Data was capped at the room, so a room shorter than the layout must be refused here rather
    // than decoded from too few bytes.
    if (!texture.Fits())
        throw pvr::FormatError("the room of \"" + texture.header.name + "\" holds " +
                               std::to_string(texture.roomBytes) + " bytes, its layout needs " +
                               std::to_string(texture.layout->totalBytes));
    pvr::DecodeDataInto(out, texture.header.pixelFormat, texture.header.dataFormat, texture.header.width,
                        texture.header.height, texture.data, palette);
}

}  // namespace veskar
