#pragma once
// The refinement stages of training, in the order the schedule runs them: Lloyd's iterations kept
// cheap by distance bounds, codewords of little use moved next to the clusters with the most error,
// Hartigan's moves of single points, passes against the codewords as they will be stored, and moves
// of single points against the stored codewords.
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "encode/vectors.h"
#include "platform/thread_pool.h"

namespace veskar::pvr::detail {

// The parallel steps of training run on the calling thread and the threads of one pool, started once
// for the training (TrainingPool) and kept for all its steps. Where a step takes a pool, a null one
// runs it on the calling thread alone; its result is the same on any number of threads.
inline constexpr unsigned kMaxTrainingThreads = 16;  // a training's threads at most, the caller's among them
inline constexpr std::size_t kMinSliced = 2048;      // fewer elements than this are done on the calling thread

// The threads a training asked for `requested` runs on: ThreadCount(requested), at most kMaxTrainingThreads.
unsigned TrainingThreads(unsigned requested);

// The pool for a training over `elements` asked for `requested` threads: TrainingThreads(requested) - 1
// threads beside the caller's; none for a single thread or fewer than kMinSliced elements.
std::unique_ptr<ThreadPool> TrainingPool(unsigned requested, std::size_t elements);

// body(begin, end) over 0..n cut in one slice for each thread of `pool` and for the calling thread,
// the first slice on the calling thread; the whole at once here without a pool or for fewer than
// kMinSliced elements. Each slice must write only its own elements.
void Slices(ThreadPool* pool, std::size_t n, const std::function<void(std::size_t, std::size_t)>& body);

// A centre as it reads back once stored in the texture's format.
template <int D> using StoredForm = std::function<Vec<D>(const Vec<D>&)>;

// Lloyd's iterations over every point, with a bound on each point's distance to its centre: a point
// nearer to its centre than half the distance from that centre to any other keeps it without a
// search, and the search of the others starts from the centre they had. The result is that of plain
// Lloyd iterations.
template <int D> class Lloyd {
public:
    Lloyd(const std::vector<Vec<D>>& points, const std::vector<float>& weights, ThreadPool* pool,
          const std::function<void(float*)>& constrain)
        : points_(points), weights_(weights), pool_(pool), constrain_(constrain), assign_(points.size(), -1),
          upper_(points.size())
    {
    }

    // Every point to its nearest centre (the one it had tried first), the bounds exact. Where `known`
    // names a point's centre (not -1), it is taken as it is when `exact`, else tried first.
    void AssignAll(const std::vector<Vec<D>>& centres, const std::vector<int>& known = {}, bool exact = true);

    // Up to `iterations` of moving each centre to the mean of its points and reassigning; stops
    // early when no point changes its centre. Centres without points stay where they are.
    void Run(std::vector<Vec<D>>& centres, int iterations);

    std::vector<int>& Assignment() { return assign_; }

    // After the assignment or the centres were changed from outside: the points whose centre is no
    // longer the one their bound was taken to have theirs measured again at the next step.
    void Forget(const std::vector<int>& assignedBefore, const std::vector<Vec<D>>& centresBefore,
                const std::vector<Vec<D>>& centres);

private:
    const std::vector<Vec<D>>& points_;
    const std::vector<float>& weights_;
    ThreadPool* pool_;
    const std::function<void(float*)>& constrain_;
    std::vector<int> assign_;
    std::vector<float> upper_;
};

// One round of moving codewords: the clusters of least error give up their codeword (their points
// go to the next nearest codeword) to the clusters of most error, which are split in two by a small
// local k-means, wherever the split gains more than the move costs. Returns the moves made.
template <int D>
int MoveLowUseCodewords(const std::vector<Vec<D>>& points, const std::vector<float>& weights,
                        std::vector<Vec<D>>& centres, std::vector<int>& assign,
                        const std::function<void(float*)>& constrain);

// Hartigan's passes over the points: each point moves to the nearest other centre (found once a pass
// among the centres as the pass starts nearest to its own) when its cluster's error about the mean
// falls by more than the other's rises, the two means following at once. Lloyd's steps stop where no
// point is nearer another centre; such a move still pays when the point's own cluster is small or the
// other large. A point alone in its cluster stays. Until a pass moves nothing or `passes` are done;
// `assign` (the points' clusters) comes in and goes out, the centres go out as the means of their
// clusters made what `constrain` allows (when set). The same result for any number of threads.
template <int D>
void HartiganPasses(const std::vector<Vec<D>>& points, const std::vector<float>& weights, std::vector<Vec<D>>& centres,
                    std::vector<int>& assign, int passes, ThreadPool* pool,
                    const std::function<void(float*)>& constrain);

// Points moved one at a time to another codeword wherever the total error then falls, each cluster's
// error taken against its mean's stored form (`stored`), so that what is lowered is the error of the
// codebook as it will be stored: a move can pay where it takes a mean across a rounding. A point is
// tried with the few codewords whose stored forms are nearest to it; a point alone in its cluster
// stays. Until a pass moves nothing or `passes` are done; `assign` comes in and goes out, the centres
// go out as the means of their clusters. Costs points x codewords a pass: for few points.
template <int D>
void ExchangePoints(const std::vector<Vec<D>>& points, const std::vector<float>& weights, std::vector<Vec<D>>& centres,
                    std::vector<int>& assign, const StoredForm<D>& stored, int passes);

// The codewords as they will be stored: points follow the stored codewords, and the means of what
// each serves (made what `constrain` allows) are stored again while that lowers the error, for up to
// `passes`. `assign` comes in with each point's centre and goes out with its nearest stored codeword;
// returns the error against the stored codewords.
template <int D>
double StoredPasses(const std::vector<Vec<D>>& points, const std::vector<float>& weights, std::vector<Vec<D>>& centres,
                    std::vector<int>& assign, const StoredForm<D>& stored, int passes, ThreadPool* pool,
                    const std::function<void(float*)>& constrain);

}  // namespace veskar::pvr::detail
