#pragma once
// VQ layouts: a codebook of 2 x 2 blocks trained on the picture's blocks, and an index per block.
#include <cstdint>
#include <vector>

#include "encode/encode.h"
#include "pvr/format.h"
#include "pvr/image.h"

namespace veskar::pvr::detail {

// levels: smallest first, the full-size level last.
Encoded EncodeVq(const std::vector<Image>& levels, const Layout& layout, std::uint8_t pixelFormat,
                 std::uint8_t dataFormat, const EncodeOptions& options);

}  // namespace veskar::pvr::detail
