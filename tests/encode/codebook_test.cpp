// Codebook training's moves of single points: Hartigan's passes leave a Lloyd fixed point where a
// move pays, and neither they nor the moves against the stored codewords ever raise the error they
// lower, the means they hand back being those of the clusters they hand back.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "encode/refine.h"

namespace veskar::pvr::detail {
namespace {

using V = Vec<16>;

V Along(float x)
{
    V v{};
    v[0] = x;
    return v;
}

// The weighted error of the points against code(mean of their cluster).
double ErrorOf(const std::vector<V>& points, const std::vector<float>& weights, const std::vector<int>& assign,
               std::size_t k, const std::function<V(const V&)>& code)
{
    std::vector<std::array<double, 16>> sum(k, std::array<double, 16>{});
    std::vector<double> mass(k, 0.0);
    for (std::size_t i = 0; i < points.size(); ++i) {
        mass[assign[i]] += weights[i];
        for (int d = 0; d < 16; ++d)
            sum[assign[i]][d] += weights[i] * points[i][d];
    }
    double error = 0;
    for (std::size_t i = 0; i < points.size(); ++i) {
        V mean;
        for (int d = 0; d < 16; ++d)
            mean[d] = static_cast<float>(sum[assign[i]][d] / mass[assign[i]]);
        error += weights[i] * SquaredDistance<16>(points[i], code(mean));
    }
    return error;
}

TEST(Codebook, HartiganPassesLeaveALloydFixedPointWhereAMovePays)
{
    // 2 is nearer the mean of {0, 2} (1) than 3.1, so Lloyd's steps keep it there (error 2); with 3.1
    // it costs 0.605 in all.
    const std::vector<V> points{Along(0), Along(2), Along(3.1f)};
    const std::vector<float> weights(3, 1.0f);
    std::vector<V> centres{Along(1), Along(3.1f)};
    std::vector<int> assign{0, 0, 1};
    HartiganPasses<16>(points, weights, centres, assign, 5, nullptr, {});
    EXPECT_EQ(assign, (std::vector<int>{0, 1, 1}));
    EXPECT_FLOAT_EQ(centres[0][0], 0.0f);
    EXPECT_FLOAT_EQ(centres[1][0], 2.55f);

    // With 4.5 in place of 3.1 the move would cost more than it frees (3.125 against 2): none is made.
    std::vector<V> apart{Along(1), Along(4.5f)};
    std::vector<int> kept{0, 0, 1};
    HartiganPasses<16>({Along(0), Along(2), Along(4.5f)}, weights, apart, kept, 5, nullptr, {});
    EXPECT_EQ(kept, (std::vector<int>{0, 0, 1}));

    // A point alone in its cluster keeps it, however near another centre.
    std::vector<V> pair{Along(1), Along(9)};
    std::vector<int> alone{0, 1};
    HartiganPasses<16>({Along(1), Along(9)}, {1.0f, 1.0f}, pair, alone, 5, nullptr, {});
    EXPECT_EQ(alone, (std::vector<int>{0, 1}));
}

TEST(Codebook, SinglePointMovesNeverRaiseTheirError)
{
    // Blobs of blocks, each point first with the nearest of k centres taken from the points.
    std::mt19937 random(7);
    std::normal_distribution<float> spread(0.0f, 6.0f);
    std::uniform_real_distribution<float> place(20.0f, 230.0f);
    std::vector<V> points;
    std::vector<float> weights;
    for (int blob = 0; blob < 24; ++blob) {
        V at;
        for (float& x : at)
            x = place(random);
        for (int n = 0; n < 30; ++n) {
            V p = at;
            for (float& x : p)
                x += spread(random);
            points.push_back(p);
            weights.push_back(1.0f + static_cast<float>(n % 3));
        }
    }
    const std::size_t k = 20;
    std::vector<V> start(k);
    for (std::size_t c = 0; c < k; ++c)
        start[c] = points[c * 29];
    std::vector<int> assign(points.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
        std::size_t best = 0;
        for (std::size_t c = 1; c < k; ++c)
            if (SquaredDistance<16>(points[i], start[c]) < SquaredDistance<16>(points[i], start[best]))
                best = c;
        assign[i] = static_cast<int>(best);
    }
    auto meansOf = [&](const std::vector<int>& a) {
        std::vector<V> means = start;
        std::vector<std::array<double, 16>> sum(k, std::array<double, 16>{});
        std::vector<double> mass(k, 0.0);
        for (std::size_t i = 0; i < points.size(); ++i) {
            mass[a[i]] += weights[i];
            for (int d = 0; d < 16; ++d)
                sum[a[i]][d] += weights[i] * points[i][d];
        }
        for (std::size_t c = 0; c < k; ++c)
            if (mass[c] > 0)
                for (int d = 0; d < 16; ++d)
                    means[c][d] = static_cast<float>(sum[c][d] / mass[c]);
        return means;
    };
    auto expectMeans = [&](const std::vector<V>& centres, const std::vector<int>& a) {
        const std::vector<V> means = meansOf(a);
        for (std::size_t c = 0; c < k; ++c)
            for (int d = 0; d < 16; ++d)
                ASSERT_NEAR(centres[c][d], means[c][d], 1e-3) << c;
    };
    const auto asIs = [](const V& v) { return v; };
    // Stored forms: each component to the nearest multiple of 8.
    const auto rounded = [](const V& v) {
        V s;
        for (int d = 0; d < 16; ++d)
            s[d] = 8.0f * std::round(v[d] / 8.0f);
        return s;
    };

    std::vector<V> centres = meansOf(assign);
    std::vector<int> moved = assign;
    ThreadPool helper(1);  // the calling thread and one more
    HartiganPasses<16>(points, weights, centres, moved, 10, &helper, {});
    EXPECT_NE(moved, assign);
    EXPECT_LT(ErrorOf(points, weights, moved, k, asIs), ErrorOf(points, weights, assign, k, asIs));
    expectMeans(centres, moved);

    centres = meansOf(assign);
    moved = assign;
    ExchangePoints<16>(points, weights, centres, moved, rounded, 10);
    EXPECT_NE(moved, assign);
    EXPECT_LT(ErrorOf(points, weights, moved, k, rounded), ErrorOf(points, weights, assign, k, rounded));
    expectMeans(centres, moved);
}

}  // namespace
}  // namespace veskar::pvr::detail
