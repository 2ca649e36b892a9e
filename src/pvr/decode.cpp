/*
 * Turns PVR texture data into an RGBA image. DecodeDataInto works out the layout from the data
 * format and size and checks the pixel format. It then sizes the pixel buffer and passes the work
 * to the layout's decoder. Decode does the same for a whole file, after ReadHeader. Data shorter
 * than the layout needs is decoded with checking on and reported as a warning, not an error.
 * ReadPalette reads PVPL palette files, and GreyRamp stands in when none is given.
 */
#include "pvr/decode.h"

#include <algorithm>
#include <cstring>

#include "pvr/colour.h"
#include "pvr/decode_layouts.h"

namespace veskar::pvr {

namespace {

using decoding::Source;

void DecodeLayout(bool checked, std::uint8_t pf, std::uint8_t df, const Layout& l, const Source& src,
                  const Palette* palette, Image& out, std::vector<std::string>* warnings)
{
    switch (l.kind) {
    case Kind::Twiddled: decoding::Twiddled16(checked, pf, src, l.topOffset, out); break;
    case Kind::Linear: decoding::Linear16(checked, pf, src, out); break;
    case Kind::Pal4:
    case Kind::Pal8: {
        const Palette grey = GreyRamp(l.kind == Kind::Pal4 ? 16 : 256);
        // A given palette is used only with all 256 entries, as ReadPalette and GreyRamp always
        // make; otherwise a ramp of 16 or 256 greys matches the index width.
        const Palette& pal = palette && palette->colours.size() >= 256 ? *palette : grey;
        decoding::Palettised(checked, l.kind, src, l.topOffset, l.topTexelShift, pal.colours.data(), out);
        break;
    }
    case Kind::Vq: {
        // Vq returns the number of blocks whose index lies past the layout's codebook entries;
        // that count becomes a warning only when a list was given.
        const std::size_t outside = decoding::Vq(checked, pf, l, src, out);
        if (outside > 0 && warnings)
            warnings->push_back(std::to_string(outside) + " blocks use codebook entries beyond the " +
                                std::to_string(l.codebookEntries) + " of this " + HexCode(df) +
                                " texture; they are left transparent black");
        break;
    }
    }
}

}  // namespace

Palette GreyRamp(int entries)
{
    Palette p;
    p.colours.assign(256, PackRgba(0, 0, 0, 255));
    for (int i = 0; i < entries && i < 256; ++i) {
        // The first entries run evenly from black to white: 16 entries give i * 255 / 15, so 0,
        // 17, 34 and on to 255. With one entry the divisor is held at 1, giving a single black.
        const std::uint32_t g = static_cast<std::uint32_t>(i * 255 / std::max(1, entries - 1));
        p.colours[i] = PackRgba(g, g, g, 255);
    }
    return p;
}

Palette ReadPalette(std::span<const std::uint8_t> file)
{
    // The header is 16 bytes: "PVPL" at 0, the entry format at byte 8 and the entry count as a
    // 16-bit value at 14.
    if (file.size() < 16 || std::memcmp(file.data(), "PVPL", 4) != 0)
        throw FormatError("not a PVPL palette file");
    const std::uint8_t format = file[8];
    if (format != pixel::Argb1555 && format != pixel::Rgb565 && format != pixel::Argb4444 && format != pixel::Argb8888)
        throw FormatError("unsupported palette format " + HexCode(format));
    const std::size_t entrySize = format == pixel::Argb8888 ? 4 : 2;
    // The count is the least of the stated count, the entries that fit in the file and 256, so a
    // short or overstated file reads only what is there and the rest stays opaque black.
    const std::size_t count = std::min<std::size_t>({ReadU16(file.data() + 14), (file.size() - 16) / entrySize, 256});
    Palette p;
    p.colours.assign(256, PackRgba(0, 0, 0, 255));
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* e = file.data() + 16 + i * entrySize;
        p.colours[i] = format == pixel::Argb8888 ? FromArgb8888(ReadU32(e)) : FromTexel(format, ReadU16(e));
    }
    return p;
}

std::size_t PaletteColourCount(std::span<const std::uint8_t> file)
{
    if (file.size() < 16)
        return 0;
    // Same count as ReadPalette, without checking the magic or the format: any code but ARGB8888
    // is taken as 2 bytes an entry.
    const std::size_t entrySize = file[8] == pixel::Argb8888 ? 4 : 2;
    return std::min<std::size_t>({ReadU16(file.data() + 14), (file.size() - 16) / entrySize, 256});
}

Image DecodeData(std::uint8_t pf, std::uint8_t df, int width, int height, std::span<const std::uint8_t> data,
                 const Palette* palette, std::vector<std::string>* warnings)
{
    Image out;
    DecodeDataInto(out, pf, df, width, height, data, palette, warnings);
    return out;
}

void DecodeDataInto(Image& out, std::uint8_t pf, std::uint8_t df, int width, int height,
                    std::span<const std::uint8_t> data, const Palette* palette, std::vector<std::string>* warnings)
{
    // Emptied first so that an exception from LayoutOf or the format check leaves out empty rather
    // than holding the previous image.
    out.width = out.height = 0;
    out.pixels.clear();
    const Layout l = LayoutOf(df, width, height);
    if (!IsPalettised(df) && !IsSupportedPixelFormat(pf))
        throw FormatError("unsupported pixel format " + HexCode(pf));
    // Every layout below sets every pixel: the storage is taken as it is, never filled first.
    const std::size_t n = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    // A buffer that is already large enough is kept and resized; only a smaller one is replaced.
    if (out.pixels.capacity() < n)
        out.pixels = PixelBuffer(n);
    else
        out.pixels.resize(n);
    out.width = width;
    out.height = height;
    const Source src{data.data(), data.size()};
    try {
        // Checking is turned on only when the data is shorter than the layout's total. A throw
        // empties out again, so it never keeps a half-decoded image.
        DecodeLayout(data.size() < l.totalBytes, pf, df, l, src, palette, out, warnings);
    } catch (...) {
        out.width = out.height = 0;
        out.pixels.clear();
        throw;
    }
    // The shortfall is only a warning, given after the checked decode above has run.
    if (data.size() < l.totalBytes) {
        if (warnings)
            warnings->push_back("texture data is " + std::to_string(l.totalBytes - data.size()) +
                                " bytes short of the " + std::to_string(l.totalBytes) +
                                " this texture needs; the missing part is left transparent black");
    }
}

Decoded Decode(std::span<const std::uint8_t> file, const Palette* palette)
{
    Decoded d;
    d.header = ReadHeader(file);
    // The pixel data starts at the header's dataOffset, and the decoder's warnings go into the
    // result's own list.
    d.image = DecodeData(d.header.pixelFormat, d.header.dataFormat, d.header.width, d.header.height,
                         file.subspan(d.header.dataOffset), palette, &d.warnings);
    return d;
}

}  // namespace veskar::pvr
