#include "pvr/picture.h"

#include <png.h>

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <sys/stat.h>

#include "pvr/format.h"
#include "pvr/png_encode.h"

namespace veskar::pvr {

namespace {

void Put16(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
void Put32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

struct PngSource {
    const std::vector<std::uint8_t>* in;
    std::size_t pos;
};

void PngRead(png_structp png, png_bytep bytes, png_size_t n) {
    auto* src = static_cast<PngSource*>(png_get_io_ptr(png));
    if (src->in->size() - src->pos < n) png_error(png, "unexpected end of file");
    std::memcpy(bytes, src->in->data() + src->pos, n);
    src->pos += n;
}

bool DecodePngInto(const std::vector<std::uint8_t>* bytes, Image* image) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return false;
    }
    PngSource src{bytes, 0};
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, &src, PngRead);
    png_read_info(png, info);
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    png_read_update_info(png, info);
    const png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
    if (w == 0 || h == 0 || w > 16384 || h > 16384) png_error(png, "picture too large");
    image->width = static_cast<int>(w);
    image->height = static_cast<int>(h);
    image->pixels.resize(static_cast<std::size_t>(w) * h);
    for (png_uint_32 y = 0; y < h; ++y)
        png_read_row(png, reinterpret_cast<png_bytep>(image->pixels.data() + static_cast<std::size_t>(y) * w),
                     nullptr);
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

}  // namespace

std::vector<std::uint8_t> EncodeBmp(const Image& image) {
    const std::size_t w = static_cast<std::size_t>(image.width), h = static_cast<std::size_t>(image.height);
    const std::size_t stride = (w * 3 + 3) & ~static_cast<std::size_t>(3);
    const std::size_t size = 54 + stride * h;
    std::vector<std::uint8_t> out(size, 0);
    std::uint8_t* p = out.data();
    p[0] = 'B';
    p[1] = 'M';
    Put32(p + 2, static_cast<std::uint32_t>(size));
    Put32(p + 10, 54);
    Put32(p + 14, 40);
    Put32(p + 18, static_cast<std::uint32_t>(w));
    Put32(p + 22, static_cast<std::uint32_t>(h));
    Put16(p + 26, 1);
    Put16(p + 28, 24);
    Put32(p + 34, static_cast<std::uint32_t>(stride * h));
    Put32(p + 38, 2835);  // 72 dpi
    Put32(p + 42, 2835);
    for (std::size_t y = 0; y < h; ++y) {
        std::uint8_t* row = p + 54 + (h - 1 - y) * stride;
        const Rgba* src = image.pixels.data() + y * w;
        for (std::size_t x = 0; x < w; ++x) {
            const Rgba c = src[x];
            row[3 * x] = Blue(c);
            row[3 * x + 1] = Green(c);
            row[3 * x + 2] = Red(c);
        }
    }
    return out;
}

std::vector<std::uint8_t> EncodePng(const Image& image, int compressionLevel) {
    return PngFileBytes(image, compressionLevel);
}

namespace {

// Opens path for writing, runs write(file) and closes it; removes the file when anything failed.
template <typename F>
void WriteWith(const std::string& path, F&& write) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) throw PictureError("cannot write " + path + ": " + std::strerror(errno));
    bool ok = write(f);
    int err = errno;
    if (std::fclose(f) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        std::remove(path.c_str());
        throw PictureError("cannot write " + path + ": " + std::strerror(err ? err : EIO));
    }
}

}  // namespace

void WriteBmp(const std::string& path, const Image& image) {
    const std::size_t w = static_cast<std::size_t>(image.width), h = static_cast<std::size_t>(image.height);
    const std::size_t stride = (w * 3 + 3) & ~static_cast<std::size_t>(3);
    std::vector<std::uint8_t> header = EncodeBmp(Image(0, 0));
    Put32(&header[2], static_cast<std::uint32_t>(54 + stride * h));
    Put32(&header[18], static_cast<std::uint32_t>(w));
    Put32(&header[22], static_cast<std::uint32_t>(h));
    Put32(&header[34], static_cast<std::uint32_t>(stride * h));
    WriteWith(path, [&](std::FILE* f) {
        if (std::fwrite(header.data(), 1, header.size(), f) != header.size()) return false;
        // Bottom row first, in chunks of rows.
        const std::size_t rowsPerChunk = std::max<std::size_t>(1, (256 * 1024) / std::max<std::size_t>(1, stride));
        std::vector<std::uint8_t> chunk(rowsPerChunk * stride, 0);
        for (std::size_t done = 0; done < h;) {
            const std::size_t n = std::min(rowsPerChunk, h - done);
            for (std::size_t r = 0; r < n; ++r) {
                const Rgba* src = image.pixels.data() + (h - 1 - done - r) * w;
                std::uint8_t* row = chunk.data() + r * stride;
                for (std::size_t x = 0; x < w; ++x) {
                    const Rgba c = src[x];
                    row[3 * x] = Blue(c);
                    row[3 * x + 1] = Green(c);
                    row[3 * x + 2] = Red(c);
                }
            }
            if (std::fwrite(chunk.data(), 1, n * stride, f) != n * stride) return false;
            done += n;
        }
        return true;
    });
}

void WritePng(const std::string& path, const Image& image, int compressionLevel) {
    std::vector<std::uint8_t> bytes;
    try {
        bytes = PngFileBytes(image, compressionLevel);
    } catch (const PictureError& e) {
        throw PictureError("cannot write " + path + ": " + e.what());
    }
    WriteWith(path, [&](std::FILE* f) { return std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size(); });
}

void WriteFileBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) throw PictureError("cannot write " + path + ": " + std::strerror(errno));
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    const int err = errno;
    if (std::fclose(f) != 0 || !ok) {
        std::remove(path.c_str());
        throw PictureError("cannot write " + path + ": " + std::strerror(ok ? errno : err));
    }
}

std::vector<std::uint8_t> ReadFileBytes(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) throw PictureError("cannot read " + path + ": " + std::strerror(errno));
    std::vector<std::uint8_t> bytes;
    struct stat st {};
    if (::fstat(::fileno(f), &st) == 0 && S_ISREG(st.st_mode)) bytes.reserve(static_cast<std::size_t>(st.st_size));
    std::uint8_t chunk[65536];
    for (;;) {
        const std::size_t n = std::fread(chunk, 1, sizeof chunk, f);
        bytes.insert(bytes.end(), chunk, chunk + n);
        if (n < sizeof chunk) break;
    }
    const bool failed = std::ferror(f) != 0;
    const int err = errno;
    std::fclose(f);
    if (failed) throw PictureError("cannot read " + path + ": " + std::strerror(err));
    return bytes;
}

Image ReadPng(const std::string& path) {
    const std::vector<std::uint8_t> bytes = ReadFileBytes(path);
    Image image;
    if (!DecodePngInto(&bytes, &image)) throw PictureError(path + " is not a readable PNG picture");
    return image;
}

Image ReadBmp(const std::string& path) {
    const std::vector<std::uint8_t> b = ReadFileBytes(path);
    if (b.size() < 54 || b[0] != 'B' || b[1] != 'M') throw PictureError(path + " is not a BMP picture");
    const std::uint32_t offset = ReadU32(&b[10]);
    const std::int32_t w = static_cast<std::int32_t>(ReadU32(&b[18]));
    const std::int32_t rawH = static_cast<std::int32_t>(ReadU32(&b[22]));
    const int bits = ReadU16(&b[28]);
    const std::uint32_t compression = ReadU32(&b[30]);
    const std::int32_t h = rawH < 0 ? -rawH : rawH;
    if ((bits != 24 && bits != 32) || (compression != 0 && compression != 3) || w <= 0 || h <= 0 || w > 16384 ||
        h > 16384)
        throw PictureError(path + " is not an uncompressed 24-bit or 32-bit BMP picture");
    const std::size_t bpp = static_cast<std::size_t>(bits / 8);
    const std::size_t stride = (static_cast<std::size_t>(w) * bpp + 3) & ~static_cast<std::size_t>(3);
    if (offset > b.size() || (b.size() - offset) / stride < static_cast<std::size_t>(h))
        throw PictureError(path + " is shorter than its BMP header says");
    Image image(w, h);
    for (int y = 0; y < h; ++y) {
        const std::size_t fileRow = rawH < 0 ? static_cast<std::size_t>(y) : static_cast<std::size_t>(h - 1 - y);
        const std::uint8_t* row = b.data() + offset + fileRow * stride;
        for (int x = 0; x < w; ++x) {
            const std::uint8_t* px = row + static_cast<std::size_t>(x) * bpp;
            image.at(x, y) = PackRgba(px[2], px[1], px[0], bpp == 4 ? px[3] : 255);
        }
    }
    return image;
}

}  // namespace veskar::pvr
