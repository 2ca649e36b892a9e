#include "pvr/png_encode.h"

#include <libdeflate.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "pvr/picture.h"

namespace veskar::pvr {

namespace {

constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr std::size_t kMaxChunkData = std::size_t{1} << 30;  // well below the format's 2^31 - 1

void PutBig32(std::uint8_t* p, std::uint32_t v)
{
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

// Appends a chunk: length, type, data, and the CRC-32 of type and data.
void AppendChunk(std::vector<std::uint8_t>& out, const char (&type)[5], const std::uint8_t* data, std::size_t n)
{
    const std::size_t at = out.size();
    out.resize(at + 12 + n);
    std::uint8_t* p = out.data() + at;
    PutBig32(p, static_cast<std::uint32_t>(n));
    std::memcpy(p + 4, type, 4);
    if (n)
        std::memcpy(p + 8, data, n);
    PutBig32(p + 8 + n, libdeflate_crc32(0, p + 4, 4 + n));
}

// True when every pixel is opaque: the file then needs no alpha channel, a quarter less to compress.
bool Opaque(const Image& image)
{
    Rgba all = 0xFFFFFFFFu;
    for (const Rgba p : image.pixels)
        all &= p;
    return Alpha(all) == 255;
}

// The image data before compression: each row a filter byte (0: the bytes as they are) and its pixels
// as R G B A, or R G B for an opaque picture. Filters that predict from neighbours make these
// pictures slower to compress at the fast levels without making the files much smaller.
void RawRows(const Image& image, bool rgb, std::uint8_t* out)
{
    const std::size_t w = static_cast<std::size_t>(image.width);
    const std::size_t rowBytes = w * (rgb ? 3 : 4);
    for (int y = 0; y < image.height; ++y) {
        const Rgba* in = image.pixels.data() + static_cast<std::size_t>(y) * w;
        std::uint8_t* o = out + static_cast<std::size_t>(y) * (rowBytes + 1);
        *o++ = 0;
        if (!rgb) {
            std::memcpy(o, in, rowBytes);
            continue;
        }
        // Four bytes per pixel, each overlapping the next pixel's first byte; the last one three.
        for (std::size_t x = 0; x + 1 < w; ++x)
            std::memcpy(o + 3 * x, in + x, 4);
        std::memcpy(o + 3 * (w - 1), in + (w - 1), 3);
    }
}

struct CompressorDeleter {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

}  // namespace

std::vector<std::uint8_t> PngFileBytes(const Image& image, int compressionLevel)
{
    if (image.width <= 0 || image.height <= 0)
        throw PictureError("cannot encode a PNG picture of " + std::to_string(image.width) + "x" +
                           std::to_string(image.height) + " pixels");
    const int level = std::clamp(compressionLevel, 0, 12);
    const std::unique_ptr<libdeflate_compressor, CompressorDeleter> compressor(libdeflate_alloc_compressor(level));
    if (!compressor)
        throw PictureError("cannot encode the PNG picture: out of memory for the compressor");

    const bool rgb = Opaque(image);
    const std::size_t rawBytes =
        static_cast<std::size_t>(image.height) * (static_cast<std::size_t>(image.width) * (rgb ? 3 : 4) + 1);
    std::vector<std::uint8_t, PixelAllocator<std::uint8_t>> filtered(rawBytes);
    RawRows(image, rgb, filtered.data());
    std::vector<std::uint8_t, PixelAllocator<std::uint8_t>> zlib(
        libdeflate_zlib_compress_bound(compressor.get(), rawBytes));
    const std::size_t packed =
        libdeflate_zlib_compress(compressor.get(), filtered.data(), rawBytes, zlib.data(), zlib.size());
    if (packed == 0)
        throw PictureError("cannot encode the PNG picture: the compressed data does not fit its buffer");

    std::vector<std::uint8_t> out(sizeof kSignature);
    out.reserve(sizeof kSignature + 25 + packed + 12 * (packed / kMaxChunkData + 1) + 12);
    std::memcpy(out.data(), kSignature, sizeof kSignature);
    std::uint8_t header[13] = {};
    PutBig32(header, static_cast<std::uint32_t>(image.width));
    PutBig32(header + 4, static_cast<std::uint32_t>(image.height));
    header[8] = 8;            // bits per channel
    header[9] = rgb ? 2 : 6;  // colour type: RGB, or RGB with alpha
    header[10] = 0;           // deflate
    header[11] = 0;           // adaptive filtering, one filter byte per row
    header[12] = 0;           // not interlaced
    AppendChunk(out, "IHDR", header, sizeof header);
    for (std::size_t pos = 0; pos < packed; pos += kMaxChunkData)
        AppendChunk(out, "IDAT", zlib.data() + pos, std::min(kMaxChunkData, packed - pos));
    AppendChunk(out, "IEND", nullptr, 0);
    return out;
}

}  // namespace veskar::pvr
