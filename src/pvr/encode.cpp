/*
 * Turns an RGBA picture into PVR texel data and wraps that data in PVR and palette files.
 * EncodeData first takes the byte layout from LayoutOf and builds the mip chain smallest first. It
 * hands palettised and VQ layouts to their own encoders, and writes 16-bit twiddled or linear
 * levels itself, dithering them first when asked. PvrFile puts an optional GBIX chunk and a PVRT
 * header in front of the data, and EncodePalette writes a PVPL file. The detail helpers find the
 * stored value nearest a colour: by rounding each channel, by searching neighbouring bump angles,
 * or by a least-squares fit of YUV chroma.
 */
#include "pvr/encode.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "pvr/colour.h"
#include "pvr/dither.h"
#include "pvr/encode_parts.h"
#include "pvr/palette_encode.h"
#include "pvr/vq_encode.h"

namespace veskar::pvr {

namespace detail {

namespace {

// For every 8-bit value, the nearest value of `bits` bits once expanded by bit replication.
struct NearestLevels {
    std::array<std::uint8_t, 256> of{};
    // Tries every one of the 2^bits levels for each input value; the strict < keeps the lower
    // level on a tie. Any width other than 1, 4 or 5 uses Expand6. For example, with bits 1 the
    // levels show as 0 and 255, so v = 127 maps to 0 (gap 127 against 128) and v = 128 maps to 1.
    explicit NearestLevels(int bits) {
        const int levels = 1 << bits;
        for (int v = 0; v < 256; ++v) {
            int best = 0, bestGap = 256;
            for (int q = 0; q < levels; ++q) {
                int e = 0;
                switch (bits) {
                    case 1: e = q * 255; break;
                    case 4: e = static_cast<int>(Expand4(static_cast<std::uint32_t>(q))); break;
                    case 5: e = static_cast<int>(Expand5(static_cast<std::uint32_t>(q))); break;
                    default: e = static_cast<int>(Expand6(static_cast<std::uint32_t>(q))); break;
                }
                const int gap = std::abs(e - v);
                if (gap < bestGap) best = q, bestGap = gap;
            }
            of[static_cast<std::size_t>(v)] = static_cast<std::uint8_t>(best);
        }
    }
    std::uint32_t operator()(std::uint8_t v) const { return of[v]; }
};

// Four 256-entry tables built once at static initialisation and read by NearestTexel.
const NearestLevels kNearest1{1}, kNearest4{4}, kNearest5{5}, kNearest6{6};

// The bump texel whose shown colour is nearest c. A mean of normals is shorter than one, and its
// elevation read from z alone would lean towards the horizon: the nearest unit direction is the
// mean's own, and the angles' rounding is settled by trying the neighbouring stored angles. The
// conversion's own texel is tried first and kept on a tie, so that a colour a texel shows gives that
// texel back.
std::uint16_t NearestBump(Rgba c) {
    float n[3] = {static_cast<float>(Red(c)), static_cast<float>(Green(c)), static_cast<float>(Blue(c))};
    ToUnitDirection(n);
    // ToUnitDirection clamps z to zero or more, so the elevation below lies in 0..pi/2 and the
    // rotation, once shifted, in 0..2pi.
    const double x = n[0] - 127.5, y = n[1] - 127.5, z = n[2] - 127.5;
    double rotation = std::atan2(y, x);
    if (rotation < 0) rotation += 2.0 * std::numbers::pi;
    const double elevation = std::atan2(z, std::hypot(x, y));
    // Both angles are scaled to 0..255: straight up (elevation pi/2) becomes 255, and a rotation
    // of pi becomes 128 after rounding 127.5.
    const long e0 = std::lround(elevation / (0.5 * std::numbers::pi) * 255.0);
    const long r0 = std::lround(rotation / (2.0 * std::numbers::pi) * 255.0);
    auto gapOf = [&](std::uint16_t t) {
        const Rgba shown = FromBump(t);
        long gap = 0;
        // Squared distance over red, green and blue only (bits 0 to 23); alpha plays no part.
        for (int ch = 0; ch < 24; ch += 8) {
            const long d = static_cast<long>((shown >> ch) & 255) - static_cast<long>((c >> ch) & 255);
            gap += d * d;
        }
        return gap;
    };
    // Starting from the conversion's texel with a strict < below is what keeps that texel on a
    // tie.
    std::uint16_t best = ToBump(c);
    long bestGap = gapOf(best);
    // Searches a 3 x 3 neighbourhood: elevation is clamped to 0..255, while rotation wraps, so r =
    // -1 becomes 255 and r = 256 becomes 0.
    for (long e = std::max(0L, e0 - 1); e <= std::min(255L, e0 + 1); ++e)
        for (long r = r0 - 1; r <= r0 + 1; ++r) {
            // Elevation goes in the high byte and rotation in the low byte.
            const auto t = static_cast<std::uint16_t>((e << 8) | ((r + 256) % 256));
            const long gap = gapOf(t);
            if (gap < bestGap) best = t, bestGap = gap;
        }
    return best;
}

// The chroma offsets per unit of U - 128 and V - 128 (FromYuv before its truncation): red, green,
// blue for U, then for V.
constexpr double kChromaU[3] = {0.0, -11.0 / 32.0, 110.0 / 64.0};
// U adds only to green and blue, and V only to red and green.
constexpr double kChromaV[3] = {11.0 / 8.0, -22.0 / 32.0, 0.0};

// U - 128 and V - 128 of the pair whose shown colours come nearest left and right (RGB): with
// the chroma fixed each texel's best Y is the mean of its channels less the offsets, so the chroma
// is the least-squares fit of the pair's mean colour with the grey axis taken out.
void FitChroma(const double* left, const double* right, double& du, double& dv) {
    double mean[3], pu[3], pv[3];
    for (int c = 0; c < 3; ++c) mean[c] = 0.5 * (left[c] + right[c]);
    auto centred = [](const double* v, double* out) {
        const double m = (v[0] + v[1] + v[2]) / 3.0;
        for (int c = 0; c < 3; ++c) out[c] = v[c] - m;
    };
    double pm[3];
    // Y adds the same amount to every channel, so taking each vector's channel mean away leaves
    // only what the chroma can explain.
    centred(mean, pm);
    centred(kChromaU, pu);
    centred(kChromaV, pv);
    double uu = 0, uv = 0, vv = 0, um = 0, vm = 0;
    for (int c = 0; c < 3; ++c) {
        uu += pu[c] * pu[c], uv += pu[c] * pv[c], vv += pv[c] * pv[c];
        um += pu[c] * pm[c], vm += pv[c] * pm[c];
    }
    // Cramer's rule on the 2 x 2 normal equations. det depends only on the two constant offset
    // vectors, which are not parallel, so it is never zero.
    const double det = uu * vv - uv * uv;
    du = (vv * um - uv * vm) / det;
    dv = (uu * vm - uv * um) / det;
}

}  // namespace

void NearestYuvPair(Rgba left, Rgba right, std::uint16_t& first, std::uint16_t& second) {
    const double l[3] = {static_cast<double>(Red(left)), static_cast<double>(Green(left)), static_cast<double>(Blue(left))};
    const double r[3] = {static_cast<double>(Red(right)), static_cast<double>(Green(right)), static_cast<double>(Blue(right))};
    double du, dv;
    FitChroma(l, r, du, dv);
    // Squared RGB distance; channel c sits at bits 8c of the packed pixel (R, G, B).
    auto gap = [](Rgba shown, const double* want) {
        double g = 0;
        for (int c = 0; c < 3; ++c) {
            const double d = static_cast<double>((shown >> (8 * c)) & 255) - want[c];
            g += d * d;
        }
        return g;
    };
    // The rounding settled among the neighbouring stored values, with the clamping of the decoder.
    auto bestLuma = [&](const double* want, YuvChroma chroma, double& error) {
        // With the chroma fixed, the best Y is the mean over the channels of want less the offset,
        // as FitChroma's comment explains.
        const double ideal = (want[0] - chroma.r + want[1] - chroma.g + want[2] - chroma.b) / 3.0;
        const long centre = std::lround(ideal);
        int best = 0;
        error = -1;
        // Rounding alone can miss the best Y once FromYuv truncates and clamps, so centre ± 1 is
        // tried, clamped to 0..255. The error < 0 sentinel makes the first try win, and the
        // repeats that clamping causes change nothing.
        for (long y = centre - 1; y <= centre + 1; ++y) {
            const int yc = static_cast<int>(std::clamp(y, 0L, 255L));
            const double e = gap(FromYuv(yc, chroma), want);
            if (error < 0 || e < error) error = e, best = yc;
        }
        return best;
    };
    // The fit does not see the clamping of saturated colours, where the conversion through the luma
    // weights may come nearer: its pair is a candidate too, and the chroma around it.
    ToYuvPair(left, right, first, second);
    // The pair shares its chroma: U is first's low byte, V is second's, and each word's high byte
    // is its own Y.
    double bestError = gap(FromYuv(first >> 8, first & 255, second & 255), l) +
                       gap(FromYuv(second >> 8, first & 255, second & 255), r);
    // Two chroma centres, the rounded fit and ToYuvPair's own, each searched at ± 1 in U and V: 18
    // candidates, each with its best Y per texel.
    const long fitted[2][2] = {{std::lround(128.0 + du), std::lround(128.0 + dv)}, {first & 255, second & 255}};
    for (const auto& [u0, v0] : fitted)
        for (long u = u0 - 1; u <= u0 + 1; ++u)
            for (long v = v0 - 1; v <= v0 + 1; ++v) {
                const int uc = static_cast<int>(std::clamp(u, 0L, 255L)), vc = static_cast<int>(std::clamp(v, 0L, 255L));
                const YuvChroma chroma = ChromaOf(uc, vc);
                double el, er;
                const int yl = bestLuma(l, chroma, el), yr = bestLuma(r, chroma, er);
                // The strict < keeps ToYuvPair's pair unless a candidate is strictly better.
                if (el + er < bestError) {
                    bestError = el + er;
                    first = static_cast<std::uint16_t>((yl << 8) | uc);
                    second = static_cast<std::uint16_t>((yr << 8) | vc);
                }
            }
}

// Each channel is rounded to the nearest integer and clamped to 0..255 after the unit-length
// rescale.
void Renormalise(Image& normals) {
    for (Rgba& p : normals.pixels) {
        float n[3] = {static_cast<float>(Red(p)), static_cast<float>(Green(p)), static_cast<float>(Blue(p))};
        ToUnitDirection(n);
        auto channel = [](float v) { return static_cast<std::uint32_t>(std::clamp(std::lround(v), 0L, 255L)); };
        p = PackRgba(channel(n[0]), channel(n[1]), channel(n[2]), Alpha(p));
    }
}

std::uint16_t NearestTexel(std::uint8_t pf, Rgba c) {
    switch (pf) {
        case pixel::Argb1555:
        case pixel::Rgb555:
            // Only ARGB1555 stores a 1-bit alpha in bit 15, so alpha 127 gives 0 and 128 gives 1;
            // RGB555 leaves bit 15 clear.
            return static_cast<std::uint16_t>((pf == pixel::Argb1555 ? kNearest1(Alpha(c)) << 15 : 0) |
                                              (kNearest5(Red(c)) << 10) | (kNearest5(Green(c)) << 5) |
                                              kNearest5(Blue(c)));
        case pixel::Rgb565:
            return static_cast<std::uint16_t>((kNearest5(Red(c)) << 11) | (kNearest6(Green(c)) << 5) | kNearest5(Blue(c)));
        case pixel::Argb4444:
            return static_cast<std::uint16_t>((kNearest4(Alpha(c)) << 12) | (kNearest4(Red(c)) << 8) |
                                              (kNearest4(Green(c)) << 4) | kNearest4(Blue(c)));
        case pixel::Bump: return NearestBump(c);
        // YUV422 and every other code fall through to the plain ToTexel conversion.
        default: return ToTexel(pf, c);
    }
}

// A truncating round trip through the 16-bit palette formats; any other format, ARGB8888 among
// them, keeps c unchanged.
Rgba QuantisePaletteColour(Rgba c, std::uint8_t pf) {
    switch (pf) {
        case pixel::Argb1555: return FromArgb1555(ToArgb1555(c));
        case pixel::Rgb565: return FromRgb565(ToRgb565(c));
        case pixel::Argb4444: return FromArgb4444(ToArgb4444(c));
        default: return c;
    }
}

// Like QuantisePaletteColour, but through the nearest stored value instead of the truncated one.
Rgba RoundPaletteColour(Rgba c, std::uint8_t pf) {
    switch (pf) {
        case pixel::Argb1555:
        case pixel::Rgb565:
        case pixel::Argb4444: return FromTexel(pf, NearestTexel(pf, c));
        default: return c;
    }
}

bool HasAlpha(std::uint8_t pf) { return pf == pixel::Argb1555 || pf == pixel::Argb4444 || pf == pixel::Argb8888; }

namespace {

// 16-bit texels of one level in twiddled order at dst.
void WriteTwiddled16(const Image& img, std::uint8_t pf, std::uint8_t* dst) {
    const int w = img.width, h = img.height;
    // YUV422 pairs horizontally adjacent texels; each of the two words goes to its own twiddled
    // index, so the pair need not be adjacent in memory. Twiddled sides are powers of two, so a
    // width above 1 is even and x + 1 stays inside the row.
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
    // A width of 1, such as the 1 x 1 mip level, leaves a YUV texel without a partner.
    const std::uint8_t f = pf == pixel::Yuv422 ? pixel::Rgb565 : pf;  // a lone YUV texel is stored as RGB565
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            PutU16(dst + 2 * static_cast<std::size_t>(TwiddleIndex(x, y, w, h)), ToTexel(f, img.at(x, y)));
}

void WriteLinear16(const Image& img, std::uint8_t pf, std::uint8_t* dst) {
    const int w = img.width, h = img.height;
    for (int y = 0; y < h; ++y) {
        // Rows follow one another with no padding, each 2w bytes long.
        std::uint8_t* row = dst + static_cast<std::size_t>(y) * static_cast<std::size_t>(w) * 2;
        int x = 0;
        if (pf == pixel::Yuv422) {
            for (; x + 1 < w; x += 2) {
                std::uint16_t a, b;
                ToYuvPair(img.at(x, y), img.at(x + 1, y), a, b);
                PutU16(row + 2 * x, a);
                PutU16(row + 2 * x + 2, b);
            }
            // In an odd-width row the last texel is paired with itself, and only its first (U)
            // word is written.
            if (x < w) {
                std::uint16_t a, b;
                ToYuvPair(img.at(x, y), img.at(x, y), a, b);
                PutU16(row + 2 * x, a);
            }
            continue;
        }
        for (; x < w; ++x) PutU16(row + 2 * x, ToTexel(pf, img.at(x, y)));
    }
}

}  // namespace

}  // namespace detail

using detail::MipChain;

Image HalfSize(const Image& img) {
    // Each side halves but never drops below 1, so a 4 x 1 picture becomes 2 x 1.
    const int w = std::max(1, img.width / 2), h = std::max(1, img.height / 2);
    Image out(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint32_t acc[4] = {0, 0, 0, 0};
            for (int dy = 0; dy < 2; ++dy)
                for (int dx = 0; dx < 2; ++dx) {
                    // Clamping the source coordinates makes a side of 1 reuse its edge texel,
                    // which then counts twice in the box.
                    const Rgba p = img.at(std::min(2 * x + dx, img.width - 1), std::min(2 * y + dy, img.height - 1));
                    acc[0] += Red(p);
                    acc[1] += Green(p);
                    acc[2] += Blue(p);
                    acc[3] += Alpha(p);
                }
            // A rounded mean of the four samples: a sum of 6 gives 2 and a sum of 10 gives 3.
            out.at(x, y) = PackRgba((acc[0] + 2) / 4, (acc[1] + 2) / 4, (acc[2] + 2) / 4, (acc[3] + 2) / 4);
        }
    return out;
}

Encoded EncodeData(const Image& image, std::uint8_t pf, std::uint8_t df) { return EncodeData(image, pf, df, EncodeOptions{}); }

Encoded EncodeData(const Image& image, std::uint8_t pf, std::uint8_t df, const EncodeOptions& options) {
    // LayoutOf runs first, so a bad data format or bad sides throw before the pixel format is
    // checked.
    const Layout l = LayoutOf(df, image.width, image.height);
    if (!IsPalettised(df) && !IsSupportedPixelFormat(pf)) throw FormatError("unsupported pixel format " + HexCode(pf));
    // Levels come smallest first; for a non-mipmapped layout the vector holds only the picture
    // itself.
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
    if (dither)
        for (Image& img : levels) img = detail::DitherToStored(img, pf);
    Encoded out;
    // The buffer is zero-filled, so slot padding that no level writes (the bytes in front of the 1
    // x 1 texel) reads as zero.
    out.data.assign(l.totalBytes, 0);
    if (l.kind == Kind::Linear) {
        // Rectangle and Stride are never mipmapped, so back() is the full-size picture.
        detail::WriteLinear16(levels.back(), pf, out.data.data());
        return out;
    }
    for (const Image& img : levels) {
        std::size_t base = 0;
        // The 1 x 1 texel sits at the end of its slot: 4 bytes for TwiddledMips (offset 2), 8 for
        // TwiddledMipsAlt (offset 6). Larger levels follow at MipLevelOffset; for example side 4
        // in TwiddledMips is at 4 + 8 = 12.
        if (l.mipmaps) base = img.width == 1 ? (df == data::TwiddledMipsAlt ? 6 : 2) : MipLevelOffset(df, img.width);
        detail::WriteTwiddled16(img, pf, out.data.data() + base);
    }
    return out;
}

Encoded EncodeIndexed(const Image& image, std::uint8_t df, const std::vector<Rgba>& palette) {
    return EncodeIndexed(image, df, palette, EncodeOptions{});
}

Encoded EncodeIndexed(const Image& image, std::uint8_t df, const std::vector<Rgba>& palette,
                      const EncodeOptions& options) {
    const Layout l = LayoutOf(df, image.width, image.height);
    if (!IsPalettised(df)) throw FormatError("data format " + HexCode(df) + " is not palettised");
    // The chain is built as ARGB8888, so no bump renormalising happens, and the caller's palette
    // is passed on for the indices to use.
    return detail::EncodePalettised(MipChain(image, l.mipmaps, pixel::Argb8888), l, pixel::Argb8888, df, &palette, options);
}

std::vector<std::uint8_t> PvrFile(std::uint8_t pf, std::uint8_t df, int width, int height,
                                  const std::vector<std::uint8_t>& data, bool withGlobalIndex,
                                  std::uint32_t globalIndex) {
    std::vector<std::uint8_t> f;
    // 32 covers the 16-byte GBIX chunk and the 16-byte PVRT header.
    f.reserve(32 + data.size());
    if (withGlobalIndex) {
        // The GBIX chunk is a tag, a length of 8, the index and a zero word: 16 bytes in all.
        f.insert(f.end(), {'G', 'B', 'I', 'X'});
        AppendU32(f, 8);
        AppendU32(f, globalIndex);
        AppendU32(f, 0);
    }
    f.insert(f.end(), {'P', 'V', 'R', 'T'});
    // The PVRT length counts the 8 header bytes after it plus the texel data.
    AppendU32(f, static_cast<std::uint32_t>(data.size() + 8));
    f.push_back(pf);
    f.push_back(df);
    AppendU16(f, 0);
    // The sides are stored as 16-bit fields, so any higher bits are lost.
    AppendU16(f, static_cast<std::uint16_t>(width));
    AppendU16(f, static_cast<std::uint16_t>(height));
    f.insert(f.end(), data.begin(), data.end());
    return f;
}

std::vector<std::uint8_t> EncodePvr(const Image& image, std::uint8_t pf, std::uint8_t df, std::uint32_t globalIndex,
                                    std::vector<Rgba>* palette) {
    // Encodes with default options and always writes a GBIX chunk; the palette goes back to the
    // caller only when one is asked for.
    Encoded e = EncodeData(image, pf, df);
    if (palette) *palette = e.palette;
    return PvrFile(pf, df, image.width, image.height, e.data, true, globalIndex);
}

std::vector<std::uint8_t> EncodePalette(const std::vector<Rgba>& colours, std::uint8_t pf) {
    // Any format that is not one of the three 16-bit palette formats is written as 32-bit
    // ARGB8888.
    const bool wide = pf != pixel::Argb1555 && pf != pixel::Rgb565 && pf != pixel::Argb4444;
    std::vector<std::uint8_t> f{'P', 'V', 'P', 'L'};
    // The length counts the 8 header bytes after it plus the entries: for example 16 colours in
    // RGB565 give 8 + 32 = 40.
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
