#pragma once
// The VQ encoder before the codebook trainer was rewritten: the benchmark's baseline.
#include <cstdint>

#include "encode/encode.h"

namespace veskar::pvr::baseline {

// A VQ layout (plain, mipmapped or small) of the picture; FormatError for any other data format.
Encoded EncodeVq(const Image& image, std::uint8_t pixelFormat, std::uint8_t dataFormat);

}  // namespace veskar::pvr::baseline
