#include "encode/schedule.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "encode/seeding.h"

namespace veskar::pvr::detail {

TrainSettings VqSchedule(std::size_t distinct, std::size_t blocks, unsigned threads)
{
    TrainSettings settings;
    settings.threads = threads;
    settings.maxTraining = std::clamp(blocks / kTrainingShare, kMinTraining, kMaxTraining);
    if (distinct <= kFewBlocks) {
        settings.restarts = kFewBlockRestarts;
        settings.exchangePasses = kFewBlockExchangePasses;
    } else {
        settings.maxSeeding = kManyBlockSeeding;
        settings.improveRounds = 1;
        settings.firstIterations = 1;
        settings.iterationsAfterMoves = 0;  // (Hartigan's passes settle the moves)
        settings.storedPasses = 0;
        settings.hartiganPasses = kManyBlockHartiganPasses;
        settings.seedShares = kManyBlockSeedShares;
    }
    return settings;
}

TrainSettings PaletteSchedule(std::size_t colours, unsigned threads)
{
    TrainSettings settings;
    settings.threads = threads;
    settings.restarts = colours <= kFewColours ? kFewColourRestarts : 1;
    return settings;
}

WeightedSample SampleByWeight(const std::vector<float>& weights, std::size_t size)
{
    // Systematic sampling: a point is drawn once for every share of the total weight it holds, and
    // then weighs that many shares.
    WeightedSample out;
    double total = 0;
    for (float w : weights)
        total += w;
    const double share = total / static_cast<double>(std::max<std::size_t>(1, size));
    double before = 0;
    for (std::size_t i = 0; i < weights.size(); ++i) {
        const double after = before + weights[i];
        const double drawn = std::floor(after / share + 0.5) - std::floor(before / share + 0.5);
        before = after;
        if (drawn <= 0)
            continue;
        out.index.push_back(i);
        out.weight.push_back(static_cast<float>(drawn * share));
    }
    return out;
}

template <int D>
std::vector<Vec<D>> TrainCodebook(const std::vector<Vec<D>>& allPoints, const std::vector<float>& allWeights, int k,
                                  const StoredForm<D>& stored, const TrainSettings& settings, std::vector<int>* nearest)
{
    if (nearest)
        nearest->clear();
    if (allPoints.size() <= static_cast<std::size_t>(k))
        return allPoints;
    std::vector<Vec<D>> subset;
    std::vector<float> subsetWeights;
    const bool sample = allPoints.size() > settings.maxTraining;
    if (sample) {
        const WeightedSample drawn = SampleByWeight(allWeights, settings.maxTraining);
        subset.reserve(drawn.index.size());
        for (std::size_t i : drawn.index)
            subset.push_back(allPoints[i]);
        subsetWeights = drawn.weight;
    }
    const std::vector<Vec<D>>& points = sample ? subset : allPoints;
    const std::vector<float>& weights = sample ? subsetWeights : allWeights;
    if (points.size() <= static_cast<std::size_t>(k))
        return points;

    // (One pool for every parallel step of the training: its threads wait between the steps.)
    const std::unique_ptr<ThreadPool> ownPool = TrainingPool(settings.threads, points.size());
    ThreadPool* const pool = ownPool.get();
    std::vector<Vec<D>> best;
    std::vector<int> bestAssign;
    double bestError = std::numeric_limits<double>::max();
    for (int r = 0; r < std::max(1, settings.restarts); ++r) {
        // Seeds, and Lloyd's steps from them.
        std::vector<int> seeded;  // the seeds' own measure of the points they were drawn from
        const unsigned seed = kSeedBase + static_cast<unsigned>(r) * kSeedStep;
        const bool inShares = settings.seedShares > 1 && k >= kSeedsPerShare * settings.seedShares;
        std::vector<Vec<D>> centres =
            inShares ? SeedInShares<D>(points, weights, k, seed, settings.maxSeeding, settings.seedShares, pool, seeded)
                     : SeedCentres<D>(points, weights, k, seed, settings.maxSeeding, &seeded);
        Lloyd<D> lloyd(points, weights, pool, settings.constrain);
        lloyd.AssignAll(centres, seeded, !inShares);
        lloyd.Run(centres, settings.firstIterations);
        // Rounds of moving low-use codewords, each followed by Lloyd's steps.
        for (int round = 0; round < settings.improveRounds; ++round) {
            // (Without Lloyd steps after the moves, the bounds are not read again.)
            const bool steps = settings.iterationsAfterMoves > 0;
            const std::vector<int> assignedBefore = steps ? lloyd.Assignment() : std::vector<int>{};
            const std::vector<Vec<D>> centresBefore = steps ? centres : std::vector<Vec<D>>{};
            if (MoveLowUseCodewords<D>(points, weights, centres, lloyd.Assignment(), settings.constrain) == 0)
                break;
            if (!steps)
                continue;
            // The moved points and the points of the two changed codewords are measured again; the
            // others keep their bounds (their codewords did not change).
            lloyd.Forget(assignedBefore, centresBefore, centres);
            lloyd.Run(centres, settings.iterationsAfterMoves);
        }
        // One codebook and nothing to weigh it against: Hartigan's passes finish it.
        if (settings.restarts <= 1 && settings.storedPasses == 0 && settings.exchangePasses == 0) {
            if (settings.hartiganPasses > 0)
                HartiganPasses<D>(points, weights, centres, lloyd.Assignment(), settings.hartiganPasses, pool,
                                  settings.constrain);
            if (nearest && !sample)
                *nearest = std::move(lloyd.Assignment());
            return centres;
        }
        // Else the passes against the stored codewords, and the try of least error is kept.
        std::vector<int> assign = lloyd.Assignment();
        const double error =
            StoredPasses<D>(points, weights, centres, assign, stored, settings.storedPasses, pool, settings.constrain);
        if (error < bestError) {
            bestError = error;
            best = centres;
            bestAssign = assign;
        }
    }
    // Single points of the best codebook moved against its stored codewords.
    if (settings.exchangePasses > 0)
        ExchangePoints<D>(points, weights, best, bestAssign, stored, settings.exchangePasses);
    if (nearest && !sample)
        *nearest = std::move(bestAssign);
    return best;
}

template std::vector<Vec<4>> TrainCodebook<4>(const std::vector<Vec<4>>&, const std::vector<float>&, int,
                                              const StoredForm<4>&, const TrainSettings&, std::vector<int>*);
template std::vector<Vec<16>> TrainCodebook<16>(const std::vector<Vec<16>>&, const std::vector<float>&, int,
                                                const StoredForm<16>&, const TrainSettings&, std::vector<int>*);

}  // namespace veskar::pvr::detail
