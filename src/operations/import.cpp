/*
 * Re-encodes an edited picture into an archive entry's own layout and writes it as one journaled
 * change. WritePicture holds the archive for writing before it reads the entry, then
 * EncodeForEntry checks the sides, the fit and the format and encodes the picture; with
 * makePalette, EncodeWithNewPalette chooses the palette instead. The palette file is written
 * before the archive changes. An unchanged or declined result returns without adding anything, and
 * copies that are still identical join the same write before Commit. Psnr and PsnrText measure,
 * and then phrase, how close a lossy layout came.
 */
#include "operations/import.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "catalogue/entry.h"
#include "encode/encode.h"
#include "journal/journal.h"
#include "operations/copies.h"
#include "operations/outputs.h"
#include "platform/files.h"
#include "platform/text.h"
#include "pvr/format.h"
#include "pvr/picture.h"

namespace veskar {

namespace {

std::string Quoted(const EntryTexture& t)
{
    // t.mark is shown as the row, so refusals and warnings name the texture the same way
    // everywhere.
    return "\"" + Escaped(t.header.name) + "\" (row " + std::to_string(t.mark) + ")";
}

// The palette chosen from the picture in the entry's palette format, and the picture against it.
EncodedPicture EncodeWithNewPalette(const EntryTexture& t, const pvr::Image& picture, const pvr::EncodeOptions& options)
{
    const std::uint8_t pf = t.header.pixelFormat, df = t.header.dataFormat;
    // Refused before any encoding, so no palette file is produced for a direct-colour texture.
    if (!pvr::IsPalettised(df))
        throw ImportRefused(
            "Texture " + Quoted(t) + " has the data format " + pvr::HexCode(df) +
            ", which uses no palette; a palette is made only for palettised textures. Nothing was written");
    // EncodeData chooses the palette together with the indices and returns both.
    pvr::Encoded encoded = pvr::EncodeData(picture, pf, df, options);
    EncodedPicture out;
    out.paletteFile = pvr::EncodePalette(encoded.palette, pf);
    // The palette is read back from its encoded PVP bytes, so the PSNR is measured against the
    // colours as the file stores them in the entry's palette format.
    const pvr::Palette palette = pvr::ReadPalette(out.paletteFile);
    out.bytes = std::move(encoded.data);
    // Pads or truncates the encoder's output to exactly the layout size, so the comparison with
    // t.data and the later write cover the layout and nothing past it.
    out.bytes.resize(t.LayoutBytes());
    // paletteFile is kept even when the indices are unchanged, so the caller can still write the
    // file.
    if (out.bytes == t.data) {
        out.unchanged = true;
        out.bytes.clear();
        return out;
    }
    out.psnr = Psnr(picture, pvr::DecodeData(pf, df, t.header.width, t.header.height, out.bytes, &palette));
    return out;
}

}  // namespace

// VQ and palettised data formats count as lossy whatever the pixel format is, and so do YUV422 and
// bump pixel formats whatever the data format is.
bool IsLossyLayout(std::uint8_t pixelFormat, std::uint8_t dataFormat)
{
    return pvr::IsVq(dataFormat) || pvr::IsPalettised(dataFormat) || pixelFormat == pvr::pixel::Yuv422 ||
           pixelFormat == pvr::pixel::Bump;
}

double Psnr(const pvr::Image& a, const pvr::Image& b)
{
    // Pictures with different sides get 0, the lowest value, rather than a comparison.
    if (a.width != b.width || a.height != b.height)
        return 0;
    double sum = 0;
    for (std::size_t i = 0; i < a.pixels.size(); ++i) {
        const pvr::Rgba p = a.pixels[i], q = b.pixels[i];
        // Each packed Rgba holds four 8-bit channels, and every channel adds its squared
        // difference.
        for (int shift = 0; shift < 32; shift += 8) {
            const int d = static_cast<int>((p >> shift) & 255) - static_cast<int>((q >> shift) & 255);
            sum += d * d;
        }
    }
    // An empty picture counts as equal, which avoids dividing by zero at the next line.
    if (sum == 0 || a.pixels.empty())
        return std::numeric_limits<double>::infinity();
    // Example: one pixel with a single channel off by 16 gives sum 256 and mse 256 / 4 = 64, so
    // the result is 10·log10(65025 / 64) ≈ 30.07 dB.
    const double mse = sum / (4.0 * static_cast<double>(a.pixels.size()));
    return std::min(99.0, 10.0 * std::log10(255.0 * 255.0 / mse));
}

std::string PsnrText(double psnr)
{
    // An infinite value from Psnr means the pictures are equal.
    if (std::isinf(psnr))
        return "exact";
    char text[32];
    std::snprintf(text, sizeof text, "PSNR %.2f dB", psnr);
    return text;
}

std::string JournalTexture(const TextureCatalogue& catalogue, int row)
{
    // A row outside the catalogue is recorded as its number alone, for example "-1".
    if (row < 0 || static_cast<std::size_t>(row) >= catalogue.Count())
        return std::to_string(row);
    return std::to_string(row) + " " + catalogue.names[static_cast<std::size_t>(row)];
}

pvr::Image ReadPicture(const std::string& path) { return pvr::ReadPicture(path); }

// Builds default options: no dither, no makePalette, no confirm and no copies.
EncodedPicture EncodeForEntry(const EntryTexture& t, const pvr::Image& picture, const pvr::Palette* palette)
{
    ImportOptions options;
    options.palette = palette;
    return EncodeForEntry(t, picture, options);
}

EncodedPicture EncodeForEntry(const EntryTexture& t, const pvr::Image& picture, const ImportOptions& options)
{
    const pvr::Palette* palette = options.palette;
    const std::uint8_t pf = t.header.pixelFormat, df = t.header.dataFormat;
    // The checks run in this order, and each one throws before any encoding is done.
    if (!t.layout)
        throw ImportRefused("Texture " + Quoted(t) + " cannot be encoded: " + t.layoutError);
    // Palettised layouts are checked only by their data format; other layouts need an encodable
    // pixel format.
    if (!pvr::IsPalettised(df) && !pvr::IsSupportedPixelFormat(pf))
        throw ImportRefused("Texture " + Quoted(t) + " has the pixel format " + pvr::HexCode(pf) +
                            ", which cannot be encoded");
    if (picture.width != t.header.width || picture.height != t.header.height)
        throw ImportRefused("The picture is " + SidesText(picture.width, picture.height) + ", texture " + Quoted(t) +
                            " is " + SidesText(t.header.width, t.header.height) + "; nothing was written");
    if (!t.Fits())
        throw ImportRefused("The layout of texture " + Quoted(t) + " needs " + std::to_string(t.LayoutBytes()) +
                            " bytes, its room holds " + std::to_string(t.roomBytes) + "; nothing was written");

    pvr::EncodeOptions encodeOptions;
    encodeOptions.dither = options.dither;
    // The given palette is ignored on this path, and neither the transparency check nor the
    // grey-ramp warning is applied.
    if (!options.makePalette.empty())
        return EncodeWithNewPalette(t, picture, encodeOptions);

    // Pal4 layouts index 16 colours and other palettised layouts 256; a non-palettised layout does
    // not use this ramp.
    const pvr::Palette grey = pvr::GreyRamp(t.layout->kind == pvr::Kind::Pal4 ? 16 : 256);
    const pvr::Palette& used = palette ? *palette : grey;
    EncodedPicture out;
    // The current picture is decoded with the same palette, so an unedited export compares equal
    // and is not encoded at all.
    const pvr::Image now = WholePicture(t, &used);
    if (now.pixels == picture.pixels) {
        out.unchanged = true;
        return out;
    }
    // Palettised layouts map onto the existing colours; direct layouts are encoded from the
    // picture.
    pvr::Encoded encoded = pvr::IsPalettised(df) ? pvr::EncodeIndexed(picture, df, used.colours, encodeOptions)
                                                 : pvr::EncodeData(picture, pf, df, encodeOptions);
    out.bytes = std::move(encoded.data);
    out.bytes.resize(t.LayoutBytes());
    // The bytes are compared after the resize, so the comparison with t.data covers exactly the
    // layout.
    if (out.bytes == t.data) {
        // A lossy layout's picture imported again: the texture already holds its encoding.
        out.unchanged = true;
        out.bytes.clear();
        return out;
    }
    const pvr::Image result = pvr::DecodeData(pf, df, t.header.width, t.header.height, out.bytes, &used);
    // Lossless layouts leave psnr empty, so the grey-ramp check below cannot fire for them.
    if (IsLossyLayout(pf, df))
        out.psnr = Psnr(picture, result);
    // A picture without any transparency (a 24-bit BMP, an RGB PNG) over a texture that has some.
    const auto opaque = [](pvr::Rgba p) { return (p >> 24) == 255; };
    // Runs only when every pixel of the picture is fully opaque; it counts texels whose alpha is
    // below 255 now and 255 in the result.
    if (std::all_of(picture.pixels.begin(), picture.pixels.end(), opaque))
        for (std::size_t i = 0; i < now.pixels.size() && i < result.pixels.size(); ++i)
            out.transparencyLost += !opaque(now.pixels[i]) && opaque(result.pixels[i]) ? 1 : 0;
    if (out.transparencyLost > 0)
        out.warnings.push_back("The picture has no transparency, so " + std::to_string(out.transparencyLost) +
                               " of the " + std::to_string(now.pixels.size()) + " texels of texture " + Quoted(t) +
                               " that are transparent now become opaque; a picture with alpha (a PNG with an "
                               "alpha channel) keeps them");
    // Fires only for a palettised texture given no palette whose result falls below 25 dB.
    if (pvr::IsPalettised(df) && !palette && out.psnr && *out.psnr < kGreyRampWarningPsnr)
        out.warnings.push_back("Texture " + Quoted(t) +
                               " is palettised and no palette was given, so the picture was mapped onto the grey "
                               "ramp: " +
                               PsnrText(*out.psnr) +
                               ". Give the texture's palette with --palette FILE.pvp, or let one be chosen from the "
                               "picture with --make-palette FILE.pvp");
    return out;
}

ImportResult ImportPicture(const WorkFolders& folders, const std::string& archivePath,
                           const TextureCatalogue& catalogue, int row, const std::string& picturePath,
                           const pvr::Palette* palette)
{
    ImportOptions options;
    options.palette = palette;
    return ImportPicture(folders, archivePath, catalogue, row, picturePath, options);
}

ImportResult ImportPicture(const WorkFolders& folders, const std::string& archivePath,
                           const TextureCatalogue& catalogue, int row, const std::string& picturePath,
                           const ImportOptions& options)
{
    // The picture is read before the archive is held, so a picture that cannot be read touches
    // nothing.
    const pvr::Image picture = ReadPicture(picturePath);
    return WritePicture(folders, archivePath, catalogue, row, picture, picturePath, options, journal::Kind::Import);
}

ImportResult WritePicture(const WorkFolders& folders, const std::string& archivePath, const TextureCatalogue& catalogue,
                          int row, const pvr::Image& picture, const std::string& picturePath,
                          const ImportOptions& options, journal::Kind kind)
{
    // Created first, so the archive is held from before the entry is read until Commit; an
    // exception before Commit leaves the archive as it was.
    ArchiveWrite write(archivePath, catalogue, kind);
    const EntryTexture texture = ReadEntryTexture(archivePath, catalogue, row);
    EncodedPicture encoded = EncodeForEntry(texture, picture, options);

    ImportResult result;
    result.name = texture.header.name;
    result.row = row;
    result.offset = texture.DataOffset();
    result.pixelFormat = texture.header.pixelFormat;
    result.dataFormat = texture.header.dataFormat;
    // The palette file is written before the unchanged check, so it is written even when the
    // texture keeps its bytes.
    if (!options.makePalette.empty()) {
        ArchiveFiles(folders, archivePath).Check(options.makePalette);
        try {
            WriteWholeFile(options.makePalette, std::string(encoded.paletteFile.begin(), encoded.paletteFile.end()));
        } catch (const std::exception& e) {
            throw Error("The palette file " + Escaped(options.makePalette) + " cannot be written (" + e.what() +
                        "); texture " + Quoted(texture) + " was left alone");
        }
        result.paletteFile = options.makePalette;
        result.paletteColours = texture.layout->kind == pvr::Kind::Pal4 ? 16 : 256;
    }
    // Returns without Add or Commit, so no change is journaled.
    if (encoded.unchanged) {
        result.unchanged = true;
        result.text = UnchangedText(result);
        return result;
    }
    result.bytes = encoded.bytes.size();
    result.psnr = encoded.psnr;
    result.warnings = encoded.warnings;
    // confirm is asked only when there are warnings and a callback was given; a false answer
    // returns before anything is added.
    if (!encoded.warnings.empty() && options.confirm && !options.confirm(encoded.warnings)) {
        result.declined = true;
        result.text = DeclinedText(picturePath, result);
        return result;
    }
    if (!options.copies.empty())
        result.copies = StillIdentical(archivePath, catalogue, texture, options.copies);
    // The row and its copies go into the same write, so one Commit journals them as a single
    // change.
    write.Add(row, texture.DataOffset(), encoded.bytes);
    write.AddCopies(result.copies, encoded.bytes);
    write.Commit();
    result.text = ImportedText(picturePath, result);
    return result;
}

}  // namespace veskar
