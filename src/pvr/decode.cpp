#include "pvr/decode.h"

#include <algorithm>
#include <cstring>

#include "pvr/colour.h"

namespace veskar::pvr {

namespace {

// Texel index of (x, y) in twiddled order as colPart[x] + rowPart[y]: only one of x / m and y / m can be
// non-zero, so the block term can be split between the two tables.
struct TwiddleTables {
    std::vector<std::uint32_t> col, row;
    TwiddleTables(int w, int h) : col(static_cast<std::size_t>(w)), row(static_cast<std::size_t>(h)) {
        const int m = std::min(w, h);
        const std::uint32_t square = static_cast<std::uint32_t>(m) * static_cast<std::uint32_t>(m);
        for (int x = 0; x < w; ++x)
            col[x] = static_cast<std::uint32_t>(x / m) * square + (SpreadBits(static_cast<std::uint32_t>(x % m)) << 1);
        for (int y = 0; y < h; ++y)
            row[y] = static_cast<std::uint32_t>(y / m) * square + SpreadBits(static_cast<std::uint32_t>(y % m));
    }
};

struct Conv1555 { Rgba operator()(std::uint16_t v) const { return FromArgb1555(v); } };
struct Conv565 { Rgba operator()(std::uint16_t v) const { return FromRgb565(v); } };
struct Conv4444 { Rgba operator()(std::uint16_t v) const { return FromArgb4444(v); } };
struct Conv555 { Rgba operator()(std::uint16_t v) const { return FromRgb555(v); } };
struct ConvBump { Rgba operator()(std::uint16_t v) const { return FromBump(v); } };

template <typename F>
void WithConverter(std::uint8_t pf, F&& f) {
    switch (pf) {
        case pixel::Argb1555: f(Conv1555{}); break;
        case pixel::Argb4444: f(Conv4444{}); break;
        case pixel::Bump: f(ConvBump{}); break;
        case pixel::Rgb555: f(Conv555{}); break;
        default: f(Conv565{}); break;
    }
}

// Bytes of the data that are present: `avail` counted from `base`.
struct Source {
    const std::uint8_t* base;
    std::size_t avail;
    bool Has(std::size_t offset, std::size_t n) const { return offset <= avail && n <= avail - offset; }
    std::uint16_t U16(std::size_t offset) const { return ReadU16(base + offset); }
};

template <bool Checked, typename Conv>
void Twiddled16(Conv conv, const Source& src, std::size_t top, Image& out) {
    const int w = out.width, h = out.height;
    const TwiddleTables tw(w, h);
    for (int y = 0; y < h; ++y) {
        Rgba* row = &out.at(0, y);
        const std::uint32_t r = tw.row[y];
        for (int x = 0; x < w; ++x) {
            const std::size_t off = top + 2 * static_cast<std::size_t>(tw.col[x] + r);
            if constexpr (Checked) {
                if (!src.Has(off, 2)) { row[x] = 0; continue; }
            }
            row[x] = conv(src.U16(off));
        }
    }
}

template <bool Checked>
void TwiddledYuv(const Source& src, std::size_t top, Image& out) {
    const int w = out.width, h = out.height;
    const TwiddleTables tw(w, h);
    for (int y = 0; y < h; ++y) {
        Rgba* row = &out.at(0, y);
        const std::uint32_t r = tw.row[y];
        for (int x = 0; x + 1 < w; x += 2) {
            const std::size_t o0 = top + 2 * static_cast<std::size_t>(tw.col[x] + r);
            const std::size_t o1 = top + 2 * static_cast<std::size_t>(tw.col[x + 1] + r);
            if constexpr (Checked) {
                if (!src.Has(o0, 2) || !src.Has(o1, 2)) { row[x] = row[x + 1] = 0; continue; }
            }
            const std::uint16_t a = src.U16(o0), b = src.U16(o1);
            const YuvChroma c = ChromaOf(a & 255, b & 255);
            row[x] = FromYuv(a >> 8, c);
            row[x + 1] = FromYuv(b >> 8, c);
        }
    }
}

template <bool Checked, typename Conv>
void Linear16(Conv conv, const Source& src, Image& out) {
    const std::size_t n = out.pixels.size();
    for (std::size_t i = 0; i < n; ++i) {
        if constexpr (Checked) {
            if (!src.Has(2 * i, 2)) { out.pixels[i] = 0; continue; }
        }
        out.pixels[i] = conv(src.U16(2 * i));
    }
}

template <bool Checked>
void LinearYuv(const Source& src, Image& out) {
    const int w = out.width, h = out.height;
    for (int y = 0; y < h; ++y) {
        Rgba* row = &out.at(0, y);
        const std::size_t base = static_cast<std::size_t>(y) * static_cast<std::size_t>(w) * 2;
        int x = 0;
        for (; x + 1 < w; x += 2) {
            const std::size_t o = base + 2 * static_cast<std::size_t>(x);
            if constexpr (Checked) {
                if (!src.Has(o, 4)) { row[x] = row[x + 1] = 0; continue; }
            }
            const std::uint16_t a = src.U16(o), b = src.U16(o + 2);
            const YuvChroma c = ChromaOf(a & 255, b & 255);
            row[x] = FromYuv(a >> 8, c);
            row[x + 1] = FromYuv(b >> 8, c);
        }
        if (x < w) {  // an odd width leaves a last texel without a partner
            const std::size_t o = base + 2 * static_cast<std::size_t>(x);
            row[x] = src.Has(o, 2) ? FromYuv(src.U16(o) >> 8, src.U16(o) & 255, 128) : 0;
        }
    }
}

template <bool Checked, int Bits>
void Palettised(const Source& src, std::size_t top, std::size_t shift, const Rgba* colours, Image& out) {
    const int w = out.width, h = out.height;
    const TwiddleTables tw(w, h);
    for (int y = 0; y < h; ++y) {
        Rgba* row = &out.at(0, y);
        const std::uint32_t r = tw.row[y];
        for (int x = 0; x < w; ++x) {
            const std::size_t t = tw.col[x] + r + shift;
            if constexpr (Bits == 8) {
                if constexpr (Checked) {
                    if (!src.Has(top + t, 1)) { row[x] = 0; continue; }
                }
                row[x] = colours[src.base[top + t]];
            } else {
                if constexpr (Checked) {
                    if (!src.Has(top + (t >> 1), 1)) { row[x] = 0; continue; }
                }
                row[x] = colours[(src.base[top + (t >> 1)] >> ((t & 1) * 4)) & 15];
            }
        }
    }
}

// The codebook as pictures: entry e's 2x2 block is book[4e + dx * 2 + dy]. Returns how many entries are
// complete in the data.
int DecodeCodebook(std::uint8_t pf, const Source& src, int entries, std::vector<Rgba>& book) {
    book.assign(static_cast<std::size_t>(entries) * 4, 0);
    int complete = 0;
    for (int e = 0; e < entries; ++e) {
        const std::size_t o = static_cast<std::size_t>(e) * 8;
        if (!src.Has(o, 8)) break;
        ++complete;
        Rgba* b = &book[static_cast<std::size_t>(e) * 4];
        if (pf == pixel::Yuv422) {
            // Texels 0 and 2 form the top pair, 1 and 3 the bottom pair.
            const std::uint16_t t0 = src.U16(o), t1 = src.U16(o + 2), t2 = src.U16(o + 4), t3 = src.U16(o + 6);
            b[0] = FromYuv(t0 >> 8, t0 & 255, t2 & 255);
            b[2] = FromYuv(t2 >> 8, t0 & 255, t2 & 255);
            b[1] = FromYuv(t1 >> 8, t1 & 255, t3 & 255);
            b[3] = FromYuv(t3 >> 8, t1 & 255, t3 & 255);
        } else {
            for (int i = 0; i < 4; ++i) b[i] = FromTexel(pf, src.U16(o + 2 * static_cast<std::size_t>(i)));
        }
    }
    return complete;
}

// Returns the number of blocks whose index is outside the codebook.
template <bool Checked>
std::size_t VqBlocks(const Source& src, std::size_t top, const std::vector<Rgba>& book, int usable, Image& out) {
    const int w = out.width, h = out.height;
    const int gw = std::max(1, w / 2), gh = std::max(1, h / 2);
    const TwiddleTables tw(gw, gh);
    std::size_t outside = 0;
    const std::size_t entries = book.size() / 4;
    for (int by = 0; by < gh; ++by) {
        const std::uint32_t r = tw.row[by];
        const int y0 = by * 2;
        const bool twoRows = y0 + 1 < h;
        Rgba* row0 = &out.at(0, y0);
        Rgba* row1 = twoRows ? &out.at(0, y0 + 1) : nullptr;
        for (int bx = 0; bx < gw; ++bx) {
            const std::size_t off = top + tw.col[bx] + r;
            const int x0 = bx * 2;
            const bool twoCols = x0 + 1 < w;
            Rgba p0 = 0, p1 = 0, p2 = 0, p3 = 0;
            bool ok = true;
            if constexpr (Checked) ok = src.Has(off, 1);
            if (ok) {
                const std::size_t e = src.base[off];
                if (e >= entries) {
                    ++outside;
                } else if (!Checked || static_cast<int>(e) < usable) {
                    const Rgba* b = &book[e * 4];
                    p0 = b[0]; p1 = b[1]; p2 = b[2]; p3 = b[3];
                }
            }
            row0[x0] = p0;
            if (twoCols) row0[x0 + 1] = p2;
            if (twoRows) {
                row1[x0] = p1;
                if (twoCols) row1[x0 + 1] = p3;
            }
        }
    }
    return outside;
}

template <bool Checked>
void DecodeLayout(std::uint8_t pf, std::uint8_t df, const Layout& l, const Source& src, const Palette* palette,
                  Image& out, std::vector<std::string>* warnings) {
    switch (l.kind) {
        case Kind::Twiddled:
            if (pf == pixel::Yuv422 && out.width > 1)
                TwiddledYuv<Checked>(src, l.topOffset, out);
            else
                WithConverter(pf, [&](auto conv) { Twiddled16<Checked>(conv, src, l.topOffset, out); });
            break;
        case Kind::Linear:
            if (pf == pixel::Yuv422)
                LinearYuv<Checked>(src, out);
            else
                WithConverter(pf, [&](auto conv) { Linear16<Checked>(conv, src, out); });
            break;
        case Kind::Pal4:
        case Kind::Pal8: {
            const Palette grey = GreyRamp(l.kind == Kind::Pal4 ? 16 : 256);
            const Palette& pal = palette && palette->colours.size() >= 256 ? *palette : grey;
            if (l.kind == Kind::Pal4)
                Palettised<Checked, 4>(src, l.topOffset, l.topTexelShift, pal.colours.data(), out);
            else
                Palettised<Checked, 8>(src, l.topOffset, l.topTexelShift, pal.colours.data(), out);
            break;
        }
        case Kind::Vq: {
            std::vector<Rgba> book;
            const int usable = DecodeCodebook(pf, src, l.codebookEntries, book);
            const std::size_t outside = VqBlocks<Checked>(src, l.topOffset, book, usable, out);
            if (outside > 0 && warnings)
                warnings->push_back(std::to_string(outside) + " blocks use codebook entries beyond the " +
                                    std::to_string(l.codebookEntries) + " of this " + HexCode(df) +
                                    " texture; they are left transparent black");
            break;
        }
    }
}

}  // namespace

Palette GreyRamp(int entries) {
    Palette p;
    p.colours.assign(256, PackRgba(0, 0, 0, 255));
    for (int i = 0; i < entries && i < 256; ++i) {
        const std::uint32_t g = static_cast<std::uint32_t>(i * 255 / std::max(1, entries - 1));
        p.colours[i] = PackRgba(g, g, g, 255);
    }
    return p;
}

Palette ReadPalette(std::span<const std::uint8_t> file) {
    if (file.size() < 16 || std::memcmp(file.data(), "PVPL", 4) != 0) throw FormatError("not a PVPL palette file");
    const std::uint8_t format = file[8];
    if (format != pixel::Argb1555 && format != pixel::Rgb565 && format != pixel::Argb4444 && format != pixel::Argb8888)
        throw FormatError("unsupported palette format " + HexCode(format));
    const std::size_t entrySize = format == pixel::Argb8888 ? 4 : 2;
    const std::size_t count = std::min<std::size_t>({ReadU16(file.data() + 14), (file.size() - 16) / entrySize, 256});
    Palette p;
    p.colours.assign(256, PackRgba(0, 0, 0, 255));
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* e = file.data() + 16 + i * entrySize;
        p.colours[i] = format == pixel::Argb8888 ? FromArgb8888(ReadU32(e)) : FromTexel(format, ReadU16(e));
    }
    return p;
}

Image DecodeData(std::uint8_t pf, std::uint8_t df, int width, int height, std::span<const std::uint8_t> data,
                 const Palette* palette, std::vector<std::string>* warnings) {
    const Layout l = LayoutOf(df, width, height);
    if (!IsPalettised(df) && !IsSupportedPixelFormat(pf)) throw FormatError("unsupported pixel format " + HexCode(pf));
    Image out(width, height);
    const Source src{data.data(), data.size()};
    if (data.size() >= l.totalBytes) {
        DecodeLayout<false>(pf, df, l, src, palette, out, warnings);
    } else {
        DecodeLayout<true>(pf, df, l, src, palette, out, warnings);
        if (warnings)
            warnings->push_back("texture data is " + std::to_string(l.totalBytes - data.size()) +
                                " bytes short of the " + std::to_string(l.totalBytes) +
                                " this texture needs; the missing part is left transparent black");
    }
    return out;
}

Decoded Decode(std::span<const std::uint8_t> file, const Palette* palette) {
    Decoded d;
    d.header = ReadHeader(file);
    d.image = DecodeData(d.header.pixelFormat, d.header.dataFormat, d.header.width, d.header.height,
                         file.subspan(d.header.dataOffset), palette, &d.warnings);
    return d;
}

}  // namespace veskar::pvr
