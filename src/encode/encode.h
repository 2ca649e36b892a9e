#pragma once
// Encoding RGBA pictures into every PVR layout the decoder reads.
//
// The room of src/encode: the encoder above the format, free of archives and catalogues: the layout
// encoders (direct 16-bit layouts here; vq_encode.h, palette_encode.h), the codebook training they
// share (schedule.h runs the stages: seeding.h, nearest.h, refine.h; on the platform's ThreadPool),
// dithering (dither.h), stored texel values (texels.h), and the demo archive, whose textures it encodes
// (demo.h). It may use the platform and pvr rooms; no Qt.
#include <cstdint>
#include <vector>

#include "pvr/format.h"
#include "pvr/image.h"

namespace veskar::pvr {

struct Encoded {
    std::vector<std::uint8_t> data;  // texel data: what follows the PVRT header
    std::vector<Rgba> palette;       // palettised formats: the colours the indices refer to (16 or 256)
};

// How pictures are encoded beyond their codes.
struct EncodeOptions {
    // 16-bit direct layouts (ARGB1555, RGB565, ARGB4444, RGB555) and palettised layouts: each texel's
    // rounding error is passed on to its neighbours (Floyd-Steinberg) in the stored bit depths. Off,
    // each texel is stored on its own. A picture of stored values is kept either way.
    bool dither = false;
    // Threads to use, 0 for one per core; the result is the same for any number.
    unsigned threads = 0;
};

// Encodes the picture with the given codes. 16-bit colours are truncated; mipmapped formats get their
// smaller levels by 2x2 box filtering; palettes and VQ codebooks are trained on the picture's colours
// or 2x2 blocks (exact when the picture has no more of them than there are entries; see schedule.h). For palettised
// data the palette colours are those of pixelFormat (ARGB1555, RGB565, ARGB4444, else ARGB8888). Throws FormatError for
// codes or sides the format cannot hold.
Encoded EncodeData(const Image& image, std::uint8_t pixelFormat, std::uint8_t dataFormat);
Encoded EncodeData(const Image& image, std::uint8_t pixelFormat, std::uint8_t dataFormat, const EncodeOptions& options);

// Palettised data against a palette of the caller's (16 or 256 colours; missing ones count as black):
// every pixel takes the index of its nearest colour.
Encoded EncodeIndexed(const Image& image, std::uint8_t dataFormat, const std::vector<Rgba>& palette);
Encoded EncodeIndexed(const Image& image, std::uint8_t dataFormat, const std::vector<Rgba>& palette,
                      const EncodeOptions& options);

// A whole PVR file: a GBIX chunk with the index (length 8), the PVRT header and the data.
std::vector<std::uint8_t> EncodePvr(const Image& image, std::uint8_t pixelFormat, std::uint8_t dataFormat,
                                    std::uint32_t globalIndex = 0, std::vector<Rgba>* palette = nullptr);

// The PVRT header and data alone, or wrapped in a GBIX chunk.
std::vector<std::uint8_t> PvrFile(std::uint8_t pixelFormat, std::uint8_t dataFormat, int width, int height,
                                  const std::vector<std::uint8_t>& data, bool withGlobalIndex = true,
                                  std::uint32_t globalIndex = 0);

// A PVPL palette file; format 0, 1 or 2 stores 16-bit entries, anything else ARGB8888.
std::vector<std::uint8_t> EncodePalette(const std::vector<Rgba>& colours, std::uint8_t pixelFormat);

// The 2x2 box-filtered half-size picture (sides of 1 stay 1).
Image HalfSize(const Image& image);

}  // namespace veskar::pvr
