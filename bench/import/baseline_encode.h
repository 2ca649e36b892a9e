#pragma once
// The encoder before the codebook trainer was rewritten: the benchmark's baseline.
#include <cstdint>

#include "encode/encode.h"

namespace veskar::pvr::baseline {

Encoded EncodeData(const Image& image, std::uint8_t pixelFormat, std::uint8_t dataFormat);

}  // namespace veskar::pvr::baseline
