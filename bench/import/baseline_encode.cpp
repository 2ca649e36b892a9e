// The VQ encoder as it stood before the codebook trainer was rewritten, kept here only as the baseline
// the benchmark measures the encoder against: its k-means (k-means++ seeds, then plain Lloyd steps on
// an evenly spread subset of the distinct blocks), its nearest search along the sum of the components
// and its codewords stored by truncation. The blocks, the mip chain, the threads and the writing of
// the indices are the encoder's own.
#include "baseline_encode.h"

#include <algorithm>
#include <array>
#include <limits>
#include <memory>
#include <optional>
#include <random>

#include "encode/mip_chain.h"
#include "encode/refine.h"
#include "encode/texels.h"
#include "encode/vectors.h"
#include "encode/vq_blocks.h"
#include "pvr/colour.h"

namespace veskar::pvr::baseline {

namespace {

using detail::Vec;

// Squared distance, given up (returning a partial sum at least limit) once it reaches limit; summed
// four components at a time so that each step is one vector operation.
template <int D> float Distance(const Vec<D>& a, const Vec<D>& b, float limit)
{
    float d = 0;
    for (int i = 0; i < D; i += 4) {
        float t[4];
        for (int j = 0; j < 4; ++j)
            t[j] = (a[i + j] - b[i + j]) * (a[i + j] - b[i + j]);
        d += (t[0] + t[1]) + (t[2] + t[3]);
        if (d >= limit)
            return d;
    }
    return d;
}

template <int D> float FullDistance(const Vec<D>& a, const Vec<D>& b)
{
    float t[D];
    for (int i = 0; i < D; ++i)
        t[i] = (a[i] - b[i]) * (a[i] - b[i]);
    float d = 0;
    for (int i = 0; i < D; ++i)
        d += t[i];
    return d;
}

// The nearest centre found through the centres sorted by the sum of their components: a centre whose
// sum differs from the point's by g is at least g * g / D away, so the search walks outwards from the
// point's sum and stops on each side once that bound reaches the best distance found.
template <int D> class NearestSearch {
public:
    explicit NearestSearch(const std::vector<Vec<D>>& centres) : centres_(centres), order_(centres.size())
    {
        for (std::size_t i = 0; i < order_.size(); ++i)
            order_[i] = static_cast<int>(i);
        sums_.resize(centres.size());
        for (std::size_t i = 0; i < centres.size(); ++i)
            sums_[i] = Sum(centres[i]);
        std::stable_sort(order_.begin(), order_.end(), [&](int a, int b) { return sums_[a] < sums_[b]; });
        std::vector<float> sorted(order_.size());
        for (std::size_t i = 0; i < order_.size(); ++i)
            sorted[i] = sums_[order_[i]];
        sums_ = std::move(sorted);
    }

    int operator()(const Vec<D>& p) const
    {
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
            if (!moved)
                return bestIndex;
        }
    }

private:
    static float Sum(const Vec<D>& v)
    {
        float t = 0;
        for (float x : v)
            t += x;
        return t;
    }
    const std::vector<Vec<D>>& centres_;
    std::vector<int> order_;
    std::vector<float> sums_;
};

// Weighted Lloyd iterations. The points are distinct; when there are no more of them than k they are
// the centres themselves.
template <int D> std::vector<Vec<D>> KMeans(const std::vector<Vec<D>>& points, const std::vector<float>& weights, int k)
{
    if (points.size() <= static_cast<std::size_t>(k))
        return points;
    // Train on an evenly spread subset of the distinct points, seeded by k-means++ (each next seed
    // drawn with probability by weight times squared distance to the nearest seed so far) from a
    // fixed random sequence, so the same picture always gives the same result.
    constexpr std::size_t kMaxTraining = 16384;
    std::vector<std::size_t> train;
    const std::size_t step = std::max<std::size_t>(1, (points.size() + kMaxTraining - 1) / kMaxTraining);
    for (std::size_t i = 0; i < points.size(); i += step)
        train.push_back(i);
    if (train.size() <= static_cast<std::size_t>(k)) {
        std::vector<Vec<D>> some;
        for (std::size_t i : train)
            some.push_back(points[i]);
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
        if (total <= 0)
            break;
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
    const std::unique_ptr<ThreadPool> pool = detail::TrainingPool(0, train.size());
    for (int iter = 0; iter < 24; ++iter) {
        std::vector<Vec<D>> acc(centres.size(), Vec<D>{});
        std::vector<double> mass(centres.size(), 0.0);
        std::vector<float> err(train.size());
        std::vector<int> nearest(train.size());
        const NearestSearch<D> search(centres);
        detail::Slices(pool.get(), train.size(), [&](std::size_t begin, std::size_t end) {
            for (std::size_t i = begin; i < end; ++i)
                nearest[i] = search(points[train[i]]);
        });
        bool changed = false;
        for (std::size_t i = 0; i < train.size(); ++i) {
            const Vec<D>& p = points[train[i]];
            const int c = nearest[i];
            if (c != assign[i])
                changed = true;
            assign[i] = c;
            err[i] = Distance<D>(p, centres[c], std::numeric_limits<float>::max()) * weights[train[i]];
            for (int d = 0; d < D; ++d)
                acc[c][d] += p[d] * weights[train[i]];
            mass[c] += weights[train[i]];
        }
        if (!changed)
            break;
        for (std::size_t c = 0; c < centres.size(); ++c) {
            if (mass[c] > 0) {
                for (int d = 0; d < D; ++d)
                    centres[c][d] = static_cast<float>(acc[c][d] / mass[c]);
            } else {
                // An empty cluster takes the point that is worst served.
                const std::size_t worst =
                    static_cast<std::size_t>(std::max_element(err.begin(), err.end()) - err.begin());
                centres[c] = points[train[worst]];
                err[worst] = 0;
            }
        }
    }
    return centres;
}

// A codebook entry stored in the pixel format and read back, as the decoder will show it.
std::array<Rgba, 4> StoreEntry(const std::array<Rgba, 4>& b, std::uint8_t pf, std::uint8_t* dst)
{
    std::uint16_t t[4];
    if (pf == pixel::Yuv422) {
        ToYuvPair(b[0], b[2], t[0], t[2]);
        ToYuvPair(b[1], b[3], t[1], t[3]);
    } else {
        for (int i = 0; i < 4; ++i)
            t[i] = ToTexel(pf, b[i]);
    }
    for (int i = 0; i < 4; ++i)
        detail::PutU16(dst + 2 * i, t[i]);
    if (pf == pixel::Yuv422)
        return {FromYuv(t[0] >> 8, t[0] & 255, t[2] & 255), FromYuv(t[1] >> 8, t[1] & 255, t[3] & 255),
                FromYuv(t[2] >> 8, t[0] & 255, t[2] & 255), FromYuv(t[3] >> 8, t[1] & 255, t[3] & 255)};
    return {FromTexel(pf, t[0]), FromTexel(pf, t[1]), FromTexel(pf, t[2]), FromTexel(pf, t[3])};
}

}  // namespace

Encoded EncodeVq(const Image& image, std::uint8_t pf, std::uint8_t df)
{
    const Layout l = LayoutOf(df, image.width, image.height);
    if (l.kind != Kind::Vq)
        throw FormatError("data format " + HexCode(df) + " is not a VQ layout");
    if (!IsSupportedPixelFormat(pf))
        throw FormatError("unsupported pixel format " + HexCode(pf));
    // (Bump maps' smaller levels were not renormalised then: the chain of a format that is not one.)
    const std::vector<Image> levels = detail::MipChain(image, l.mipmaps, pixel::Argb8888);
    // Every 2x2 block of every level, in level order (the full-size level last), each counted once.
    const std::vector<detail::Key128> keys = detail::BlockKeys(levels);
    const std::vector<float> ones(keys.size(), 1.0f);
    const std::size_t topFrom = keys.size() - detail::BlockCount(levels.back());
    // Distinct blocks of every level and of the full-size level, each with how often it occurs.
    const detail::Distinct all = detail::DistinctKeys(keys, ones, 0, keys.size());
    const std::size_t k = static_cast<std::size_t>(l.codebookEntries);
    std::optional<detail::Distinct> top;
    if (all.first.size() > k && topFrom > 0) {
        top = detail::DistinctKeys(keys, ones, topFrom, keys.size());
        if (top->first.size() > k)
            top.reset();
    }
    const detail::Distinct& use = top ? *top : all;
    auto vecOf = [&](std::size_t at) { return detail::ToVec<16>(detail::BlockOfKey(keys[at]).data()); };
    std::vector<Vec<16>> points;
    points.reserve(use.first.size());
    for (std::size_t at : use.first)
        points.push_back(vecOf(at));
    const std::vector<Vec<16>> centres = KMeans<16>(points, use.weights, l.codebookEntries);

    Encoded out;
    out.data.assign(l.totalBytes, 0);
    std::vector<Vec<16>> stored;
    for (std::size_t c = 0; c < centres.size(); ++c) {
        std::array<Rgba, 4> b;
        for (int i = 0; i < 4; ++i)
            b[i] = detail::ToRgba(&centres[c][4 * i]);
        const auto shown = StoreEntry(b, pf, &out.data[c * 8]);
        stored.push_back(detail::ToVec<16>(shown.data()));
    }
    // Each distinct block takes its nearest stored entry.
    std::vector<std::uint8_t> indexOf(all.first.size());
    const NearestSearch<16> search(stored);
    const std::unique_ptr<ThreadPool> pool = detail::TrainingPool(0, all.first.size());
    detail::Slices(pool.get(), all.first.size(), [&](std::size_t begin, std::size_t end) {
        for (std::size_t g = begin; g < end; ++g)
            indexOf[g] = static_cast<std::uint8_t>(search(vecOf(all.first[g])));
    });
    detail::WriteIndices(levels, l, df, indexOf, all.idOf, out.data);
    return out;
}

}  // namespace veskar::pvr::baseline
