// The rounds of moving codewords of little use next to the clusters with the most error.
#include "encode/refine.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <numeric>

namespace veskar::pvr::detail {

namespace {

// Weighted error of every cluster under the assignment.
template <int D>
std::vector<double> ClusterErrors(const std::vector<Vec<D>>& points, const std::vector<float>& weights,
                                  const std::vector<Vec<D>>& centres, const std::vector<int>& assign,
                                  std::vector<float>& pointError)
{
    // Each point's own weighted error is kept in pointError for the cost and split steps that
    // follow.
    pointError.resize(points.size());
    std::vector<double> error(centres.size(), 0.0);
    for (std::size_t i = 0; i < points.size(); ++i) {
        pointError[i] = weights[i] * SquaredDistance<D>(points[i], centres[static_cast<std::size_t>(assign[i])]);
        error[static_cast<std::size_t>(assign[i])] += pointError[i];
    }
    return error;
}

}  // namespace

// One round in which low-error clusters give their codewords to high-error clusters, which are
// split in two. A pair is taken only when the split gains more than moving the low cluster's
// points elsewhere costs. Returns how many codewords moved; assign and centres change in place.
template <int D>
int MoveLowUseCodewords(const std::vector<Vec<D>>& points, const std::vector<float>& weights,
                        std::vector<Vec<D>>& centres, std::vector<int>& assign,
                        const std::function<void(float*)>& constrain)
{
    const std::size_t k = centres.size();
    std::vector<float> pointError;
    const std::vector<double> error = ClusterErrors<D>(points, weights, centres, assign, pointError);
    const double mean = std::accumulate(error.begin(), error.end(), 0.0) / static_cast<double>(k);
    // A total error of zero leaves nothing to gain.
    if (mean <= 0)
        return 0;
    std::vector<std::vector<std::uint32_t>> members(k);
    for (std::size_t i = 0; i < points.size(); ++i)
        members[static_cast<std::size_t>(assign[i])].push_back(static_cast<std::uint32_t>(i));

    std::vector<int> order(k);
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return error[a] < error[b]; });
    // low runs from the least error upwards and high from the most error downwards; clusters
    // exactly at the mean are in neither.
    std::vector<int> low, high;
    for (int c : order)
        if (error[c] < mean)
            low.push_back(c);
    for (auto it = order.rbegin(); it != order.rend(); ++it)
        if (error[*it] > mean)
            high.push_back(*it);
    // At most one pair per eight codewords and at least one, so k = 256 allows 32.
    const std::size_t pairs = std::min({low.size(), high.size(), std::max<std::size_t>(1, k / 8)});

    // A cluster already changed in this round, by being given points, split or emptied, is left
    // alone by later pairs.
    std::vector<std::uint8_t> touched(k, 0);
    int moves = 0;
    std::size_t h = 0;
    for (std::size_t li = 0; li < pairs && h < high.size(); ++li) {
        const int l = low[li];
        while (h < high.size() && touched[high[h]])
            ++h;
        if (h >= high.size())
            break;
        const int g = high[h];
        // Skipping here, like the rejections below, leaves h unchanged, so the same g is tried
        // with the next low cluster.
        if (touched[l] || l == g)
            continue;

        // What the points of l cost at their next nearest codeword (l itself and g excluded: g is
        // about to change).
        double cost = 0;
        std::vector<int> moveTo(members[l].size());
        for (std::size_t m = 0; m < members[l].size(); ++m) {
            const std::uint32_t i = members[l][m];
            float best = std::numeric_limits<float>::max();
            // at starts as g only as a default, since g is excluded from the search.
            int at = g;
            for (std::size_t c = 0; c < k; ++c) {
                if (static_cast<int>(c) == l || static_cast<int>(c) == g)
                    continue;
                const float d = BoundedDistance<D>(points[i], centres[c], best);
                if (d < best)
                    best = d, at = static_cast<int>(c);
            }
            moveTo[m] = at;
            cost += weights[i] * best - pointError[i];
        }

        // g split in two: one half keeps g's codeword, the other takes l's.
        const std::vector<std::uint32_t>& gm = members[g];
        if (gm.size() < 2)
            continue;
        // The second codeword is seeded halfway between g's centre and its worst point.
        std::uint32_t far = gm.front();
        for (std::uint32_t i : gm)
            if (pointError[i] > pointError[far])
                far = i;
        Vec<D> a = centres[g], b;
        for (int d = 0; d < D; ++d)
            b[d] = 0.5f * (centres[g][d] + points[far][d]);
        if (constrain)
            constrain(b.data());
        std::vector<std::uint8_t> side(gm.size());
        // Up to six rounds of two-means over g's points. A side left with no weight ends them
        // early, and the last centres are kept.
        for (int it = 0; it < 6; ++it) {
            WeightedSum<D> sa, sb;
            for (std::size_t m = 0; m < gm.size(); ++m) {
                const std::uint32_t i = gm[m];
                side[m] = SquaredDistance<D>(points[i], b) < SquaredDistance<D>(points[i], a) ? 1 : 0;
                (side[m] ? sb : sa).Add(points[i], weights[i]);
            }
            if (sa.mass <= 0 || sb.mass <= 0)
                break;
            a = sa.Mean();
            b = sb.Mean();
            if (constrain) {
                constrain(a.data());
                constrain(b.data());
            }
        }
        // Points are sided again against the final centres, and after is their weighted error
        // under the two codewords.
        double after = 0;
        for (std::size_t m = 0; m < gm.size(); ++m) {
            const std::uint32_t i = gm[m];
            const float da = SquaredDistance<D>(points[i], a), db = SquaredDistance<D>(points[i], b);
            side[m] = db < da ? 1 : 0;
            after += weights[i] * std::min(da, db);
        }
        const double gain = error[g] - after;
        // cost is how much l's points lose by moving; the pair goes ahead only when the split
        // gains more.
        if (gain <= cost)
            continue;

        // l's former codeword now serves the half of g nearer to b.
        for (std::size_t m = 0; m < members[l].size(); ++m) {
            assign[members[l][m]] = moveTo[m];
            touched[moveTo[m]] = 1;
        }
        centres[g] = a;
        centres[l] = b;
        for (std::size_t m = 0; m < gm.size(); ++m)
            assign[gm[m]] = side[m] ? l : g;
        touched[l] = touched[g] = 1;
        ++moves;
        ++h;
    }
    return moves;
}

// Only 4- and 16-dimensional points are built here.
template int MoveLowUseCodewords<4>(const std::vector<Vec<4>>&, const std::vector<float>&, std::vector<Vec<4>>&,
                                    std::vector<int>&, const std::function<void(float*)>&);
template int MoveLowUseCodewords<16>(const std::vector<Vec<16>>&, const std::vector<float>&, std::vector<Vec<16>>&,
                                     std::vector<int>&, const std::function<void(float*)>&);

}  // namespace veskar::pvr::detail
