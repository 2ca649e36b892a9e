#include "pvr/vq_encode.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "pvr/cluster.h"
#include "pvr/colour.h"
#include "pvr/encode_parts.h"

namespace veskar::pvr::detail {

namespace {

struct Key128 {
    std::uint64_t a, b;
    bool operator==(const Key128&) const = default;
};

// The 2x2 block at block position (bx, by) in codebook order (0,0), (0,1), (1,0), (1,1); pixels past
// an edge repeat the edge.
std::array<Rgba, 4> BlockAt(const Image& img, int bx, int by) {
    auto px = [&](int x, int y) { return img.at(std::min(x, img.width - 1), std::min(y, img.height - 1)); };
    const int x = bx * 2, y = by * 2;
    return {px(x, y), px(x, y + 1), px(x + 1, y), px(x + 1, y + 1)};
}

struct Key128Hash {
    std::size_t operator()(const Key128& key) const {
        std::uint64_t h = (key.a ^ (key.b * 0x9E3779B97F4A7C15ull)) * 0xBF58476D1CE4E5B9ull;
        return static_cast<std::size_t>(h ^ (h >> 31));
    }
};

Key128 KeyOf(const std::array<Rgba, 4>& b) {
    return {static_cast<std::uint64_t>(b[0]) | (static_cast<std::uint64_t>(b[1]) << 32),
            static_cast<std::uint64_t>(b[2]) | (static_cast<std::uint64_t>(b[3]) << 32)};
}

// A codebook entry stored in the pixel format at dst and read back, as the decoder will show it.
// Channels are truncated (round = false, as the 16-bit layouts store them) or rounded to the
// nearest stored value (for YUV the pair nearest in RGB).
std::array<Rgba, 4> StoreEntry(const std::array<Rgba, 4>& b, std::uint8_t pf, bool round, std::uint8_t* dst) {
    std::uint16_t t[4];
    if (pf == pixel::Yuv422 && round) {
        NearestYuvPair(b[0], b[2], t[0], t[2]);
        NearestYuvPair(b[1], b[3], t[1], t[3]);
    } else if (pf == pixel::Yuv422) {
        ToYuvPair(b[0], b[2], t[0], t[2]);
        ToYuvPair(b[1], b[3], t[1], t[3]);
    } else {
        // (A bump texel's angles are no truncation of the colour: they are always the nearest.)
        for (int i = 0; i < 4; ++i) t[i] = round || pf == pixel::Bump ? NearestTexel(pf, b[i]) : ToTexel(pf, b[i]);
    }
    for (int i = 0; i < 4; ++i) PutU16(dst + 2 * i, t[i]);
    if (pf == pixel::Yuv422)
        return {FromYuv(t[0] >> 8, t[0] & 255, t[2] & 255), FromYuv(t[1] >> 8, t[1] & 255, t[3] & 255),
                FromYuv(t[2] >> 8, t[0] & 255, t[2] & 255), FromYuv(t[3] >> 8, t[1] & 255, t[3] & 255)};
    return {FromTexel(pf, t[0]), FromTexel(pf, t[1]), FromTexel(pf, t[2]), FromTexel(pf, t[3])};
}

std::array<Rgba, 4> BlockOf(const Vec<16>& v) {
    std::array<Rgba, 4> b;
    for (int i = 0; i < 4; ++i) b[i] = ToRgba(&v[4 * i]);
    return b;
}

// The distinct values of keys[from, to) in the order they first occur, with their summed weights,
// and for every position the number of its value in that list.
struct Distinct {
    std::vector<std::size_t> first;  // position of each distinct value's first occurrence
    std::vector<float> weights;
    std::vector<std::uint32_t> idOf;  // per position in [from, to)
};

Distinct DistinctKeys(const std::vector<Key128>& keys, const std::vector<float>& weightAt, std::size_t from,
                      std::size_t to) {
    // One pass through an open-addressed table of the values met so far: a value met for the first
    // time takes the next number, so that the numbers follow first occurrences.
    std::size_t slots = 16;
    while (slots < 2 * (to - from)) slots *= 2;
    constexpr std::uint32_t kEmpty = ~std::uint32_t{0};
    std::vector<std::uint32_t> table(slots, kEmpty);  // the distinct value's number
    Distinct d;
    d.idOf.resize(to - from);
    for (std::size_t i = from; i < to; ++i) {
        const Key128& key = keys[i];
        std::size_t slot = Key128Hash{}(key) & (slots - 1);
        for (;;) {
            const std::uint32_t id = table[slot];
            if (id == kEmpty) {
                table[slot] = static_cast<std::uint32_t>(d.first.size());
                d.idOf[i - from] = table[slot];
                d.first.push_back(i);
                d.weights.push_back(weightAt[i]);
                break;
            }
            if (keys[d.first[id]] == key) {
                d.idOf[i - from] = id;
                d.weights[id] += weightAt[i];
                break;
            }
            slot = (slot + 1) & (slots - 1);
        }
    }
    return d;
}

}  // namespace

Encoded EncodeVq(const std::vector<Image>& levels, const Layout& l, std::uint8_t pf, std::uint8_t df,
                 const EncodeOptions& options) {
    // Every 2x2 block of every level, in level order (the full-size level last), each weighted by how
    // much its level is seen.
    std::vector<Key128> keys;
    std::vector<float> weightAt;
    std::size_t blockCount = 0;
    for (const Image& img : levels) blockCount += static_cast<std::size_t>(std::max(1, img.width / 2)) * std::max(1, img.height / 2);
    keys.reserve(blockCount);
    weightAt.reserve(blockCount);
    std::size_t topFrom = 0;
    float levelWeight = 1;
    for (std::size_t n = 1; n < levels.size(); ++n) levelWeight *= kMipLevelWeight;
    for (const Image& img : levels) {
        const int gw = std::max(1, img.width / 2), gh = std::max(1, img.height / 2);
        topFrom = keys.size();
        for (int by = 0; by < gh; ++by)
            for (int bx = 0; bx < gw; ++bx) {
                keys.push_back(KeyOf(BlockAt(img, bx, by)));
                weightAt.push_back(levelWeight);
            }
        levelWeight /= kMipLevelWeight;
    }
    // A format without alpha shows every texel opaque: the block's alpha plays no part.
    const bool alpha = HasAlpha(pf);
    auto vecOf = [&](std::size_t at) {
        const Key128& key = keys[at];
        const std::array<Rgba, 4> block{static_cast<Rgba>(key.a), static_cast<Rgba>(key.a >> 32),
                                        static_cast<Rgba>(key.b), static_cast<Rgba>(key.b >> 32)};
        Vec<16> v = ToVec<16>(block.data());
        if (!alpha)
            for (int i = 3; i < 16; i += 4) v[i] = 255;
        return v;
    };

    // A codeword as the texture shows it, its bytes written at dst when given: each texel the nearest
    // stored value (`round`) or its truncation, opaque where the format has no alpha.
    auto shownOf = [&](const Vec<16>& c, bool round, std::uint8_t* dst) {
        std::uint8_t scratch[8];
        const std::array<Rgba, 4> shown = StoreEntry(BlockOf(c), pf, round, dst ? dst : scratch);
        Vec<16> v = ToVec<16>(shown.data());
        if (!alpha)
            for (int i = 3; i < 16; i += 4) v[i] = 255;
        return v;
    };

    // Distinct blocks of every level, and of the full-size level alone: when only that one fits the
    // codebook it is kept exact.
    const Distinct all = DistinctKeys(keys, weightAt, 0, keys.size());
    const std::size_t k = static_cast<std::size_t>(l.codebookEntries);
    std::optional<Distinct> top;
    if (all.first.size() > k && topFrom > 0) {
        top = DistinctKeys(keys, weightAt, topFrom, keys.size());
        if (top->first.size() > k) top.reset();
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
        for (std::size_t at : use.first) centres.push_back(vecOf(at));
    } else {
        TrainSettings settings;
        settings.threads = options.threads;
        // Few blocks (a small picture, or one of large flat areas) cost little per try: the full
        // schedule runs from several seeds, the best codebook is kept and its points are then moved
        // between codewords against the stored forms. Otherwise, measured on game artwork at 64 to
        // 1024 pixels: the seeds, one round of moving low-use codewords and Hartigan's passes decide
        // the result; more Lloyd steps, rounds, stored passes and seeds drawn from more blocks change
        // the top level's PSNR by a few hundredths of a dB and cost most of the time (two Hartigan
        // passes in place of three of the Lloyd steps gain about 0.1 dB, in less time).
        // Large pictures train on up to a quarter of their blocks (a 1024 x 1024 picture's codebook
        // gains 0.2 dB over training on 16384 of them, for half again the time).
        settings.maxTraining = std::clamp<std::size_t>(keys.size() / 4, 16384, 65536);
        if (use.first.size() <= 2048) {
            settings.restarts = 8;
            settings.exchangePasses = 20;
        } else {
            settings.maxSeeding = 8192;
            settings.improveRounds = 1;
            settings.firstIterations = 1;
            settings.iterationsAfterMoves = 0;  // (Hartigan's passes settle the moves)
            settings.storedPasses = 0;
            settings.hartiganPasses = 2;
            settings.seedShares = 2;
        }
        if (pf == pixel::Bump)  // each texel of a codeword a unit direction
            settings.constrain = [](float* c) {
                for (int i = 0; i < 16; i += 4) ToUnitDirection(c + i);
            };
        // (YUV pairs and bump texels take a search each; training asks again and again for the same
        // blocks, so what they show is kept.)
        const bool searched = pf == pixel::Yuv422 || pf == pixel::Bump;
        std::unordered_map<Key128, Vec<16>, Key128Hash> shownBlocks;
        std::mutex shownLock;
        const auto storedForm = [&](const Vec<16>& c) {
            if (!searched) return shownOf(c, true, nullptr);
            const Key128 key = KeyOf(BlockOf(c));
            const std::lock_guard<std::mutex> lock(shownLock);
            if (const auto found = shownBlocks.find(key); found != shownBlocks.end()) return found->second;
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
                for (std::size_t i : sample.index) points.push_back(vecOf(d.first[i]));
                weights = std::move(sample.weight);
                sampled = std::move(sample.index);
            } else {
                points.reserve(d.first.size());
                for (std::size_t at : d.first) points.push_back(vecOf(at));
                weights = d.weights;
            }
            std::vector<int> trained;
            std::vector<Vec<16>> codebook = TrainCodebook<16>(points, weights, static_cast<int>(k), storedForm, settings, &trained);
            if (nearest && !trained.empty()) {
                nearest->assign(d.first.size(), -1);
                for (std::size_t p = 0; p < trained.size(); ++p) (*nearest)[sampled.empty() ? p : sampled[p]] = trained[p];
            }
            return codebook;
        };
        // (Training is on distinct blocks only when the codebook does not hold them all, so `use`
        // is then every level's: its blocks are those searched below.)
        centres = train(use, &guess);
        // With mip levels the full-size level is what is seen most. Where sharing the codebook costs
        // it more than 0.4 dB against a codebook of its own, that codebook serves every level: in a
        // picture so smooth that its full-size level comes near exact, the light blocks of the small
        // levels still take codewords from it. Tried for few blocks, where a second training costs
        // little.
        if (levels.size() > 1 && use.first.size() <= 2048) {
            const Distinct full = DistinctKeys(keys, weightAt, topFrom, keys.size());
            auto fullLevelError = [&](const std::vector<Vec<16>>& codebook) {
                std::vector<Vec<16>> shown(codebook.size());
                for (std::size_t c = 0; c < codebook.size(); ++c) shown[c] = storedForm(codebook[c]);
                const NearestSearch<16> nearest(shown);
                double error = 0;
                for (std::size_t g = 0; g < full.first.size(); ++g) {
                    const Vec<16> v = vecOf(full.first[g]);
                    error += full.weights[g] * SquaredDistance<16>(v, shown[static_cast<std::size_t>(nearest(v))]);
                }
                return error;
            };
            std::vector<Vec<16>> own = train(full, nullptr);
            if (fullLevelError(own) * 1.0965 < fullLevelError(centres)) {  // 10^0.04: 0.4 dB
                centres = std::move(own);
                guess.clear();
            }
        }
    }
    for (std::size_t c = 0; c < centres.size(); ++c) stored.push_back(shownOf(centres[c], !exact, &out.data[c * 8]));
    // Each distinct block takes its nearest stored entry.
    std::vector<std::uint8_t> indexOf(all.first.size());
    const NearestSearch<16> search(stored);
    ParallelSlices(all.first.size(), options.threads, [&](std::size_t begin, std::size_t end) {
        for (std::size_t g = begin; g < end; ++g)
            indexOf[g] = static_cast<std::uint8_t>(search.Nearest(vecOf(all.first[g]), guess.empty() ? -1 : guess[g]));
    });

    std::size_t at = 0;
    for (const Image& img : levels) {
        const std::size_t base = l.codebookBytes + (l.mipmaps ? MipLevelOffset(df, img.width) : 0);
        const int gw = std::max(1, img.width / 2), gh = std::max(1, img.height / 2);
        for (int by = 0; by < gh; ++by)
            for (int bx = 0; bx < gw; ++bx) out.data[base + TwiddleIndex(bx, by, gw, gh)] = indexOf[all.idOf[at++]];
    }
    return out;
}

}  // namespace veskar::pvr::detail
