#pragma once
// One texture as it really stands in the archive: its header codes, its room (the bytes up to the
// next entry) and the layout its formats and sides need, mip levels included.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "catalogue/entry.h"
#include "pvr/decode.h"
#include "pvr/format.h"

namespace veskar {

class FileStream;

struct EntryTexture {
    int mark = -1;                      // position in the catalogue lists
    std::int64_t offset = 0;            // E: where the 32-byte header stands
    EntryHeader header;                 // codes, sides and name as the archive holds them now
    std::uint8_t lead[12] = {};         // header bytes 0..11, as extraction copies them
    std::int64_t roomBytes = 0;         // from E + 32 to the next entry or the archive's end
    std::optional<pvr::Layout> layout;  // empty when the decoder refuses the codes or sides
    std::string layoutError;            // why it refuses them
    std::vector<std::uint8_t> data;     // the room's first min(room, layout) bytes (the room when no layout)

    std::int64_t DataOffset() const { return offset + 32; }
    std::size_t LayoutBytes() const { return layout ? layout->totalBytes : 0; }
    bool Fits() const { return layout && static_cast<std::int64_t>(layout->totalBytes) <= roomBytes; }
};

// Reads the entry at catalogue position `mark` from the archive (opened shared, read only).
// Throws the runtime's I/O errors when the header cannot be read.
EntryTexture ReadEntryTexture(const std::string& archivePath, const TextureCatalogue& catalogue, int mark);

// Reads many entries of one archive as ReadEntryTexture does, with the archive opened once: a pass
// over all rows costs one read per row. Read may be called from several threads at once. The catalogue must outlive it.
class EntryReader {
public:
    // An archive that cannot be opened gives each Read the error ReadEntryTexture gives.
    EntryReader(const std::string& archivePath, const TextureCatalogue& catalogue);
    ~EntryReader();
    EntryReader(const EntryReader&) = delete;
    EntryReader& operator=(const EntryReader&) = delete;

    EntryTexture Read(int mark) const;

private:
    const std::string archivePath_;
    const TextureCatalogue& catalogue_;
    std::unique_ptr<const FileStream> archive_;
};

// The top level decoded from the layout bytes of the room. Throws pvr::FormatError when the layout is
// refused or the room is too short for it (the message names both sizes).
pvr::Image WholePicture(const EntryTexture& texture, const pvr::Palette* palette = nullptr);
// The same into `out`, whose pixel storage is used again where it is large enough.
void WholePictureInto(pvr::Image& out, const EntryTexture& texture, const pvr::Palette* palette = nullptr);

}  // namespace veskar
