// The training schedule: which schedule a picture of so many blocks or colours gets (at the edges of
// its tuned numbers), the points a large set trains on, and what TrainCodebook promises of any
// schedule: sets that fit are kept exact, the same codebook on any number of threads, more tries
// never worse than the first, and each point's codeword handed back only when all points trained.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>

#include "encode/schedule.h"

namespace veskar::pvr::detail {
namespace {

TEST(Schedule, PicturesGetTheScheduleOfTheirSize)
{
    struct Case {
        std::size_t distinct, blocks;
        bool few;
        std::size_t training;
    } const cases[] = {
        {100, 400, true, kMinTraining},                      // a small picture
        {kFewBlocks, 4 * kMaxTraining, true, kMaxTraining},  // flat areas: few blocks of many
        {kFewBlocks + 1, 40000, false, kMinTraining},
        {50000, 87381, false, 87381 / kTrainingShare},  // 512 x 512 with mip levels
        {1000000, 4194304, false, kMaxTraining},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.distinct << " distinct blocks of " << c.blocks);
        const TrainSettings s = VqSchedule(c.distinct, c.blocks, 3);
        EXPECT_EQ(s.threads, 3u);
        EXPECT_EQ(s.maxTraining, c.training);
        EXPECT_EQ(s.restarts, c.few ? kFewBlockRestarts : 1);
        EXPECT_EQ(s.exchangePasses, c.few ? kFewBlockExchangePasses : 0);
        EXPECT_EQ(s.hartiganPasses, c.few ? 0 : kManyBlockHartiganPasses);
        EXPECT_EQ(s.seedShares, c.few ? 1 : kManyBlockSeedShares);
        EXPECT_FALSE(s.constrain);
    }
    EXPECT_EQ(PaletteSchedule(kFewColours, 0).restarts, kFewColourRestarts);
    EXPECT_EQ(PaletteSchedule(kFewColours + 1, 0).restarts, 1);
}

TEST(Schedule, LargeSetsTrainOnPointsDrawnByWeight)
{
    // One heavy point among many light ones: drawn, and standing for its weight; the total is kept.
    std::vector<float> weights(10000, 1.0f);
    weights[1234] = 500.0f;
    const WeightedSample s = SampleByWeight(weights, 1000);
    const double total = std::accumulate(weights.begin(), weights.end(), 0.0);
    EXPECT_NEAR(std::accumulate(s.weight.begin(), s.weight.end(), 0.0), total, 1e-3 * total);
    EXPECT_NEAR(static_cast<double>(s.index.size()), 1000.0 * (1.0 - 500.0 / total) + 1, 2.0);
    ASSERT_TRUE(std::is_sorted(s.index.begin(), s.index.end()));
    const auto heavy = std::find(s.index.begin(), s.index.end(), std::size_t{1234});
    ASSERT_NE(heavy, s.index.end());
    EXPECT_NEAR(s.weight[static_cast<std::size_t>(heavy - s.index.begin())], 500.0, total / 1000);
}

// Blobs of blocks, some heavier, and a stored form that rounds each component to a multiple of 8.
struct Set {
    std::vector<Vec<16>> points;
    std::vector<float> weights;
};

Set Blobs(int blobs, int each)
{
    std::mt19937 random(11);
    std::uniform_real_distribution<float> place(20.0f, 230.0f);
    std::normal_distribution<float> spread(0.0f, 9.0f);
    Set s;
    for (int blob = 0; blob < blobs; ++blob) {
        Vec<16> at;
        for (float& x : at)
            x = place(random);
        for (int n = 0; n < each; ++n) {
            Vec<16> p = at;
            for (float& x : p)
                x += spread(random);
            s.points.push_back(p);
            s.weights.push_back(1.0f + static_cast<float>(n % 4));
        }
    }
    return s;
}

Vec<16> Rounded(const Vec<16>& v)
{
    Vec<16> s;
    for (int d = 0; d < 16; ++d)
        s[d] = 8.0f * std::round(v[d] / 8.0f);
    return s;
}

double StoredError(const Set& s, const std::vector<Vec<16>>& codebook)
{
    double error = 0;
    for (std::size_t i = 0; i < s.points.size(); ++i) {
        float least = std::numeric_limits<float>::max();
        for (const Vec<16>& c : codebook)
            least = std::min(least, SquaredDistance<16>(s.points[i], Rounded(c)));
        error += s.weights[i] * least;
    }
    return error;
}

TEST(Schedule, TrainingKeepsItsPromisesOnEverySchedule)
{
    const Set s = Blobs(40, 80);  // 3,200 points: the schedule of many blocks
    const int k = 64;
    for (const TrainSettings& schedule : {VqSchedule(s.points.size(), s.points.size(), 1), VqSchedule(1000, 1000, 1)}) {
        SCOPED_TRACE(testing::Message() << schedule.restarts << " tries");
        TrainSettings one = schedule, four = schedule;
        four.threads = 4;
        std::vector<int> nearest;
        const std::vector<Vec<16>> codebook = TrainCodebook<16>(s.points, s.weights, k, Rounded, one, &nearest);
        ASSERT_EQ(codebook.size(), static_cast<std::size_t>(k));
        EXPECT_EQ(TrainCodebook<16>(s.points, s.weights, k, Rounded, four), codebook);
        ASSERT_EQ(nearest.size(), s.points.size());
        for (int c : nearest)
            ASSERT_TRUE(c >= 0 && c < k) << c;
        // Trained on a sample, no point's codeword is handed back.
        TrainSettings sampled = schedule;
        sampled.maxTraining = 1000;
        TrainCodebook<16>(s.points, s.weights, k, Rounded, sampled, &nearest);
        EXPECT_TRUE(nearest.empty());
    }
    // The best of several tries against the stored forms is no worse than the first try alone.
    TrainSettings tries = VqSchedule(1000, 1000, 2);
    tries.exchangePasses = 0;
    TrainSettings first = tries;
    first.restarts = 1;
    const double single = StoredError(s, TrainCodebook<16>(s.points, s.weights, k, Rounded, first));
    EXPECT_LE(StoredError(s, TrainCodebook<16>(s.points, s.weights, k, Rounded, tries)), single);
    // A set that fits is its own codebook.
    const std::vector<Vec<16>> few(s.points.begin(), s.points.begin() + k);
    EXPECT_EQ(TrainCodebook<16>(few, std::vector<float>(few.size(), 1.0f), k, Rounded, first), few);
}

}  // namespace
}  // namespace veskar::pvr::detail
