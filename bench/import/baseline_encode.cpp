// The VQ and palette encoder as it stood before the codebook trainer was rewritten, kept here only
// as the baseline the benchmark measures the encoder against.
#include "baseline_encode.h"

#include "encode/encode.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <thread>
#include <unordered_map>

#include "platform/cores.h"
#include "pvr/colour.h"

namespace veskar::pvr::baseline {

namespace {

// ---- k-means over small vectors -----------------------------------------------------------------

// Runs body(begin, end) over 0..n split into one slice per core (inline for small n). Each slice
// writes only its own elements, so the result does not depend on the number of cores.
template <typename Body>
void ParallelSlices(std::size_t n, Body body) {
    const std::size_t cores = veskar::UsableCores();
    const std::size_t slices = n < 4096 ? 1 : std::min<std::size_t>(cores, 16);
    if (slices == 1) {
        body(std::size_t{0}, n);
        return;
    }
    std::vector<std::thread> pool;
    const std::size_t per = (n + slices - 1) / slices;
    for (std::size_t s = 1; s < slices; ++s) {
        const std::size_t begin = std::min(n, s * per), end = std::min(n, begin + per);
        pool.emplace_back([&body, begin, end] { body(begin, end); });
    }
    body(std::size_t{0}, std::min(n, per));
    for (std::thread& t : pool) t.join();
}

template <int D>
using Vec = std::array<float, D>;

// Squared distance, given up (returning a partial sum at least limit) once it reaches limit; summed
// four components at a time so that each step is one vector operation.
template <int D>
float Distance(const Vec<D>& a, const Vec<D>& b, float limit) {
    float d = 0;
    for (int i = 0; i < D; i += 4) {
        float t[4];
        for (int j = 0; j < 4; ++j) t[j] = (a[i + j] - b[i + j]) * (a[i + j] - b[i + j]);
        d += (t[0] + t[1]) + (t[2] + t[3]);
        if (d >= limit) return d;
    }
    return d;
}

template <int D>
float FullDistance(const Vec<D>& a, const Vec<D>& b) {
    float t[D];
    for (int i = 0; i < D; ++i) t[i] = (a[i] - b[i]) * (a[i] - b[i]);
    float d = 0;
    for (int i = 0; i < D; ++i) d += t[i];
    return d;
}

template <int D>
int Nearest(const Vec<D>& p, const std::vector<Vec<D>>& centres) {
    int best = 0;
    float bestD = std::numeric_limits<float>::max();
    for (std::size_t c = 0; c < centres.size(); ++c) {
        const float d = Distance<D>(p, centres[c], bestD);
        if (d < bestD) {
            bestD = d;
            best = static_cast<int>(c);
        }
    }
    return best;
}

// The nearest centre found through the centres sorted by the sum of their components: a centre whose
// sum differs from the point's by g is at least g * g / D away, so the search walks outwards from the
// point's sum and stops on each side once that bound reaches the best distance found.
template <int D>
class NearestSearch {
public:
    explicit NearestSearch(const std::vector<Vec<D>>& centres) : centres_(centres), order_(centres.size()) {
        for (std::size_t i = 0; i < order_.size(); ++i) order_[i] = static_cast<int>(i);
        sums_.resize(centres.size());
        for (std::size_t i = 0; i < centres.size(); ++i) sums_[i] = Sum(centres[i]);
        std::stable_sort(order_.begin(), order_.end(), [&](int a, int b) { return sums_[a] < sums_[b]; });
        std::vector<float> sorted(order_.size());
        for (std::size_t i = 0; i < order_.size(); ++i) sorted[i] = sums_[order_[i]];
        sums_ = std::move(sorted);
    }

    int operator()(const Vec<D>& p) const {
        const float s = Sum(p);
        const std::size_t n = order_.size();
        std::size_t up = static_cast<std::size_t>(std::lower_bound(sums_.begin(), sums_.end(), s) - sums_.begin());
        std::size_t down = up;
        float best = std::numeric_limits<float>::max();
        int bestIndex = 0;
        auto visit = [&](std::size_t at) {
            const int c = order_[at];
            const float d = Distance<D>(p, centres_[c], best);
            if (d < best || (d == best && c < bestIndex)) {
                best = d;
                bestIndex = c;
            }
        };
        for (;;) {
            bool moved = false;
            if (up < n) {
                const float gap = sums_[up] - s;
                if (gap * gap > best * D) {
                    up = n;
                } else {
                    visit(up++);
                    moved = true;
                }
            }
            if (down > 0) {
                const float gap = s - sums_[down - 1];
                if (gap * gap > best * D) {
                    down = 0;
                } else {
                    visit(--down);
                    moved = true;
                }
            }
            if (!moved) return bestIndex;
        }
    }

private:
    static float Sum(const Vec<D>& v) {
        float t = 0;
        for (float x : v) t += x;
        return t;
    }
    const std::vector<Vec<D>>& centres_;
    std::vector<int> order_;
    std::vector<float> sums_;
};

// Weighted Lloyd iterations. The points are distinct; when there are no more of them than k they are
// the centres themselves.
template <int D>
std::vector<Vec<D>> KMeans(const std::vector<Vec<D>>& points, const std::vector<float>& weights, int k) {
    if (points.size() <= static_cast<std::size_t>(k)) return points;
    // Train on an evenly spread subset of the distinct points, seeded by k-means++ (each next seed
    // drawn with probability by weight times squared distance to the nearest seed so far) from a
    // fixed random sequence, so the same picture always gives the same result.
    constexpr std::size_t kMaxTraining = 16384;
    std::vector<std::size_t> train;
    const std::size_t step = std::max<std::size_t>(1, (points.size() + kMaxTraining - 1) / kMaxTraining);
    for (std::size_t i = 0; i < points.size(); i += step) train.push_back(i);
    if (train.size() <= static_cast<std::size_t>(k)) {
        std::vector<Vec<D>> some;
        for (std::size_t i : train) some.push_back(points[i]);
        return some;
    }

    std::mt19937 random(12345);
    std::vector<Vec<D>> centres;
    centres.reserve(static_cast<std::size_t>(k));
    std::vector<double> nearest(train.size(), std::numeric_limits<double>::max());
    std::size_t pick = static_cast<std::size_t>(std::max_element(weights.begin(), weights.end()) - weights.begin());
    centres.push_back(points[pick]);
    while (centres.size() < static_cast<std::size_t>(k)) {
        double total = 0;
        for (std::size_t i = 0; i < train.size(); ++i) {
            const double d = FullDistance<D>(points[train[i]], centres.back());
            nearest[i] = std::min(nearest[i], d * weights[train[i]]);
            total += nearest[i];
        }
        if (total <= 0) break;
        double target = std::uniform_real_distribution<double>(0.0, total)(random);
        std::size_t chosen = train.size() - 1;
        for (std::size_t i = 0; i < train.size(); ++i) {
            target -= nearest[i];
            if (target <= 0) {
                chosen = i;
                break;
            }
        }
        centres.push_back(points[train[chosen]]);
    }

    std::vector<int> assign(train.size(), -1);
    for (int iter = 0; iter < 24; ++iter) {
        std::vector<Vec<D>> acc(centres.size(), Vec<D>{});
        std::vector<double> mass(centres.size(), 0.0);
        std::vector<float> err(train.size());
        std::vector<int> nearest(train.size());
        const NearestSearch<D> search(centres);
        ParallelSlices(train.size(), [&](std::size_t begin, std::size_t end) {
            for (std::size_t i = begin; i < end; ++i) nearest[i] = search(points[train[i]]);
        });
        bool changed = false;
        for (std::size_t i = 0; i < train.size(); ++i) {
            const Vec<D>& p = points[train[i]];
            const int c = nearest[i];
            if (c != assign[i]) changed = true;
            assign[i] = c;
            err[i] = Distance<D>(p, centres[c], std::numeric_limits<float>::max()) * weights[train[i]];
            for (int d = 0; d < D; ++d) acc[c][d] += p[d] * weights[train[i]];
            mass[c] += weights[train[i]];
        }
        if (!changed) break;
        for (std::size_t c = 0; c < centres.size(); ++c) {
            if (mass[c] > 0) {
                for (int d = 0; d < D; ++d) centres[c][d] = static_cast<float>(acc[c][d] / mass[c]);
            } else {
                // An empty cluster takes the point that is worst served.
                const std::size_t worst = static_cast<std::size_t>(std::max_element(err.begin(), err.end()) - err.begin());
                centres[c] = points[train[worst]];
                err[worst] = 0;
            }
        }
    }
    return centres;
}

template <int D>
Vec<D> ToVec(const Rgba* px) {
    Vec<D> v{};
    for (int i = 0; i < D / 4; ++i) {
        v[4 * i] = Red(px[i]);
        v[4 * i + 1] = Green(px[i]);
        v[4 * i + 2] = Blue(px[i]);
        v[4 * i + 3] = Alpha(px[i]);
    }
    return v;
}

Rgba ToRgba(const float* v) {
    auto c = [](float f) { return static_cast<std::uint32_t>(std::clamp(static_cast<int>(f + 0.5f), 0, 255)); };
    return PackRgba(c(v[0]), c(v[1]), c(v[2]), c(v[3]));
}

struct Key128 {
    std::uint64_t a, b;
    bool operator==(const Key128&) const = default;
};

// ---- layouts --------------------------------------------------------------------------------------

std::vector<Image> MipChain(const Image& top, bool mipmaps) {
    std::vector<Image> levels{top};
    if (mipmaps)
        while (levels.back().width > 1) levels.push_back(HalfSize(levels.back()));
    std::reverse(levels.begin(), levels.end());  // smallest first, as stored
    return levels;
}

void PutU16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

// 16-bit texels of one level in twiddled order at dst.
void WriteTwiddled16(const Image& img, std::uint8_t pf, std::uint8_t* dst) {
    const int w = img.width, h = img.height;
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

void WriteLinear16(const Image& img, std::uint8_t pf, std::uint8_t* dst) {
    const int w = img.width, h = img.height;
    for (int y = 0; y < h; ++y) {
        std::uint8_t* row = dst + static_cast<std::size_t>(y) * static_cast<std::size_t>(w) * 2;
        int x = 0;
        if (pf == pixel::Yuv422) {
            for (; x + 1 < w; x += 2) {
                std::uint16_t a, b;
                ToYuvPair(img.at(x, y), img.at(x + 1, y), a, b);
                PutU16(row + 2 * x, a);
                PutU16(row + 2 * x + 2, b);
            }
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

// Palette colours as the palette file stores them.
Rgba QuantisePaletteColour(Rgba c, std::uint8_t pf) {
    switch (pf) {
        case pixel::Argb1555: return FromArgb1555(ToArgb1555(c));
        case pixel::Rgb565: return FromRgb565(ToRgb565(c));
        case pixel::Argb4444: return FromArgb4444(ToArgb4444(c));
        default: return c;
    }
}

// Distinct values with how often they occur, in a stable order.
template <typename T, typename Hash>
struct Tally {
    std::unordered_map<T, std::size_t, Hash> slot;
    std::vector<T> values;
    std::vector<float> weights;
    void Add(const T& v) {
        auto [it, added] = slot.emplace(v, values.size());
        if (added) {
            values.push_back(v);
            weights.push_back(0);
        }
        weights[it->second] += 1;
    }
};

// Which values to build a palette or codebook from: all levels when they fit, else the full-size
// level alone when it fits (so the picture that is shown stays exact), else all levels for k-means.
template <typename T, typename Hash>
const Tally<T, Hash>& TrainingSet(const Tally<T, Hash>& all, const Tally<T, Hash>& top, std::size_t k) {
    return all.values.size() > k && top.values.size() <= k ? top : all;
}

// A palette for the picture's colours, stored in the palette's colour format.
void ChoosePalette(const std::vector<Image>& levels, std::uint8_t pf, std::vector<Rgba>& palette) {
    Tally<Rgba, std::hash<Rgba>> all, top;
    for (const Image& img : levels)
        for (Rgba p : img.pixels) all.Add(QuantisePaletteColour(p, pf));
    for (Rgba p : levels.back().pixels) top.Add(QuantisePaletteColour(p, pf));
    const auto& use = TrainingSet(all, top, palette.size());
    std::vector<Vec<4>> points;
    for (Rgba c : use.values) points.push_back(ToVec<4>(&c));
    const std::vector<Vec<4>> centres = KMeans<4>(points, use.weights, static_cast<int>(palette.size()));
    for (std::size_t i = 0; i < centres.size(); ++i) palette[i] = QuantisePaletteColour(ToRgba(centres[i].data()), pf);
}

Encoded EncodePalettised(const std::vector<Image>& levels, const Layout& l, std::uint8_t pf, std::uint8_t df,
                         const std::vector<Rgba>* fixed) {
    const int entries = l.kind == Kind::Pal4 ? 16 : 256;
    Encoded out;
    out.palette.assign(static_cast<std::size_t>(entries), PackRgba(0, 0, 0, 255));
    if (fixed)
        for (std::size_t i = 0; i < out.palette.size() && i < fixed->size(); ++i) out.palette[i] = (*fixed)[i];
    else
        ChoosePalette(levels, pf, out.palette);
    std::vector<Vec<4>> quantised;
    for (Rgba c : out.palette) quantised.push_back(ToVec<4>(&c));
    std::unordered_map<Rgba, std::uint8_t> lookup;
    auto indexOf = [&](Rgba p) {
        auto it = lookup.find(p);
        if (it != lookup.end()) return it->second;
        const Rgba q = fixed ? p : QuantisePaletteColour(p, pf);
        const auto i = static_cast<std::uint8_t>(Nearest<4>(ToVec<4>(&q), quantised));
        lookup.emplace(p, i);
        return i;
    };
    out.data.assign(l.totalBytes, 0);
    for (const Image& img : levels) {
        const int s = img.width;
        std::size_t base;
        std::size_t shift = 0;
        if (!l.mipmaps) {
            base = 0;
        } else if (s == 1) {
            base = l.kind == Kind::Pal4 ? 1 : 3;
            shift = l.kind == Kind::Pal4 ? 1 : 0;
        } else {
            base = MipLevelOffset(df, s);
        }
        for (int y = 0; y < img.height; ++y)
            for (int x = 0; x < img.width; ++x) {
                const std::size_t t = TwiddleIndex(x, y, img.width, img.height) + shift;
                const std::uint8_t i = indexOf(img.at(x, y));
                if (l.kind == Kind::Pal8)
                    out.data[base + t] = i;
                else
                    out.data[base + (t >> 1)] |= static_cast<std::uint8_t>((i & 15) << ((t & 1) * 4));
            }
    }
    return out;
}

// The 2x2 block at block position (bx, by) in codebook order (0,0), (0,1), (1,0), (1,1); pixels past
// an edge repeat the edge.
std::array<Rgba, 4> BlockAt(const Image& img, int bx, int by) {
    auto px = [&](int x, int y) { return img.at(std::min(x, img.width - 1), std::min(y, img.height - 1)); };
    const int x = bx * 2, y = by * 2;
    return {px(x, y), px(x, y + 1), px(x + 1, y), px(x + 1, y + 1)};
}

Key128 KeyOf(const std::array<Rgba, 4>& b) {
    return {static_cast<std::uint64_t>(b[0]) | (static_cast<std::uint64_t>(b[1]) << 32),
            static_cast<std::uint64_t>(b[2]) | (static_cast<std::uint64_t>(b[3]) << 32)};
}

// A codebook entry stored in the pixel format and read back, as the decoder will show it.
std::array<Rgba, 4> StoreEntry(const std::array<Rgba, 4>& b, std::uint8_t pf, std::uint8_t* dst) {
    std::uint16_t t[4];
    if (pf == pixel::Yuv422) {
        ToYuvPair(b[0], b[2], t[0], t[2]);
        ToYuvPair(b[1], b[3], t[1], t[3]);
    } else {
        for (int i = 0; i < 4; ++i) t[i] = ToTexel(pf, b[i]);
    }
    for (int i = 0; i < 4; ++i) PutU16(dst + 2 * i, t[i]);
    if (pf == pixel::Yuv422)
        return {FromYuv(t[0] >> 8, t[0] & 255, t[2] & 255), FromYuv(t[1] >> 8, t[1] & 255, t[3] & 255),
                FromYuv(t[2] >> 8, t[0] & 255, t[2] & 255), FromYuv(t[3] >> 8, t[1] & 255, t[3] & 255)};
    return {FromTexel(pf, t[0]), FromTexel(pf, t[1]), FromTexel(pf, t[2]), FromTexel(pf, t[3])};
}

// The distinct values of keys[from, to) in the order they first occur, with how often each occurs,
// and for every position the number of its value in that list.
struct Distinct {
    std::vector<std::size_t> first;  // position of each distinct value's first occurrence
    std::vector<float> weights;
    std::vector<std::uint32_t> idOf;  // per position in [from, to)
};

Distinct DistinctKeys(const std::vector<Key128>& keys, std::size_t from, std::size_t to) {
    std::vector<std::uint32_t> order(to - from);
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::uint32_t>(from + i);
    auto less = [&](std::uint32_t a, std::uint32_t b) {
        const Key128 &x = keys[a], &y = keys[b];
        return x.a != y.a ? x.a < y.a : x.b != y.b ? x.b < y.b : a < b;
    };
    std::sort(order.begin(), order.end(), less);
    // Groups of equal keys, each starting at its first occurrence; numbered by that occurrence.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> groups;  // (first position, index into order)
    for (std::size_t i = 0; i < order.size(); ++i)
        if (i == 0 || !(keys[order[i]] == keys[order[i - 1]])) groups.emplace_back(order[i], static_cast<std::uint32_t>(i));
    std::sort(groups.begin(), groups.end());
    Distinct d;
    d.first.resize(groups.size());
    d.weights.resize(groups.size());
    d.idOf.resize(order.size());
    for (std::size_t g = 0; g < groups.size(); ++g) {
        d.first[g] = groups[g].first;
        std::size_t i = groups[g].second;
        const Key128 key = keys[order[i]];
        for (; i < order.size() && keys[order[i]] == key; ++i) {
            d.idOf[order[i] - from] = static_cast<std::uint32_t>(g);
            d.weights[g] += 1;
        }
    }
    return d;
}

Encoded EncodeVq(const std::vector<Image>& levels, const Layout& l, std::uint8_t pf, std::uint8_t df) {
    // Every 2x2 block of every level, in level order (the full-size level last).
    std::vector<Key128> keys;
    std::vector<std::array<Rgba, 4>> blocks;
    std::size_t topFrom = 0;
    for (const Image& img : levels) {
        const int gw = std::max(1, img.width / 2), gh = std::max(1, img.height / 2);
        topFrom = keys.size();
        for (int by = 0; by < gh; ++by)
            for (int bx = 0; bx < gw; ++bx) {
                blocks.push_back(BlockAt(img, bx, by));
                keys.push_back(KeyOf(blocks.back()));
            }
    }
    // Distinct blocks of every level and of the full-size level, each with how often it occurs.
    const Distinct all = DistinctKeys(keys, 0, keys.size());
    const std::size_t k = static_cast<std::size_t>(l.codebookEntries);
    std::optional<Distinct> top;
    if (all.first.size() > k && topFrom > 0) {
        top = DistinctKeys(keys, topFrom, keys.size());
        if (top->first.size() > k) top.reset();
    }
    const Distinct& use = top ? *top : all;
    std::vector<Vec<16>> points;
    points.reserve(use.first.size());
    for (std::size_t at : use.first) points.push_back(ToVec<16>(blocks[at].data()));
    const std::vector<Vec<16>> centres = KMeans<16>(points, use.weights, l.codebookEntries);

    Encoded out;
    out.data.assign(l.totalBytes, 0);
    std::vector<Vec<16>> stored;
    for (std::size_t c = 0; c < centres.size(); ++c) {
        std::array<Rgba, 4> b;
        for (int i = 0; i < 4; ++i) b[i] = ToRgba(&centres[c][4 * i]);
        const auto shown = StoreEntry(b, pf, &out.data[c * 8]);
        stored.push_back(ToVec<16>(shown.data()));
    }
    // Each distinct block takes its nearest stored entry.
    std::vector<std::uint8_t> indexOf(all.first.size());
    const NearestSearch<16> search(stored);
    ParallelSlices(all.first.size(), [&](std::size_t begin, std::size_t end) {
        for (std::size_t g = begin; g < end; ++g)
            indexOf[g] = static_cast<std::uint8_t>(search(ToVec<16>(blocks[all.first[g]].data())));
    });

    std::size_t at = 0;
    for (const Image& img : levels) {
        const std::size_t base = l.codebookBytes + (l.mipmaps ? MipLevelOffset(df, img.width) : 0);
        const int gw = std::max(1, img.width / 2), gh = std::max(1, img.height / 2);
        for (int by = 0; by < gh; ++by)
            for (int bx = 0; bx < gw; ++bx) out.data[base + TwiddleIndex(bx, by, gw, gh)] = indexOf[all.idOf[at++]];
    }
    return out;
}

}  // namespace

Encoded EncodeData(const Image& image, std::uint8_t pf, std::uint8_t df) {
    const Layout l = LayoutOf(df, image.width, image.height);
    if (!IsPalettised(df) && !IsSupportedPixelFormat(pf)) throw FormatError("unsupported pixel format " + HexCode(pf));
    const std::vector<Image> levels = MipChain(image, l.mipmaps);
    switch (l.kind) {
        case Kind::Pal4:
        case Kind::Pal8: return EncodePalettised(levels, l, pf, df, nullptr);
        case Kind::Vq: return EncodeVq(levels, l, pf, df);
        case Kind::Linear: {
            Encoded out;
            out.data.assign(l.totalBytes, 0);
            WriteLinear16(image, pf, out.data.data());
            return out;
        }
        case Kind::Twiddled: break;
    }
    Encoded out;
    out.data.assign(l.totalBytes, 0);
    for (const Image& img : levels) {
        std::size_t base = 0;
        if (l.mipmaps) base = img.width == 1 ? (df == data::TwiddledMipsAlt ? 6 : 2) : MipLevelOffset(df, img.width);
        WriteTwiddled16(img, pf, out.data.data() + base);
    }
    return out;
}

}  // namespace veskar::pvr::baseline
