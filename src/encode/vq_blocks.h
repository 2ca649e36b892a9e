#pragma once
// The 2 x 2 blocks of the VQ layouts: a block's pixels as a key, the distinct blocks of a picture's
// levels, and the index of each block written in the layout's order.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "pvr/format.h"
#include "pvr/image.h"

namespace veskar::pvr::detail {

// A block's four pixels, two to a word.
struct Key128 {
    std::uint64_t a, b;
    bool operator==(const Key128&) const = default;
};

struct Key128Hash {
    std::size_t operator()(const Key128& key) const
    {
        std::uint64_t h = (key.a ^ (key.b * 0x9E3779B97F4A7C15ull)) * 0xBF58476D1CE4E5B9ull;
        return static_cast<std::size_t>(h ^ (h >> 31));
    }
};

// The 2x2 block at block position (bx, by) in codebook order (0,0), (0,1), (1,0), (1,1); pixels past
// an edge repeat the edge.
std::array<Rgba, 4> BlockAt(const Image& img, int bx, int by);

Key128 KeyOf(const std::array<Rgba, 4>& b);
std::array<Rgba, 4> BlockOfKey(const Key128& key);

// The distinct values of keys[from, to) in the order they first occur, with their summed weights,
// and for every position the number of its value in that list.
struct Distinct {
    std::vector<std::size_t> first;  // position of each distinct value's first occurrence
    std::vector<float> weights;
    std::vector<std::uint32_t> idOf;  // per position in [from, to)
};
Distinct DistinctKeys(const std::vector<Key128>& keys, const std::vector<float>& weightAt, std::size_t from,
                      std::size_t to);

// The number of blocks of a level (a side of 1 takes a block of its own).
inline std::size_t BlockCount(const Image& img)
{
    return static_cast<std::size_t>(std::max(1, img.width / 2)) * static_cast<std::size_t>(std::max(1, img.height / 2));
}

// The keys of every block of every level, in level order (levels smallest first, as stored).
std::vector<Key128> BlockKeys(const std::vector<Image>& levels);

// The index of every block of every level (indexOf[idOf[position]], positions in BlockKeys' order)
// written into data, which holds the codebook first.
void WriteIndices(const std::vector<Image>& levels, const Layout& layout, std::uint8_t dataFormat,
                  const std::vector<std::uint8_t>& indexOf, const std::vector<std::uint32_t>& idOf,
                  std::vector<std::uint8_t>& data);

}  // namespace veskar::pvr::detail
