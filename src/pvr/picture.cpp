/*
 * Reads and writes whole picture files. ReadFileBytes caps a file's size before allocating;
 * DecodePicture then picks PNG, BMP or JPEG by the leading bytes, while ReadPng and ReadBmp accept
 * only one format. Decode failures are rethrown as PictureError with the escaped path in front.
 * PNG is decoded with libpng, whose errors longjmp back into DecodePngInto, so its state lives in
 * caller-owned objects; BMP is parsed and written by hand. Writers build or stream bytes through
 * WriteWith, which turns veskar::Error into PictureError.
 */
#include "pvr/picture.h"

#include <png.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/files.h"
#include "pvr/format.h"
#include "pvr/png_encode.h"

namespace veskar::pvr {

namespace {

// Little-endian stores, the byte order of BMP header fields.
void Put16(std::uint8_t* p, std::uint32_t v)
{
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
void Put32(std::uint8_t* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Read cursor over the file's bytes. pos never exceeds size, and error holds the text for the
// exception; snprintf cuts longer messages to fit.
struct PngSource {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t pos;
    char error[160];
};

// libpng leaves these by longjmp; they keep the reason for the message.
void PngRead(png_structp png, png_bytep bytes, png_size_t n)
{
    auto* src = static_cast<PngSource*>(png_get_io_ptr(png));
    // Compares what remains with n rather than forming pos + n, so the test cannot overflow.
    if (src->size - src->pos < n)
        png_error(png, "the file ends inside its data (truncated)");
    std::memcpy(bytes, src->data + src->pos, n);
    src->pos += n;
}
void PngReadError(png_structp png, png_const_charp message)
{
    auto* src = static_cast<PngSource*>(png_get_error_ptr(png));
    // The message is copied before the jump, because a libpng error handler must not return.
    std::snprintf(src->error, sizeof src->error, "%s", message);
    png_longjmp(png, 1);
}
void PngReadWarning(png_structp, png_const_charp) {}

// Deflate expands at most about 1032 times; a picture declaring more image data than that from the
// bytes the file holds cannot be real and is refused before anything is allocated for it.
constexpr std::uint64_t kMaxInflation = 1032;

// Kept free of objects with destructors for the same reason; the pixels and row pointers belong to
// the caller.
bool DecodePngInto(PngSource* src, Image* image, std::vector<png_bytep>* rows)
{
    // src is passed as the error pointer so PngReadError can find its buffer.
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, src, PngReadError, PngReadWarning);
    if (!png)
        return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return false;
    }
    // Every later libpng failure and each png_longjmp below lands here and frees both structs.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, src, PngRead);
    png_set_user_limits(png, 1u << 20, 1u << 20);  // our own limit is checked below, with a clearer text
    // No single chunk may need more memory than the whole file plus 4096 bytes.
    png_set_chunk_malloc_max(png, src->size + 4096);
    png_read_info(png, info);
    const png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
    if (w == 0 || h == 0 || w > static_cast<png_uint_32>(kMaxSide) || h > static_cast<png_uint_32>(kMaxSide)) {
        std::snprintf(src->error, sizeof src->error, "the picture is %ux%u; sides must be 1 to %d", w, h, kMaxSide);
        png_longjmp(png, 1);
    }
    // Each row carries one filter byte, hence the + 1. For a 4096 x 4096 RGBA picture: 16385 *
    // 4096 = 67,112,960 bytes, which the test refuses from a file under about 64,969 bytes, since
    // (67,112,960 - 65,536) / 1032 is about 64,968.
    const std::uint64_t raw = (static_cast<std::uint64_t>(png_get_rowbytes(png, info)) + 1) * h;
    if (raw > static_cast<std::uint64_t>(src->size) * kMaxInflation + 65536) {
        std::snprintf(src->error, sizeof src->error, "the picture declares %ux%u but the file holds only %zu bytes", w,
                      h, src->size);
        png_longjmp(png, 1);
    }
    // Together these bring every colour type and depth to 8-bit RGBA. Palettes and transparency
    // chunks expand, 16-bit samples are cut to 8, grey becomes RGB, and a 0xFF alpha is added
    // after where none exists. Interlace handling lets png_read_image fill whole rows.
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    // Checked after png_read_update_info, so a transform that did not give four bytes per pixel is
    // refused before rows are written.
    if (png_get_rowbytes(png, info) != static_cast<std::size_t>(w) * 4) {
        std::snprintf(src->error, sizeof src->error, "the picture's pixels cannot be read as RGBA");
        png_longjmp(png, 1);
    }
    image->width = static_cast<int>(w);
    image->height = static_cast<int>(h);
    // The row pointers aim into the image's own pixels, so libpng writes straight into the result.
    // rows is the caller's, so the jump skips no destructor.
    image->pixels.assign(static_cast<std::size_t>(w) * h, 0);
    rows->resize(h);
    for (png_uint_32 y = 0; y < h; ++y)
        (*rows)[y] = reinterpret_cast<png_bytep>(image->pixels.data() + static_cast<std::size_t>(y) * w);
    png_read_image(png, rows->data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

}  // namespace

std::vector<std::uint8_t> EncodeBmp(const Image& image)
{
    const std::size_t w = static_cast<std::size_t>(image.width), h = static_cast<std::size_t>(image.height);
    // Rows are padded to a multiple of 4 bytes. A width of 3 gives 9 bytes, rounded up to 12.
    const std::size_t stride = (w * 3 + 3) & ~static_cast<std::size_t>(3);
    // 54 is the 14-byte file header plus the 40-byte info header; no palette follows.
    const std::size_t size = 54 + stride * h;
    std::vector<std::uint8_t> out(size, 0);
    std::uint8_t* p = out.data();
    p[0] = 'B';
    p[1] = 'M';
    Put32(p + 2, static_cast<std::uint32_t>(size));
    Put32(p + 10, 54);
    Put32(p + 14, 40);
    Put32(p + 18, static_cast<std::uint32_t>(w));
    // A positive height marks rows stored bottom first, so row y goes to file row h - 1 - y below.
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
            // BMP stores each pixel as blue, green, red.
            row[3 * x] = Blue(c);
            row[3 * x + 1] = Green(c);
            row[3 * x + 2] = Red(c);
        }
    }
    return out;
}

std::vector<std::uint8_t> EncodePng(const Image& image, int compressionLevel)
{
    return PngFileBytes(image, compressionLevel);
}

namespace {

// Writes the file through OutputFile (a new file renamed over the name when whole, so a link at the
// name is replaced and a failed write leaves what was there); failures become PictureError.
template <typename F> void WriteWith(const std::string& path, F&& write)
{
    try {
        OutputFile out(path);
        write(out);
        // Reached only if write returned without throwing, so a failed write is never committed.
        out.Commit();
    } catch (const veskar::Error& e) {
        throw PictureError(e.what());
    }
}

}  // namespace

void WriteBmp(const std::string& path, const Image& image)
{
    const std::size_t w = static_cast<std::size_t>(image.width), h = static_cast<std::size_t>(image.height);
    const std::size_t stride = (w * 3 + 3) & ~static_cast<std::size_t>(3);
    // The header of an empty picture supplies the fixed fields; only the sizes are patched in.
    std::vector<std::uint8_t> header = EncodeBmp(Image(0, 0));
    Put32(&header[2], static_cast<std::uint32_t>(54 + stride * h));
    Put32(&header[18], static_cast<std::uint32_t>(w));
    Put32(&header[22], static_cast<std::uint32_t>(h));
    Put32(&header[34], static_cast<std::uint32_t>(stride * h));
    WriteWith(path, [&](OutputFile& f) {
        f.Write(header.data(), header.size());
        // Bottom row first, in chunks of rows.
        const std::size_t rowsPerChunk = std::max<std::size_t>(1, (256 * 1024) / std::max<std::size_t>(1, stride));
        std::vector<std::uint8_t> chunk(rowsPerChunk * stride, 0);
        for (std::size_t done = 0; done < h;) {
            const std::size_t n = std::min(rowsPerChunk, h - done);
            for (std::size_t r = 0; r < n; ++r) {
                // The last picture row is written first, matching the positive height in the
                // header.
                const Rgba* src = image.pixels.data() + (h - 1 - done - r) * w;
                std::uint8_t* row = chunk.data() + r * stride;
                for (std::size_t x = 0; x < w; ++x) {
                    const Rgba c = src[x];
                    row[3 * x] = Blue(c);
                    row[3 * x + 1] = Green(c);
                    row[3 * x + 2] = Red(c);
                }
            }
            // The last chunk may be partial, so only n rows are written.
            f.Write(chunk.data(), n * stride);
            done += n;
        }
    });
}

void WritePng(const std::string& path, const Image& image, int compressionLevel)
{
    std::vector<std::uint8_t> bytes;
    try {
        // Encoding is finished before the file is opened, so an encode failure never touches path.
        bytes = PngFileBytes(image, compressionLevel);
    } catch (const PictureError& e) {
        throw PictureError("cannot write " + path + ": " + e.what());
    }
    WriteWith(path, [&](OutputFile& f) { f.Write(bytes.data(), bytes.size()); });
}

void WriteFileBytes(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    WriteWith(path, [&](OutputFile& f) { f.Write(bytes.data(), bytes.size()); });
}

std::vector<std::uint8_t> ReadFileBytes(const std::string& path, std::size_t maxBytes, const char* what)
{
    const OpenedInput in = OpenInput(path);
    if (in.kind == OpenedInput::Kind::Directory)
        throw PictureError("cannot read " + Escaped(path) + ": " + std::strerror(EISDIR));
    if (in.kind == OpenedInput::Kind::Other)
        throw PictureError(NotRegularFileMessage(path));
    if (!in.fd)
        throw PictureError("cannot read " + Escaped(path) + ": " + std::strerror(in.error));
    // Checked before the buffer is allocated, so an oversized file costs nothing.
    if (static_cast<std::uint64_t>(in.size) > maxBytes) {
        throw PictureError(Escaped(path) + " holds " + std::to_string(in.size) + " bytes, more than " +
                           std::to_string(maxBytes) + " (" + what + "); it is not read");
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(in.size));
    std::size_t done = 0;
    int err = 0;
    // Reads until the buffer is full, the file ends or a read fails.
    while (done < bytes.size()) {
        const std::ptrdiff_t n = ReadSome(in.fd.Get(), bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            err = errno;
            break;
        }
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    if (err)
        throw PictureError("cannot read " + Escaped(path) + ": " + std::strerror(err));
    // A file that shrank after opening yields just the bytes read.
    bytes.resize(done);
    return bytes;
}

Image DecodePngBytes(std::span<const std::uint8_t> bytes)
{
    PngSource src{bytes.data(), bytes.size(), 0, {}};
    // Default text for a failure before libpng sets its own message, such as a struct that cannot
    // be created.
    std::snprintf(src.error, sizeof src.error, "libpng could not start");
    // Only the 8-byte signature is checked here; libpng validates the rest.
    if (bytes.size() < 8 || png_sig_cmp(bytes.data(), 0, 8) != 0)
        throw PictureError("it is not a PNG picture");
    Image image;
    std::vector<png_bytep> rows;
    if (!DecodePngInto(&src, &image, &rows))
        throw PictureError(src.error);
    return image;
}

Image DecodeBmpBytes(std::span<const std::uint8_t> b)
{
    if (b.size() < 54 || b[0] != 'B' || b[1] != 'M')
        throw PictureError("it is not a BMP picture");
    const std::uint32_t offset = ReadU32(&b[10]);
    const std::uint32_t headerSize = ReadU32(&b[14]);
    // Width and height are signed fields; a negative height marks rows stored top first.
    const std::int64_t w = static_cast<std::int32_t>(ReadU32(&b[18]));
    const std::int64_t rawH = static_cast<std::int32_t>(ReadU32(&b[22]));
    const int bits = ReadU16(&b[28]);
    const std::uint32_t compression = ReadU32(&b[30]);
    const std::int64_t h = rawH < 0 ? -rawH : rawH;
    const bool indexed = bits == 1 || bits == 4 || bits == 8;
    // Accepts uncompressed data (compression 0) at any listed depth, or channel masks (compression
    // 3) at 32 bits only.
    if (headerSize < 40 || (bits != 24 && bits != 32 && !indexed) || compression > 3 || compression == 1 ||
        compression == 2 || (compression == 3 && bits != 32))
        throw PictureError("it is not an uncompressed BMP picture of 1, 4, 8, 24 or 32 bits (" + std::to_string(bits) +
                           " bits, compression " + std::to_string(compression) + ")");
    if (w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide)
        throw PictureError("the picture is " + std::to_string(w) + "x" + std::to_string(h) + "; sides must be 1 to " +
                           std::to_string(kMaxSide));
    // 3 or 4 for direct colour; indexed pixels are located by bit position below instead.
    const std::size_t bpp = static_cast<std::size_t>(bits / 8);
    // Rows are padded to 4 bytes. 3 pixels of 24 bits give (72 + 31) / 32 * 4 = 12 bytes.
    const std::size_t stride = ((static_cast<std::size_t>(w) * static_cast<std::size_t>(bits) + 31) / 32) * 4;
    // The pixels must start after both headers and inside the file.
    if (offset < 14 + std::uint64_t(headerSize) || offset >= b.size())
        throw PictureError("its pixel data's offset " + std::to_string(offset) + " (bytes 10 to 13) lies " +
                           (offset < b.size()
                                ? "inside the headers, which end at " + std::to_string(14 + std::uint64_t(headerSize))
                                : "past the end of the file, which holds " + std::to_string(b.size()) + " bytes"));
    // Dividing instead of multiplying stride by h keeps the test free of overflow.
    if ((b.size() - offset) / stride < static_cast<std::size_t>(h))
        throw PictureError("the picture declares " + std::to_string(w) + "x" + std::to_string(h) + " (" +
                           std::to_string(stride * static_cast<std::size_t>(h)) +
                           " bytes of pixels) but the file holds " + std::to_string(b.size()) + " bytes");
    // Channel masks: BI_BITFIELDS gives them after the 40-byte header (alpha only in longer headers);
    // plain 32-bit pixels are B, G, R and an alpha byte that many writers leave 0.
    std::uint32_t masks[4] = {0x00FF0000u, 0x0000FF00u, 0x000000FFu, bits == 32 ? 0xFF000000u : 0u};
    if (compression == 3) {
        // The three masks lie at bytes 54 to 65, and an alpha mask at 66 to 69 only in headers of
        // 56 bytes or more.
        if (b.size() < 66 || (headerSize >= 56 && b.size() < 70))
            throw PictureError("the file ends inside its BMP channel masks");
        masks[0] = ReadU32(&b[54]);
        masks[1] = ReadU32(&b[58]);
        masks[2] = ReadU32(&b[62]);
        masks[3] = headerSize >= 56 ? ReadU32(&b[66]) : 0;
    }
    // Scales a masked field to 0..255 with rounding. A 5-bit mask of 0x1F gives max 31, so 16
    // becomes (16 * 255 + 15) / 31 = 132 and 31 becomes 255. A zero mask means the channel is
    // absent and reads as 255.
    auto channel = [](std::uint32_t v, std::uint32_t mask) -> std::uint32_t {
        if (mask == 0)
            return 255;
        const int shift = std::countr_zero(mask);
        const std::uint32_t max = mask >> shift;
        return static_cast<std::uint32_t>((static_cast<std::uint64_t>((v & mask) >> shift) * 255 + max / 2) / max);
    };
    Image image(static_cast<int>(w), static_cast<int>(h));
    if (indexed) {
        // The palette follows the headers: biClrUsed entries (0: all 2^bits) of blue, green, red, unused.
        const std::uint32_t used = ReadU32(&b[46]);
        const std::uint32_t colours = used == 0 ? (1u << bits) : used;
        // The palette may not exceed 2^bits entries and must end before the pixel data.
        if (colours > (1u << bits) || 14 + std::uint64_t(headerSize) + 4 * std::uint64_t(colours) > offset)
            throw PictureError("its palette of " + std::to_string(colours) + " colours does not fit a " +
                               std::to_string(bits) + "-bit picture before its pixel data at " +
                               std::to_string(offset));
        std::vector<Rgba> palette(colours);
        for (std::uint32_t i = 0; i < colours; ++i) {
            // The palette starts right after the info header and stores blue, green, red and an
            // unused byte.
            const std::uint8_t* c = b.data() + 14 + headerSize + 4 * i;
            palette[i] = PackRgba(c[2], c[1], c[0], 255);
        }
        for (std::int64_t y = 0; y < h; ++y) {
            // With a negative height the file's rows are already top first.
            const std::size_t fileRow = rawH < 0 ? static_cast<std::size_t>(y) : static_cast<std::size_t>(h - 1 - y);
            const std::uint8_t* row = b.data() + offset + fileRow * stride;
            Rgba* out = image.pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(w);
            for (std::int64_t x = 0; x < w; ++x) {
                const std::size_t bit = static_cast<std::size_t>(x) * static_cast<std::size_t>(bits);
                // Pixels are packed from the high bits of each byte. At 4 bits, x 0 shifts by 8 -
                // 4 - 0 = 4 for the high nibble, and x 1 shifts by 0 for the low one.
                const unsigned index = (row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
                // A palette shorter than 2^bits lets an index point past it, which is refused
                // rather than read.
                if (index >= colours)
                    throw PictureError("its pixel at " + std::to_string(x) + ", " + std::to_string(y) + " is colour " +
                                       std::to_string(index) + " of a palette of " + std::to_string(colours));
                out[x] = palette[index];
            }
        }
        return image;
    }
    bool anyAlpha = false;
    for (std::int64_t y = 0; y < h; ++y) {
        const std::size_t fileRow = rawH < 0 ? static_cast<std::size_t>(y) : static_cast<std::size_t>(h - 1 - y);
        const std::uint8_t* row = b.data() + offset + fileRow * stride;
        Rgba* out = image.pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(w);
        for (std::int64_t x = 0; x < w; ++x) {
            const std::uint8_t* px = row + static_cast<std::size_t>(x) * bpp;
            if (bpp == 3) {
                out[x] = PackRgba(px[2], px[1], px[0], 255);
                continue;
            }
            const std::uint32_t v = ReadU32(px);
            const std::uint32_t a = channel(v, masks[3]);
            // Records whether any pixel has a nonzero alpha, for the fix-up below.
            anyAlpha |= masks[3] != 0 && a != 0;
            out[x] = PackRgba(channel(v, masks[0]), channel(v, masks[1]), channel(v, masks[2]), a);
        }
    }
    // An alpha channel that is 0 everywhere is an unused byte, not a transparent picture.
    if (bpp == 4 && masks[3] != 0 && !anyAlpha)
        for (Rgba& p : image.pixels)
            p |= 0xFF000000u;
    return image;
}

Image ReadPng(const std::string& path)
{
    // Caps the file at kMaxPngFileBytes before it is read.
    const std::vector<std::uint8_t> bytes =
        ReadFileBytes(path, kMaxPngFileBytes, "the most a PNG picture of 4096 x 4096 takes");
    try {
        return DecodePngBytes(bytes);
    } catch (const PictureError& e) {
        throw PictureError(Escaped(path) + " is not a readable PNG picture: " + e.what());
    }
}

Image ReadPicture(const std::string& path)
{
    // One cap for every format, the larger of the two, since the format is known only after
    // reading.
    return DecodePicture(ReadFileBytes(path, std::max(kMaxPngFileBytes, kMaxBmpFileBytes),
                                       "the most a PNG picture of 4096 x 4096 takes"),
                         path);
}

Image DecodePicture(std::span<const std::uint8_t> bytes, const std::string& path)
{
    // Matches magic at offset at only when the bytes reach that far, so short files match nothing.
    const auto starts = [&](std::string_view magic, std::size_t at = 0) {
        return bytes.size() >= at + magic.size() && std::memcmp(bytes.data() + at, magic.data(), magic.size()) == 0;
    };
    // Each branch rethrows with the path and the format the leading bytes announced.
    if (starts("\x89PNG")) {
        try {
            return DecodePngBytes(bytes);
        } catch (const PictureError& e) {
            throw PictureError(Escaped(path) + " is not a readable PNG picture: " + e.what());
        }
    }
    if (starts("BM")) {
        try {
            return DecodeBmpBytes(bytes);
        } catch (const PictureError& e) {
            throw PictureError(Escaped(path) + " is not a readable BMP picture: " + e.what());
        }
    }
    if (starts("\xFF\xD8\xFF")) {
        try {
            return DecodeJpegBytes(bytes);
        } catch (const PictureError& e) {
            throw PictureError(Escaped(path) + " is not a readable JPEG picture: " + e.what());
        }
    }
    // These guesses only improve the message. TGA has no leading signature, so it is guessed from
    // the file name.
    std::string seems;
    if (starts("RIFF") && starts("WEBP", 8))
        seems = ", but a WebP picture";
    else if (starts("GIF8"))
        seems = ", but a GIF picture";
    else if (path.size() >= 4 &&
             (path.compare(path.size() - 4, 4, ".tga") == 0 || path.compare(path.size() - 4, 4, ".TGA") == 0))
        seems = ", but a TGA picture by its name";
    throw PictureError(Escaped(path) + " is neither a PNG, a BMP nor a JPEG picture" + seems +
                       ". Pictures are read as PNG (any bit depth or colour type), BMP (uncompressed, 1, 4, 8, 24 or "
                       "32 bits) or JPEG; save it as PNG and try again");
}

Image ReadBmp(const std::string& path)
{
    // Capped at kMaxBmpFileBytes, and any decode failure is reported as a BMP failure, whatever
    // the bytes hold.
    const std::vector<std::uint8_t> bytes =
        ReadFileBytes(path, kMaxBmpFileBytes, "the most a BMP picture of 4096 x 4096 takes");
    try {
        return DecodeBmpBytes(bytes);
    } catch (const PictureError& e) {
        throw PictureError(Escaped(path) + " is not a readable BMP picture: " + e.what());
    }
}

}  // namespace veskar::pvr
