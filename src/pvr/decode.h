#pragma once
// Decoding PVR files to RGBA pictures.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "pvr/format.h"
#include "pvr/image.h"

namespace veskar::pvr {

// The colours of a palettised texture: always 256 entries, the ones a palette file lacks are black.
struct Palette {
    std::vector<Rgba> colours;
};

// Reads a PVPL palette file (ARGB1555, RGB565, ARGB4444 or ARGB8888 entries); throws FormatError.
Palette ReadPalette(std::span<const std::uint8_t> file);
// How many colours a palette file that ReadPalette reads holds (its count, as far as its bytes go).
std::size_t PaletteColourCount(std::span<const std::uint8_t> file);
// Grey from black to white over the given number of entries (16 for 4-bit data, 256 for 8-bit).
Palette GreyRamp(int entries);

struct Decoded {
    Header header;
    Image image;                        // the full-size level
    std::vector<std::string> warnings;  // one line each; the picture is usable all the same
};

// Decodes a whole PVR file. Throws FormatError when the file cannot be decoded at all. Texel data
// shorter than the layout needs is decoded as far as it goes; the rest stays transparent black and a
// warning says so. Palettised textures use the palette given, else a grey ramp.
Decoded Decode(std::span<const std::uint8_t> file, const Palette* palette = nullptr);

// Decodes texel data (the bytes after the PVRT header) for the codes and sides given.
Image DecodeData(std::uint8_t pixelFormat, std::uint8_t dataFormat, int width, int height,
                 std::span<const std::uint8_t> data, const Palette* palette = nullptr,
                 std::vector<std::string>* warnings = nullptr);

// The same into `out`, whose pixel storage is used again where it is large enough: a caller decoding
// many textures in turn gets no fresh pages to fault in (and have zeroed) for each. `out` is left
// empty when this throws.
void DecodeDataInto(Image& out, std::uint8_t pixelFormat, std::uint8_t dataFormat, int width, int height,
                    std::span<const std::uint8_t> data, const Palette* palette = nullptr,
                    std::vector<std::string>* warnings = nullptr);

}  // namespace veskar::pvr
