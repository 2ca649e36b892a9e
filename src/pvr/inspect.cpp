/*
 * Splits PVR texel data into mip levels and inspects them one at a time. LevelsOf derives each
 * level's sides and byte range from LayoutOf; DecodeLevel and StoredTexelAt both rebuild that list
 * and pick an entry through LevelAt, which throws past the last level. Level 0 decodes as the
 * whole texture, while small VQ sublevels go through SmallVqLevel, which borrows the top level's
 * codebook from CodebookColours. Each byte read is checked with Bytes::Has, so short data leaves
 * gaps or warnings instead of reading past the span.
 */
#include "pvr/inspect.h"

#include <algorithm>

#include "pvr/colour.h"

namespace veskar::pvr {

namespace {

struct Bytes {
    std::span<const std::uint8_t> data;
    // Tests offset first so size - offset cannot wrap, then compares n with what remains. With 10
    // bytes, Has(8, 2) is true and Has(8, 3) is false, and no offset + n sum is formed that could
    // overflow.
    bool Has(std::size_t offset, std::size_t n) const { return offset <= data.size() && n <= data.size() - offset; }
};

// Returns a reference into levels, so the caller must keep that vector alive; both callers hold it
// as a local.
const Level& LevelAt(const std::vector<Level>& levels, std::size_t level)
{
    if (level >= levels.size())
        throw FormatError("level " + std::to_string(level) + " is past the " + std::to_string(levels.size()) +
                          " levels of this texture");
    return levels[level];
}

// The levels below the top of a small VQ texture use the top's codebook, whose size the smaller
// sides would not give; they are put together from the codebook and their index bytes.
Image SmallVqLevel(std::uint8_t pf, std::uint8_t df, int width, int height, const Level& l,
                   std::span<const std::uint8_t> data, std::vector<std::string>* warnings)
{
    const std::vector<Rgba> book = CodebookColours(pf, df, width, height, data);
    // Each codebook entry is four colours, one per texel of a 2x2 block, so the entry count is the
    // vector's size over four.
    const std::size_t entries = book.size() / 4;
    const Bytes src{data};
    Image out(l.width, l.height);
    // Each index byte covers a 2x2 block. The max keeps one block for a side of 1, so a 1x1 level
    // still reads one byte.
    const int gw = std::max(1, l.width / 2), gh = std::max(1, l.height / 2);
    std::size_t outside = 0;
    for (int by = 0; by < gh; ++by)
        for (int bx = 0; bx < gw; ++bx) {
            const std::size_t off = l.offset + TwiddleIndex(bx, by, gw, gh);
            // A block whose byte lies past the data is skipped, and its texels keep the Image's
            // starting value. The shortfall is reported once below.
            if (!src.Has(off, 1))
                continue;
            const std::size_t code = data[off];
            // An index past the codebook also leaves its block untouched; it is only counted, for
            // a single warning.
            if (code >= entries) {
                ++outside;
                continue;
            }
            // The loop bounds clip the block on sides of 1, so a 1x1 level writes only dx 0, dy 0.
            // Colours are taken column by column: code 3 with dx 1, dy 0 reads book[3 * 4 + 2],
            // that is book[14].
            for (int dx = 0; dx < 2 && bx * 2 + dx < l.width; ++dx)
                for (int dy = 0; dy < 2 && by * 2 + dy < l.height; ++dy)
                    out.at(bx * 2 + dx, by * 2 + dy) = book[code * 4 + static_cast<std::size_t>(dx * 2 + dy)];
        }
    if (warnings) {
        if (outside > 0)
            warnings->push_back(std::to_string(outside) + " blocks use codebook entries beyond the " +
                                std::to_string(entries) + " of this " + HexCode(df) +
                                " texture; they are left transparent black");
        const std::size_t needed = l.offset + l.bytes;
        if (data.size() < needed)
            warnings->push_back("texture data is " + std::to_string(needed - data.size()) + " bytes short of the " +
                                std::to_string(needed) +
                                " this level needs; the missing part is left transparent black");
    }
    return out;
}

}  // namespace

std::vector<Level> LevelsOf(std::uint8_t df, int width, int height)
{
    const Layout full = LayoutOf(df, width, height);
    std::vector<Level> levels{{width, height, full.topOffset, full.topBytes, full.topTexelShift}};
    if (!full.mipmaps)
        return levels;
    // Sublevels are square and halve from width alone. Width 8 gives sides 4, 2 and 1 after the
    // top.
    for (int s = width / 2; s >= 1; s /= 2) {
        // A level lies where the top of a texture of its side would lie, after the whole texture's codebook.
        const Layout part = LayoutOf(df, s, s);
        levels.push_back(
            {s, s, full.codebookBytes + (part.topOffset - part.codebookBytes), part.topBytes, part.topTexelShift});
    }
    return levels;
}

Image DecodeLevel(std::uint8_t pf, std::uint8_t df, int width, int height, std::size_t level,
                  std::span<const std::uint8_t> data, const Palette* palette, std::vector<std::string>* warnings)
{
    const std::vector<Level> levels = LevelsOf(df, width, height);
    const Level& l = LevelAt(levels, level);
    if (level == 0)
        return DecodeData(pf, df, width, height, data, palette, warnings);
    // Checked before either sublevel path, since SmallVqLevel builds its colours without going
    // through DecodeData.
    if (!IsSupportedPixelFormat(pf) && !IsPalettised(df))
        throw FormatError("unsupported pixel format " + HexCode(pf));
    if (df == data::SmallVqMips)
        return SmallVqLevel(pf, df, width, height, l, data, warnings);
    // The levels are stored smallest first, so the bytes of a texture of the level's side are the
    // start of this texture's bytes.
    const std::size_t part = LayoutOf(df, l.width, l.height).totalBytes;
    // Passing only the first part bytes makes DecodeData treat the level as a texture of its own
    // side. The min keeps the span inside short data, whose gap DecodeData then reports.
    return DecodeData(pf, df, l.width, l.height, data.first(std::min(part, data.size())), palette, warnings);
}

StoredTexel StoredTexelAt(std::uint8_t df, int width, int height, std::size_t level, std::span<const std::uint8_t> data,
                          int x, int y)
{
    const std::vector<Level> levels = LevelsOf(df, width, height);
    const Level& l = LevelAt(levels, level);
    if (x < 0 || y < 0 || x >= l.width || y >= l.height)
        throw FormatError("texel " + std::to_string(x) + ", " + std::to_string(y) + " is outside the " +
                          std::to_string(l.width) + "x" + std::to_string(l.height) + " level");
    const Bytes src{data};
    StoredTexel s;
    switch (LayoutOf(df, width, height).kind) {
    case Kind::Twiddled:
    case Kind::Linear: {
        // Rectangle and Stride data is row-major; other 16-bit data is twiddled. t counts two-byte
        // texels, so x 3, y 2 of an 8-wide rectangle gives t 19 and byte l.offset + 38.
        const std::size_t t = df == data::Rectangle || df == data::Stride
                                  ? static_cast<std::size_t>(y) * static_cast<std::size_t>(l.width) + x
                                  : TwiddleIndex(x, y, l.width, l.height);
        s.kind = StoredTexel::Kind::Word;
        s.byteOffset = l.offset + 2 * t;
        s.present = src.Has(s.byteOffset, 2);
        if (s.present)
            s.word = ReadU16(data.data() + s.byteOffset);
        break;
    }
    case Kind::Pal8:
    case Kind::Pal4: {
        // texelShift is added before halving, so it can move the texel to the other nibble as well
        // as to another byte.
        const std::size_t t = TwiddleIndex(x, y, l.width, l.height) + l.texelShift;
        const bool four = LayoutOf(df, width, height).kind == Kind::Pal4;
        s.kind = StoredTexel::Kind::PaletteIndex;
        s.byteOffset = l.offset + (four ? t >> 1 : t);
        s.present = src.Has(s.byteOffset, 1);
        if (s.present)
            s.index = four ? (data[s.byteOffset] >> ((t & 1) * 4)) & 15 : data[s.byteOffset];
        break;
    }
    case Kind::Vq: {
        const int gw = std::max(1, l.width / 2), gh = std::max(1, l.height / 2);
        s.kind = StoredTexel::Kind::VqCode;
        // There is one index byte per 2x2 block, found in the twiddled grid of blocks. blockX and
        // blockY give the texel's corner within that block.
        s.byteOffset = l.offset + TwiddleIndex(x / 2, y / 2, gw, gh);
        s.blockX = x & 1;
        s.blockY = y & 1;
        s.present = src.Has(s.byteOffset, 1);
        if (s.present)
            s.index = data[s.byteOffset];
        break;
    }
    }
    return s;
}

std::vector<Rgba> PaletteColours(std::uint8_t df, const Palette* palette)
{
    if (!IsPalettised(df))
        return {};
    // 4-bit formats index 16 colours; the other palettised formats index 256.
    const std::size_t n = df == data::Pal4 || df == data::Pal4Mips ? 16 : 256;
    const Palette grey = GreyRamp(static_cast<int>(n));
    // A palette with fewer than 256 colours is passed over in favour of the grey ramp, even when
    // only 16 colours are needed.
    const Palette& p = palette && palette->colours.size() >= 256 ? *palette : grey;
    return {p.colours.begin(), p.colours.begin() + static_cast<std::ptrdiff_t>(n)};
}

std::vector<Rgba> CodebookColours(std::uint8_t pf, std::uint8_t df, int width, int height,
                                  std::span<const std::uint8_t> data)
{
    if (!IsVq(df))
        return {};
    const int entries = LayoutOf(df, width, height).codebookEntries;
    // Zero-filled, so entries the loop does not reach stay 0.
    std::vector<Rgba> book(static_cast<std::size_t>(entries) * 4, 0);
    const Bytes src{data};
    for (int e = 0; e < entries; ++e) {
        const std::size_t o = static_cast<std::size_t>(e) * 8;
        // Stops at the first entry whose eight bytes are not all present. Later entries lie
        // further on, so none of them can be whole either.
        if (!src.Has(o, 8))
            break;
        const std::uint8_t* p = data.data() + o;
        const std::uint16_t t[4] = {ReadU16(p), ReadU16(p + 2), ReadU16(p + 4), ReadU16(p + 6)};
        Rgba* b = &book[static_cast<std::size_t>(e) * 4];
        // In YUV422 each pair of texels shares chroma. U is the low byte of the pair's first texel
        // and V the low byte of its second, while each texel keeps its own high-byte Y.
        if (pf == pixel::Yuv422) {
            // Texels 0 and 2 form the top pair, 1 and 3 the bottom one.
            b[0] = FromYuv(t[0] >> 8, t[0] & 255, t[2] & 255);
            b[2] = FromYuv(t[2] >> 8, t[0] & 255, t[2] & 255);
            b[1] = FromYuv(t[1] >> 8, t[1] & 255, t[3] & 255);
            b[3] = FromYuv(t[3] >> 8, t[1] & 255, t[3] & 255);
        } else {
            for (int i = 0; i < 4; ++i)
                b[i] = FromTexel(pf, t[i]);
        }
    }
    return book;
}

std::string PixelFormatLabel(std::uint8_t pf)
{
    switch (pf) {
    case pixel::Argb1555: return "ARGB1555";
    case pixel::Rgb565: return "RGB565";
    case pixel::Argb4444: return "ARGB4444";
    case pixel::Yuv422: return "YUV422";
    case pixel::Bump: return "Bump";
    case pixel::Rgb555: return "RGB555";
    case pixel::Argb8888: return "ARGB8888";
    default: return "unknown";
    }
}

std::string DataFormatLabel(std::uint8_t df)
{
    // Any code not listed reads as unknown, as in PixelFormatLabel.
    switch (df) {
    case data::Twiddled: return "Twiddled";
    case data::TwiddledMips: return "Twiddled + mipmaps";
    case data::Vq: return "VQ";
    case data::VqMips: return "VQ + mipmaps";
    case data::Pal4: return "4-bit palettised";
    case data::Pal4Mips: return "4-bit palettised + mipmaps";
    case data::Pal8: return "8-bit palettised";
    case data::Pal8Mips: return "8-bit palettised + mipmaps";
    case data::Rectangle: return "Rectangle";
    case data::Stride: return "Stride";
    case data::TwiddledRect: return "Rectangular twiddled";
    case data::SmallVq: return "Small VQ";
    case data::SmallVqMips: return "Small VQ + mipmaps";
    case data::TwiddledMipsAlt: return "Twiddled + mipmaps (1x1 in 8 bytes)";
    default: return "unknown";
    }
}

}  // namespace veskar::pvr
