// k-means++ seeds on their own: the heaviest point first, then distinct points of the set drawn from
// the points of weight 1 and more, each drawn point told its nearest seed; the same seeds again for
// the same sequence, and for any number of threads when drawn in shares.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "encode/seeding.h"

namespace veskar::pvr::detail {
namespace {

// Blobs of points around `blobs` places, the weights 1 to 3, and every tenth point light (0.02, as a
// small mip level's block).
struct Blobs {
    std::vector<Vec<16>> points;
    std::vector<float> weights;
};

Blobs MakeBlobs(int blobs, int each, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> place(20.0f, 230.0f);
    std::normal_distribution<float> spread(0.0f, 5.0f);
    Blobs b;
    for (int blob = 0; blob < blobs; ++blob) {
        Vec<16> at;
        for (float& x : at)
            x = place(random);
        for (int n = 0; n < each; ++n) {
            Vec<16> p = at;
            for (float& x : p)
                x += spread(random);
            b.points.push_back(p);
            b.weights.push_back(n % 10 == 9 ? 0.02f : 1.0f + static_cast<float>(n % 3));
        }
    }
    return b;
}

std::size_t IndexOf(const std::vector<Vec<16>>& points, const Vec<16>& v)
{
    return static_cast<std::size_t>(std::find(points.begin(), points.end(), v) - points.begin());
}

TEST(Seeding, HeaviestFirstThenDistinctHeavyPointsEachDrawnPointToldItsNearestSeed)
{
    Blobs b = MakeBlobs(12, 40, 3);
    b.weights[77] = 9.0f;  // the heaviest
    const int k = 32;
    std::vector<int> nearest;
    const std::vector<Vec<16>> seeds = SeedCentres<16>(b.points, b.weights, k, 99u, 16384, &nearest);
    ASSERT_EQ(seeds.size(), static_cast<std::size_t>(k));
    EXPECT_EQ(seeds[0], b.points[77]);
    std::set<std::size_t> drawn;
    for (const Vec<16>& s : seeds) {
        const std::size_t at = IndexOf(b.points, s);
        ASSERT_LT(at, b.points.size()) << "a seed that is no point of the set";
        EXPECT_GE(b.weights[at], 1.0f) << "a light point drawn while there are k heavy ones";
        drawn.insert(at);
    }
    EXPECT_EQ(drawn.size(), seeds.size()) << "a point drawn twice";
    ASSERT_EQ(nearest.size(), b.points.size());
    for (std::size_t i = 0; i < b.points.size(); ++i) {
        if (b.weights[i] < 1.0f) {
            EXPECT_EQ(nearest[i], -1) << i;  // not drawn from: not measured
            continue;
        }
        ASSERT_GE(nearest[i], 0) << i;
        float least = SquaredDistance<16>(b.points[i], seeds[0]);
        for (const Vec<16>& s : seeds)
            least = std::min(least, SquaredDistance<16>(b.points[i], s));
        EXPECT_EQ(SquaredDistance<16>(b.points[i], seeds[static_cast<std::size_t>(nearest[i])]), least) << i;
    }
    // Every blob is found: its points lie far nearer to each other than to any other blob.
    std::set<std::size_t> blobs;
    for (const Vec<16>& s : seeds)
        blobs.insert(IndexOf(b.points, s) / 40);
    EXPECT_EQ(blobs.size(), 12u);
    // The same sequence gives the same seeds; another sequence other ones.
    EXPECT_EQ(SeedCentres<16>(b.points, b.weights, k, 99u), seeds);
    EXPECT_NE(SeedCentres<16>(b.points, b.weights, k, 100u), seeds);
}

TEST(Seeding, FewerDistinctPointsThanSeedsRepeatTheFirst)
{
    const Blobs b = MakeBlobs(1, 5, 4);
    const std::vector<Vec<16>> seeds = SeedCentres<16>(b.points, b.weights, 8, 1u);
    ASSERT_EQ(seeds.size(), 8u);
    std::set<std::size_t> drawn;
    for (std::size_t s = 0; s < 5; ++s)
        drawn.insert(IndexOf(b.points, seeds[s]));
    EXPECT_EQ(drawn.size(), 5u);
    for (std::size_t s = 5; s < 8; ++s)
        EXPECT_EQ(seeds[s], seeds[0]) << s;
}

TEST(Seeding, SharesGiveTheSameSeedsOnAnyNumberOfThreads)
{
    const Blobs b = MakeBlobs(20, 60, 5);
    const int k = 64;
    std::vector<int> oneNearest, manyNearest;
    const std::vector<Vec<16>> one = SeedInShares<16>(b.points, b.weights, k, 7u, 16384, 3, nullptr, oneNearest);
    ThreadPool helpers(3);  // four threads with the calling one
    const std::vector<Vec<16>> many = SeedInShares<16>(b.points, b.weights, k, 7u, 16384, 3, &helpers, manyNearest);
    ASSERT_EQ(one.size(), static_cast<std::size_t>(k));
    EXPECT_EQ(one, many);
    EXPECT_EQ(oneNearest, manyNearest);
    // Each share's seeds are points of that share (every third point from the share's number on), and
    // a point's nearest seed is one of its own share's.
    const std::size_t perShare[3] = {22, 21, 21};
    std::size_t from = 0;
    for (std::size_t s = 0; s < 3; from += perShare[s], ++s)
        for (std::size_t j = from; j < from + perShare[s]; ++j)
            EXPECT_EQ(IndexOf(b.points, one[j]) % 3, s) << j;
    for (std::size_t i = 0; i < b.points.size(); ++i) {
        if (oneNearest[i] < 0)
            continue;
        EXPECT_EQ(IndexOf(b.points, one[static_cast<std::size_t>(oneNearest[i])]) % 3, i % 3) << i;
    }
}

}  // namespace
}  // namespace veskar::pvr::detail
