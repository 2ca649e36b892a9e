#pragma once
// Where training starts: k-means++ seeds, drawn from all the points or from interleaved shares of them
// on several threads.
#include <cstddef>
#include <vector>

#include "encode/vectors.h"
#include "platform/thread_pool.h"

namespace veskar::pvr::detail {

// k-means++ seeds from a fixed random sequence: the first the heaviest point, each next one drawn
// with probability by weight times squared distance to the nearest seed so far, over the points of
// weight 1 and more (all of them when they are fewer than k), an evenly spread subset of at most
// `subset` of them. With `nearest`, each point's nearest seed where the drawing measured it (the
// points drawn from), else -1.
template <int D>
std::vector<Vec<D>> SeedCentres(const std::vector<Vec<D>>& points, const std::vector<float>& weights, int k,
                                unsigned seed, std::size_t subset = 16384, std::vector<int>* nearest = nullptr);

// k-means++ seeds drawn apart from `shares` interleaved shares of the points (every shares-th point
// from the share's number on), about k / shares from each and the shares on threads of their own: for
// many points about as good as seeds drawn from all at once (measured on game artwork at 256 x 256:
// within 0.03 dB after training), each of two shares at about half the cost of the whole. The shares
// are drawn on the calling thread and the threads of `pool` (all here when it is null). `nearest`
// gets each point's nearest seed of its own share where its share measured it, else -1. The same
// seeds for any number of threads.
template <int D>
std::vector<Vec<D>> SeedInShares(const std::vector<Vec<D>>& points, const std::vector<float>& weights, int k,
                                 unsigned seed, std::size_t subset, int shares, ThreadPool* pool,
                                 std::vector<int>& nearest);

}  // namespace veskar::pvr::detail
