// Import with options: dithering (an unchanged export stays byte-identical, an edit is dithered) and
// a palette chosen from the picture, written as a PVP file before the archive changes.
#include <gtest/gtest.h>

#include "catalogue/catalogue.h"
#include "encode/encode.h"
#include "fixture.h"
#include "operations/batch.h"
#include "operations/import.h"
#include "operations/texture.h"
#include "platform/files.h"
#include "pvr/colour.h"
#include "pvr/decode.h"
#include "pvr/picture.h"

namespace veskar {
namespace {

using pvr::Image;
using pvr::PackRgba;

// Row 0: 8 x 8 RGB565 twiddled; row 1: 16 x 16 4-bit palettised with ARGB4444 palette colours;
// row 2: 8 x 8 RGB565 VQ.
class OptionsArchive : public testing::Test {
protected:
    // Writes a three-entry archive into the test's base folder, then builds the catalogue from the
    // offsets its index file lists, so every test starts from the same bytes.
    void SetUp() override
    {
        // Each pattern fills its layout exactly. 8 x 8 texels of 2 bytes give 128. 16 x 16 texels
        // of 4 bits give 128. The VQ entry holds 2048 bytes plus 16, one index for each of its 4 x
        // 4 blocks.
        archive = base.WriteArchive(
            "OPT.DAT", {test::Entry{pvr::pixel::Rgb565, pvr::data::Twiddled, 8, 8, "direct", test::Pattern(128)},
                        test::Entry{pvr::pixel::Argb4444, pvr::data::Pal4, 16, 16, "pal", test::Pattern(128, 3)},
                        test::Entry{pvr::pixel::Rgb565, pvr::data::Vq, 8, 8, "vq", test::Pattern(2048 + 16, 5)}});
        catalogue = ReadEntryHeaders(archive, LoadIndexFile(base.Folders().System(), archive).offsets);
    }
    // Reads the row from the archive on every call, so after an import it returns the bytes just
    // written.
    EntryTexture Texture(int row) const { return ReadEntryTexture(archive, catalogue, row); }
    // Writes the image as a PNG in the base folder and returns its full path. A second call with
    // the same name overwrites the file.
    std::string Picture(const std::string& name, const Image& img) const
    {
        const std::string path = base.Path() + "/" + name;
        pvr::WritePng(path, img);
        return path;
    }

    test::BaseFolder base;
    std::string archive;
    TextureCatalogue catalogue;
};

TEST_F(OptionsArchive, DitheringKeepsAnUnchangedExportAndDithersAnEdit)
{
    const std::string before = ReadWholeFile(archive);
    const std::string out = base.Path() + "/out";
    ASSERT_EQ(ExportAll(base.Folders(), archive, catalogue, out).failed, 0u);
    ImportAllOptions all;
    all.dither = true;
    // With dithering on, pictures equal to what the archive decodes to must still count as
    // unchanged, so no row is written.
    EXPECT_EQ(ImportAll(base.Folders(), archive, catalogue, out, all).Summary(), "0 imported, 3 unchanged, 0 failed");
    EXPECT_TRUE(ReadWholeFile(archive) == before);

    // Grey 100 is no RGB565 value: alone every texel is 99, dithered the texels mix.
    const std::string grey = Picture("grey.png", Image(8, 8, PackRgba(100, 100, 100, 255)));
    ImportOptions options;
    options.dither = true;
    // Both encodings start from the same picture and differ only in their options, so any byte
    // difference comes from dithering.
    const EncodedPicture plain = EncodeForEntry(Texture(0), pvr::ReadPng(grey), ImportOptions{});
    const EncodedPicture dithered = EncodeForEntry(Texture(0), pvr::ReadPng(grey), options);
    EXPECT_NE(plain.bytes, dithered.bytes);
    ImportPicture(base.Folders(), archive, catalogue, 0, grey, options);
    EXPECT_TRUE(Texture(0).data == dithered.bytes);
}

TEST_F(OptionsArchive, MadePaletteIsWrittenAndIndexed)
{
    // Three colours ARGB4444 stores exactly: the palette holds them and the texture shows the picture.
    Image picture(16, 16, PackRgba(0x11, 0x22, 0x33, 0xFF));
    for (int x = 0; x < 16; ++x) {
        // Every channel here has two equal hex digits, such as 0x88 or 0xCC, which is what a 4-bit
        // channel widened to 8 bits gives back. One row is fully transparent.
        picture.at(x, 3) = PackRgba(0xFF, 0xEE, 0x00, 0x88);
        picture.at(x, 9) = PackRgba(0x00, 0x00, 0xCC, 0x00);
    }
    ImportOptions options;
    options.makePalette = base.Path() + "/made.pvp";
    const ImportResult r = ImportPicture(base.Folders(), archive, catalogue, 1, Picture("p.png", picture), options);
    // A 4-bit palettised texture gets 16 colours, the count the report names.
    EXPECT_NE(r.text.find("palette of 16 colours written to " + options.makePalette), std::string::npos) << r.text;
    const pvr::Palette palette = pvr::ReadPalette(pvr::ReadFileBytes(options.makePalette));
    // Decoding row 1 through the palette read back from the written file must give every pixel of
    // the picture.
    EXPECT_TRUE(WholePicture(Texture(1), &palette).pixels == picture.pixels);
    // The file starts with the four bytes PVPL, and byte 8 holds the palette's pixel format, here
    // the texture's ARGB4444.
    EXPECT_EQ(ReadWholeFile(options.makePalette).substr(0, 4), "PVPL");
    EXPECT_EQ(static_cast<unsigned char>(ReadWholeFile(options.makePalette)[8]), pvr::pixel::Argb4444);

    // Again: the texture is unchanged, the palette written all the same.
    std::remove(options.makePalette.c_str());
    const ImportResult again = ImportPicture(base.Folders(), archive, catalogue, 1, Picture("p.png", picture), options);
    EXPECT_TRUE(again.unchanged) << again.text;
    EXPECT_TRUE(FileExists(options.makePalette));
}

TEST_F(OptionsArchive, MadePaletteIsRefusedOrUnwritableAndNothingChanges)
{
    const std::string before = ReadWholeFile(archive);
    ImportOptions options;
    options.makePalette = base.Path() + "/made.pvp";
    const std::string picture = Picture("d.png", Image(8, 8, PackRgba(200, 10, 10, 255)));
    // Row 0 is direct RGB565, so asking for a palette is refused, and no palette file is left
    // behind.
    try {
        ImportPicture(base.Folders(), archive, catalogue, 0, picture, options);
        ADD_FAILURE() << "a palette was made for a texture without one";
    } catch (const ImportRefused& e) {
        EXPECT_EQ(std::string(e.what()), "Texture \"direct\" (row 0) has the data format 0x01, which uses no palette; "
                                         "a palette is made only for palettised textures. Nothing was written");
    }
    EXPECT_FALSE(FileExists(options.makePalette));

    // The folder in this path does not exist, so the palette file for the palettised row 1 cannot
    // be created.
    options.makePalette = base.Path() + "/no such folder/made.pvp";
    const std::string palettised = Picture("q.png", Image(16, 16, PackRgba(200, 10, 10, 255)));
    try {
        ImportPicture(base.Folders(), archive, catalogue, 1, palettised, options);
        ADD_FAILURE() << "the palette file could not be written, yet the import went on";
    } catch (const Error& e) {
        // The error names the palette path and says the texture was left alone, and the archive
        // check below confirms it.
        EXPECT_NE(std::string(e.what()).find("The palette file " + options.makePalette + " cannot be written"),
                  std::string::npos)
            << e.what();
        EXPECT_NE(std::string(e.what()).find("texture \"pal\" (row 1) was left alone"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(ReadWholeFile(archive) == before);
}

}  // namespace
}  // namespace veskar
