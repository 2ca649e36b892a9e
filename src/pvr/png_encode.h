#pragma once
// PNG files written chunk by chunk: the signature, IHDR, the image data compressed by libdeflate as
// one zlib stream in IDAT chunks, and IEND.
#include <cstdint>
#include <vector>

#include "pvr/image.h"

namespace veskar::pvr {

// The whole file of an 8-bit, non-interlaced PNG picture: RGB when every pixel is opaque, else RGBA. Level 0 stores, 1
// is the fastest compression, 12 the smallest. Throws PictureError when the picture cannot be encoded.
std::vector<std::uint8_t> PngFileBytes(const Image& image, int compressionLevel);

}  // namespace veskar::pvr
