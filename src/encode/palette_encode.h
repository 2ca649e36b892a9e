#pragma once
// Palettised layouts: a palette of 16 or 256 colours (the caller's, or chosen from the picture) and an
// index per texel.
#include <cstdint>
#include <vector>

#include "encode/encode.h"
#include "pvr/format.h"
#include "pvr/image.h"

namespace veskar::pvr::detail {

// levels: smallest first, the full-size level last. With `fixed` the palette is that one (missing
// colours black) and pixels match it as they are; else it is chosen in the colours of pixelFormat.
Encoded EncodePalettised(const std::vector<Image>& levels, const Layout& layout, std::uint8_t pixelFormat,
                         std::uint8_t dataFormat, const std::vector<Rgba>* fixed, const EncodeOptions& options);

}  // namespace veskar::pvr::detail
