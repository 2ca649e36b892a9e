// A stand-in for a paint program: `fake_editor STEP... FILE` performs each step on the picture file,
// 700 ms apart, and exits. Steps:
//   inplace     the picture changed, written over the file in place
//   rename      the picture changed, written to FILE.new and renamed over the file
//   wrongsize   a picture one pixel wider, written in place
//   half        the first half of a changed picture, and 700 ms later the whole of it
//   notpicture  a text file in place of the picture
//   handoff     exits at once, leaving the steps after it to a process of its own, as a paint program
//               does that passes the file to a copy of itself already running
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "pvr/colour.h"
#include "pvr/picture.h"

namespace {

void Pause() { std::this_thread::sleep_for(std::chrono::milliseconds(700)); }

void WriteInPlace(const std::string& path, const std::vector<std::uint8_t>& bytes, std::size_t n)
{
    FILE* f = std::fopen(path.c_str(), "r+b");
    if (!f)
        f = std::fopen(path.c_str(), "wb");
    if (!f)
        return;
    std::fwrite(bytes.data(), 1, n, f);
    std::fflush(f);
    if (::ftruncate(fileno(f), static_cast<off_t>(n)) != 0)
        std::perror("ftruncate");
    std::fclose(f);
}

// The picture as the editor opened it, with every pixel's colour moved by a step's amount.
std::vector<std::uint8_t> Changed(const veskar::pvr::Image& in, int amount, int extraWidth = 0)
{
    using namespace veskar::pvr;
    Image out(in.width + extraWidth, in.height, PackRgba(0, 0, 0, 255));
    for (int y = 0; y < in.height; ++y)
        for (int x = 0; x < out.width; ++x) {
            const Rgba p = in.pixels[static_cast<std::size_t>(y * in.width + std::min(x, in.width - 1))];
            out.pixels[static_cast<std::size_t>(y * out.width + x)] = p ^ PackRgba(amount, amount, amount, 0);
        }
    return EncodePng(out);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return 64;
    const std::string file = argv[argc - 1];
    int amount = 0x10;
    const veskar::pvr::Image opened = veskar::pvr::ReadPng(file);
    for (int i = 1; i < argc - 1; ++i) {
        const std::string step = argv[i];
        if (step == "handoff") {
            if (::fork() != 0)
                return 0;
            ::setsid();
            continue;
        }
        Pause();
        if (step == "inplace") {
            const auto bytes = Changed(opened, amount);
            WriteInPlace(file, bytes, bytes.size());
        } else if (step == "rename") {
            const auto bytes = Changed(opened, amount);
            WriteInPlace(file + ".new", bytes, bytes.size());
            std::rename((file + ".new").c_str(), file.c_str());
        } else if (step == "wrongsize") {
            const auto bytes = Changed(opened, amount, 1);
            WriteInPlace(file, bytes, bytes.size());
        } else if (step == "half") {
            const auto bytes = Changed(opened, amount);
            WriteInPlace(file, bytes, bytes.size() / 2);
            Pause();
            WriteInPlace(file, bytes, bytes.size());
        } else if (step == "notpicture") {
            const std::string text = "not a picture\n";
            WriteInPlace(file, std::vector<std::uint8_t>(text.begin(), text.end()), text.size());
        } else {
            return 64;
        }
        amount += 0x10;
    }
    Pause();
    return 0;
}
