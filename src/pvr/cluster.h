#pragma once
// Codebook training for palettes (4 components) and VQ codebooks (16 components): k-means++ seeds,
// Lloyd iterations kept cheap by distance bounds, codewords of little use moved next to the clusters
// with the most error, Hartigan's moves of single points, and last passes against the codewords as
// they will be stored.
#include <array>
#include <cstddef>
#include <functional>
#include <vector>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace veskar::pvr::detail {

template <int D>
using Vec = std::array<float, D>;

// The number of threads a request for `requested` gives (0: one per core).
unsigned ThreadCount(unsigned requested);

// Runs part(0 .. count - 1) at once, part(0) on the calling thread and the others on threads kept
// for that, and returns when all are done.
void ParallelParts(std::size_t count, const std::function<void(std::size_t)>& part);

// Runs body(begin, end) over 0..n split into slices, one per thread (inline for small n). Each slice
// must write only its own elements, so that the result does not depend on the number of threads.
void ParallelSlices(std::size_t n, unsigned threads, const std::function<void(std::size_t, std::size_t)>& body);

#if defined(__SSE__)
// The squared differences of four components each, summed lane by lane.
inline __m128 SquaredDifferences(const float* a, const float* b) {
    const __m128 d = _mm_sub_ps(_mm_loadu_ps(a), _mm_loadu_ps(b));
    return _mm_mul_ps(d, d);
}

inline float LaneSum(__m128 v) {
    const __m128 pairs = _mm_add_ps(v, _mm_movehl_ps(v, v));                  // 0+2, 1+3
    return _mm_cvtss_f32(_mm_add_ss(pairs, _mm_shuffle_ps(pairs, pairs, 1)));  // (0+2)+(1+3)
}
#endif

template <int D>
inline float SquaredDistance(const Vec<D>& a, const Vec<D>& b) {
#if defined(__SSE__)
    if constexpr (D % 4 == 0) {
        __m128 sum = SquaredDifferences(a.data(), b.data());
        for (int i = 4; i < D; i += 4) sum = _mm_add_ps(sum, SquaredDifferences(a.data() + i, b.data() + i));
        return LaneSum(sum);
    }
#endif
    float t[D];
    for (int i = 0; i < D; ++i) t[i] = (a[i] - b[i]) * (a[i] - b[i]);
    float d = 0;
    for (int i = 0; i < D; ++i) d += t[i];
    return d;
}

// The nearest centres found through the centres sorted by their position along the axis of their
// widest spread: a centre whose position differs from the point's by g is at least g * g away
// (squared), so the search walks outwards from the point's position and stops on each side once that
// bound passes what it looks for. Ties go to the lower centre number.
template <int D>
class NearestSearch {
public:
    explicit NearestSearch(const std::vector<Vec<D>>& centres);
    int operator()(const Vec<D>& p) const { return Nearest(p, -1); }
    // The same, with centre `guess` (when not negative) tried first: a guess near the answer, such as
    // the centre the point had before the centres moved a little, rules out most others at once.
    int Nearest(const Vec<D>& p, int guess) const;

private:
    // For blocks of four RGBA pixels: the coordinates along the four directions in which the centres
    // spread most (orthonormal, the axis first), so that their squared distance never exceeds the
    // full one and rules most centres out for a quarter of its cost. In the sorted order.
    static constexpr bool kProjected = D == 16;
    // Calls visit(position) for the sorted centres outwards from position s along the axis, in turn
    // above and below, each side until its gap squared passes `bound` (read again at every step).
    template <typename Visit>
    void Walk(float s, const float& bound, Visit&& visit) const;
    float Along(const Vec<D>& v) const {
        float t = 0;
        for (int d = 0; d < D; ++d) t += v[d] * axis_[d];
        return t;
    }
    // The same sums as Along for each direction, component by component in order.
    std::array<float, 4> Project(const Vec<D>& v) const {
        std::array<float, 4> p{};
#if defined(__SSE__)
        __m128 sum = _mm_setzero_ps();
        for (int d = 0; d < D; ++d) sum = _mm_add_ps(sum, _mm_mul_ps(_mm_set1_ps(v[d]), _mm_loadu_ps(byComponent_[d].data())));
        _mm_storeu_ps(p.data(), sum);
#else
        for (int d = 0; d < D; ++d)
            for (int m = 0; m < 4; ++m) p[m] += v[d] * byComponent_[d][m];
#endif
        return p;
    }
#if defined(__SSE__)
    // The walk four sorted centres at a time: their positions along the axis and their projections
    // tested together, and only those that pass both measured whole.
    int NearestByGroups(const Vec<D>& p, int guess) const;
    struct alignas(16) Group {
        float sum[4];            // positions along the axis (past the last centre: infinite)
        float projection[4][4];  // [direction][centre]
    };
    std::vector<Group> groups_;
#endif
    const std::vector<Vec<D>>& centres_;
    Vec<D> axis_{};
    std::array<std::array<float, 4>, D> byComponent_{};  // component d of each of the four directions
    std::vector<int> order_;
    std::vector<float> sums_;  // each centre's position along the axis, in the sorted order
    std::vector<std::array<float, 4>> projections_;
};

struct TrainSettings {
    unsigned threads = 0;
    int restarts = 1;        // seeds tried; the codebook with the least error is kept
    int improveRounds = 2;   // rounds of moving low-use codewords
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

// The points a large weighted set trains on: drawn by weight, so that what is common or seen most
// keeps its part (about `size` of them, each with the weight it now stands for).
struct WeightedSample {
    std::vector<std::size_t> index;
    std::vector<float> weight;
};
WeightedSample SampleByWeight(const std::vector<float>& weights, std::size_t size);

// Weighted codebook of k centres for distinct points (more points than k); sets larger than
// settings.maxTraining train on SampleByWeight's subset. `stored` gives a centre
// as it reads back once written in the texture's format; the result's centres are those whose
// stored forms serve the points best. The same input gives the same centres for any thread count.
// With `nearest`, each point's centre at the end of training (empty when the training ran on a
// subset): a close guess for the nearest stored codeword.
template <int D>
std::vector<Vec<D>> TrainCodebook(const std::vector<Vec<D>>& points, const std::vector<float>& weights, int k,
                                  const std::function<Vec<D>(const Vec<D>&)>& stored, const TrainSettings& settings,
                                  std::vector<int>* nearest = nullptr);

// k-means++ seeds from a fixed random sequence: the first the heaviest point, each next one drawn
// with probability by weight times squared distance to the nearest seed so far, over the points of
// weight 1 and more (all of them when they are fewer than k), an evenly spread subset of at most
// `subset` of them. With `nearest`, each point's nearest seed where the drawing measured it (the
// points drawn from), else -1.
template <int D>
std::vector<Vec<D>> SeedCentres(const std::vector<Vec<D>>& points, const std::vector<float>& weights, int k,
                                unsigned seed, std::size_t subset = 16384, std::vector<int>* nearest = nullptr);

// Hartigan's passes over the points: each point moves to the nearest other centre (found once a pass
// among the centres as the pass starts nearest to its own) when its cluster's error about the mean
// falls by more than the other's rises, the two means following at once. Lloyd's steps stop where no
// point is nearer another centre; such a move still pays when the point's own cluster is small or the
// other large. A point alone in its cluster stays. Until a pass moves nothing or `passes` are done;
// `assign` (the points' clusters) comes in and goes out, the centres go out as the means of their
// clusters made what `constrain` allows (when set). The same result for any number of threads.
template <int D>
void HartiganPasses(const std::vector<Vec<D>>& points, const std::vector<float>& weights, std::vector<Vec<D>>& centres,
                    std::vector<int>& assign, int passes, unsigned threads, const std::function<void(float*)>& constrain);

// Points moved one at a time to another codeword wherever the total error then falls, each cluster's
// error taken against its mean's stored form (`stored`), so that what is lowered is the error of the
// codebook as it will be stored: a move can pay where it takes a mean across a rounding. A point is
// tried with the few codewords whose stored forms are nearest to it; a point alone in its cluster
// stays. Until a pass moves nothing or `passes` are done; `assign` comes in and goes out, the centres
// go out as the means of their clusters. Costs points x codewords a pass: for few points.
template <int D>
void ExchangePoints(const std::vector<Vec<D>>& points, const std::vector<float>& weights, std::vector<Vec<D>>& centres,
                    std::vector<int>& assign, const std::function<Vec<D>(const Vec<D>&)>& stored, int passes);

}  // namespace veskar::pvr::detail
