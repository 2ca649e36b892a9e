#pragma once
// The scaling of pictures to thumbnails, inside the operations room: the plan of a size pair (its grid
// and divisors, worked out once for each worker and kept for the next picture of the same sides) and
// the AVX2 loops (thumbnail_avx2.cpp) taken where the processor has them.
#include <cstdint>
#include <utility>
#include <vector>

#include "pvr/decode_reduced.h"

namespace veskar {

// What scaling a width x height picture to a thumbnail of `side` needs beside the picture: the
// thumbnail's sides, the grid of blocks, its largest block, a VQ texture's plan and, for blocks of at most
// pvr::kFloatMeanTexels texels, each column's divisor for each height of block the grid has.
struct ScalePlan {
    int width = 0, height = 0, side = 0;
    int outWidth = 0, outHeight = 0;
    pvr::BlockGrid grid;
    std::uint64_t largest = 0;
    std::vector<std::pair<int, std::vector<pvr::MeanDivisor>>> divisors;  // block height -> a divisor a column
    // A VQ texture's decode straight to the grid.
    pvr::VqPlan vq;
    // Whether every block holds at most 2 x 2 texels (and some more than one), and then each block's
    // last column and the picks of the blocks' columns (wide::PairPicks).
    bool pairs = false;
    std::vector<int> lastColumn;
    std::vector<std::int32_t> pairPicks;

    const pvr::MeanDivisor* DivisorsFor(int rows) const
    {
        for (const auto& [height, d] : divisors)
            if (height == rows)
                return d.data();
        return nullptr;
    }
};

// The plan of a width x height picture for `side` (both sides positive), from the calling thread's
// own few kept plans where it has one: the reference holds until the thread's next call.
const ScalePlan& PlanOf(int width, int height, int side);

namespace wide {

// Whether the AVX2 loops below may be used: the processor has AVX2 and the decoders' switch for wide
// vectors is on.
bool Usable();

// The running sums of source rows [y0, y1) of a picture `width` texels wide (rows `stride` texels
// apart) along a row: prefix[4x .. 4x+3] holds the premultiplied sums (r*a g*a b*a a) of columns [0, x),
// the same words as the SSE2 loop.
void RunningSums(const std::uint32_t* top, std::size_t stride, int width, int rows, std::uint32_t* prefix);

// out[i] = the texel row[index[i]] premultiplied as a single texel's mean is, picked before it is
// premultiplied (so that no premultiplied row is stored and read back), eight at a time where every
// eight indices lie within eight consecutive texels.
void PickPremultiplied(const std::uint32_t* row, int rowWidth, const int* index, int count, std::uint32_t* out);

// The means of a row of blocks of at most 2 x 2 texels, from source rows [0, rows) (rows 1 or 2) of a
// picture `width` texels wide (rows `stride` texels apart): pixel i covers columns first[i] to
// last[i] (the same or the next; each block begins at most one column past the last one's end), the
// same words as the SSE2 loop, in 16-bit steps. `picks` are PairPicks of the blocks' columns.
void PairMeans(const std::uint32_t* top, std::size_t stride, int width, int rows, const int* first, const int* last,
               const std::int32_t* picks, int count, std::uint32_t* out);
// For each four blocks, where in the four columns at the first of the first two (and at the first of
// the last two) each block's first columns lie, then its last ones, as 32-bit lane numbers.
void PairPicks(const int* first, const int* last, int count, std::vector<std::int32_t>& picks);

// The means of the first pixels of a row of blocks [x0[ox], x1[ox]) from the row's running sums (as
// RunningSums writes them) and the columns' divisors, four at a time, the same words as the SSE2 loop;
// returns how many it wrote (a multiple of four, the rest left to the caller).
int Means(const std::uint32_t* prefix, const int* x0, const int* x1, const pvr::MeanDivisor* divisors, int count,
          std::uint32_t* out);

}  // namespace wide

}  // namespace veskar
