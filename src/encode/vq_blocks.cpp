/*
 * Cuts each level into 2 x 2 blocks held as 128-bit keys, finds the distinct blocks with their
 * summed weights, and writes each block's codebook index into the texture data. BlockKeys lists
 * the blocks level by level, row by row. DistinctKeys numbers them in order of first occurrence.
 * WriteIndices walks the blocks in that same order, so its idOf must cover every key from the
 * first.
 */
#include "encode/vq_blocks.h"

namespace veskar::pvr::detail {

std::array<Rgba, 4> BlockAt(const Image& img, int bx, int by)
{
    // Coordinates past the edge repeat the last column or row, so an odd-sized or one-pixel level
    // still fills its block.
    auto px = [&](int x, int y) { return img.at(std::min(x, img.width - 1), std::min(y, img.height - 1)); };
    const int x = bx * 2, y = by * 2;
    // The pixels go down the left column, then down the right.
    return {px(x, y), px(x, y + 1), px(x + 1, y), px(x + 1, y + 1)};
}

Key128 KeyOf(const std::array<Rgba, 4>& b)
{
    return {static_cast<std::uint64_t>(b[0]) | (static_cast<std::uint64_t>(b[1]) << 32),
            static_cast<std::uint64_t>(b[2]) | (static_cast<std::uint64_t>(b[3]) << 32)};
}

std::array<Rgba, 4> BlockOfKey(const Key128& key)
{
    return {static_cast<Rgba>(key.a), static_cast<Rgba>(key.a >> 32), static_cast<Rgba>(key.b),
            static_cast<Rgba>(key.b >> 32)};
}

Distinct DistinctKeys(const std::vector<Key128>& keys, const std::vector<float>& weightAt, std::size_t from,
                      std::size_t to)
{
    // One pass through an open-addressed table of the values met so far: a value met for the first
    // time takes the next number, so that the numbers follow first occurrences.
    std::size_t slots = 16;
    // A table of at least twice the keys stays at most half full, so linear probing always reaches
    // an empty slot. A power of two lets the mask stand in for a modulo.
    while (slots < 2 * (to - from))
        slots *= 2;
    constexpr std::uint32_t kEmpty = ~std::uint32_t{0};
    std::vector<std::uint32_t> table(slots, kEmpty);  // the distinct value's number
    Distinct d;
    d.idOf.resize(to - from);
    // For example, keys A, B, A give idOf 0, 1, 0, first {from, from + 1}, and A's weight as the
    // sum of both of its weights.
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

std::vector<Key128> BlockKeys(const std::vector<Image>& levels)
{
    std::size_t count = 0;
    for (const Image& img : levels)
        count += BlockCount(img);
    std::vector<Key128> keys;
    keys.reserve(count);
    for (const Image& img : levels) {
        const int gw = std::max(1, img.width / 2), gh = std::max(1, img.height / 2);
        for (int by = 0; by < gh; ++by)
            for (int bx = 0; bx < gw; ++bx)
                keys.push_back(KeyOf(BlockAt(img, bx, by)));
    }
    return keys;
}

void WriteIndices(const std::vector<Image>& levels, const Layout& l, std::uint8_t df,
                  const std::vector<std::uint8_t>& indexOf, const std::vector<std::uint32_t>& idOf,
                  std::vector<std::uint8_t>& data)
{
    std::size_t at = 0;
    for (const Image& img : levels) {
        // The indices follow the codebook, and then the level's own offset when the texture has
        // mipmaps.
        const std::size_t base = l.codebookBytes + (l.mipmaps ? MipLevelOffset(df, img.width) : 0);
        const int gw = std::max(1, img.width / 2), gh = std::max(1, img.height / 2);
        for (int by = 0; by < gh; ++by)
            for (int bx = 0; bx < gw; ++bx)
                data[base + TwiddleIndex(bx, by, gw, gh)] = indexOf[idOf[at++]];
    }
}

}  // namespace veskar::pvr::detail
