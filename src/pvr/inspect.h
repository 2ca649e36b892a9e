#pragma once
// Looking inside texel data: the mip levels one by one, the value a texel is stored as, the palette
// and the VQ codebook. Everything here reads the bytes after the PVRT header, bounded by what is there.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "pvr/decode.h"
#include "pvr/format.h"
#include "pvr/image.h"

namespace veskar::pvr {

// One level of a texture: its sides and where its texels lie in the data.
struct Level {
    int width = 0;
    int height = 0;
    std::size_t offset = 0;      // first byte of the level, counted from the start of the data
    std::size_t bytes = 0;       // bytes the level's texels take
    std::size_t texelShift = 0;  // texels to skip at the start (only the 1x1 level of 4-bit data)
};

// The levels of a layout, the full size first, then every half down to 1x1 for mipmapped formats
// (one level for the others). Throws FormatError for codes or sides LayoutOf refuses.
std::vector<Level> LevelsOf(std::uint8_t dataFormat, int width, int height);

// Decodes the level `level` (an index into LevelsOf) of texel data; bytes past the end of the data
// are left transparent black with a warning, as DecodeData does. Palettised data uses the palette
// given, else a grey ramp. Throws FormatError for refused codes and a level out of range.
Image DecodeLevel(std::uint8_t pixelFormat, std::uint8_t dataFormat, int width, int height, std::size_t level,
                  std::span<const std::uint8_t> data, const Palette* palette = nullptr,
                  std::vector<std::string>* warnings = nullptr);

// What the data holds for one texel.
struct StoredTexel {
    enum class Kind { Word, PaletteIndex, VqCode };
    Kind kind = Kind::Word;
    bool present = false;    // false when the bytes lie past the end of the data
    std::uint16_t word = 0;  // Word: the 16-bit texel
    int index = 0;           // PaletteIndex: 0..15 or 0..255; VqCode: the codebook entry
    int blockX = 0;          // VqCode: the texel's place in its 2x2 block (0 or 1 each)
    int blockY = 0;
    std::size_t byteOffset = 0;  // where the value is stored, counted from the start of the data
};

// The stored value of texel (x, y) of a level (x, y inside the level's sides).
StoredTexel StoredTexelAt(std::uint8_t dataFormat, int width, int height, std::size_t level,
                          std::span<const std::uint8_t> data, int x, int y);

// The colours of a palettised texture as its texels see them: the palette given (its first 16 or 256
// entries), else the grey ramp. Empty for data formats without a palette.
std::vector<Rgba> PaletteColours(std::uint8_t dataFormat, const Palette* palette = nullptr);

// The VQ codebook as colours: entry e's block is colours[4e + bx * 2 + by]. Entries the data does not
// hold completely are transparent black. Empty for data formats without a codebook.
std::vector<Rgba> CodebookColours(std::uint8_t pixelFormat, std::uint8_t dataFormat, int width, int height,
                                  std::span<const std::uint8_t> data);

// "ARGB1555", "RGB565", ... for the pixel formats; "Twiddled", "VQ + mipmaps", ... for the data
// formats; "unknown" for other codes.
std::string PixelFormatLabel(std::uint8_t pixelFormat);
std::string DataFormatLabel(std::uint8_t dataFormat);

}  // namespace veskar::pvr
