#include "encode/texels.h"

#include <array>
#include <numbers>

#include "pvr/colour.h"
#include "pvr/format.h"

namespace veskar::pvr::detail {

namespace {

// For every 8-bit value, the nearest value of `bits` bits once expanded by bit replication.
struct NearestLevels {
    std::array<std::uint8_t, 256> of{};
    explicit NearestLevels(int bits)
    {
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
                if (gap < bestGap)
                    best = q, bestGap = gap;
            }
            of[static_cast<std::size_t>(v)] = static_cast<std::uint8_t>(best);
        }
    }
    std::uint32_t operator()(std::uint8_t v) const { return of[v]; }
};

const NearestLevels kNearest1{1}, kNearest4{4}, kNearest5{5}, kNearest6{6};

// The bump texel whose shown colour is nearest c. A mean of normals is shorter than one, and its
// elevation read from z alone would lean towards the horizon: the nearest unit direction is the
// mean's own, and the angles' rounding is settled by trying the neighbouring stored angles. The
// conversion's own texel is tried first and kept on a tie, so that a colour a texel shows gives that
// texel back.
std::uint16_t NearestBump(Rgba c)
{
    float n[3] = {static_cast<float>(Red(c)), static_cast<float>(Green(c)), static_cast<float>(Blue(c))};
    ToUnitDirection(n);
    const double x = n[0] - 127.5, y = n[1] - 127.5, z = n[2] - 127.5;
    double rotation = std::atan2(y, x);
    if (rotation < 0)
        rotation += 2.0 * std::numbers::pi;
    const double elevation = std::atan2(z, std::hypot(x, y));
    const long e0 = std::lround(elevation / (0.5 * std::numbers::pi) * 255.0);
    const long r0 = std::lround(rotation / (2.0 * std::numbers::pi) * 255.0);
    auto gapOf = [&](std::uint16_t t) {
        const Rgba shown = FromBump(t);
        long gap = 0;
        for (int ch = 0; ch < 24; ch += 8) {
            const long d = static_cast<long>((shown >> ch) & 255) - static_cast<long>((c >> ch) & 255);
            gap += d * d;
        }
        return gap;
    };
    std::uint16_t best = ToBump(c);
    long bestGap = gapOf(best);
    for (long e = std::max(0L, e0 - 1); e <= std::min(255L, e0 + 1); ++e)
        for (long r = r0 - 1; r <= r0 + 1; ++r) {
            const auto t = static_cast<std::uint16_t>((e << 8) | ((r + 256) % 256));
            const long gap = gapOf(t);
            if (gap < bestGap)
                best = t, bestGap = gap;
        }
    return best;
}

// The chroma offsets per unit of U - 128 and V - 128 (FromYuv before its truncation): red, green,
// blue for U, then for V.
constexpr double kChromaU[3] = {0.0, -11.0 / 32.0, 110.0 / 64.0};
constexpr double kChromaV[3] = {11.0 / 8.0, -22.0 / 32.0, 0.0};

// U - 128 and V - 128 of the pair whose shown colours come nearest left and right (RGB): with
// the chroma fixed each texel's best Y is the mean of its channels less the offsets, so the chroma
// is the least-squares fit of the pair's mean colour with the grey axis taken out.
void FitChroma(const double* left, const double* right, double& du, double& dv)
{
    double mean[3], pu[3], pv[3];
    for (int c = 0; c < 3; ++c)
        mean[c] = 0.5 * (left[c] + right[c]);
    auto centred = [](const double* v, double* out) {
        const double m = (v[0] + v[1] + v[2]) / 3.0;
        for (int c = 0; c < 3; ++c)
            out[c] = v[c] - m;
    };
    double pm[3];
    centred(mean, pm);
    centred(kChromaU, pu);
    centred(kChromaV, pv);
    double uu = 0, uv = 0, vv = 0, um = 0, vm = 0;
    for (int c = 0; c < 3; ++c) {
        uu += pu[c] * pu[c], uv += pu[c] * pv[c], vv += pv[c] * pv[c];
        um += pu[c] * pm[c], vm += pv[c] * pm[c];
    }
    const double det = uu * vv - uv * uv;
    du = (vv * um - uv * vm) / det;
    dv = (uu * vm - uv * um) / det;
}

}  // namespace

void NearestYuvPair(Rgba left, Rgba right, std::uint16_t& first, std::uint16_t& second)
{
    const double l[3] = {static_cast<double>(Red(left)), static_cast<double>(Green(left)),
                         static_cast<double>(Blue(left))};
    const double r[3] = {static_cast<double>(Red(right)), static_cast<double>(Green(right)),
                         static_cast<double>(Blue(right))};
    double du, dv;
    FitChroma(l, r, du, dv);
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
        const double ideal = (want[0] - chroma.r + want[1] - chroma.g + want[2] - chroma.b) / 3.0;
        const long centre = std::lround(ideal);
        int best = 0;
        error = -1;
        for (long y = centre - 1; y <= centre + 1; ++y) {
            const int yc = static_cast<int>(std::clamp(y, 0L, 255L));
            const double e = gap(FromYuv(yc, chroma), want);
            if (error < 0 || e < error)
                error = e, best = yc;
        }
        return best;
    };
    // The fit does not see the clamping of saturated colours, where the conversion through the luma
    // weights may come nearer: its pair is a candidate too, and the chroma around it.
    ToYuvPair(left, right, first, second);
    double bestError = gap(FromYuv(first >> 8, first & 255, second & 255), l) +
                       gap(FromYuv(second >> 8, first & 255, second & 255), r);
    const long fitted[2][2] = {{std::lround(128.0 + du), std::lround(128.0 + dv)}, {first & 255, second & 255}};
    for (const auto& [u0, v0] : fitted)
        for (long u = u0 - 1; u <= u0 + 1; ++u)
            for (long v = v0 - 1; v <= v0 + 1; ++v) {
                const int uc = static_cast<int>(std::clamp(u, 0L, 255L)),
                          vc = static_cast<int>(std::clamp(v, 0L, 255L));
                const YuvChroma chroma = ChromaOf(uc, vc);
                double el, er;
                const int yl = bestLuma(l, chroma, el), yr = bestLuma(r, chroma, er);
                if (el + er < bestError) {
                    bestError = el + er;
                    first = static_cast<std::uint16_t>((yl << 8) | uc);
                    second = static_cast<std::uint16_t>((yr << 8) | vc);
                }
            }
}

std::uint16_t NearestTexel(std::uint8_t pf, Rgba c)
{
    switch (pf) {
    case pixel::Argb1555:
    case pixel::Rgb555:
        return static_cast<std::uint16_t>((pf == pixel::Argb1555 ? kNearest1(Alpha(c)) << 15 : 0) |
                                          (kNearest5(Red(c)) << 10) | (kNearest5(Green(c)) << 5) | kNearest5(Blue(c)));
    case pixel::Rgb565:
        return static_cast<std::uint16_t>((kNearest5(Red(c)) << 11) | (kNearest6(Green(c)) << 5) | kNearest5(Blue(c)));
    case pixel::Argb4444:
        return static_cast<std::uint16_t>((kNearest4(Alpha(c)) << 12) | (kNearest4(Red(c)) << 8) |
                                          (kNearest4(Green(c)) << 4) | kNearest4(Blue(c)));
    case pixel::Bump: return NearestBump(c);
    default: return ToTexel(pf, c);
    }
}

Rgba QuantisePaletteColour(Rgba c, std::uint8_t pf)
{
    switch (pf) {
    case pixel::Argb1555: return FromArgb1555(ToArgb1555(c));
    case pixel::Rgb565: return FromRgb565(ToRgb565(c));
    case pixel::Argb4444: return FromArgb4444(ToArgb4444(c));
    default: return c;
    }
}

Rgba RoundPaletteColour(Rgba c, std::uint8_t pf)
{
    switch (pf) {
    case pixel::Argb1555:
    case pixel::Rgb565:
    case pixel::Argb4444: return FromTexel(pf, NearestTexel(pf, c));
    default: return c;
    }
}

bool HasAlpha(std::uint8_t pf) { return pf == pixel::Argb1555 || pf == pixel::Argb4444 || pf == pixel::Argb8888; }

}  // namespace veskar::pvr::detail
