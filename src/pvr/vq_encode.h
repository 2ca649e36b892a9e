#pragma once
// VQ layouts: a codebook of 2 x 2 blocks trained on the picture's blocks, and an index per block.
#include <cstdint>
#include <vector>

#include "pvr/encode.h"
#include "pvr/format.h"
#include "pvr/image.h"

namespace veskar::pvr::detail {

// Smaller mip levels count this much less per block than the level above them when the shared
// codebook is trained: the full-size level is what is seen most.
inline constexpr float kMipLevelWeight = 0.02f;

// levels: smallest first, the full-size level last.
Encoded EncodeVq(const std::vector<Image>& levels, const Layout& layout, std::uint8_t pixelFormat,
                 std::uint8_t dataFormat, const EncodeOptions& options);

}  // namespace veskar::pvr::detail
