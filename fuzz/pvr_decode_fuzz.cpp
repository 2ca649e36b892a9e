// Feeds arbitrary bytes to the decoder as a PVR file, and as a palette file.
#include <cstddef>
#include <cstdint>
#include <span>

#include "pvr/decode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    try {
        veskar::pvr::Decode(bytes);
    } catch (const veskar::pvr::FormatError&) {
    }
    try {
        veskar::pvr::ReadPalette(bytes);
    } catch (const veskar::pvr::FormatError&) {
    }
    return 0;
}
