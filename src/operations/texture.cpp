#include "operations/texture.h"

#include <algorithm>
#include <cstring>

#include "operations/operations.h"
#include "platform/errors.h"
#include "platform/files.h"

namespace veskar {

EntryTexture ReadEntryTexture(const std::string& archivePath, const TextureCatalogue& catalogue, int mark)
{
    if (mark < 0 || static_cast<std::size_t>(mark) >= catalogue.Count())
        throw Error("The texture is no longer in the catalogue");
    EntryTexture t;
    t.mark = mark;
    t.offset = HexOrZero(catalogue.offsets[static_cast<std::size_t>(mark)]);
    if (t.offset < 0)
        ThrowIoError(io::NegativeSeek);

    const FileStream archive(archivePath, FileStream::Mode::ReadShared);
    std::uint8_t bytes[kEntryHeaderSize];
    if (archive.ReadAt(t.offset, bytes, sizeof bytes) != sizeof bytes)
        ThrowIoError(io::ReadBeyondEnd);
    t.header = EntryHeader::Parse(bytes);
    std::memcpy(t.lead, bytes, sizeof t.lead);

    TextureCatalogue now = catalogue;
    now.archiveSize = archive.Size();
    t.roomBytes = RoomBytes(now, t.offset);
    try {
        t.layout = pvr::LayoutOf(t.header.dataFormat, t.header.width, t.header.height);
    } catch (const pvr::FormatError& e) {
        t.layoutError = e.what();
    }
    const std::int64_t want =
        t.layout ? std::min<std::int64_t>(t.roomBytes, static_cast<std::int64_t>(t.layout->totalBytes)) : t.roomBytes;
    t.data.resize(static_cast<std::size_t>(want));
    t.data.resize(archive.ReadAt(t.DataOffset(), t.data.data(), t.data.size()));
    return t;
}

pvr::Image WholePicture(const EntryTexture& texture, const pvr::Palette* palette)
{
    if (!texture.layout)
        throw pvr::FormatError(texture.layoutError);
    if (!texture.Fits())
        throw pvr::FormatError("the room of \"" + texture.header.name + "\" holds " +
                               std::to_string(texture.roomBytes) + " bytes, its layout needs " +
                               std::to_string(texture.layout->totalBytes));
    return pvr::DecodeData(texture.header.pixelFormat, texture.header.dataFormat, texture.header.width,
                           texture.header.height, texture.data, palette);
}

}  // namespace veskar
