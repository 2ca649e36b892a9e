#pragma once
// The encoder's threads: a few kept for the parallel steps of one encoding, which follow each other
// closely. The whole interface is the three calls below; nothing else of the pool is seen outside.
#include <cstddef>
#include <functional>

namespace veskar::pvr::detail {

// The number of threads a request for `requested` gives (0: one per usable core; at most 16).
unsigned ThreadCount(unsigned requested);

// Runs part(0 .. count - 1) at once, part(0) on the calling thread and the others on threads kept
// for that, and returns when all are done. An exception of part(0) goes on once all are done.
void ParallelParts(std::size_t count, const std::function<void(std::size_t)>& part);

// Runs body(begin, end) over 0..n split into slices, one per thread (inline for small n). Each slice
// must write only its own elements, so that the result does not depend on the number of threads.
void ParallelSlices(std::size_t n, unsigned threads, const std::function<void(std::size_t, std::size_t)>& body);

}  // namespace veskar::pvr::detail
