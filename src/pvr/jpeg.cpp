// JPEG pictures through libjpeg-turbo.
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>

#include "pvr/format.h"
#include "pvr/picture.h"

namespace veskar::pvr {

namespace {

// libjpeg leaves a failed call by this longjmp; the message is kept for the exception.
struct JpegError {
    // manager must stay the first member. info->err points at it, and JpegErrorExit casts that
    // pointer back to the whole JpegError.
    jpeg_error_mgr manager;
    // Filled by setjmp in the Into functions and jumped to by JpegErrorExit.
    std::jmp_buf jump;
    // Holds the text libjpeg formats for a failure; the callers throw it as the PictureError
    // message.
    char message[JMSG_LENGTH_MAX];
};

// Replaces libjpeg's default error exit, which ends the process. The formatted message is saved
// before jumping back to the setjmp.
void JpegErrorExit(j_common_ptr info)
{
    auto* error = reinterpret_cast<JpegError*>(info->err);
    (*info->err->format_message)(info, error->message);
    std::longjmp(error->jump, 1);
}

// Drops libjpeg's warning and trace messages, so nothing is printed.
void JpegQuiet(j_common_ptr, int) {}

// Kept free of objects with destructors, as the longjmp passes over this frame.
bool DecodeJpegInto(std::span<const std::uint8_t> bytes, JpegError* error, Image* image, std::vector<std::uint8_t>* row,
                    bool* tooLarge)
{
    jpeg_decompress_struct info;
    info.err = jpeg_std_error(&error->manager);
    error->manager.error_exit = JpegErrorExit;
    error->manager.emit_message = JpegQuiet;
    // Returns a second time, with a nonzero value, when libjpeg fails. info is destroyed there and
    // false reported.
    if (setjmp(error->jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    // libjpeg reads straight from the caller's span, which must outlive the decode.
    jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&info, TRUE);
    // The sides are checked right after the header is read, before any pixel memory is allocated.
    if (info.image_width < 1 || info.image_height < 1 || info.image_width > static_cast<unsigned>(kMaxSide) ||
        info.image_height > static_cast<unsigned>(kMaxSide)) {
        std::snprintf(error->message, sizeof error->message,
                      "it is %u x %u; pictures of 1 to %d texels a side are read", info.image_width, info.image_height,
                      kMaxSide);
        *tooLarge = true;
        jpeg_destroy_decompress(&info);
        return false;
    }
    // Asking for RGB makes libjpeg convert greyscale and other colour spaces, so every row holds
    // three bytes per pixel.
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    *image = Image(static_cast<int>(info.output_width), static_cast<int>(info.output_height), Image::Unset{});
    // The row buffer and image belong to the caller, so a longjmp out of this frame skips no
    // destructor.
    row->resize(static_cast<std::size_t>(info.output_width) * 3);
    while (info.output_scanline < info.output_height) {
        // Taken before the read, which advances output_scanline.
        const unsigned y = info.output_scanline;
        JSAMPROW rows[1] = {row->data()};
        jpeg_read_scanlines(&info, rows, 1);
        Rgba* out = image->pixels.data() + static_cast<std::size_t>(y) * info.output_width;
        for (unsigned x = 0; x < info.output_width; ++x)
            out[x] = PackRgba((*row)[x * 3], (*row)[x * 3 + 1], (*row)[x * 3 + 2], 255);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

bool EncodeJpegInto(const Image& image, int quality, JpegError* error, std::vector<std::uint8_t>* row,
                    unsigned char** buffer, unsigned long* size)
{
    jpeg_compress_struct info;
    info.err = jpeg_std_error(&error->manager);
    error->manager.error_exit = JpegErrorExit;
    error->manager.emit_message = JpegQuiet;
    if (setjmp(error->jump)) {
        jpeg_destroy_compress(&info);
        return false;
    }
    jpeg_create_compress(&info);
    // libjpeg allocates buffer and sets size as it writes. The caller releases buffer.
    jpeg_mem_dest(&info, buffer, size);
    info.image_width = static_cast<JDIMENSION>(image.width);
    info.image_height = static_cast<JDIMENSION>(image.height);
    // Three components, so alpha is dropped when rows are packed below.
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    // TRUE limits the quantisation values to what baseline JPEG allows.
    jpeg_set_quality(&info, quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    row->resize(static_cast<std::size_t>(image.width) * 3);
    while (info.next_scanline < info.image_height) {
        const Rgba* in = image.pixels.data() + static_cast<std::size_t>(info.next_scanline) * image.width;
        for (int x = 0; x < image.width; ++x) {
            (*row)[x * 3] = Red(in[x]);
            (*row)[x * 3 + 1] = Green(in[x]);
            (*row)[x * 3 + 2] = Blue(in[x]);
        }
        JSAMPROW rows[1] = {row->data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return true;
}

}  // namespace

Image DecodeJpegBytes(std::span<const std::uint8_t> bytes)
{
    JpegError error{};
    Image image;
    std::vector<std::uint8_t> row;
    bool tooLarge = false;
    // The message was set either by JpegErrorExit or by the side check.
    if (!DecodeJpegInto(bytes, &error, &image, &row, &tooLarge))
        throw PictureError(error.message);
    return image;
}

std::vector<std::uint8_t> EncodeJpeg(const Image& image, int quality)
{
    JpegError error{};
    std::vector<std::uint8_t> row;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    const bool ok = EncodeJpegInto(image, quality, &error, &row, &buffer, &size);
    std::vector<std::uint8_t> bytes;
    // The bytes are copied out before buffer is released.
    if (ok)
        bytes.assign(buffer, buffer + size);
    // Freed on failure too, since the memory destination may already have allocated it.
    std::free(buffer);
    if (!ok)
        throw PictureError(std::string("the picture cannot be written as JPEG: ") + error.message);
    return bytes;
}

}  // namespace veskar::pvr
