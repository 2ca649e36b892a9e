// Feeds arbitrary bytes to the decoder as a PVR file and as a palette file, and to the picture
// readers as a PNG and as a BMP picture.
#include <cstddef>
#include <cstdint>
#include <span>

#include "pvr/decode.h"
#include "pvr/picture.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::span<const std::uint8_t> bytes(data, size);
    try {
        veskar::pvr::Decode(bytes);
    } catch (const veskar::pvr::FormatError&) {
    }
    try {
        veskar::pvr::ReadPalette(bytes);
    } catch (const veskar::pvr::FormatError&) {
    }
    try {
        veskar::pvr::DecodePngBytes(bytes);
    } catch (const veskar::pvr::PictureError&) {
    }
    try {
        veskar::pvr::DecodeBmpBytes(bytes);
    } catch (const veskar::pvr::PictureError&) {
    }
    return 0;
}
