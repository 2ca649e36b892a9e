// Moves of single points between clusters: Hartigan's passes about the means, and moves against the
// codewords as they will be stored.
#include "encode/refine.h"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <utility>

namespace veskar::pvr::detail {

// Moves are weighed with the exact Hartigan costs from running weighted sums, and the neighbour
// search keeps each pass to about points x 8 distances instead of points x k.
template <int D>
void HartiganPasses(const std::vector<Vec<D>>& points, const std::vector<float>& weights, std::vector<Vec<D>>& centres,
                    std::vector<int>& assign, int passes, ThreadPool* pool,
                    const std::function<void(float*)>& constrain)
{
    const std::size_t k = centres.size();
    std::vector<WeightedSum<D>> sums = SumsByCluster<D>(points, weights, assign, k);
    // The means start as the incoming centres, so a cluster with no mass keeps its centre as its
    // mean.
    std::vector<Vec<D>> means = centres;
    auto settle = [&](std::size_t c) {
        if (sums[c].mass > 0)
            means[c] = sums[c].Mean();
    };
    for (std::size_t c = 0; c < k; ++c)
        settle(c);
    // A point's next nearest centre is sought among the centres nearest to its own.
    constexpr std::size_t kNeighbours = 8;
    // With k = 1 this is 0 and no pass runs; with k = 3 each centre has 2 neighbours.
    const std::size_t neighbours = std::min(kNeighbours, k - 1);
    // A flat table: row c holds c's neighbours, nearest first.
    std::vector<int> near(k * neighbours);
    std::vector<int> other(points.size());
    for (int pass = 0; pass < passes && neighbours > 0; ++pass) {
        // The table is rebuilt each pass from the means as the pass starts; each slice writes only
        // its own rows.
        Slices(pool, k, [&](std::size_t begin, std::size_t end) {
            std::vector<std::pair<float, int>> byDistance;
            for (std::size_t c = begin; c < end; ++c) {
                byDistance.clear();
                for (std::size_t o = 0; o < k; ++o)
                    if (o != c)
                        byDistance.emplace_back(SquaredDistance<D>(means[c], means[o]), static_cast<int>(o));
                // Pairs sort by distance, then by index, so ties resolve the same way on any
                // number of threads.
                std::partial_sort(byDistance.begin(), byDistance.begin() + static_cast<std::ptrdiff_t>(neighbours),
                                  byDistance.end());
                for (std::size_t n = 0; n < neighbours; ++n)
                    near[c * neighbours + n] = byDistance[n].second;
            }
        });
        // Each point takes the nearest of its own centre's neighbours, with the best distance so
        // far as the bound; only a distance below it replaces the choice, and only the slice that
        // owns point i writes other[i].
        Slices(pool, points.size(), [&](std::size_t begin, std::size_t end) {
            for (std::size_t i = begin; i < end; ++i) {
                const int* candidates = &near[static_cast<std::size_t>(assign[i]) * neighbours];
                float best = std::numeric_limits<float>::max();
                for (std::size_t n = 0; n < neighbours; ++n) {
                    const float d = BoundedDistance<D>(points[i], means[static_cast<std::size_t>(candidates[n])], best);
                    if (d < best)
                        best = d, other[i] = candidates[n];
                }
            }
        });
        // The moves run in sequence on the calling thread, each seeing the sums and means the
        // earlier moves left, which keeps the result independent of the thread count.
        int moves = 0;
        for (std::size_t i = 0; i < points.size(); ++i) {
            const std::size_t a = static_cast<std::size_t>(assign[i]);
            const double w = weights[i];
            const double massA = sums[a].mass;
            if (massA - w < 1e-9)
                continue;  // (a point alone keeps its centre)
            const std::size_t b = static_cast<std::size_t>(other[i]);
            const double massB = sums[b].mass;
            // For example, w = 1, massA = 4 and a squared distance of 3 give leaves = 4 / 3 * 3 =
            // 4; massB = 2 at distance 5 gives joins = 2 / 3 * 5 ≈ 3.33, so the point moves even
            // though b is farther.
            const double leaves = w * massA / (massA - w) * SquaredDistance<D>(points[i], means[a]);
            const double joins = w * massB / (massB + w) * SquaredDistance<D>(points[i], means[b]);
            // The relative margin keeps rounding from swapping a point back and forth; a NaN cost
            // also fails the test and stays.
            if (!(joins < leaves * (1 - 1e-6)))
                continue;
            // Both means are resettled at once, but other[] keeps the candidates found at the
            // pass's start until the next pass.
            sums[a].Add(points[i], -w);
            sums[b].Add(points[i], w);
            settle(a);
            settle(b);
            assign[i] = static_cast<int>(b);
            ++moves;
        }
        if (moves == 0)
            break;
    }
    // The centres come from the final sums, through MoveToMeans with `constrain`.
    MoveToMeans<D>(sums, centres, constrain);
}

// Each cluster keeps enough sums to price any codeword without revisiting its points, so a trial
// move costs two calls to `stored`.
template <int D>
void ExchangePoints(const std::vector<Vec<D>>& points, const std::vector<float>& weights, std::vector<Vec<D>>& centres,
                    std::vector<int>& assign, const StoredForm<D>& stored, int passes)
{
    const std::size_t k = centres.size();
    struct Cluster {
        WeightedSum<D> of;   // the points' weighted sum and the sum of their weights
        double squares = 0;  // the sum of their weighted squared lengths
        Vec<D> code{};       // the stored form of the mean
        Vec<D> mean{};
        double error = 0;    // against the stored form
        double storing = 0;  // what storing adds to the error about the mean
    };
    // The error of a cluster's points against the stored form of their mean (0 for no points).
    auto settle = [&](Cluster& c) {
        // A cluster with no mass keeps its old code and mean and counts no error.
        if (!(c.of.mass > 0)) {
            c.error = 0;
            return;
        }
        c.mean = c.of.Mean();
        c.code = stored(c.mean);
        double dot = 0, length = 0;
        for (int d = 0; d < D; ++d)
            dot += c.code[d] * c.of.sum[d], length += static_cast<double>(c.code[d]) * c.code[d];
        // The identity sum of w|x - c|^2 = squares - 2 c·sum + mass |c|^2; for example, points 1
        // and 3 of weight 1 with code 2 give 10 - 2 * 8 + 2 * 4 = 2, which is 1 + 1.
        c.error = c.squares - 2 * dot + c.of.mass * length;
        // By the same identity, this is the stored error minus the error about the mean.
        c.storing = c.of.mass * SquaredDistance<D>(c.mean, c.code);
    };
    auto lengthOf = [](const Vec<D>& v) {
        double t = 0;
        for (int d = 0; d < D; ++d)
            t += static_cast<double>(v[d]) * v[d];
        return t;
    };
    // A settled copy with point i added (sign 1) or taken out (sign -1); a mass below 1e-9 is set
    // to 0, so the copy counts as empty.
    auto with = [&](const Cluster& c, std::size_t i, double sign) {
        Cluster t = c;
        const double w = sign * weights[i];
        t.of.Add(points[i], w);
        t.squares += w * lengthOf(points[i]);
        if (t.of.mass < 1e-9)
            t.of.mass = 0;
        settle(t);
        return t;
    };
    std::vector<Cluster> clusters(k);
    // The clusters are built by adding each point to its assigned cluster in turn.
    for (std::size_t i = 0; i < points.size(); ++i)
        clusters[static_cast<std::size_t>(assign[i])] = with(clusters[static_cast<std::size_t>(assign[i])], i, 1);
    for (std::size_t c = 0; c < k; ++c) {
        // An empty cluster takes its code from its incoming centre, so it can still be a
        // candidate.
        if (!(clusters[c].of.mass > 0))
            clusters[c].code = stored(centres[c]);
        settle(clusters[c]);
    }
    constexpr std::size_t kCandidates = 6;
    std::vector<std::pair<float, int>> near(k);
    for (int pass = 0; pass < passes; ++pass) {
        int moves = 0;
        for (std::size_t i = 0; i < points.size(); ++i) {
            const std::size_t a = static_cast<std::size_t>(assign[i]);
            if (clusters[a].of.mass - weights[i] < 1e-9)
                continue;
            // Every stored code is measured for every point: this is the points x codewords cost
            // of a pass.
            for (std::size_t c = 0; c < k; ++c)
                near[c] = {SquaredDistance<D>(points[i], clusters[c].code), static_cast<int>(c)};
            // The point's own cluster may be among the nearest and is skipped below.
            const std::size_t tried = std::min(kCandidates, k);
            std::partial_sort(near.begin(), near.begin() + static_cast<std::ptrdiff_t>(tried), near.end());
            // About the means, the point's move takes `leaves` from a's error and adds `joins` to b's;
            // storing can at most give back what it costs the two now. Only a move that can gain
            // by that measure is worked out with the stored forms.
            const Cluster& from = clusters[a];
            const double w = weights[i];
            const double leaves = w * from.of.mass / (from.of.mass - w) * SquaredDistance<D>(points[i], from.mean);
            double bestGain = 1e-6 * (1 + from.error);  // (a move must gain more than rounding)
            std::optional<Cluster> without;
            double freed = 0;
            std::size_t bestTo = a;
            Cluster bestCluster;
            for (std::size_t t = 0; t < tried; ++t) {
                const std::size_t b = static_cast<std::size_t>(near[t].second);
                if (b == a)
                    continue;
                const Cluster& to = clusters[b];
                const double joins =
                    to.of.mass > 0 ? w * to.of.mass / (to.of.mass + w) * SquaredDistance<D>(points[i], to.mean) : 0;
                // This bound is checked before any settle call, so hopeless candidates cost no
                // call to `stored`.
                if (leaves - joins + from.storing + to.storing <= bestGain)
                    continue;
                // The cluster without the point is worked out once per point and shared by all the
                // candidates that get past the bound.
                if (!without) {
                    without = with(from, i, -1);
                    freed = from.error - without->error;
                }
                Cluster joined = with(clusters[b], i, 1);
                const double gain = freed - (joined.error - clusters[b].error);
                if (gain > bestGain) {
                    bestGain = gain;
                    bestTo = b;
                    bestCluster = joined;
                }
            }
            if (bestTo == a)
                continue;
            // Both clusters are replaced by settled copies, so the next point sees current codes
            // and errors.
            clusters[a] = *without;
            clusters[bestTo] = bestCluster;
            assign[i] = static_cast<int>(bestTo);
            ++moves;
        }
        if (moves == 0)
            break;
    }
    // Empty clusters keep their incoming centres; the others return plain means, not their stored
    // forms.
    for (std::size_t c = 0; c < k; ++c)
        if (clusters[c].of.mass > 0)
            centres[c] = clusters[c].of.Mean();
}

// Only D = 4 and D = 16 are instantiated here.
template void HartiganPasses<4>(const std::vector<Vec<4>>&, const std::vector<float>&, std::vector<Vec<4>>&,
                                std::vector<int>&, int, ThreadPool*, const std::function<void(float*)>&);
template void ExchangePoints<4>(const std::vector<Vec<4>>&, const std::vector<float>&, std::vector<Vec<4>>&,
                                std::vector<int>&, const StoredForm<4>&, int);
template void HartiganPasses<16>(const std::vector<Vec<16>>&, const std::vector<float>&, std::vector<Vec<16>>&,
                                 std::vector<int>&, int, ThreadPool*, const std::function<void(float*)>&);
template void ExchangePoints<16>(const std::vector<Vec<16>>&, const std::vector<float>&, std::vector<Vec<16>>&,
                                 std::vector<int>&, const StoredForm<16>&, int);

}  // namespace veskar::pvr::detail
