#pragma once
// BMP and PNG files of decoded pictures.
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "pvr/image.h"

namespace veskar::pvr {

// A picture file that cannot be written or read; the text names the file and the reason.
class PictureError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// 24-bit bottom-up BMP; alpha is dropped.
std::vector<std::uint8_t> EncodeBmp(const Image& image);
// 8-bit RGBA PNG. Level 1 is the fast zlib setting.
std::vector<std::uint8_t> EncodePng(const Image& image, int compressionLevel = 1);

// Write the picture file directly (rows streamed, no whole-file buffer); on failure the partial file
// is removed and PictureError thrown.
void WriteBmp(const std::string& path, const Image& image);
void WritePng(const std::string& path, const Image& image, int compressionLevel = 1);

// Writes the bytes to path; on failure removes what was written and throws PictureError.
void WriteFileBytes(const std::string& path, const std::vector<std::uint8_t>& bytes);

// Reads a PNG (any bit depth or colour type, interlaced or not) or an uncompressed BMP of 1, 4 or 8
// bits (through its palette), 24 or 32 bits (bottom-up or top-down) as RGBA. Sides must be 1 to kMaxSide; truncated
// data, bad checksums and a declared size the file cannot hold throw PictureError naming the file and the reason,
// before anything beyond the file's own size is allocated.
Image ReadPng(const std::string& path);
Image ReadBmp(const std::string& path);
// The same from bytes in memory; the reason alone, without a file name.
Image DecodePngBytes(std::span<const std::uint8_t> bytes);
Image DecodeBmpBytes(std::span<const std::uint8_t> bytes);
// A JPEG picture (baseline or progressive, greyscale or colour) as opaque RGBA.
Image DecodeJpegBytes(std::span<const std::uint8_t> bytes);
// A JPEG file of the picture's colours (alpha is dropped), quality 1 to 100.
std::vector<std::uint8_t> EncodeJpeg(const Image& image, int quality = 90);
// A PNG, BMP or JPEG picture by what the file holds, whatever its name says; any other file (a WebP,
// GIF or TGA picture) is refused, naming what it seems to be and the formats that are read.
Image ReadPicture(const std::string& path);
// The same from the file's bytes already read; `path` names the file in messages.
Image DecodePicture(std::span<const std::uint8_t> bytes, const std::string& path);

// The largest picture files the readers take, by the largest picture they read (kMaxSide square):
// a 32-bit BMP with its longest header and masks; a 16-bit RGBA PNG stored without compression, with
// room for its other chunks. A larger file is refused by its size before it is read.
inline constexpr std::size_t kMaxBmpFileBytes = 64u * 1024 * 1024 + 64 * 1024;
inline constexpr std::size_t kMaxPngFileBytes = 136u * 1024 * 1024;

// Reads a whole regular file of at most maxBytes (opened without blocking: a FIFO or a device is
// refused as "NAME is not a regular file"); a larger one is refused by its size, `what` saying why
// that is the limit.
std::vector<std::uint8_t> ReadFileBytes(const std::string& path, std::size_t maxBytes = SIZE_MAX,
                                        const char* what = "");

}  // namespace veskar::pvr
