#pragma once
// The levels a mipmapped layout stores: the picture and its box-filtered halves.
#include <cstdint>
#include <vector>

#include "pvr/image.h"

namespace veskar::pvr::detail {

// Every texel of a normal map taken back to a unit direction (ToUnitDirection), alpha kept.
void Renormalise(Image& normals);

// The picture and, for mipmapped layouts, its box-filtered halves (HalfSize) down to 1 x 1, smallest
// first as stored; for bump maps each half's directions renormalised.
std::vector<Image> MipChain(const Image& top, bool mipmaps, std::uint8_t pixelFormat);

}  // namespace veskar::pvr::detail
