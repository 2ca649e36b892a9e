// Writes a small PVR file of every layout into a folder, as a starting corpus for the fuzz target.
#include <cstdio>
#include <fstream>
#include <string>

#include "encode/encode.h"
#include "pvr/picture.h"

int main(int argc, char** argv)
{
    using namespace veskar::pvr;
    // Needs exactly one argument, the folder; otherwise prints usage and exits with 64.
    if (argc != 2) {
        std::fprintf(stderr, "usage: pvr_fuzz_seeds DIR\n");
        return 64;
    }
    // An 8 x 8 picture whose pixels come from their index times a constant, wrapping as unsigned,
    // so neighbours differ.
    Image img(8, 8);
    for (std::size_t i = 0; i < img.pixels.size(); ++i)
        img.pixels[i] = static_cast<Rgba>(i * 0x9E3779B9u);
    // Fourteen data formats with four pixel formats each give 56 files, named seed_ + data format
    // + _ + pixel format in HexCode's form.
    const std::uint8_t formats[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0B, 0x0D, 0x10, 0x11, 0x12};
    for (std::uint8_t df : formats)
        for (std::uint8_t pf : {pixel::Argb1555, pixel::Rgb565, pixel::Yuv422, pixel::Bump}) {
            const std::vector<std::uint8_t> file = EncodePvr(img, pf, df);
            std::ofstream(std::string(argv[1]) + "/seed_" + HexCode(df) + "_" + HexCode(pf) + ".pvr", std::ios::binary)
                .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
        }
    // A 16-colour palette, every entry the same colour, encoded as ARGB4444.
    const std::vector<std::uint8_t> pvp = EncodePalette(std::vector<Rgba>(16, 0xFF00FF00u), pixel::Argb4444);
    std::ofstream(std::string(argv[1]) + "/seed_palette.pvp", std::ios::binary)
        .write(reinterpret_cast<const char*>(pvp.data()), static_cast<std::streamsize>(pvp.size()));
    // Pictures for the PNG and BMP readers.
    for (const auto& [name, bytes] :
         {std::pair{"seed_picture.png", EncodePng(img)}, std::pair{"seed_picture.bmp", EncodeBmp(img)}})
        std::ofstream(std::string(argv[1]) + "/" + name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return 0;
}
