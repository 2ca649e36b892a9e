#pragma once
// PVR texture format: codes, chunk walk, twiddle order and the byte layout of every data format.
//
// The room of src/pvr: the PVR format itself, free of archives and catalogues: layouts and twiddling,
// decoding, BMP and PNG files and the converters' programs (the encoder is the room above, src/encode).
// It may use the platform room, libpng, libdeflate and libjpeg; no Qt.
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace veskar::pvr {

// A file that cannot be decoded. The text is the one line the converters print.
class FormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace pixel {
inline constexpr std::uint8_t Argb1555 = 0x00;
inline constexpr std::uint8_t Rgb565 = 0x01;
inline constexpr std::uint8_t Argb4444 = 0x02;
inline constexpr std::uint8_t Yuv422 = 0x03;
inline constexpr std::uint8_t Bump = 0x04;
inline constexpr std::uint8_t Rgb555 = 0x05;
inline constexpr std::uint8_t Argb8888 = 0x06;  // palettes only
}  // namespace pixel

namespace data {
inline constexpr std::uint8_t Twiddled = 0x01;
inline constexpr std::uint8_t TwiddledMips = 0x02;
inline constexpr std::uint8_t Vq = 0x03;
inline constexpr std::uint8_t VqMips = 0x04;
inline constexpr std::uint8_t Pal4 = 0x05;
inline constexpr std::uint8_t Pal4Mips = 0x06;
inline constexpr std::uint8_t Pal8 = 0x07;
inline constexpr std::uint8_t Pal8Mips = 0x08;
inline constexpr std::uint8_t Rectangle = 0x09;
inline constexpr std::uint8_t Stride = 0x0B;
inline constexpr std::uint8_t TwiddledRect = 0x0D;
inline constexpr std::uint8_t SmallVq = 0x10;
inline constexpr std::uint8_t SmallVqMips = 0x11;
inline constexpr std::uint8_t TwiddledMipsAlt = 0x12;
}  // namespace data

inline constexpr int kMaxSide = 4096;
inline constexpr std::size_t kCodebookBytes = 2048;

// The fields of a PVRT header and where its texel data starts in the file.
struct Header {
    bool hasGlobalIndex = false;
    std::uint32_t globalIndex = 0;
    std::uint8_t pixelFormat = 0;
    std::uint8_t dataFormat = 0;
    int width = 0;
    int height = 0;
    std::size_t dataOffset = 0;  // offset of the first byte after the 16-byte PVRT header
};

// How the texel data of one data format is arranged.
enum class Kind { Twiddled, Linear, Vq, Pal4, Pal8 };

struct Layout {
    Kind kind = Kind::Twiddled;
    bool mipmaps = false;
    int codebookEntries = 0;        // VQ formats only
    std::size_t codebookBytes = 0;  // VQ formats only
    std::size_t topOffset = 0;      // offset of the full-size level from the start of the data
    std::size_t topBytes = 0;       // bytes of the full-size level
    std::size_t totalBytes = 0;     // codebook + every level
    std::size_t topTexelShift = 0;  // texels to skip inside the top level (only the 1x1 4-bit mip level)
};

bool IsPalettised(std::uint8_t dataFormat);
bool IsVq(std::uint8_t dataFormat);
bool IsMipmapped(std::uint8_t dataFormat);
// A data format this library reads and writes.
bool IsSupportedDataFormat(std::uint8_t dataFormat);
// A pixel format usable for texel data of a non-palettised texture.
bool IsSupportedPixelFormat(std::uint8_t pixelFormat);

// "0x0A": the two-digit upper-case form used in messages.
std::string HexCode(std::uint8_t code);

// Walks the chunks up to PVRT and reads its header. Checks the codes and the sides and throws
// FormatError with the reason when the texture cannot be decoded.
Header ReadHeader(std::span<const std::uint8_t> file);

// The byte layout of a texture; throws FormatError for unsupported codes and impossible sides.
Layout LayoutOf(std::uint8_t dataFormat, int width, int height);

// Codebook entries of small VQ textures, chosen by width.
int SmallVqEntries(std::uint8_t dataFormat, int width);

// Offset of the level of side s, counted from the start of the level data (after any codebook),
// for the mipmapped formats 0x02, 0x12, 0x06, 0x08, 0x04 and 0x11.
std::size_t MipLevelOffset(std::uint8_t dataFormat, int side);

// Texel index of (x, y) in a twiddled w x h texture (powers of two): square blocks of min(w, h)
// side stored one after another, each in Morton order with y in the low bit of each pair.
std::uint32_t TwiddleIndex(int x, int y, int w, int h);

// Spreads the bits of v apart: bit i moves to bit 2i.
constexpr std::uint32_t SpreadBits(std::uint32_t v)
{
    v &= 0xFFFF;
    v = (v | (v << 8)) & 0x00FF00FF;
    v = (v | (v << 4)) & 0x0F0F0F0F;
    v = (v | (v << 2)) & 0x33333333;
    v = (v | (v << 1)) & 0x55555555;
    return v;
}

constexpr bool IsPowerOfTwo(int v) { return v > 0 && (v & (v - 1)) == 0; }

inline std::uint16_t ReadU16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
inline std::uint32_t ReadU32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
void AppendU16(std::vector<std::uint8_t>& out, std::uint16_t v);
void AppendU32(std::vector<std::uint8_t>& out, std::uint32_t v);

}  // namespace veskar::pvr
