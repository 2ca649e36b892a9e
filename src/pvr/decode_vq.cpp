// VQ textures: a codebook of 2 x 2 blocks and twiddled one-byte indices into it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "pvr/colour.h"
#include "pvr/decode_layouts.h"
#include "pvr/decode_walk.h"

namespace veskar::pvr::decoding {

namespace {

// The codebook as pictures: entry e's 2x2 block is book[4e + dx * 2 + dy]. Returns how many entries are
// complete in the data.
int DecodeCodebook(std::uint8_t pf, const Source& src, int entries, std::vector<Rgba>& book)
{
    book.assign(static_cast<std::size_t>(entries) * 4, 0);
    int complete = 0;
    for (int e = 0; e < entries; ++e) {
        const std::size_t o = static_cast<std::size_t>(e) * 8;
        if (!src.Has(o, 8))
            break;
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
            for (int i = 0; i < 4; ++i)
                b[i] = FromTexel(pf, src.U16(o + 2 * static_cast<std::size_t>(i)));
        }
    }
    return complete;
}

// Returns the number of blocks whose index is outside the codebook.
template <bool Checked>
std::size_t VqBlocks(const Source& src, std::size_t top, const std::vector<Rgba>& book, int usable, Image& out)
{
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
            if constexpr (Checked)
                ok = src.Has(off, 1);
            if (ok) {
                const std::size_t e = src.base[off];
                if (e >= entries) {
                    ++outside;
                } else if (!Checked || static_cast<int>(e) < usable) {
                    const Rgba* b = &book[e * 4];
                    p0 = b[0];
                    p1 = b[1];
                    p2 = b[2];
                    p3 = b[3];
                }
            }
            row0[x0] = p0;
            if (twoCols)
                row0[x0 + 1] = p2;
            if (twoRows) {
                row1[x0] = p1;
                if (twoCols)
                    row1[x0 + 1] = p3;
            }
        }
    }
    return outside;
}

// Pictures of both sides >= 8: their index grid (w / 2 x h / 2) holds every 4 x 4 square of indices as
// 16 bytes in a row, which make 8 x 8 pixels. Each entry's two rows of two pixels are one 64-bit word
// each, so that every index costs two loads and two stores of eight bytes; indices beyond the codebook
// find transparent black in a table of all 256.
std::size_t VqSquares(const Source& src, std::size_t top, const std::vector<Rgba>& book, Image& out)
{
    VqEntry table[256] = {};
    const std::size_t entries = book.size() / 4;
    for (std::size_t e = 0; e < entries; ++e) {
        const Rgba* b = &book[e * 4];
        table[e] = {b[0] | (std::uint64_t{b[2]} << 32), b[1] | (std::uint64_t{b[3]} << 32)};
    }
    const int w = out.width, h = out.height;
    const std::size_t stride = static_cast<std::size_t>(w);
    const TwiddleTables tw(w / 2, h / 2);
    const std::uint8_t* indices = src.base + top;
    std::size_t outside = 0;
    if (entries < 256) {
        const std::size_t n = static_cast<std::size_t>(w / 2) * static_cast<std::size_t>(h / 2);
        for (std::size_t i = 0; i < n; ++i)
            outside += indices[i] >= entries;
    }
    if (WideVq(table, src, top, out))
        return outside;
    for (int by = 0; by < h / 2; by += 4) {
        Rgba* row = &out.at(0, 2 * by);
        const std::uint8_t* base = indices + tw.row[static_cast<std::size_t>(by)];
        for (int bx = 0; bx < w / 2; bx += 4) {
            const std::uint8_t* t = base + tw.col[static_cast<std::size_t>(bx)];
            Rgba* p = row + 2 * bx;
#pragma GCC unroll 16
            for (int i = 0; i < 16; ++i) {
                const VqEntry& e = table[t[BlockRows::kOrder[i]]];
                Rgba* at = p + static_cast<std::size_t>(i / 4) * 2 * stride + static_cast<std::size_t>(i % 4) * 2;
                std::memcpy(at, &e.upper, 8);
                std::memcpy(at + stride, &e.lower, 8);
            }
        }
    }
    return outside;
}

}  // namespace

std::size_t Vq(bool checked, std::uint8_t pf, const Layout& l, const Source& src, Image& out)
{
    std::vector<Rgba> book;
    const int usable = DecodeCodebook(pf, src, l.codebookEntries, book);
    if (!checked && out.width >= 8 && out.height >= 8)
        return VqSquares(src, l.topOffset, book, out);
    return checked ? VqBlocks<true>(src, l.topOffset, book, usable, out)
                   : VqBlocks<false>(src, l.topOffset, book, usable, out);
}

}  // namespace veskar::pvr::decoding
