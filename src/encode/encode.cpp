/*
 * Encodes Images into PVR texel data and whole files. EncodeData checks the layout and pixel
 * format, builds the mip chain, and passes palettised and VQ layouts to their own encoders. Direct
 * 16-bit layouts are optionally dithered, then written here: linear layouts row by row, twiddled
 * layouts level by level at each level's offset. PvrFile wraps texel data in a PVRT header with an
 * optional GBIX chunk, EncodePvr chains the two, and EncodePalette builds a PVPL palette file.
 */
#include "encode/encode.h"

#include <algorithm>

#include "encode/dither.h"
#include "encode/mip_chain.h"
#include "encode/palette_encode.h"
#include "encode/texels.h"
#include "encode/vq_encode.h"
#include "pvr/colour.h"

namespace veskar::pvr {

namespace {

using detail::PutU16;

// 16-bit texels of one level in twiddled order at dst.
void WriteTwiddled16(const Image& img, std::uint8_t pf, std::uint8_t* dst)
{
    const int w = img.width, h = img.height;
    // YUV texels come in horizontal pairs that are converted together; each half goes to its own
    // twiddled slot, because neighbouring pixels need not be neighbours in twiddled order.
    if (pf == pixel::Yuv422 && w > 1) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; x += 2) {
                std::uint16_t a, b;
                ToYuvPair(img.at(x, y), img.at(x + 1, y), a, b);
                PutU16(dst + 2 * static_cast<std::size_t>(TwiddleIndex(x, y, w, h)), a);
                PutU16(dst + 2 * static_cast<std::size_t>(TwiddleIndex(x + 1, y, w, h)), b);
            }
        return;
    }
    const std::uint8_t f = pf == pixel::Yuv422 ? pixel::Rgb565 : pf;  // a lone YUV texel is stored as RGB565
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            PutU16(dst + 2 * static_cast<std::size_t>(TwiddleIndex(x, y, w, h)), ToTexel(f, img.at(x, y)));
}

void WriteLinear16(const Image& img, std::uint8_t pf, std::uint8_t* dst)
{
    const int w = img.width, h = img.height;
    for (int y = 0; y < h; ++y) {
        // Rows are packed at 2 bytes per texel, w*2 bytes per row.
        std::uint8_t* row = dst + static_cast<std::size_t>(y) * static_cast<std::size_t>(w) * 2;
        int x = 0;
        if (pf == pixel::Yuv422) {
            for (; x + 1 < w; x += 2) {
                std::uint16_t a, b;
                ToYuvPair(img.at(x, y), img.at(x + 1, y), a, b);
                PutU16(row + 2 * x, a);
                PutU16(row + 2 * x + 2, b);
            }
            // With an odd width, the last pixel is paired with itself and only the first texel of
            // the pair is stored.
            if (x < w) {
                std::uint16_t a, b;
                ToYuvPair(img.at(x, y), img.at(x, y), a, b);
                PutU16(row + 2 * x, a);
            }
            continue;
        }
        for (; x < w; ++x)
            PutU16(row + 2 * x, ToTexel(pf, img.at(x, y)));
    }
}

}  // namespace

using detail::MipChain;

Encoded EncodeData(const Image& image, std::uint8_t pf, std::uint8_t df)
{
    return EncodeData(image, pf, df, EncodeOptions{});
}

Encoded EncodeData(const Image& image, std::uint8_t pf, std::uint8_t df, const EncodeOptions& options)
{
    // The layout comes first, so unsupported data format codes or sides throw before any work is
    // done.
    const Layout l = LayoutOf(df, image.width, image.height);
    // Palettised data skips this check, so any pixel format code is accepted there.
    if (!IsPalettised(df) && !IsSupportedPixelFormat(pf))
        throw FormatError("unsupported pixel format " + HexCode(pf));
    std::vector<Image> levels = MipChain(image, l.mipmaps, pf);
    switch (l.kind) {
    case Kind::Pal4:
    case Kind::Pal8: return detail::EncodePalettised(levels, l, pf, df, nullptr, options);
    case Kind::Vq: return detail::EncodeVq(levels, l, pf, df, options);
    case Kind::Linear:
    case Kind::Twiddled: break;
    }
    // Dithered levels hold stored values only, which the writers below keep as they are.
    const bool dither = options.dither && detail::CanDither(pf);
    // Each level is dithered on its own after the chain is built, so the smaller levels come from
    // undithered pixels.
    if (dither)
        for (Image& img : levels)
            img = detail::DitherToStored(img, pf);
    Encoded out;
    // Zero-filled to the layout's full size, so any byte that no level writes stays zero.
    out.data.assign(l.totalBytes, 0);
    if (l.kind == Kind::Linear) {
        // Linear data takes only the chain's last level, written from offset 0.
        WriteLinear16(levels.back(), pf, out.data.data());
        return out;
    }
    for (const Image& img : levels) {
        std::size_t base = 0;
        if (l.mipmaps)
            base = img.width == 1 ? (df == data::TwiddledMipsAlt ? 6 : 2) : MipLevelOffset(df, img.width);
        WriteTwiddled16(img, pf, out.data.data() + base);
    }
    return out;
}

Encoded EncodeIndexed(const Image& image, std::uint8_t df, const std::vector<Rgba>& palette)
{
    return EncodeIndexed(image, df, palette, EncodeOptions{});
}

Encoded EncodeIndexed(const Image& image, std::uint8_t df, const std::vector<Rgba>& palette,
                      const EncodeOptions& options)
{
    const Layout l = LayoutOf(df, image.width, image.height);
    if (!IsPalettised(df))
        throw FormatError("data format " + HexCode(df) + " is not palettised");
    // The chain is built in ARGB8888 so that colours are not truncated before they are matched to
    // the palette.
    return detail::EncodePalettised(MipChain(image, l.mipmaps, pixel::Argb8888), l, pixel::Argb8888, df, &palette,
                                    options);
}

std::vector<std::uint8_t> PvrFile(std::uint8_t pf, std::uint8_t df, int width, int height,
                                  const std::vector<std::uint8_t>& data, bool withGlobalIndex,
                                  std::uint32_t globalIndex)
{
    std::vector<std::uint8_t> f;
    // 32 bytes cover the 16-byte GBIX chunk plus the 16-byte PVRT header.
    f.reserve(32 + data.size());
    if (withGlobalIndex) {
        f.insert(f.end(), {'G', 'B', 'I', 'X'});
        AppendU32(f, 8);
        AppendU32(f, globalIndex);
        AppendU32(f, 0);
    }
    f.insert(f.end(), {'P', 'V', 'R', 'T'});
    // The size counts the data plus the 8 header bytes after this field. Example: 64x64 RGB565
    // twiddled has 8192 bytes of data, so the field holds 8200.
    AppendU32(f, static_cast<std::uint32_t>(data.size() + 8));
    f.push_back(pf);
    f.push_back(df);
    AppendU16(f, 0);
    AppendU16(f, static_cast<std::uint16_t>(width));
    AppendU16(f, static_cast<std::uint16_t>(height));
    f.insert(f.end(), data.begin(), data.end());
    return f;
}

std::vector<std::uint8_t> EncodePvr(const Image& image, std::uint8_t pf, std::uint8_t df, std::uint32_t globalIndex,
                                    std::vector<Rgba>* palette)
{
    // Default options, so no dithering.
    Encoded e = EncodeData(image, pf, df);
    if (palette)
        *palette = e.palette;
    return PvrFile(pf, df, image.width, image.height, e.data, true, globalIndex);
}

std::vector<std::uint8_t> EncodePalette(const std::vector<Rgba>& colours, std::uint8_t pf)
{
    // Any code other than ARGB1555, RGB565 or ARGB4444 gets 32-bit entries, and the header then
    // records ARGB8888.
    const bool wide = pf != pixel::Argb1555 && pf != pixel::Rgb565 && pf != pixel::Argb4444;
    std::vector<std::uint8_t> f{'P', 'V', 'P', 'L'};
    // Example: 16 RGB565 colours give 8 + 16*2 = 40.
    AppendU32(f, static_cast<std::uint32_t>(8 + colours.size() * (wide ? 4 : 2)));
    f.push_back(wide ? pixel::Argb8888 : pf);
    f.push_back(0);
    AppendU16(f, 0);
    AppendU16(f, 0);
    AppendU16(f, static_cast<std::uint16_t>(colours.size()));
    for (Rgba c : colours) {
        if (wide)
            AppendU32(f, (static_cast<std::uint32_t>(Alpha(c)) << 24) | (static_cast<std::uint32_t>(Red(c)) << 16) |
                             (static_cast<std::uint32_t>(Green(c)) << 8) | Blue(c));
        else
            AppendU16(f, ToTexel(pf, c));
    }
    return f;
}

}  // namespace veskar::pvr
