#include "encode/seeding.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <numeric>
#include <random>

#include "encode/nearest.h"

namespace veskar::pvr::detail {

template <int D>
std::vector<Vec<D>> SeedCentres(const std::vector<Vec<D>>& points, const std::vector<float>& weights, int k,
                                unsigned seed, std::size_t subset, std::vector<int>* nearest)
{
    // The seeds are drawn from the points of weight 1 and more (in the VQ encoder the full-size
    // level's blocks; lighter ones, such as the blocks of small mip levels, would hardly ever be
    // drawn), from an evenly spread subset of them when there are more than `subset`.
    std::vector<std::size_t> candidates;
    for (std::size_t i = 0; i < points.size(); ++i)
        if (weights[i] >= 1.0f)
            candidates.push_back(i);
    if (candidates.size() < static_cast<std::size_t>(k)) {
        candidates.resize(points.size());
        std::iota(candidates.begin(), candidates.end(), std::size_t{0});
    }
    // (The points drawn from are copied in order, so that the scans below read memory in sequence.)
    const std::size_t limit = std::max<std::size_t>(1, subset);
    const std::size_t step = std::max<std::size_t>(1, (candidates.size() + limit - 1) / limit);
    std::vector<Vec<D>> drawn;
    std::vector<double> weightOf;
    std::vector<std::size_t> drawnFrom;
    for (std::size_t i = 0; i < candidates.size(); i += step) {
        drawn.push_back(points[candidates[i]]);
        weightOf.push_back(weights[candidates[i]]);
        drawnFrom.push_back(candidates[i]);
    }

    // For blocks, each drawn point's coordinates along the four directions in which they spread most:
    // a point whose projected distance to the new seed is beyond its distance to its seed cannot be
    // taken by it, which spares most of the whole distances below. (The slack covers the rounding of
    // the projections; a point it lets through is measured whole.)
    constexpr bool kProjected = D == 16;
    std::vector<std::array<float, 4>> projected;
    std::array<float, 4> newProjected{};
    if constexpr (kProjected) {
        const std::vector<Vec<D>> directions =
            SpreadDirections<D>(drawn, 4, std::max<std::size_t>(1, drawn.size() / 2048));
        projected.resize(drawn.size());
        for (std::size_t i = 0; i < drawn.size(); ++i)
            for (std::size_t m = 0; m < 4; ++m) {
                float t = 0;
                for (int d = 0; d < D; ++d)
                    t += drawn[i][d] * directions[m][d];
                projected[i][m] = t;
            }
    }
    auto beyond = [&](const std::array<float, 4>& p, float distance) {
        return ProjectedDistance(p, newProjected) > distance * kProjectionMargin + 0.5f;
    };

    std::mt19937 random(seed);
    std::vector<Vec<D>> centres;
    centres.reserve(static_cast<std::size_t>(k));
    // Each point's squared distance to its seed so far, and each seed's points, farthest first, with
    // the sum of their weighted distances. A new seed at least twice as far from a seed as a point is
    // from it cannot be nearer to the point: a seed whose farthest point is that near is passed over
    // whole, and of the others only the points before the first that near are measured.
    struct Member {
        std::uint32_t at;                // in drawn
        float distance;                  // to the seed, -1 once a new seed has taken the point
        std::array<float, 4> projected;  // (blocks) the point's, kept here so the lists are read in sequence
    };
    auto weighted = [&](const Member& m) { return static_cast<double>(m.distance) * weightOf[m.at]; };
    auto farthestFirst = [](std::vector<Member>& list) {
        // (Distances are not negative here, so their bits sort as they do; ties by point.)
        auto key = [](const Member& m) {
            return (static_cast<std::uint64_t>(~std::bit_cast<std::uint32_t>(m.distance)) << 32) | m.at;
        };
        std::sort(list.begin(), list.end(), [&](const Member& a, const Member& b) { return key(a) < key(b); });
    };
    std::vector<std::vector<Member>> members(1);
    std::vector<double> mass(1, 0.0);
    const std::size_t heaviest =
        static_cast<std::size_t>(std::max_element(weights.begin(), weights.end()) - weights.begin());
    centres.push_back(points[heaviest]);
    members[0].resize(drawn.size());
    for (std::size_t i = 0; i < drawn.size(); ++i) {
        members[0][i] = {static_cast<std::uint32_t>(i), SquaredDistance<D>(drawn[i], centres[0]),
                         kProjected ? projected[i] : std::array<float, 4>{}};
        mass[0] += weighted(members[0][i]);
    }
    farthestFirst(members[0]);
    std::vector<float> fromNew;
    while (centres.size() < static_cast<std::size_t>(k)) {
        double total = 0;
        for (double m : mass)
            total += m;
        if (total <= 0)
            break;
        // The next seed drawn with probability by weighted distance: first its seed's points, then
        // the point among them.
        double target = std::uniform_real_distribution<double>(0.0, total)(random);
        std::size_t chosen = drawn.size();
        for (std::size_t j = 0; j < members.size(); ++j) {
            if (members[j].empty())
                continue;
            if (target > mass[j]) {
                target -= mass[j];
                continue;
            }
            chosen = members[j].back().at;
            for (const Member& m : members[j]) {
                target -= weighted(m);
                if (target <= 0) {
                    chosen = m.at;
                    break;
                }
            }
            break;
        }
        if (chosen == drawn.size())  // rounding left the draw past the last seed's points
            for (std::size_t j = members.size(); j-- > 0 && chosen == drawn.size();)
                if (!members[j].empty())
                    chosen = members[j].back().at;
        centres.push_back(drawn[chosen]);
        if constexpr (kProjected)
            newProjected = projected[chosen];

        const std::size_t newest = centres.size() - 1;
        members.emplace_back();
        mass.push_back(0.0);
        fromNew.resize(centres.size());
        for (std::size_t c = 0; c < centres.size(); ++c)
            fromNew[c] = SquaredDistance<D>(centres[c], centres.back());
        for (std::size_t j = 0; j < newest; ++j) {
            std::vector<Member>& list = members[j];
            // 4.001: a margin over the exact factor for the rounding of the distances.
            std::size_t end = 0;
            while (end < list.size() && fromNew[j] <= 4.001f * list[end].distance)
                ++end;
            if (end == 0)
                continue;
            // The points the new seed takes, struck from the list (the rest keep their order).
            std::size_t taken = 0;
            for (std::size_t i = 0; i < end; ++i) {
                Member& m = list[i];
                if constexpr (kProjected)
                    if (beyond(m.projected, m.distance))
                        continue;
                const float d = SquaredDistance<D>(drawn[m.at], centres.back());
                if (d < m.distance) {
                    mass[j] -= weighted(m);
                    members[newest].push_back({m.at, d, m.projected});
                    m.distance = -1;
                    ++taken;
                }
            }
            if (taken == 0)
                continue;
            list.erase(std::remove_if(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(end),
                                      [](const Member& m) { return m.distance < 0; }),
                       list.begin() + static_cast<std::ptrdiff_t>(end));
            if (list.empty() || mass[j] < 0)
                mass[j] = 0;  // (what rounding of the subtractions left)
        }
        farthestFirst(members[newest]);
        for (const Member& m : members[newest])
            mass[newest] += weighted(m);
    }
    if (nearest) {
        nearest->assign(points.size(), -1);
        for (std::size_t j = 0; j < members.size(); ++j)
            for (const Member& m : members[j])
                (*nearest)[drawnFrom[m.at]] = static_cast<int>(j);
    }
    // Fewer distinct seeds than k (the subset ran out of distinct points): the rest repeat the first;
    // the improvement rounds move them where they are of use.
    while (centres.size() < static_cast<std::size_t>(k))
        centres.push_back(centres.front());
    return centres;
}

template <int D>
std::vector<Vec<D>> SeedInShares(const std::vector<Vec<D>>& points, const std::vector<float>& weights, int k,
                                 unsigned seed, std::size_t subset, int shares, ThreadPool* pool,
                                 std::vector<int>& nearest)
{
    const std::size_t n = static_cast<std::size_t>(shares);
    std::vector<std::vector<Vec<D>>> seeds(n);
    std::vector<std::vector<int>> found(n);
    auto draw = [&](std::size_t s) {
        std::vector<Vec<D>> share;
        std::vector<float> shareWeights;
        for (std::size_t i = s; i < points.size(); i += n) {
            share.push_back(points[i]);
            shareWeights.push_back(weights[i]);
        }
        const int count = k / shares + (static_cast<int>(s) < k % shares ? 1 : 0);
        seeds[s] = SeedCentres<D>(share, shareWeights, count, seed + static_cast<unsigned>(s), subset / n, &found[s]);
    };
    const std::size_t workers = std::min<std::size_t>(n, pool ? pool->Threads() + 1 : 1);
    const auto drawShares = [&](std::size_t w) {
        for (std::size_t s = w; s < n; s += workers)
            draw(s);
    };
    if (pool)
        pool->RunHere(workers, drawShares);
    else
        drawShares(0);

    std::vector<Vec<D>> centres;
    nearest.assign(points.size(), -1);
    for (std::size_t s = 0; s < n; ++s) {
        const int first = static_cast<int>(centres.size());
        for (std::size_t j = 0; j < found[s].size(); ++j)
            if (found[s][j] >= 0)
                nearest[s + j * n] = first + found[s][j];
        centres.insert(centres.end(), seeds[s].begin(), seeds[s].end());
    }
    return centres;
}

template std::vector<Vec<4>> SeedCentres<4>(const std::vector<Vec<4>>&, const std::vector<float>&, int, unsigned,
                                            std::size_t, std::vector<int>*);
template std::vector<Vec<16>> SeedCentres<16>(const std::vector<Vec<16>>&, const std::vector<float>&, int, unsigned,
                                              std::size_t, std::vector<int>*);
template std::vector<Vec<4>> SeedInShares<4>(const std::vector<Vec<4>>&, const std::vector<float>&, int, unsigned,
                                             std::size_t, int, ThreadPool*, std::vector<int>&);
template std::vector<Vec<16>> SeedInShares<16>(const std::vector<Vec<16>>&, const std::vector<float>&, int, unsigned,
                                               std::size_t, int, ThreadPool*, std::vector<int>&);

}  // namespace veskar::pvr::detail
