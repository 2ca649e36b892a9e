// Lloyd's iterations, and the passes against the codewords as they will be stored.
#include "encode/refine.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "encode/nearest.h"

namespace veskar::pvr::detail {

// Caps the count ThreadCount gives for the request at kMaxTrainingThreads.
unsigned TrainingThreads(unsigned requested) { return std::min(ThreadCount(requested), kMaxTrainingThreads); }

std::unique_ptr<ThreadPool> TrainingPool(unsigned requested, std::size_t elements)
{
    // With one thread or fewer than kMinSliced elements, training runs serially and gets no pool;
    // otherwise the pool is built with one thread fewer than the count, and Slices asks for one
    // slice more than the pool's threads.
    const unsigned threads = TrainingThreads(requested);
    if (threads <= 1 || elements < kMinSliced)
        return nullptr;
    return std::make_unique<ThreadPool>(threads - 1);
}

void Slices(ThreadPool* pool, std::size_t n, const std::function<void(std::size_t, std::size_t)>& body)
{
    // Without a pool, or for fewer than kMinSliced items, the whole range runs as one call on the
    // calling thread.
    if (!pool || n < kMinSliced) {
        body(0, n);
        return;
    }
    pool->ForEachSliceHere(n, pool->Threads() + 1, body);
}

template <int D> void Lloyd<D>::AssignAll(const std::vector<Vec<D>>& centres, const std::vector<int>& known, bool exact)
{
    const NearestSearch<D> search(centres);
    Slices(pool_, points_.size(), [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            // An empty `known` reuses each point's current assignment as the search hint.
            const int hint = known.empty() ? assign_[i] : known[i];
            // With `exact`, a non-negative hint is taken as the answer without searching; a
            // negative hint is still searched.
            const int a = exact && hint >= 0 ? hint : search.Nearest(points_[i], hint);
            assign_[i] = a;
            // Leaves upper_ equal to the exact distance to the assigned centre, the tightest bound
            // Run can start from.
            upper_[i] = std::sqrt(SquaredDistance<D>(points_[i], centres[static_cast<std::size_t>(a)]));
        }
    });
}

template <int D> void Lloyd<D>::Run(std::vector<Vec<D>>& centres, int iterations)
{
    const std::size_t k = centres.size();
    for (int it = 0; it < iterations; ++it) {
        // The copy taken before the move is what each centre's drift is measured from.
        const std::vector<Vec<D>> old = centres;
        MoveToMeans<D>(SumsByCluster<D>(points_, weights_, assign_, k), centres, constrain_);
        std::vector<float> drift(k);
        bool moved = false;
        for (std::size_t c = 0; c < k; ++c) {
            drift[c] = std::sqrt(SquaredDistance<D>(old[c], centres[c]));
            moved |= drift[c] > 0;
        }
        // No centre moved, so no assignment can change either.
        if (!moved)
            return;
        // Half the distance from each centre to its nearest other centre: a point nearer than
        // that to its own centre cannot be nearer to any other.
        std::vector<float> half(k, std::numeric_limits<float>::max());
        // Each pair is measured once and counts for both centres; the distances stay squared until
        // the roots below.
        for (std::size_t a = 0; a < k; ++a)
            for (std::size_t b = a + 1; b < k; ++b) {
                const float d = SquaredDistance<D>(centres[a], centres[b]);
                half[a] = std::min(half[a], d);
                half[b] = std::min(half[b], d);
            }
        for (float& h : half)
            h = 0.5f * std::sqrt(h);  // (the root of the least is the least root)
        const NearestSearch<D> search(centres);
        std::vector<std::uint8_t> changed(points_.size(), 0);
        Slices(pool_, points_.size(), [&](std::size_t begin, std::size_t end) {
            for (std::size_t i = begin; i < end; ++i) {
                const int a = assign_[i];
                // By the triangle inequality the point is at most its old bound plus its centre's
                // drift away, so upper_ stays an upper bound. For example, bound 2 and drift 0.5
                // give 2.5, and with half at 3 the point keeps its centre unmeasured.
                upper_[i] += drift[static_cast<std::size_t>(a)];
                if (upper_[i] <= half[static_cast<std::size_t>(a)])
                    continue;
                // The loose bound failed, so it is replaced by the exact distance before paying
                // for a search.
                upper_[i] = std::sqrt(SquaredDistance<D>(points_[i], centres[static_cast<std::size_t>(a)]));
                if (upper_[i] <= half[static_cast<std::size_t>(a)])
                    continue;
                // The current centre is passed as the guess, so the search needs to beat its
                // distance.
                const int first = search.Nearest(points_[i], a);
                if (first == a)
                    continue;
                changed[i] = 1;
                assign_[i] = first;
                upper_[i] = std::sqrt(SquaredDistance<D>(points_[i], centres[static_cast<std::size_t>(first)]));
            }
        });
        // A pass in which the centres moved but no point changed its centre is the last.
        if (std::find(changed.begin(), changed.end(), 1) == changed.end())
            return;
    }
}

template <int D>
void Lloyd<D>::Forget(const std::vector<int>& assignedBefore, const std::vector<Vec<D>>& centresBefore,
                      const std::vector<Vec<D>>& centres)
{
    for (std::size_t i = 0; i < points_.size(); ++i) {
        const std::size_t a = static_cast<std::size_t>(assign_[i]);
        // An infinite bound can never pass the test against `half` in Run, so the exact distance
        // is measured again for every point whose centre or assignment changed since the snapshot.
        if (assign_[i] != assignedBefore[i] || centres[a] != centresBefore[a])
            upper_[i] = std::numeric_limits<float>::infinity();
    }
}

namespace {

// Total weighted error of the points at their nearest codeword of `codes`.
// `assign` comes in with a guess for each point (or empty) and goes out with its nearest codeword.
template <int D>
double ErrorAgainst(const std::vector<Vec<D>>& points, const std::vector<float>& weights,
                    const std::vector<Vec<D>>& codes, std::vector<int>& assign, ThreadPool* pool)
{
    const NearestSearch<D> search(codes);
    std::vector<float> err(points.size());
    assign.resize(points.size(), -1);
    Slices(pool, points.size(), [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            assign[i] = search.Nearest(points[i], assign[i]);
            err[i] = weights[i] * SquaredDistance<D>(points[i], codes[static_cast<std::size_t>(assign[i])]);
        }
    });
    double total = 0;
    for (float e : err)
        total += e;
    return total;
}

}  // namespace

template <int D>
double StoredPasses(const std::vector<Vec<D>>& points, const std::vector<float>& weights, std::vector<Vec<D>>& centres,
                    std::vector<int>& assign, const StoredForm<D>& stored, int passes, ThreadPool* pool,
                    const std::function<void(float*)>& constrain)
{
    auto storedAll = [&](const std::vector<Vec<D>>& of) {
        std::vector<Vec<D>> codes(of.size());
        for (std::size_t c = 0; c < of.size(); ++c)
            codes[c] = stored(of[c]);
        return codes;
    };
    // Error is measured against the codewords as `stored` rounds them, not against the raw
    // centres.
    double error = ErrorAgainst<D>(points, weights, storedAll(centres), assign, pool);
    for (int pass = 0; pass < passes; ++pass) {
        std::vector<Vec<D>> moved = centres;
        MoveToMeans<D>(SumsByCluster<D>(points, weights, assign, moved.size()), moved, constrain);
        // The copy serves as each point's search guess for the moved codewords.
        std::vector<int> next = assign;
        const double e = ErrorAgainst<D>(points, weights, storedAll(moved), next, pool);
        // A pass is kept only if it lowers the error strictly; otherwise centres, assign and the
        // returned error stay those of the last kept pass.
        if (e >= error)
            break;
        error = e;
        centres = std::move(moved);
        assign = std::move(next);
    }
    return error;
}

// Instantiated for single colours (4) and blocks of four RGBA pixels (16).
template class Lloyd<4>;
template class Lloyd<16>;
template double StoredPasses<4>(const std::vector<Vec<4>>&, const std::vector<float>&, std::vector<Vec<4>>&,
                                std::vector<int>&, const StoredForm<4>&, int, ThreadPool*,
                                const std::function<void(float*)>&);
template double StoredPasses<16>(const std::vector<Vec<16>>&, const std::vector<float>&, std::vector<Vec<16>>&,
                                 std::vector<int>&, const StoredForm<16>&, int, ThreadPool*,
                                 const std::function<void(float*)>&);

}  // namespace veskar::pvr::detail
