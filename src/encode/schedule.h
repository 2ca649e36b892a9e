#pragma once
// The training schedule: how a codebook is trained (TrainCodebook runs the stages of seeding.h and
// refine.h in order) and for how long, with every tuned number of the palette and VQ encoders named
// here. The numbers were measured on game artwork at 64 to 1024 pixels (see each).
#include <cstddef>
#include <functional>
#include <vector>

#include "encode/refine.h"
#include "encode/vectors.h"

namespace veskar::pvr::detail {

struct TrainSettings {
    unsigned threads = 0;             // asked for (0: one per core); the training runs on TrainingThreads(threads)
    int restarts = 1;                 // seeds tried; the codebook with the least error is kept
    int improveRounds = 2;            // rounds of moving low-use codewords
    std::size_t maxTraining = 16384;  // larger sets train on an evenly spread subset of this size
    int firstIterations = 40;         // Lloyd steps from the seeds (fewer when nothing changes)
    int iterationsAfterMoves = 13;    // Lloyd steps after each round of moves
    int storedPasses = 3;             // passes moving the codewords to the means of what their stored forms serve
    std::size_t maxSeeding = 16384;   // the seeds are drawn from an evenly spread subset of this size
    // Passes of moving single points between the codewords of the best codebook wherever that lowers
    // the error against the stored codewords (0: none; it costs points x codewords a pass).
    int exchangePasses = 0;
    // Hartigan's passes on the one codebook of a single try (see HartiganPasses).
    int hartiganPasses = 0;
    // Seeds drawn apart from this many interleaved shares of the points, at once on several threads.
    int seedShares = 1;
    // When set, every mean is taken to the nearest point of what the format can store before it
    // serves as a centre (for directions: back to unit length), so that training seeks the codewords
    // that are best once stored rather than means that no stored codeword comes near.
    std::function<void(float* centre)> constrain;
};

// The random sequence of try r starts from kSeedBase + r * kSeedStep.
inline constexpr unsigned kSeedBase = 12345u, kSeedStep = 7919u;
// Seeds are drawn in shares only when each share gets at least this many of them.
inline constexpr int kSeedsPerShare = 16;

// VQ: smaller mip levels count this much less per block than the level above them when the shared
// codebook is trained: the full-size level is what is seen most.
inline constexpr float kMipLevelWeight = 0.02f;
// VQ: at most this many distinct blocks (a small picture, or one of large flat areas) cost little per
// try: the full schedule runs from kFewBlockRestarts seeds, the best codebook is kept and its points
// are then moved between codewords against the stored forms (kFewBlockExchangePasses). Mipmapped
// pictures of so few blocks also try a codebook of the full-size level's own (kOwnCodebookGain).
inline constexpr std::size_t kFewBlocks = 2048;
inline constexpr int kFewBlockRestarts = 8, kFewBlockExchangePasses = 20;
// VQ, more blocks: the seeds, one round of moving low-use codewords and Hartigan's passes decide the
// result; more Lloyd steps, rounds, stored passes and seeds drawn from more blocks change the top
// level's PSNR by a few hundredths of a dB and cost most of the time (two Hartigan passes in place of
// three of the Lloyd steps gain about 0.1 dB, in less time). Seeds from kManyBlockSeeding blocks in
// kManyBlockSeedShares shares.
inline constexpr std::size_t kManyBlockSeeding = 8192;
inline constexpr int kManyBlockHartiganPasses = 2, kManyBlockSeedShares = 2;
// VQ: large pictures train on up to a 1 / kTrainingShare of their blocks, within these bounds (a
// 1024 x 1024 picture's codebook gains 0.2 dB over training on 16384 of them, for half again the time).
inline constexpr std::size_t kTrainingShare = 4, kMinTraining = 16384, kMaxTraining = 65536;
// VQ with mip levels: the full-size level's own codebook serves every level where sharing the codebook
// costs the full-size level more than this factor of error (10^0.04: 0.4 dB).
inline constexpr double kOwnCodebookGain = 1.0965;
// Palettes: at most this many distinct colours are trained from kFewColourRestarts seeds.
inline constexpr std::size_t kFewColours = 4096;
inline constexpr int kFewColourRestarts = 3;

// The schedule of a VQ codebook for `distinct` distinct blocks of `blocks` in all, and of a palette
// for `colours` distinct colours (neither with a constraint).
TrainSettings VqSchedule(std::size_t distinct, std::size_t blocks, unsigned threads);
TrainSettings PaletteSchedule(std::size_t colours, unsigned threads);

// The points a large weighted set trains on: drawn by weight, so that what is common or seen most
// keeps its part (about `size` of them, each with the weight it now stands for).
struct WeightedSample {
    std::vector<std::size_t> index;
    std::vector<float> weight;
};
WeightedSample SampleByWeight(const std::vector<float>& weights, std::size_t size);

// Weighted codebook of k centres for distinct points (more points than k); sets larger than
// settings.maxTraining train on SampleByWeight's subset. `stored` gives a centre as it reads back
// once written in the texture's format; the result's centres are those whose stored forms serve the
// points best. The same input gives the same centres for any thread count. With `nearest`, each
// point's centre at the end of training (empty when the training ran on a subset): a close guess for
// the nearest stored codeword.
template <int D>
std::vector<Vec<D>> TrainCodebook(const std::vector<Vec<D>>& points, const std::vector<float>& weights, int k,
                                  const StoredForm<D>& stored, const TrainSettings& settings,
                                  std::vector<int>* nearest = nullptr);

}  // namespace veskar::pvr::detail
