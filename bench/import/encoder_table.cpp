/*
 * Compares VQ encoders on square crops of PNG pictures: the current encoder, the baseline encoder,
 * a plain Lloyd k-means built here, and optionally an outside yardstick. For each picture, side
 * and chosen layout, the picture is cropped and scaled by Square and adapted by ForLayout. Measure
 * then encodes it, decodes it and scores it, and one line of PSNR and times is printed. Rows
 * gather per layout and side in two maps, which are printed at the end as means, worst cases and
 * median time ratios. Each mipmapped layout is judged against its plain layout, which the layout
 * order measures first.
 */
#include "encoder_table.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <random>

#include "baseline_encode.h"
#include "encode/encode.h"
#include "encode/nearest.h"
#include "encode/seeding.h"
#include "operations/import.h"
#include "pvr/colour.h"
#include "pvr/decode.h"
#include "pvr/picture.h"
#include "yardstick.h"

namespace veskar::bench {

namespace {

using pvr::Image;
using pvr::Rgba;
using Vec16 = pvr::detail::Vec<16>;

// The centre square of the picture scaled to side x side: box averaging when it shrinks, bilinear
// when it grows.
Image Square(const Image& src, int side)
{
    // The largest centred square is used; for a 300 x 200 source, s is 200, x0 is 50 and y0 is 0.
    const int s = std::min(src.width, src.height);
    const int x0 = (src.width - s) / 2, y0 = (src.height - s) / 2;
    Image out(side, side);
    // Source pixels per output pixel: at least 1 means shrinking (box average), below 1 means
    // growing (bilinear).
    const double scale = static_cast<double>(s) / side;
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            double acc[4] = {0, 0, 0, 0};
            double n = 0;
            if (scale >= 1) {
                // The box runs from floor(x * scale) to floor((x + 1) * scale), at least one pixel
                // wide; for s = 200 and side = 64 (scale 3.125), x = 1 covers source columns 3 to
                // 5.
                const int xa = x0 + static_cast<int>(x * scale),
                          xb = x0 + std::max(xa - x0 + 1, static_cast<int>((x + 1) * scale));
                const int ya = y0 + static_cast<int>(y * scale),
                          yb = y0 + std::max(ya - y0 + 1, static_cast<int>((y + 1) * scale));
                for (int v = ya; v < yb; ++v)
                    for (int u = xa; u < xb; ++u) {
                        const Rgba p = src.at(u, v);
                        for (int c = 0; c < 4; ++c)
                            acc[c] += (p >> (8 * c)) & 255;
                        n += 1;
                    }
            } else {
                // Pixel centres are mapped and clamped into [0, s - 1] so that the taps never
                // leave the square.
                const double fx = std::clamp((x + 0.5) * scale - 0.5, 0.0, s - 1.0),
                             fy = std::clamp((y + 0.5) * scale - 0.5, 0.0, s - 1.0);
                // ix is capped at s - 2 so that ix + 1 stays inside; for s = 1 the cap is 0 and
                // the min on the next lines keeps both taps on the one pixel.
                const int ix = std::min(static_cast<int>(fx), s - 2 < 0 ? 0 : s - 2),
                          iy = std::min(static_cast<int>(fy), s - 2 < 0 ? 0 : s - 2);
                // At the far edge fx = s - 1 gives ix = s - 2 and ax = 1, so all the weight falls
                // on the last pixel.
                const double ax = fx - ix, ay = fy - iy;
                for (int j = 0; j < 2; ++j)
                    for (int i = 0; i < 2; ++i) {
                        const double wgt = (i ? ax : 1 - ax) * (j ? ay : 1 - ay);
                        const Rgba p = src.at(x0 + std::min(ix + i, s - 1), y0 + std::min(iy + j, s - 1));
                        for (int c = 0; c < 4; ++c)
                            acc[c] += wgt * ((p >> (8 * c)) & 255);
                        n += wgt;
                    }
            }
            // n is the pixel count for the box and the summed weights (1) for bilinear, so
            // dividing by it gives the mean in either case.
            auto ch = [&](int c) { return static_cast<std::uint32_t>(std::clamp(std::lround(acc[c] / n), 0L, 255L)); };
            out.at(x, y) = pvr::PackRgba(ch(0), ch(1), ch(2), ch(3));
        }
    return out;
}

// Plain Lloyd k-means on the distinct 2 x 2 blocks of the full-size level (weighted by count), from
// the encoder's k-means++ seeds, until no block changes or 30 passes; the codes stored by truncation,
// every block of every level at its nearest stored code.
pvr::Encoded PlainLloyd(const Image& picture, std::uint8_t pf, std::uint8_t df)
{
    // The layout supplies the codebook size, the codebook's byte count, the total size and whether
    // the layout has mipmaps.
    const pvr::Layout l = pvr::LayoutOf(df, picture.width, picture.height);
    std::vector<Image> levels{picture};
    // Only the width is halved down to 1; after the reverse the chain runs smallest first and full
    // size last.
    if (l.mipmaps)
        while (levels.back().width > 1)
            levels.push_back(pvr::HalfSize(levels.back()));
    std::reverse(levels.begin(), levels.end());
    // The block is read (0,0), (0,1), (1,0), (1,1), clamped at the edges, so a level narrower than
    // 2 repeats its pixels.
    auto blockVec = [](const Image& img, int bx, int by) {
        auto px = [&](int x, int y) { return img.at(std::min(x, img.width - 1), std::min(y, img.height - 1)); };
        const Rgba b[4] = {px(2 * bx, 2 * by), px(2 * bx, 2 * by + 1), px(2 * bx + 1, 2 * by),
                           px(2 * bx + 1, 2 * by + 1)};
        Vec16 v;
        for (int i = 0; i < 4; ++i)
            for (int c = 0; c < 4; ++c)
                v[4 * i + c] = static_cast<float>((b[i] >> (8 * c)) & 255);
        return v;
    };
    // Keyed by the exact 16 values, the tally merges identical blocks from every level in the
    // chain; each weight is how often that block occurs.
    std::map<std::array<float, 16>, float> tally;
    for (const Image& img : levels)
        for (int by = 0; by < std::max(1, img.height / 2); ++by)
            for (int bx = 0; bx < std::max(1, img.width / 2); ++bx)
                tally[blockVec(img, bx, by)] += 1;
    std::vector<Vec16> points;
    std::vector<float> weights;
    for (const auto& [v, w] : tally)
        points.push_back(v), weights.push_back(w);
    const int k = l.codebookEntries;
    // With no more distinct blocks than k they are the codebook as they stand; otherwise the
    // encoder's seeding runs with a fixed seed so repeated runs agree.
    std::vector<Vec16> centres = points.size() <= static_cast<std::size_t>(k)
                                     ? points
                                     : pvr::detail::SeedCentres<16>(points, weights, k, 12345u, 8192);
    std::vector<int> assign(points.size(), -1);
    // The condition skips training entirely when the points are the centres; at most 30 passes
    // run.
    for (int pass = 0; pass < 30 && points.size() > static_cast<std::size_t>(k); ++pass) {
        const pvr::detail::NearestSearch<16> search(centres);
        bool changed = false;
        for (std::size_t i = 0; i < points.size(); ++i) {
            const int c = search(points[i]);
            changed |= c != assign[i];
            assign[i] = c;
        }
        // No block moved, so the centres already match the last assignment.
        if (!changed)
            break;
        std::vector<std::array<double, 16>> sum(centres.size(), std::array<double, 16>{});
        std::vector<double> mass(centres.size(), 0);
        for (std::size_t i = 0; i < points.size(); ++i) {
            for (int d = 0; d < 16; ++d)
                sum[assign[i]][d] += weights[i] * points[i][d];
            mass[assign[i]] += weights[i];
        }
        // A centre that won no points keeps its previous position.
        for (std::size_t c = 0; c < centres.size(); ++c)
            if (mass[c] > 0)
                for (int d = 0; d < 16; ++d)
                    centres[c][d] = static_cast<float>(sum[c][d] / mass[c]);
    }
    pvr::Encoded out;
    out.data.assign(l.totalBytes, 0);
    std::vector<Vec16> stored;
    // Each centre is rounded to 8-bit RGBA, stored in the pixel format and read back, so the
    // indices are chosen against the colours the decoder will show.
    for (std::size_t c = 0; c < centres.size(); ++c) {
        Rgba texel[4];
        for (int i = 0; i < 4; ++i) {
            auto ch = [&](int j) {
                return static_cast<std::uint32_t>(std::clamp(std::lround(centres[c][4 * i + j]), 0L, 255L));
            };
            texel[i] = pvr::PackRgba(ch(0), ch(1), ch(2), ch(3));
        }
        std::uint16_t t[4];
        Rgba p[4];
        // The pair's low bytes carry the shared chroma: the first texel's low byte is U and the
        // second's is V.
        if (pf == pvr::pixel::Yuv422) {  // (0, 0) and (1, 0), (0, 1) and (1, 1) share their chroma
            pvr::ToYuvPair(texel[0], texel[2], t[0], t[2]);
            pvr::ToYuvPair(texel[1], texel[3], t[1], t[3]);
            for (int i = 0; i < 4; ++i) {
                const std::uint16_t u = t[i & 1] & 255, v = t[(i & 1) + 2] & 255;
                p[i] = pvr::FromYuv(t[i] >> 8, u, v);
            }
        } else {
            for (int i = 0; i < 4; ++i)
                t[i] = pvr::ToTexel(pf, texel[i]), p[i] = pvr::FromTexel(pf, t[i]);
        }
        Vec16 shown;
        for (int i = 0; i < 4; ++i) {
            // Each codebook entry takes 8 bytes at c * 8, its four 16-bit texels low byte first.
            out.data[c * 8 + 2 * i] = static_cast<std::uint8_t>(t[i]);
            out.data[c * 8 + 2 * i + 1] = static_cast<std::uint8_t>(t[i] >> 8);
            for (int j = 0; j < 4; ++j)
                shown[4 * i + j] = static_cast<float>((p[i] >> (8 * j)) & 255);
        }
        stored.push_back(shown);
    }
    const pvr::detail::NearestSearch<16> search(stored);
    for (const Image& img : levels) {
        // The indices follow the codebook; in a mipmapped layout each level starts at its own
        // offset, found from its width.
        const std::size_t base = l.codebookBytes + (l.mipmaps ? pvr::MipLevelOffset(df, img.width) : 0);
        // At least one block each way, so a 1 x 1 level still writes one index, placed by the
        // twiddled order.
        const int gw = std::max(1, img.width / 2), gh = std::max(1, img.height / 2);
        for (int by = 0; by < gh; ++by)
            for (int bx = 0; bx < gw; ++bx)
                out.data[base + pvr::TwiddleIndex(bx, by, gw, gh)] =
                    static_cast<std::uint8_t>(search(blockVec(img, bx, by)));
    }
    return out;
}

// A layout under test: its printed name and the pixel and data format codes handed to the
// encoders.
struct LayoutCase {
    std::string name;
    std::uint8_t pf, df;
};

// PSNR in dB and the encode's wall and processor time in milliseconds.
struct Result {
    double psnr = 0, ms = 0, cpuMs = 0;
};

// The picture as the layout is to store it: opaque for the formats without alpha, and for bump maps a
// normal map made from it (its brightness as height), since a bump texel stores a direction.
Image ForLayout(const Image& picture, const LayoutCase& c)
{
    Image out = picture;
    if (c.pf == pvr::pixel::Bump) {
        auto height = [&](int x, int y) {
            const Rgba p = picture.at(std::clamp(x, 0, picture.width - 1), std::clamp(y, 0, picture.height - 1));
            // Brightness in [0, 1] from the weighted red, green and blue bytes, clamped at the
            // picture's edges.
            return (0.299 * (p & 255) + 0.587 * ((p >> 8) & 255) + 0.114 * ((p >> 16) & 255)) / 255.0;
        };
        // Central differences scaled by strength; a flat area gives dx = dy = 0, len = 1 and the
        // normal (0, 0, 1), stored as (128, 128, 255).
        const double strength = 4.0;
        for (int y = 0; y < picture.height; ++y)
            for (int x = 0; x < picture.width; ++x) {
                const double dx = strength * (height(x + 1, y) - height(x - 1, y)) / 2;
                const double dy = strength * (height(x, y + 1) - height(x, y - 1)) / 2;
                const double len = std::sqrt(dx * dx + dy * dy + 1);
                auto ch = [](double n) {
                    return static_cast<std::uint32_t>(std::clamp(std::lround(n * 127.5 + 127.5), 0L, 255L));
                };
                out.at(x, y) = pvr::PackRgba(ch(-dx / len), ch(-dy / len), ch(1 / len), 255);
            }
    } else if (c.pf == pvr::pixel::Rgb565 || c.pf == pvr::pixel::Rgb555 || c.pf == pvr::pixel::Yuv422) {
        // Setting the top byte, which is alpha, to 255 makes the picture opaque, so formats
        // without alpha are not scored on alpha they cannot store.
        for (Rgba& p : out.pixels)
            p |= 0xFF000000u;
    }
    return out;
}

// Only the encode call is timed; decoding and the PSNR come after both clocks stop.
Result Measure(const Image& picture, const LayoutCase& c, const std::function<pvr::Encoded()>& encode)
{
    const auto start = std::chrono::steady_clock::now();
    const std::clock_t cpuStart = std::clock();
    const pvr::Encoded e = encode();
    const std::clock_t cpuEnd = std::clock();
    const auto end = std::chrono::steady_clock::now();
    Result r;
    r.ms = std::chrono::duration<double, std::milli>(end - start).count();
    r.cpuMs = 1000.0 * static_cast<double>(cpuEnd - cpuStart) / CLOCKS_PER_SEC;
    // The score compares the given picture with the decoded top level only.
    r.psnr = Psnr(picture, pvr::DecodeData(c.pf, c.df, picture.width, picture.height, e.data));
    return r;
}

// The copy is sorted; an even count averages the middle two, so {3, 1, 2, 10} gives 2.5, and an
// empty list gives 0.
double Median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : 0.5 * (v[v.size() / 2 - 1] + v[v.size() / 2]);
}

}  // namespace

// Returns 2 when the yardstick file cannot be loaded and 0 otherwise; pictures that fail to read
// are reported and skipped.
int RunEncoderTable(const std::vector<std::string>& pictures, unsigned threads, const std::vector<int>& sideList,
                    const std::string& yardstickFile, int repeat, const std::vector<std::string>& only, bool newOnly)
{
    repeat = std::max(1, repeat);
    Yardstick yardstick;
    if (!yardstickFile.empty()) {
        try {
            yardstick = Yardstick::Load(yardstickFile);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
            return 2;
        }
    }
    // Every pixel format the VQ layouts store, each plain, with mipmaps, small and small with mipmaps.
    std::vector<LayoutCase> layouts;
    // Six pixel formats times four data formats give 24 names; a name is kept when it contains any
    // of the only strings, or always when only is empty.
    for (const auto& [pfName, pf] : {std::pair<const char*, std::uint8_t>{"RGB565", pvr::pixel::Rgb565},
                                     {"ARGB4444", pvr::pixel::Argb4444},
                                     {"ARGB1555", pvr::pixel::Argb1555},
                                     {"YUV422", pvr::pixel::Yuv422},
                                     {"RGB555", pvr::pixel::Rgb555},
                                     {"Bump", pvr::pixel::Bump}})
        for (const auto& [dfName, df] : {std::pair<const char*, std::uint8_t>{"VQ", pvr::data::Vq},
                                         {"VQ+mips", pvr::data::VqMips},
                                         {"small VQ", pvr::data::SmallVq},
                                         {"small VQ+mips", pvr::data::SmallVqMips}}) {
            const std::string name = std::string(pfName) + " " + dfName;
            if (only.empty() || std::any_of(only.begin(), only.end(),
                                            [&](const std::string& t) { return name.find(t) != std::string::npos; }))
                layouts.push_back({name, pf, df});
        }
    // Without a list, every picture runs at sides 64, 256 and 1024.
    const std::vector<int> sides = sideList.empty() ? std::vector<int>{64, 256, 1024} : sideList;
    pvr::EncodeOptions options;
    options.threads = threads;

    struct Row {
        double dToday, dLloyd, newMs, todayMs, lloydMs, newCpu, todayCpu, mipLoss, newDb;
        bool mips;
    };
    // One Row per picture for each layout and side, averaged and ranked in the summary.
    std::map<std::pair<std::string, int>, std::vector<Row>> summary;
    struct YardRow {
        double dYard, newMs, yardMs, newCpu, yardCpu;
    };
    std::map<std::pair<std::string, int>, std::vector<YardRow>> beside;
    std::printf("%-24s %5s %-21s %8s %8s %8s %9s %9s %9s %9s %9s\n", "picture", "side", "layout", "new dB", "today dB",
                "Lloyd dB", "new ms", "today ms", "Lloyd ms", "new cpu", "today cpu");
    for (const std::string& path : pictures) {
        Image source;
        try {
            source = pvr::ReadPng(path);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s: %s; left out\n", path.c_str(), e.what());
            continue;
        }
        // The file name after the last slash; with no slash, npos + 1 wraps to 0 and the whole
        // path is used.
        const std::string name = path.substr(path.find_last_of('/') + 1);
        for (int side : sides) {
            const Image picture = Square(source, side);
            std::map<std::uint8_t, double>
                plainNew;  // PSNR of the new encoder without mips, by pixel format and small/plain
            for (const LayoutCase& c : layouts) {
                // The small layouts are tried only at sides of 64 or less.
                if ((c.df == pvr::data::SmallVq || c.df == pvr::data::SmallVqMips) && side > 64)
                    continue;
                // The encoders compared for time run `repeat` times each; the least time counts (the
                // others are the machine's noise).
                const auto fastest = [&](const std::function<Result()>& run) {
                    Result best = run();
                    for (int n = 1; n < repeat; ++n) {
                        const Result again = run();
                        best.ms = std::min(best.ms, again.ms);
                        best.cpuMs = std::min(best.cpuMs, again.cpuMs);
                    }
                    return best;
                };
                const Image input = ForLayout(picture, c);
                // The PSNR comes from the first run; only the times take the minimum over the
                // repeats.
                const Result now = fastest(
                    [&] { return Measure(input, c, [&] { return pvr::EncodeData(input, c.pf, c.df, options); }); });
                // (Left out, the previous encoder and plain Lloyd read as not a number: their columns
                // and the summary's comparisons with them say nan.)
                constexpr double kNone = std::numeric_limits<double>::quiet_NaN();
                const Result skipped{kNone, kNone, kNone};
                const Result today = newOnly ? skipped : fastest([&] {
                    return Measure(input, c, [&] { return pvr::baseline::EncodeVq(input, c.pf, c.df); });
                });
                // Plain Lloyd runs once, whatever repeat is.
                const Result lloyd =
                    newOnly ? skipped : Measure(input, c, [&] { return PlainLloyd(input, c.pf, c.df); });
                std::printf("%-24s %5d %-21s %8.2f %8.2f %8.2f %9.1f %9.1f %9.1f %9.1f %9.1f\n",
                            name.substr(0, 24).c_str(), side, c.name.c_str(), now.psnr, today.psnr, lloyd.psnr, now.ms,
                            today.ms, lloyd.ms, now.cpuMs, today.cpuMs);
                // When the yardstick gives no result for this layout, it gets no yardstick line
                // and no row beside it.
                std::optional<OutsideResult> outside = yardstick.Encode(c.name, input, c.pf, c.df);
                for (int n = 1; outside && n < repeat; ++n)
                    if (const auto again = yardstick.Encode(c.name, input, c.pf, c.df)) {
                        outside->ms = std::min(outside->ms, again->ms);
                        outside->cpuMs = std::min(outside->cpuMs, again->cpuMs);
                    }
                if (outside) {
                    const double psnr = Psnr(input, outside->picture);
                    std::printf("%-24s %5d %-21s %8.2f yardstick dB, %9.1f ms, %9.1f ms cpu\n",
                                name.substr(0, 24).c_str(), side, c.name.c_str(), psnr, outside->ms, outside->cpuMs);
                    beside[{c.name, side}].push_back({now.psnr - psnr, now.ms, outside->ms, now.cpuMs, outside->cpuMs});
                }
                std::fflush(stdout);
                // A plain layout records its PSNR; the mipmapped one after it reports how far its
                // top level falls below that, or 0 when the plain layout was filtered out.
                const bool mips = pvr::IsMipmapped(c.df);
                const std::uint8_t plainDf = c.df == pvr::data::SmallVqMips ? pvr::data::SmallVq : pvr::data::Vq;
                const std::uint8_t key = static_cast<std::uint8_t>(c.pf * 32 + plainDf);
                if (!mips)
                    plainNew[key] = now.psnr;
                const double loss = mips && plainNew.count(key) ? plainNew[key] - now.psnr : 0;
                summary[{c.name, side}].push_back({now.psnr - today.psnr, now.psnr - lloyd.psnr, now.ms, today.ms,
                                                   lloyd.ms, now.cpuMs, today.cpuMs, loss, now.psnr, mips});
            }
        }
    }
    if (newOnly) {
        // With the other encoders skipped, their columns would be nan, so this summary keeps to
        // the new encoder's own numbers.
        std::printf("\nSummary: the new encoder's top level PSNR (mean, dB) and wall time (median); the mipmapped\n"
                    "layouts' top level below the same layout without mipmaps (worst)\n");
        std::printf("%-21s %5s %3s %10s %9s %13s\n", "layout", "side", "n", "mean dB", "new ms", "mips-loss max");
        for (const auto& [key, rows] : summary) {
            double sum = 0, loss = 0;
            std::vector<double> ms;
            for (const Row& r : rows)
                sum += r.newDb, ms.push_back(r.newMs), loss = std::max(loss, r.mipLoss);
            std::printf("%-21s %5d %3zu %10.2f %9.2f %13s\n", key.first.c_str(), key.second, rows.size(),
                        sum / static_cast<double>(rows.size()), Median(ms),
                        rows.front().mips ? (std::to_string(loss).substr(0, 5) + " dB").c_str() : "-");
        }
    } else {
        std::printf(
            "\nSummary: new encoder minus today's and minus plain Lloyd (top level PSNR, dB); wall and CPU time\n"
            "ratios (median); the mipmapped layouts' top level below the same layout without mipmaps (worst)\n");
        std::printf("%-21s %5s %3s %10s %11s %10s %11s %9s %9s %9s %13s\n", "layout", "side", "n", "mean-today",
                    "worst-today", "mean-Lloyd", "worst-Lloyd", "new/today", "cpu ratio", "new/Lloyd", "mips-loss max");
        for (const auto& [key, rows] : summary) {
            // worst and worstL start at 1e9 so that the first real difference replaces them.
            double sum = 0, worst = 1e9, sumL = 0, worstL = 1e9, loss = 0;
            std::vector<double> rt, rl, rc;
            for (const Row& r : rows) {
                sum += r.dToday, worst = std::min(worst, r.dToday);
                sumL += r.dLloyd, worstL = std::min(worstL, r.dLloyd);
                // Ratios below 1 mean the new encoder took less time than the one it is compared
                // with.
                rt.push_back(r.newMs / r.todayMs), rl.push_back(r.newMs / r.lloydMs),
                    rc.push_back(r.newCpu / r.todayCpu);
                loss = std::max(loss, r.mipLoss);
            }
            const double n = static_cast<double>(rows.size());
            std::printf("%-21s %5d %3zu %+10.2f %+11.2f %+10.2f %+11.2f %9.2f %9.2f %9.2f %13s\n", key.first.c_str(),
                        key.second, rows.size(), sum / n, worst, sumL / n, worstL, Median(rt), Median(rc), Median(rl),
                        rows.front().mips ? (std::to_string(loss).substr(0, 5) + " dB").c_str() : "-");
        }
    }
    // Printed only when the yardstick produced at least one result.
    if (!beside.empty()) {
        std::printf("\nBeside the yardstick: new encoder minus the yardstick (top level PSNR, dB); wall and CPU time\n"
                    "ratios new / yardstick (median)\n");
        std::printf("%-21s %5s %3s %10s %11s %9s %9s\n", "layout", "side", "n", "mean-yard", "worst-yard", "new/yard",
                    "cpu ratio");
        for (const auto& [key, rows] : beside) {
            double sum = 0, worst = 1e9;
            std::vector<double> rt, rc;
            for (const YardRow& r : rows) {
                sum += r.dYard, worst = std::min(worst, r.dYard);
                rt.push_back(r.newMs / r.yardMs), rc.push_back(r.newCpu / r.yardCpu);
            }
            std::printf("%-21s %5d %3zu %+10.2f %+11.2f %9.2f %9.2f\n", key.first.c_str(), key.second, rows.size(),
                        sum / static_cast<double>(rows.size()), worst, Median(rt), Median(rc));
        }
    }
    return 0;
}

}  // namespace veskar::bench
