/*
 * Builds each catalogue entry's numeric values from its shown offset and size texts. Once every
 * entry is in, each one is linked to the next higher offset, which gives the bytes it has room
 * for.
 */
#include "catalogue/entry_values.h"

#include <algorithm>

#include "catalogue/catalogue.h"
#include "catalogue/entry.h"

namespace veskar {

EntryValues ValuesOf(std::string_view offsetText, float size)
{
    EntryValues v;
    const std::optional<std::int32_t> offset = ParseHex(offsetText);
    v.offset = offset.value_or(0);
    v.offsetRead = offset.has_value();
    v.size = size;
    // What the Size column shows, read back as every reader of it reads it.
    v.dataBytes = DecimalOrZero(FloatToText(size));
    return v;
}

void SetNextAndRoom(std::vector<EntryValues>& values, std::int64_t archiveSize)
{
    std::vector<std::int64_t> sorted;
    sorted.reserve(values.size());
    for (const EntryValues& v : values)
        sorted.push_back(v.offset);
    std::sort(sorted.begin(), sorted.end());
    for (EntryValues& v : values) {
        // upper_bound finds the first strictly greater offset, so entries that share an offset get
        // the same next. For offsets 0x0 and 0x1000 in a 0x2000-byte archive, both rooms are
        // 0x1000 - 32 = 4064.
        const auto at = std::upper_bound(sorted.begin(), sorted.end(), std::int64_t(v.offset));
        v.next = at != sorted.end() ? std::optional<std::int64_t>(*at) : std::nullopt;
        v.room = std::max<std::int64_t>(0, v.next.value_or(archiveSize) - v.DataOffset());
    }
}

void TextureCatalogue::Add(const std::string& offsetText, const EntryHeader& header)
{
    const float size = EntryDataSize(header.dataFormat, header.width, header.height);
    // Add sets neither next nor room; those hold only after SetArchiveSize runs over the whole
    // list.
    totalSize = totalSize + size;
    offsets.push_back(offsetText);
    names.push_back(header.name);
    pixelFormats.push_back(PixelFormatName(header.pixelFormat));
    dataFormats.push_back(DataFormatName(header.dataFormat));
    sizes.push_back(FloatToText(size));
    // Sides are whole numbers, so they print as plain digits.
    widths.push_back(FloatToText(header.width));
    heights.push_back(FloatToText(header.height));
    EntryValues v = ValuesOf(offsetText, size);
    v.pixelFormat = header.pixelFormat;
    v.dataFormat = header.dataFormat;
    v.width = header.width;
    v.height = header.height;
    values.push_back(v);
}

void TextureCatalogue::SetArchiveSize(std::int64_t size)
{
    archiveSize = size;
    SetNextAndRoom(values, size);
}

TextureCatalogue OffsetsCatalogue(std::vector<std::string> offsets, std::int64_t archiveSize)
{
    TextureCatalogue c;
    c.offsets = std::move(offsets);
    c.values.reserve(c.offsets.size());
    for (const std::string& text : c.offsets)
        c.values.push_back(ValuesOf(text, 0.0f));
    c.SetArchiveSize(archiveSize);
    return c;
}

}  // namespace veskar
