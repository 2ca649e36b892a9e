#pragma once
// Writing an edited picture back into an archive entry, re-encoded in the entry's own pixel format
// and data format: only the layout bytes of the entry's room change.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "journal/journal.h"
#include "operations/archive_write.h"
#include "operations/operations.h"
#include "operations/texture.h"
#include "platform/errors.h"
#include "pvr/decode.h"
#include "pvr/image.h"

namespace veskar {

// An import that is refused before anything is written: the picture's sides differ from the
// texture's, the layout does not fit the room, or the format cannot be encoded. The text names
// the texture and both sizes or the format.
class ImportRefused : public Error {
public:
    using Error::Error;
};

// What a picture becomes in its texture's layout.
struct EncodedPicture {
    bool unchanged = false;           // the picture equals the texture's whole picture: nothing to write
    std::vector<std::uint8_t> bytes;  // the layout bytes (empty when unchanged)
    std::optional<double> psnr;       // lossy layouts (VQ, small VQ, palettised, YUV): the result against the picture
    std::vector<std::uint8_t> paletteFile;  // with ImportOptions::makePalette: the PVP file of the palette chosen
    // What the result loses of the picture or of the texture that the user may not expect, one text
    // each, naming the texture: the transparency of texels a picture without alpha makes opaque, and a
    // coloured picture mapped onto the grey ramp of a palettised texture given no palette.
    std::vector<std::string> warnings;
    std::size_t transparencyLost = 0;  // texels transparent in the texture that the result makes opaque
};

// Below this PSNR a palettised texture imported without a palette is far from the picture.
inline constexpr double kGreyRampWarningPsnr = 25.0;

// How a picture is imported, beyond its texture's own formats.
struct ImportOptions {
    // Palettised layouts index this palette, else the grey ramp the decoder shows.
    const pvr::Palette* palette = nullptr;
    // 16-bit direct (ARGB1555, RGB565, ARGB4444, RGB555) and palettised layouts: error diffusion in
    // the stored bit depths. A picture of stored values (an unchanged export) is kept as it is.
    bool dither = false;
    // Palettised layouts: the palette is chosen from the picture (16 or 256 colours in the entry's
    // palette format), written to this PVP file and indexed; `palette` is then not used.
    std::string makePalette;
    // Asked before anything is written when the result has warnings (EncodedPicture::warnings); false
    // writes nothing (ImportResult::declined). Empty: written, the warnings in the result.
    std::function<bool(const std::vector<std::string>& warnings)> confirm;
    // The texture's identical copies to write with it (candidate rows): those still identical to it
    // under the archive's lock are written in the same change.
    std::vector<int> copies;
};

// Palettised layouts index the palette given, else the grey ramp the decoder shows.
// Throws ImportRefused; the texture's current picture is decoded with the same palette.
EncodedPicture EncodeForEntry(const EntryTexture& texture, const pvr::Image& picture,
                              const pvr::Palette* palette = nullptr);
// With makePalette the texture counts as unchanged when the new layout bytes equal its own; the
// palette file is returned in paletteFile either way. A texture that is not palettised is refused.
EncodedPicture EncodeForEntry(const EntryTexture& texture, const pvr::Image& picture, const ImportOptions& options);

// A layout whose result is not the picture itself, so a PSNR tells how close it came.
bool IsLossyLayout(std::uint8_t pixelFormat, std::uint8_t dataFormat);

// Peak signal-to-noise ratio in dB over the R, G, B and A channels: infinite for equal pictures, at
// most 99 for any others.
double Psnr(const pvr::Image& a, const pvr::Image& b);
// How close a result came, as messages say it: "PSNR 34.12 dB", or "exact" for an equal picture.
std::string PsnrText(double psnr);

// "ROW NAME", as the journal records a texture.
std::string JournalTexture(const TextureCatalogue& catalogue, int row);

// A PNG or BMP picture, by what the file holds (pvr::ReadPicture).
pvr::Image ReadPicture(const std::string& path);

// What a picture written into a texture did (PictureWritten: the texture, where, how many bytes, the
// copies written with it), and the line that says so.
struct ImportResult : PictureWritten {
    bool unchanged = false;
    std::string text;                   // one line for the user: what was written, or "unchanged"
    std::vector<std::string> warnings;  // EncodedPicture::warnings
    bool declined = false;              // ImportOptions::confirm said no: nothing was written
};

// The one write of a picture into a texture and, with options.copies, into those of them still
// identical to it, as one journaled change of `kind` (import or edit): the archive held for writing
// from before the entry is read, the picture encoded for it (EncodeForEntry), and, with makePalette, the
// palette file written before the archive is changed (a palette that cannot be written leaves the
// archive alone), also when the texture is unchanged. `picturePath` names the picture in the text.
// Throws ImportRefused for refusals, RangesConflict for copies that overlap with other bytes, the
// runtime's errors otherwise; nothing is written on any of them.
ImportResult WritePicture(const WorkFolders& folders, const std::string& archivePath, const TextureCatalogue& catalogue,
                          int row, const pvr::Image& picture, const std::string& picturePath,
                          const ImportOptions& options, journal::Kind kind);

// Reads the picture file and writes it into the catalogue row (WritePicture, of kind "import"). Throws
// the picture's PictureError too.
ImportResult ImportPicture(const WorkFolders& folders, const std::string& archivePath,
                           const TextureCatalogue& catalogue, int row, const std::string& picturePath,
                           const pvr::Palette* palette = nullptr);
ImportResult ImportPicture(const WorkFolders& folders, const std::string& archivePath,
                           const TextureCatalogue& catalogue, int row, const std::string& picturePath,
                           const ImportOptions& options);

}  // namespace veskar
