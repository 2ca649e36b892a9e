#include "encode/vq_encode.h"

#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "encode/nearest.h"
#include "encode/schedule.h"
#include "encode/texels.h"
#include "encode/vq_blocks.h"
#include "pvr/colour.h"

namespace veskar::pvr::detail {

namespace {

// A codebook entry stored in the pixel format at dst and read back, as the decoder will show it.
// Channels are truncated (round = false, as the 16-bit layouts store them) or rounded to the
// nearest stored value (for YUV the pair nearest in RGB).
std::array<Rgba, 4> StoreEntry(const std::array<Rgba, 4>& b, std::uint8_t pf, bool round, std::uint8_t* dst)
{
    std::uint16_t t[4];
    if (pf == pixel::Yuv422 && round) {
        NearestYuvPair(b[0], b[2], t[0], t[2]);
        NearestYuvPair(b[1], b[3], t[1], t[3]);
    } else if (pf == pixel::Yuv422) {
        ToYuvPair(b[0], b[2], t[0], t[2]);
        ToYuvPair(b[1], b[3], t[1], t[3]);
    } else {
        // (A bump texel's angles are no truncation of the colour: they are always the nearest.)
        for (int i = 0; i < 4; ++i)
            t[i] = round || pf == pixel::Bump ? NearestTexel(pf, b[i]) : ToTexel(pf, b[i]);
    }
    for (int i = 0; i < 4; ++i)
        PutU16(dst + 2 * i, t[i]);
    if (pf == pixel::Yuv422)
        return {FromYuv(t[0] >> 8, t[0] & 255, t[2] & 255), FromYuv(t[1] >> 8, t[1] & 255, t[3] & 255),
                FromYuv(t[2] >> 8, t[0] & 255, t[2] & 255), FromYuv(t[3] >> 8, t[1] & 255, t[3] & 255)};
    return {FromTexel(pf, t[0]), FromTexel(pf, t[1]), FromTexel(pf, t[2]), FromTexel(pf, t[3])};
}

std::array<Rgba, 4> BlockOf(const Vec<16>& v)
{
    std::array<Rgba, 4> b;
    for (int i = 0; i < 4; ++i)
        b[i] = ToRgba(&v[4 * i]);
    return b;
}

}  // namespace

Encoded EncodeVq(const std::vector<Image>& levels, const Layout& l, std::uint8_t pf, std::uint8_t df,
                 const EncodeOptions& options)
{
    // Every 2x2 block of every level, in level order (the full-size level last), each weighted by how
    // much its level is seen.
    const std::vector<Key128> keys = BlockKeys(levels);
    std::vector<float> weightAt;
    weightAt.reserve(keys.size());
    float levelWeight = 1;
    for (std::size_t n = 1; n < levels.size(); ++n)
        levelWeight *= kMipLevelWeight;
    for (const Image& img : levels) {
        weightAt.insert(weightAt.end(), BlockCount(img), levelWeight);
        levelWeight /= kMipLevelWeight;
    }
    const std::size_t topFrom = keys.size() - BlockCount(levels.back());
    // A format without alpha shows every texel opaque: the block's alpha plays no part.
    const bool alpha = HasAlpha(pf);
    auto vecOf = [&](std::size_t at) {
        const std::array<Rgba, 4> block = BlockOfKey(keys[at]);
        Vec<16> v = ToVec<16>(block.data());
        if (!alpha)
            for (int i = 3; i < 16; i += 4)
                v[i] = 255;
        return v;
    };

    // A codeword as the texture shows it, its bytes written at dst when given: each texel the nearest
    // stored value (`round`) or its truncation, opaque where the format has no alpha.
    auto shownOf = [&](const Vec<16>& c, bool round, std::uint8_t* dst) {
        std::uint8_t scratch[8];
        const std::array<Rgba, 4> shown = StoreEntry(BlockOf(c), pf, round, dst ? dst : scratch);
        Vec<16> v = ToVec<16>(shown.data());
        if (!alpha)
            for (int i = 3; i < 16; i += 4)
                v[i] = 255;
        return v;
    };

    // Distinct blocks of every level, and of the full-size level alone: when only that one fits the
    // codebook it is kept exact.
    const Distinct all = DistinctKeys(keys, weightAt, 0, keys.size());
    const std::size_t k = static_cast<std::size_t>(l.codebookEntries);
    std::optional<Distinct> top;
    if (all.first.size() > k && topFrom > 0) {
        top = DistinctKeys(keys, weightAt, topFrom, keys.size());
        if (top->first.size() > k)
            top.reset();
    }
    const Distinct& use = top ? *top : all;

    Encoded out;
    out.data.assign(l.totalBytes, 0);
    std::vector<Vec<16>> stored;
    const bool exact = use.first.size() <= k;
    std::vector<Vec<16>> centres;
    // For each distinct block, the codeword training left it with (or -1): where the search for its
    // nearest stored codeword starts.
    std::vector<int> guess;
    if (exact) {
        for (std::size_t at : use.first)
            centres.push_back(vecOf(at));
    } else {
        TrainSettings settings = VqSchedule(use.first.size(), keys.size(), options.threads);
        if (pf == pixel::Bump)  // each texel of a codeword a unit direction
            settings.constrain = [](float* c) {
                for (int i = 0; i < 16; i += 4)
                    ToUnitDirection(c + i);
            };
        // (YUV pairs and bump texels take a search each; training asks again and again for the same
        // blocks, so what they show is kept.)
        const bool searched = pf == pixel::Yuv422 || pf == pixel::Bump;
        std::unordered_map<Key128, Vec<16>, Key128Hash> shownBlocks;
        std::mutex shownLock;
        const auto storedForm = [&](const Vec<16>& c) {
            if (!searched)
                return shownOf(c, true, nullptr);
            const Key128 key = KeyOf(BlockOf(c));
            const std::lock_guard<std::mutex> lock(shownLock);
            if (const auto found = shownBlocks.find(key); found != shownBlocks.end())
                return found->second;
            return shownBlocks.emplace(key, shownOf(c, true, nullptr)).first->second;
        };
        // A codebook for the distinct blocks of `d`: trained on all of them, or on as many as training
        // takes drawn by weight (the sample is made here, so that only its blocks are ever held as
        // vectors). `nearest` gets each distinct block's codeword at the end of training (-1 for
        // those not drawn).
        auto train = [&](const Distinct& d, std::vector<int>* nearest) {
            std::vector<Vec<16>> points;
            std::vector<float> weights;
            std::vector<std::size_t> sampled;  // the distinct block of each point, when they are a sample
            if (d.first.size() > settings.maxTraining) {
                WeightedSample sample = SampleByWeight(d.weights, settings.maxTraining);
                points.reserve(sample.index.size());
                for (std::size_t i : sample.index)
                    points.push_back(vecOf(d.first[i]));
                weights = std::move(sample.weight);
                sampled = std::move(sample.index);
            } else {
                points.reserve(d.first.size());
                for (std::size_t at : d.first)
                    points.push_back(vecOf(at));
                weights = d.weights;
            }
            std::vector<int> trained;
            std::vector<Vec<16>> codebook =
                TrainCodebook<16>(points, weights, static_cast<int>(k), storedForm, settings, &trained);
            if (nearest && !trained.empty()) {
                nearest->assign(d.first.size(), -1);
                for (std::size_t p = 0; p < trained.size(); ++p)
                    (*nearest)[sampled.empty() ? p : sampled[p]] = trained[p];
            }
            return codebook;
        };
        // (Training is on distinct blocks only when the codebook does not hold them all, so `use`
        // is then every level's: its blocks are those searched below.)
        centres = train(use, &guess);
        // With mip levels the full-size level is what is seen most. Where sharing the codebook costs
        // it more than 0.4 dB (kOwnCodebookGain) against a codebook of its own, that codebook serves every level: in a
        // picture so smooth that its full-size level comes near exact, the light blocks of the small
        // levels still take codewords from it. Tried for few blocks, where a second training costs
        // little.
        if (levels.size() > 1 && use.first.size() <= kFewBlocks) {
            const Distinct full = DistinctKeys(keys, weightAt, topFrom, keys.size());
            auto fullLevelError = [&](const std::vector<Vec<16>>& codebook) {
                std::vector<Vec<16>> shown(codebook.size());
                for (std::size_t c = 0; c < codebook.size(); ++c)
                    shown[c] = storedForm(codebook[c]);
                const NearestSearch<16> nearest(shown);
                double error = 0;
                for (std::size_t g = 0; g < full.first.size(); ++g) {
                    const Vec<16> v = vecOf(full.first[g]);
                    error += full.weights[g] * SquaredDistance<16>(v, shown[static_cast<std::size_t>(nearest(v))]);
                }
                return error;
            };
            std::vector<Vec<16>> own = train(full, nullptr);
            if (fullLevelError(own) * kOwnCodebookGain < fullLevelError(centres)) {
                centres = std::move(own);
                guess.clear();
            }
        }
    }
    for (std::size_t c = 0; c < centres.size(); ++c)
        stored.push_back(shownOf(centres[c], !exact, &out.data[c * 8]));
    // Each distinct block takes its nearest stored entry.
    std::vector<std::uint8_t> indexOf(all.first.size());
    const NearestSearch<16> search(stored);
    const std::unique_ptr<ThreadPool> pool = TrainingPool(options.threads, all.first.size());
    Slices(pool.get(), all.first.size(), [&](std::size_t begin, std::size_t end) {
        for (std::size_t g = begin; g < end; ++g)
            indexOf[g] = static_cast<std::uint8_t>(search.Nearest(vecOf(all.first[g]), guess.empty() ? -1 : guess[g]));
    });

    WriteIndices(levels, l, df, indexOf, all.idOf, out.data);
    return out;
}

}  // namespace veskar::pvr::detail
