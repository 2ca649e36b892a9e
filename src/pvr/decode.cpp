#include "pvr/decode.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

struct Conv1555 { static constexpr std::uint8_t kFormat = pixel::Argb1555; Rgba operator()(std::uint16_t v) const { return FromArgb1555(v); } };
struct Conv565 { static constexpr std::uint8_t kFormat = pixel::Rgb565; Rgba operator()(std::uint16_t v) const { return FromRgb565(v); } };
struct Conv4444 { static constexpr std::uint8_t kFormat = pixel::Argb4444; Rgba operator()(std::uint16_t v) const { return FromArgb4444(v); } };
struct Conv555 { static constexpr std::uint8_t kFormat = pixel::Rgb555; Rgba operator()(std::uint16_t v) const { return FromRgb555(v); } };
// The table's address is taken once, not at every texel.
struct ConvBump {
    static constexpr std::uint8_t kFormat = pixel::Bump;
    const Rgba* table = BumpPixels();
    Rgba operator()(std::uint16_t v) const { return table[v]; }
};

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

// Twiddled data of both sides >= 4 holds every 4 x 4 square of the picture as 16 texels in a row, in the
// order (0,0) (0,1) (1,0) (1,1) (0,2) (0,3) (1,2) (1,3) (2,0) ... . The block paths below read one such
// square at a time and write its four rows.
struct BlockRows {
    // s[0..15] in row order: row r is s[kOrder[4r .. 4r+3]].
    static constexpr int kOrder[16] = {0, 2, 8, 10, 1, 3, 9, 11, 4, 6, 12, 14, 5, 7, 13, 15};
    // Square k of a tile of squares: its column and row are the odd and the even bits of k.
    static constexpr int kDx[16] = {0, 0, 1, 1, 0, 0, 1, 1, 2, 2, 3, 3, 2, 2, 3, 3};
    static constexpr int kDy[16] = {0, 1, 0, 1, 2, 3, 2, 3, 0, 1, 0, 1, 2, 3, 2, 3};
    // The squares of a 16 x 16 tile row by row, so that each run of four completes four lines of
    // pixels.
    static constexpr int kByRows[16] = {0, 2, 8, 10, 1, 3, 9, 11, 4, 6, 12, 14, 5, 7, 13, 15};
};

// Calls block(texels, pixel, stride) for every 4 x 4 square: texels points at its 16 words, pixel at its
// top-left pixel, stride is the picture's width. The squares are taken in tiles of up to 16 x 16 texels
// whose words follow each other in the data, so that every cache line read is used whole at once and
// the picture is written in short runs along 16 rows.
// Bits is the size of a texel: 16 (words), 8 or 4 (palette indices); a square takes 2 * Bits bytes.
template <int Bits = 16, typename Block>
void ForEachBlock(const Source& src, std::size_t top, Image& out, Block&& block) {
    // A tile starts at a texel index that is a multiple of 16, so 4-bit squares start on whole bytes.
    const auto bytes = [](std::uint32_t texel) { return static_cast<std::size_t>(texel) * Bits / 8; };
    const int w = out.width, h = out.height;
    const int tile = std::min({w, h, 16});
    const int perTile = tile * tile / 16;
    const std::size_t stride = static_cast<std::size_t>(w);
    const TwiddleTables tw(w, h);
    std::size_t offsets[16];  // of square k's top-left pixel inside its tile
    for (int k = 0; k < perTile; ++k)
        offsets[k] = 4 * (static_cast<std::size_t>(BlockRows::kDy[k]) * stride + static_cast<std::size_t>(BlockRows::kDx[k]));
    for (int y = 0; y < h; y += tile) {
        Rgba* row = &out.at(0, y);
        const std::uint8_t* base = src.base + top + bytes(tw.row[static_cast<std::size_t>(y)]);
        for (int x = 0; x < w; x += tile) {
            const std::uint8_t* t = base + bytes(tw.col[static_cast<std::size_t>(x)]);
            Rgba* p = row + x;
            if (perTile == 16) {
#pragma GCC unroll 16
                for (int i = 0; i < 16; ++i) {
                    const int k = BlockRows::kByRows[i];
                    block(t + 2 * Bits * k, p + offsets[k], stride);
                }
            } else {
                for (int k = 0; k < perTile; ++k) block(t + 2 * Bits * k, p + offsets[k], stride);
            }
        }
    }
}

#if defined(__SSE2__)

// Eight texel words (16-bit lanes) to eight RGBA pixels: lo holds pixels 0-3, hi pixels 4-7.
struct Pixels8 {
    __m128i lo, hi;
};

// Channels in 16-bit lanes, each 0..255.
inline Pixels8 Combine(__m128i r, __m128i g, __m128i b, __m128i a) {
    const __m128i rg = _mm_or_si128(r, _mm_slli_epi16(g, 8));
    const __m128i ba = _mm_or_si128(b, _mm_slli_epi16(a, 8));
    return {_mm_unpacklo_epi16(rg, ba), _mm_unpackhi_epi16(rg, ba)};
}

inline __m128i Lanes(int v) { return _mm_set1_epi16(static_cast<short>(v)); }

// Bit replication by multiplication: a 5-bit field f gives (f * 33) >> 2, a 6-bit field (f * 65) >> 4.
// A field still in place (masked, not shifted) is scaled so that the high half of the product is
// the replicated value.
inline __m128i Replicated(__m128i v, int mask, int scale) {
    return _mm_mulhi_epu16(_mm_and_si128(v, Lanes(mask)), Lanes(scale));
}
inline __m128i LowField5(__m128i v) { return _mm_srli_epi16(_mm_mullo_epi16(_mm_and_si128(v, Lanes(31)), Lanes(33)), 2); }

struct Simd565 {
    static Pixels8 Convert(__m128i v) {
        return Combine(Replicated(v, 0xF800, 33 * 8), Replicated(v, 0x07E0, 65 * 128), LowField5(v), Lanes(255));
    }
};
struct Simd1555 {
    static Pixels8 Convert(__m128i v) {
        return Combine(Replicated(v, 0x7C00, 33 * 16), Replicated(v, 0x03E0, 33 * 512), LowField5(v),
                       _mm_and_si128(_mm_srai_epi16(v, 15), Lanes(255)));
    }
};
struct Simd555 {
    static Pixels8 Convert(__m128i v) {
        return Combine(Replicated(v, 0x7C00, 33 * 16), Replicated(v, 0x03E0, 33 * 512), LowField5(v), Lanes(255));
    }
};
struct Simd4444 {
    static Pixels8 Convert(__m128i v) {
        __m128i br = _mm_and_si128(v, Lanes(0x0F0F));  // blue in byte 0, red in byte 1, 4 bits each
        br = _mm_or_si128(br, _mm_slli_epi16(br, 4));
        const __m128i rb = _mm_or_si128(_mm_srli_epi16(br, 8), _mm_slli_epi16(br, 8));
        __m128i ga = _mm_and_si128(_mm_srli_epi16(v, 4), Lanes(0x0F0F));
        ga = _mm_or_si128(ga, _mm_slli_epi16(ga, 4));
        return {_mm_unpacklo_epi8(rb, ga), _mm_unpackhi_epi8(rb, ga)};
    }
};

// Signed division by 2^k truncating toward zero, as C++ divides.
template <int K>
inline __m128i DivPow2(__m128i x) {
    const __m128i bias = _mm_and_si128(_mm_srai_epi16(x, 15), Lanes((1 << K) - 1));
    return _mm_srai_epi16(_mm_add_epi16(x, bias), K);
}

// Eight YUV pairs, four in each of a and b, each pair in one 32-bit lane (U with the first texel, V with
// the second); the same arithmetic as ChromaOf and FromYuv, the chroma once per pair.
struct SimdYuv {
    static void Convert2(__m128i a, __m128i b, Pixels8& pa, Pixels8& pb) {
        const __m128i low = _mm_set1_epi32(0xFF);
        const __m128i u = _mm_packs_epi32(_mm_and_si128(a, low), _mm_and_si128(b, low));
        const __m128i v = _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(a, 16), low), _mm_and_si128(_mm_srli_epi32(b, 16), low));
        const __m128i du = _mm_sub_epi16(u, Lanes(128)), dv = _mm_sub_epi16(v, Lanes(128));
        const __m128i cr = DivPow2<3>(_mm_mullo_epi16(dv, Lanes(11)));
        const __m128i cg = DivPow2<5>(_mm_mullo_epi16(_mm_add_epi16(du, _mm_add_epi16(dv, dv)), Lanes(11)));
        const __m128i cb = DivPow2<6>(_mm_mullo_epi16(du, Lanes(110)));
        pa = Pixels(a, _mm_unpacklo_epi16(cr, cr), _mm_unpacklo_epi16(cg, cg), _mm_unpacklo_epi16(cb, cb));
        pb = Pixels(b, _mm_unpackhi_epi16(cr, cr), _mm_unpackhi_epi16(cg, cg), _mm_unpackhi_epi16(cb, cb));
    }
    // Y + offset for eight texels, clamped to 0..255 by the saturating packs.
    static Pixels8 Pixels(__m128i words, __m128i cr, __m128i cg, __m128i cb) {
        const __m128i y = _mm_srli_epi16(words, 8);
        const __m128i rg = _mm_packus_epi16(_mm_add_epi16(y, cr), _mm_sub_epi16(y, cg));  // R0..R7 G0..G7
        const __m128i bb = _mm_packus_epi16(_mm_add_epi16(y, cb), _mm_setzero_si128());
        const __m128i pairs = _mm_unpacklo_epi8(rg, _mm_srli_si128(rg, 8));                // R0 G0 R1 G1 ...
        const __m128i ba = _mm_unpacklo_epi8(bb, _mm_set1_epi8(-1));                      // B0 FF B1 FF ...
        return {_mm_unpacklo_epi16(pairs, ba), _mm_unpackhi_epi16(pairs, ba)};
    }
};

// Two sets of eight words at once; a converter that gains from it converts them together.
template <typename Simd>
inline void ConvertTwo(__m128i a, __m128i b, Pixels8& pa, Pixels8& pb) {
    if constexpr (requires { Simd::Convert2(a, b, pa, pb); }) {
        Simd::Convert2(a, b, pa, pb);
    } else {
        pa = Simd::Convert(a);
        pb = Simd::Convert(b);
    }
}

// One 4 x 4 square: its 16 words regrouped as rows 0 and 2, rows 1 and 3, converted and stored.
template <typename Simd, bool Stream>
inline void SimdBlock(const std::uint8_t* texels, Rgba* p, std::size_t stride) {
    const auto gather = [](__m128i q) {
        q = _mm_shufflelo_epi16(q, _MM_SHUFFLE(3, 1, 2, 0));
        q = _mm_shufflehi_epi16(q, _MM_SHUFFLE(3, 1, 2, 0));
        return _mm_shuffle_epi32(q, _MM_SHUFFLE(3, 1, 2, 0));
    };
    const __m128i a = gather(_mm_loadu_si128(reinterpret_cast<const __m128i*>(texels)));
    const __m128i b = gather(_mm_loadu_si128(reinterpret_cast<const __m128i*>(texels + 16)));
    Pixels8 even, odd;  // rows 0 and 2, rows 1 and 3
    ConvertTwo<Simd>(_mm_unpacklo_epi32(a, b), _mm_unpackhi_epi32(a, b), even, odd);
    if constexpr (Stream) {
        _mm_stream_si128(reinterpret_cast<__m128i*>(p), even.lo);
        _mm_stream_si128(reinterpret_cast<__m128i*>(p + stride), odd.lo);
        _mm_stream_si128(reinterpret_cast<__m128i*>(p + 2 * stride), even.hi);
        _mm_stream_si128(reinterpret_cast<__m128i*>(p + 3 * stride), odd.hi);
    } else {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), even.lo);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + stride), odd.lo);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 2 * stride), even.hi);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 3 * stride), odd.hi);
    }
}

inline constexpr std::size_t kStreamBytes = std::size_t{2} << 20;

template <typename Simd>
void SimdTwiddled(const Source& src, std::size_t top, Image& out) {
    // A picture larger than the caches is written past them: no line is read only to be overwritten.
    const bool stream = out.pixels.size() * sizeof(Rgba) >= kStreamBytes && out.width >= 16 &&
                        reinterpret_cast<std::uintptr_t>(out.pixels.data()) % 16 == 0;
    if (stream) {
        ForEachBlock(src, top, out, [](const std::uint8_t* t, Rgba* p, std::size_t stride) { SimdBlock<Simd, true>(t, p, stride); });
        _mm_sfence();
    } else {
        ForEachBlock(src, top, out, [](const std::uint8_t* t, Rgba* p, std::size_t stride) { SimdBlock<Simd, false>(t, p, stride); });
    }
}

// Linear rows of 16-bit words, sixteen at a time; a row's last few words one by one.
template <typename Simd, typename Tail>
void SimdLinear(const Source& src, Image& out, Tail&& tail) {
    const int w = out.width, h = out.height;
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* in = src.base + static_cast<std::size_t>(y) * static_cast<std::size_t>(w) * 2;
        Rgba* row = &out.at(0, y);
        int x = 0;
        for (; x + 16 <= w; x += 16) {
            const std::uint8_t* q = in + 2 * static_cast<std::size_t>(x);
            Pixels8 p, r;
            ConvertTwo<Simd>(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q)),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 16)), p, r);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(row + x), p.lo);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(row + x + 4), p.hi);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(row + x + 8), r.lo);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(row + x + 12), r.hi);
        }
        tail(in, row, x, w);
    }
}

template <typename F>
bool WithSimd(std::uint8_t pf, F&& f) {
    switch (pf) {
        case pixel::Argb1555: f(Simd1555{}); return true;
        case pixel::Rgb565: f(Simd565{}); return true;
        case pixel::Argb4444: f(Simd4444{}); return true;
        case pixel::Rgb555: f(Simd555{}); return true;
        default: return false;
    }
}

#endif  // __SSE2__

// The square walk with a converter of one texel word at a time (bump texels, or builds without SSE2).
template <typename Conv>
void BlockTwiddled16(Conv conv, const Source& src, std::size_t top, Image& out) {
    ForEachBlock(src, top, out, [conv](const std::uint8_t* t, Rgba* p, std::size_t stride) {
        for (int r = 0; r < 4; ++r)
            for (int i = 0; i < 4; ++i) p[r * stride + i] = conv(ReadU16(t + 2 * BlockRows::kOrder[4 * r + i]));
    });
}

template <bool Checked, typename Conv>
void Twiddled16(Conv conv, const Source& src, std::size_t top, Image& out) {
    const int w = out.width, h = out.height;
    if constexpr (!Checked) {
        if (w >= 4 && h >= 4) {
#if defined(__SSE2__)
            if (WithSimd(Conv::kFormat, [&](auto simd) { SimdTwiddled<decltype(simd)>(src, top, out); })) return;
#endif
            BlockTwiddled16(conv, src, top, out);
            return;
        }
    }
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
    if constexpr (!Checked) {
        if (w >= 4 && h >= 4) {
#if defined(__SSE2__)
            SimdTwiddled<SimdYuv>(src, top, out);
#else
            ForEachBlock(src, top, out, [](const std::uint8_t* t, Rgba* p, std::size_t stride) {
                for (int r = 0; r < 4; ++r)
                    for (int i = 0; i < 4; i += 2) {
                        const std::uint16_t a = ReadU16(t + 2 * BlockRows::kOrder[4 * r + i]);
                        const std::uint16_t b = ReadU16(t + 2 * BlockRows::kOrder[4 * r + i + 1]);
                        const YuvChroma c = ChromaOf(a & 255, b & 255);
                        p[r * stride + i] = FromYuv(a >> 8, c);
                        p[r * stride + i + 1] = FromYuv(b >> 8, c);
                    }
            });
#endif
            return;
        }
    }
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
#if defined(__SSE2__)
    if constexpr (!Checked) {
        const auto tail = [conv](const std::uint8_t* in, Rgba* row, int x, int w) {
            for (; x < w; ++x) row[x] = conv(ReadU16(in + 2 * static_cast<std::size_t>(x)));
        };
        if (WithSimd(Conv::kFormat, [&](auto simd) { SimdLinear<decltype(simd)>(src, out, tail); })) return;
    }
#endif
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
#if defined(__SSE2__)
    if constexpr (!Checked) {
        SimdLinear<SimdYuv>(src, out, [](const std::uint8_t* in, Rgba* row, int x, int width) {
            for (; x + 1 < width; x += 2) {
                const std::uint16_t a = ReadU16(in + 2 * static_cast<std::size_t>(x));
                const std::uint16_t b = ReadU16(in + 2 * static_cast<std::size_t>(x) + 2);
                const YuvChroma c = ChromaOf(a & 255, b & 255);
                row[x] = FromYuv(a >> 8, c);
                row[x + 1] = FromYuv(b >> 8, c);
            }
            if (x < width) {
                const std::uint16_t a = ReadU16(in + 2 * static_cast<std::size_t>(x));
                row[x] = FromYuv(a >> 8, a & 255, 128);
            }
        });
        return;
    }
#endif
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
    if constexpr (!Checked) {
        if (w >= 4 && h >= 4 && shift == 0) {
            // Square by square: the indices of each 4 x 4 square lie together in the data.
            if constexpr (Bits == 8) {
                ForEachBlock<8>(src, top, out, [colours](const std::uint8_t* t, Rgba* p, std::size_t stride) {
                    for (int r = 0; r < 4; ++r)
                        for (int i = 0; i < 4; ++i)
                            p[r * stride + static_cast<std::size_t>(i)] = colours[t[BlockRows::kOrder[4 * r + i]]];
                });
            } else {
                // A byte holds texels 2b and 2b + 1 of its square, one above the other: both colours
                // of every byte value come from one table.
                struct Pair {
                    Rgba low, high;
                };
                Pair pairs[256];
                for (int v = 0; v < 256; ++v) pairs[v] = {colours[v & 15], colours[v >> 4]};
                ForEachBlock<4>(src, top, out, [&pairs](const std::uint8_t* t, Rgba* p, std::size_t stride) {
                    // Where texel 2b of a square lies (kOrder turned round); 2b + 1 is below it.
                    static constexpr int kRow[8] = {0, 0, 2, 2, 0, 0, 2, 2};
                    static constexpr int kCol[8] = {0, 1, 0, 1, 2, 3, 2, 3};
#pragma GCC unroll 8
                    for (int b = 0; b < 8; ++b) {
                        const Pair& pair = pairs[t[b]];
                        Rgba* at = p + static_cast<std::size_t>(kRow[b]) * stride + static_cast<std::size_t>(kCol[b]);
                        at[0] = pair.low;
                        at[stride] = pair.high;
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

std::size_t PaletteColourCount(std::span<const std::uint8_t> file) {
    if (file.size() < 16) return 0;
    const std::size_t entrySize = file[8] == pixel::Argb8888 ? 4 : 2;
    return std::min<std::size_t>({ReadU16(file.data() + 14), (file.size() - 16) / entrySize, 256});
}

Image DecodeData(std::uint8_t pf, std::uint8_t df, int width, int height, std::span<const std::uint8_t> data,
                 const Palette* palette, std::vector<std::string>* warnings) {
    Image out;
    DecodeDataInto(out, pf, df, width, height, data, palette, warnings);
    return out;
}

void DecodeDataInto(Image& out, std::uint8_t pf, std::uint8_t df, int width, int height,
                    std::span<const std::uint8_t> data, const Palette* palette, std::vector<std::string>* warnings) {
    out.width = out.height = 0;
    out.pixels.clear();
    const Layout l = LayoutOf(df, width, height);
    if (!IsPalettised(df) && !IsSupportedPixelFormat(pf)) throw FormatError("unsupported pixel format " + HexCode(pf));
    // Every layout below sets every pixel: the storage is taken as it is, never filled first.
    const std::size_t n = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    if (out.pixels.capacity() < n)
        out.pixels = PixelBuffer(n);
    else
        out.pixels.resize(n);
    out.width = width;
    out.height = height;
    const Source src{data.data(), data.size()};
    try {
        if (data.size() >= l.totalBytes)
            DecodeLayout<false>(pf, df, l, src, palette, out, warnings);
        else
            DecodeLayout<true>(pf, df, l, src, palette, out, warnings);
    } catch (...) {
        out.width = out.height = 0;
        out.pixels.clear();
        throw;
    }
    if (data.size() < l.totalBytes) {
        if (warnings)
            warnings->push_back("texture data is " + std::to_string(l.totalBytes - data.size()) +
                                " bytes short of the " + std::to_string(l.totalBytes) +
                                " this texture needs; the missing part is left transparent black");
    }
}

Decoded Decode(std::span<const std::uint8_t> file, const Palette* palette) {
    Decoded d;
    d.header = ReadHeader(file);
    d.image = DecodeData(d.header.pixelFormat, d.header.dataFormat, d.header.width, d.header.height,
                         file.subspan(d.header.dataOffset), palette, &d.warnings);
    return d;
}

}  // namespace veskar::pvr
