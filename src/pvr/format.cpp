/*
 * Classifies the data and pixel format codes, works out each data format's byte layout, and reads
 * a PVRT header by walking the chunks in front of it. In that layout the codebook comes first,
 * then the levels smallest first, with the 1 x 1 level in a fixed-size slot whose texel sits at
 * its end. LayoutOf is where sides are checked, and ReadHeader calls it for that alone.
 * TwiddleIndex and the little-endian readers and writers serve both the encoder and the decoder.
 */
#include "pvr/format.h"

#include <algorithm>
#include <cstring>

namespace veskar::pvr {

// The four palettised codes are consecutive, 0x05 to 0x08.
bool IsPalettised(std::uint8_t d) { return d >= data::Pal4 && d <= data::Pal8Mips; }

bool IsVq(std::uint8_t d) { return d == data::Vq || d == data::VqMips || d == data::SmallVq || d == data::SmallVqMips; }

bool IsMipmapped(std::uint8_t d)
{
    return d == data::TwiddledMips || d == data::TwiddledMipsAlt || d == data::VqMips || d == data::Pal4Mips ||
           d == data::Pal8Mips || d == data::SmallVqMips;
}

bool IsSupportedDataFormat(std::uint8_t d)
{
    // The range 0x01..0x09 takes in the twiddled, VQ, palettised and rectangle codes; the rest are
    // listed one by one.
    return (d >= data::Twiddled && d <= data::Rectangle) || d == data::Stride || d == data::TwiddledRect ||
           d == data::SmallVq || d == data::SmallVqMips || d == data::TwiddledMipsAlt;
}

// Codes 0x00 to 0x05: ARGB8888 (0x06) is left out because it only appears in palettes.
bool IsSupportedPixelFormat(std::uint8_t p) { return p <= pixel::Rgb555; }

std::string HexCode(std::uint8_t code)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string s = "0x";
    s += digits[code >> 4];
    s += digits[code & 15];
    return s;
}

namespace {

std::string SideText(int w, int h) { return std::to_string(w) + "x" + std::to_string(h); }

// Bytes of one mip level of side s >= 2.
std::size_t LevelBytes(std::uint8_t d, std::size_t s)
{
    switch (d) {
    case data::Pal4Mips: return s * s / 2;
    case data::Pal8Mips: return s * s;
    case data::VqMips:
    case data::SmallVqMips: return s * s / 4;
    default: return s * s * 2;
    }
}

// Size of the slot that holds the 1x1 level, and the offset of its texel inside the slot
// (for 4-bit data: in texels, i.e. nibbles).
std::size_t UnitSlotBytes(std::uint8_t d)
{
    switch (d) {
    case data::TwiddledMips: return 4;
    case data::TwiddledMipsAlt: return 8;
    case data::Pal4Mips: return 2;
    case data::Pal8Mips: return 4;
    default: return 1;  // VQ: one index byte
    }
}

}  // namespace

int SmallVqEntries(std::uint8_t d, int w)
{
    if (w <= 16)
        return 16;
    if (d == data::SmallVqMips)
        return w <= 32 ? 64 : 256;
    if (w <= 32)
        return 32;
    if (w <= 64)
        return 128;
    return 256;
}

std::size_t MipLevelOffset(std::uint8_t d, int side)
{
    if (side <= 1)
        return 0;
    // Sums the 1 x 1 slot and every smaller level; side must be a power of two. For example,
    // TwiddledMips side 8 gives 4 + 8 + 32 = 44, and VqMips side 8 gives 1 + 1 + 4 = 6.
    std::size_t offset = UnitSlotBytes(d);
    for (std::size_t s = 2; s < static_cast<std::size_t>(side); s *= 2)
        offset += LevelBytes(d, s);
    return offset;
}

Layout LayoutOf(std::uint8_t d, int w, int h)
{
    if (!IsSupportedDataFormat(d))
        throw FormatError("unsupported data format " + HexCode(d));
    if (w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide)
        throw FormatError("texture size " + SideText(w, h) + " is out of range (sides 1 to 4096)");
    const std::size_t uw = static_cast<std::size_t>(w), uh = static_cast<std::size_t>(h);
    Layout l;
    l.mipmaps = IsMipmapped(d);
    // Only Rectangle and Stride may have any sides; TwiddledRect still needs powers of two.
    if (d != data::Rectangle && d != data::Stride && (!IsPowerOfTwo(w) || !IsPowerOfTwo(h)))
        throw FormatError("twiddled texture sides must be powers of two, not " + SideText(w, h));
    if (l.mipmaps && w != h)
        throw FormatError("mipmapped textures must be square, not " + SideText(w, h));

    switch (d) {
    case data::Rectangle:
    case data::Stride: l.kind = Kind::Linear; break;
    case data::Pal4:
    case data::Pal4Mips: l.kind = Kind::Pal4; break;
    case data::Pal8:
    case data::Pal8Mips: l.kind = Kind::Pal8; break;
    case data::Vq:
    case data::VqMips:
    case data::SmallVq:
    case data::SmallVqMips: l.kind = Kind::Vq; break;
    default: l.kind = Kind::Twiddled; break;
    }
    if (l.kind == Kind::Vq) {
        l.codebookEntries = (d == data::SmallVq || d == data::SmallVqMips) ? SmallVqEntries(d, w) : 256;
        l.codebookBytes = static_cast<std::size_t>(l.codebookEntries) * 8;
    }

    switch (l.kind) {
    case Kind::Twiddled:
    case Kind::Linear: l.topBytes = uw * uh * 2; break;
    case Kind::Pal8: l.topBytes = uw * uh; break;
    case Kind::Pal4: l.topBytes = (uw * uh + 1) / 2; break;
    // One index byte per 2 x 2 block, and at least one byte for a side of 1.
    case Kind::Vq: l.topBytes = std::max<std::size_t>(1, uw / 2) * std::max<std::size_t>(1, uh / 2); break;
    }
    if (l.mipmaps) {
        if (w == 1) {
            // The lone texel sits at the end of its slot.
            const std::size_t slot = UnitSlotBytes(d);
            // For example Pal8Mips: a 4-byte slot less 1 byte gives offset 3; TwiddledMips gives 4
            // - 2 = 2. Pal4Mips gives 2 - 1 = 1, and the shift of 1 selects that byte's second
            // nibble.
            l.topOffset = slot - l.topBytes;
            if (l.kind == Kind::Pal4)
                l.topTexelShift = 1;
        } else {
            l.topOffset = MipLevelOffset(d, w);
        }
    }
    // The codebook comes before every level, so each offset is pushed past it.
    l.topOffset += l.codebookBytes;
    l.totalBytes = l.topOffset + l.topBytes;
    return l;
}

Header ReadHeader(std::span<const std::uint8_t> file)
{
    const std::size_t size = file.size();
    std::size_t pos = 0;
    for (;;) {
        // pos only moves forward past a chunk that fits, so size - pos cannot wrap.
        if (size - pos < 8) {
            if (pos == 0)
                throw FormatError("file too short for a PVR header");
            throw FormatError("no PVRT chunk in the file");
        }
        const std::uint8_t* p = file.data() + pos;
        if (std::memcmp(p, "PVRT", 4) == 0)
            break;
        const std::uint32_t length = ReadU32(p + 4);
        // Comparing with the remaining size, not adding length to pos, keeps a huge length from
        // overflowing.
        if (length > size - pos - 8)
            throw FormatError("no PVRT chunk in the file");
        pos += 8 + length;
    }
    Header h;
    // A GBIX chunk counts only when it is the first chunk, PVRT is not, and its length leaves room
    // for the index at byte 8.
    if (size >= 12 && std::memcmp(file.data(), "GBIX", 4) == 0 && ReadU32(file.data() + 4) >= 4 && pos > 0) {
        h.hasGlobalIndex = true;
        h.globalIndex = ReadU32(file.data() + 8);
    }
    if (size - pos < 16)
        throw FormatError("file too short for a PVR header");
    const std::uint8_t* p = file.data() + pos;
    // Within the PVRT chunk: pixel format at byte 8, data format at 9, two bytes skipped, then the
    // 16-bit width and height at 12 and 14.
    h.pixelFormat = p[8];
    h.dataFormat = p[9];
    h.width = ReadU16(p + 12);
    h.height = ReadU16(p + 14);
    h.dataOffset = pos + 16;
    if (!IsSupportedDataFormat(h.dataFormat))
        throw FormatError("unsupported data format " + HexCode(h.dataFormat));
    if (!IsPalettised(h.dataFormat) && !IsSupportedPixelFormat(h.pixelFormat))
        throw FormatError("unsupported pixel format " + HexCode(h.pixelFormat));
    // The layout is discarded; the call is made only for its throws.
    LayoutOf(h.dataFormat, h.width, h.height);  // checks the sides
    return h;
}

std::uint32_t TwiddleIndex(int x, int y, int w, int h)
{
    // For example, with w = 8, h = 4 and (x, y) = (5, 2): m = 4, block 1 starts at 16, and
    // SpreadBits(2) | SpreadBits(1) << 1 = 4 | 2, so the index is 22.
    const int m = std::min(w, h);
    const std::uint32_t block = static_cast<std::uint32_t>(x / m + y / m);
    return block * static_cast<std::uint32_t>(m) * static_cast<std::uint32_t>(m) +
           (SpreadBits(static_cast<std::uint32_t>(y % m)) | (SpreadBits(static_cast<std::uint32_t>(x % m)) << 1));
}

void AppendU16(std::vector<std::uint8_t>& out, std::uint16_t v)
{
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void AppendU32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

}  // namespace veskar::pvr
