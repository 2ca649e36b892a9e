// Palettised textures: twiddled 4-bit and 8-bit indices into 256 colours.
#include <cstddef>
#include <cstdint>

#include "pvr/decode_layouts.h"
#include "pvr/decode_walk.h"

namespace veskar::pvr::decoding {

namespace {

// Decodes twiddled palette indices of Bits bits each through colours; with Checked, every read
// first asks src.Has, so data shorter than the layout never gets read past its end.
template <bool Checked, int Bits>
void PalettisedAs(const Source& src, std::size_t top, std::size_t shift, const Rgba* colours, Image& out)
{
    const int w = out.width, h = out.height;
    if constexpr (!Checked) {
        // The square-by-square paths need both sides at least 4 and no shift; smaller pictures, a
        // nonzero shift or checked data take the texel-by-texel walk below, which handles any size
        // and offset.
        if (w >= 4 && h >= 4 && shift == 0) {
            // Square by square: the indices of each 4 x 4 square lie together in the data.
            if constexpr (Bits == 8) {
                ForEachBlockInRows<8>(src, top, out, [colours](const std::uint8_t* t, Rgba* p, std::size_t stride) {
#pragma GCC unroll 4
                    for (int r = 0; r < 4; ++r) {
                        const int* order = &BlockRows::kOrder[4 * r];
                        StoreRow4(p + static_cast<std::size_t>(r) * stride, colours[t[order[0]]], colours[t[order[1]]],
                                  colours[t[order[2]]], colours[t[order[3]]]);
                    }
                });
            } else {
                // A byte holds texels 2b and 2b + 1 of its square, one above the other: both colours
                // of every byte value come from one table. Bytes 0, 1, 4 and 5 make rows 0 and 1 of
                // the square, 2, 3, 6 and 7 rows 2 and 3.
                struct Pair {
                    Rgba low, high;
                };
                // Built once per call, this table lets one lookup give both texels of a byte: the
                // low nibble gives the upper texel, the high nibble the one beneath it.
                Pair pairs[256];
                for (int v = 0; v < 256; ++v)
                    pairs[v] = {colours[v & 15], colours[v >> 4]};
                ForEachBlockInRows<4>(src, top, out, [&pairs](const std::uint8_t* t, Rgba* p, std::size_t stride) {
                    // The second half starts two bytes and two rows on, so it reads bytes 2, 3, 6
                    // and 7 for rows 2 and 3.
                    for (int half = 0; half < 2; ++half, t += 2, p += 2 * stride) {
                        const Pair &a = pairs[t[0]], &b = pairs[t[1]], &c = pairs[t[4]], &d = pairs[t[5]];
                        StoreRow4(p, a.low, b.low, c.low, d.low);
                        StoreRow4(p + stride, a.high, b.high, c.high, d.high);
                    }
                });
            }
            return;
        }
    }
    const TwiddleTables tw(w, h);
    for (int y = 0; y < h; ++y) {
        Rgba* row = &out.at(0, y);
        const std::uint32_t r = tw.row[y];
        for (int x = 0; x < w; ++x) {
            // t counts texels, not bytes, so the 4-bit case halves it to find its byte.
            const std::size_t t = tw.col[x] + r + shift;
            if constexpr (Bits == 8) {
                if constexpr (Checked) {
                    if (!src.Has(top + t, 1)) {
                        // A missing texel is written as 0, transparent black, and the walk goes
                        // on.
                        row[x] = 0;
                        continue;
                    }
                }
                row[x] = colours[src.base[top + t]];
            } else {
                if constexpr (Checked) {
                    if (!src.Has(top + (t >> 1), 1)) {
                        row[x] = 0;
                        continue;
                    }
                }
                // An even t takes the low nibble, an odd t the high one: t = 5 reads byte 2
                // shifted right by 4.
                row[x] = colours[(src.base[top + (t >> 1)] >> ((t & 1) * 4)) & 15];
            }
        }
    }
}

}  // namespace

void Palettised(bool checked, Kind kind, const Source& src, std::size_t top, std::size_t shift, const Rgba* colours,
                Image& out)
{
    // A false return from WidePalettised means nothing was written, so the template decoders below
    // decode the whole picture.
    if (!checked && shift == 0 && WidePalettised(kind, src, top, colours, out))
        return;
    // Every kind but Pal4 is decoded as 8-bit indices.
    if (kind == Kind::Pal4)
        checked ? PalettisedAs<true, 4>(src, top, shift, colours, out)
                : PalettisedAs<false, 4>(src, top, shift, colours, out);
    else
        checked ? PalettisedAs<true, 8>(src, top, shift, colours, out)
                : PalettisedAs<false, 8>(src, top, shift, colours, out);
}

}  // namespace veskar::pvr::decoding
