// VQ import of a 1024 x 1024 picture (time and PSNR against the picture) beside a plain Lloyd
// k-means with the same 256 codes; export-all of an archive of 1,000 textures of 256 x 256 beside
// running pvr2png.dll once per texture.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>

#include "catalogue/catalogue.h"
#include "encode/encode.h"
#include "encoder_table.h"
#include "operations/batch.h"
#include "operations/import.h"
#include "pvr/colour.h"
#include "pvr/decode.h"

// Handed to posix_spawn so the child runs with this process's environment.
extern char** environ;

namespace veskar {
namespace {

namespace fs = std::filesystem;
using pvr::Image;
using pvr::PackRgba;

// A picture with smooth areas, edges and fine detail, like a painted texture.
Image TestPicture(int side, unsigned seed)
{
    // Pixels depend only on side and seed, so each call with the same arguments gives the same
    // picture.
    Image img(side, side);
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> noise(-6, 6);
    const double s = side;
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            const double u = x / s, v = y / s;
            // Diagonal bands that cover every third step of u * 12 + v * 5; at the top-left corner
            // the value is 0, so the corner lies in a band.
            const bool stripe = (static_cast<int>(u * 12 + v * 5) % 3) == 0;
            const double dx = u - 0.6, dy = v - 0.4;
            // A disc of radius about 0.22 centred at (0.6, 0.4), painted flat to give hard edges.
            const bool disc = dx * dx + dy * dy < 0.05;
            double r = 200 * u + 30 * std::sin(v * 17), g = 120 + 100 * std::sin(u * 9 + v * 4), b = 255 * v;
            if (stripe)
                r = 0.6 * r + 80, g *= 0.7;
            if (disc)
                r = 240, g = 220 - 80 * v, b = 40;
            // Adds noise in -6..6 to each channel and clamps to 0..255; each call draws from the
            // shared generator, so the order of the three calls fixes the picture.
            auto c = [&](double t) {
                return static_cast<std::uint32_t>(std::clamp(static_cast<int>(t) + noise(random), 0, 255));
            };
            img.at(x, y) = PackRgba(c(r), c(g), c(b), 255);
        }
    return img;
}

void BM_VqImport1024(benchmark::State& state)
{
    const Image picture = TestPicture(1024, 7);
    double psnr = 0;
    for (auto _ : state) {
        // Only the encode is timed; decoding and PSNR run with timing paused, and the counter
        // keeps the last iteration's value.
        const pvr::Encoded e = pvr::EncodeData(picture, pvr::pixel::Rgb565, pvr::data::Vq);
        state.PauseTiming();
        psnr = Psnr(picture, pvr::DecodeData(pvr::pixel::Rgb565, pvr::data::Vq, 1024, 1024, e.data));
        state.ResumeTiming();
    }
    state.counters["psnr_dB"] = psnr;
}
BENCHMARK(BM_VqImport1024)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The yardstick: Lloyd's k-means over every 2 x 2 block of the picture, 256 codes seeded with
// randomly chosen blocks, a fixed number of full passes, then the codes stored as RGB565.
void BM_PlainLloydYardstick(benchmark::State& state)
{
    // 16 dimensions are the four pixels of a 2 x 2 block times four channels, alpha included.
    constexpr int kCodes = 256, kPasses = 10, kDims = 16;
    const Image picture = TestPicture(1024, 7);
    // 1024 / 2 blocks per row and column, 262144 blocks in all.
    const int grid = 512;
    std::vector<std::array<float, kDims>> blocks;
    blocks.reserve(static_cast<std::size_t>(grid) * grid);
    for (int by = 0; by < grid; ++by)
        for (int bx = 0; bx < grid; ++bx) {
            std::array<float, kDims> v{};
            // Pixel order in a block is (x, y), (x, y + 1), (x + 1, y), (x + 1, y + 1); the
            // rebuild below writes them back in the same order.
            const pvr::Rgba px[4] = {picture.at(2 * bx, 2 * by), picture.at(2 * bx, 2 * by + 1),
                                     picture.at(2 * bx + 1, 2 * by), picture.at(2 * bx + 1, 2 * by + 1)};
            for (int i = 0; i < 4; ++i)
                for (int c = 0; c < 4; ++c)
                    v[4 * i + c] = static_cast<float>((px[i] >> (8 * c)) & 255);
            blocks.push_back(v);
        }
    double psnr = 0;
    for (auto _ : state) {
        // Reseeded each iteration so every run starts from the same codes; two codes may start
        // from the same block.
        std::mt19937 random(1);
        std::vector<std::array<float, kDims>> codes(kCodes);
        for (auto& c : codes)
            c = blocks[std::uniform_int_distribution<std::size_t>(0, blocks.size() - 1)(random)];
        std::vector<int> assign(blocks.size());
        // Runs kPasses + 1 assignment steps; the last one only assigns, so every block ends up
        // mapped to its nearest final code.
        for (int pass = 0; pass <= kPasses; ++pass) {
            for (std::size_t i = 0; i < blocks.size(); ++i) {
                float best = std::numeric_limits<float>::max();
                for (int k = 0; k < kCodes; ++k) {
                    float d = 0;
                    for (int j = 0; j < kDims; ++j) {
                        const float t = blocks[i][j] - codes[k][j];
                        d += t * t;
                    }
                    // A strict comparison keeps the lowest-numbered code on ties.
                    if (d < best)
                        best = d, assign[i] = k;
                }
            }
            if (pass == kPasses)
                break;
            // Sums are kept in double so adding up to 262144 values of 0..255 per dimension loses
            // no precision.
            std::vector<std::array<double, kDims>> sum(kCodes, std::array<double, kDims>{});
            std::vector<int> count(kCodes, 0);
            for (std::size_t i = 0; i < blocks.size(); ++i) {
                ++count[assign[i]];
                for (int j = 0; j < kDims; ++j)
                    sum[assign[i]][j] += blocks[i][j];
            }
            // A code that gathered no blocks keeps its previous value instead of dividing by zero.
            for (int k = 0; k < kCodes; ++k)
                if (count[k])
                    for (int j = 0; j < kDims; ++j)
                        codes[k][j] = static_cast<float>(sum[k][j] / count[k]);
        }
        // Rebuilding and scoring the picture is left out of the timing.
        state.PauseTiming();
        Image result(1024, 1024);
        for (int by = 0; by < grid; ++by)
            for (int bx = 0; bx < grid; ++bx) {
                const auto& c = codes[assign[static_cast<std::size_t>(by) * grid + bx]];
                auto texel = [&](int i) {
                    auto ch = [&](int j) {
                        return static_cast<std::uint32_t>(std::clamp(std::lround(c[4 * i + j]), 0L, 255L));
                    };
                    // Rounds each channel, clamps it to 0..255 and passes the texel through
                    // RGB565, so the stored codes lose the same precision as an RGB565 codebook.
                    return pvr::FromRgb565(pvr::ToRgb565(PackRgba(ch(0), ch(1), ch(2), ch(3))));
                };
                result.at(2 * bx, 2 * by) = texel(0);
                result.at(2 * bx, 2 * by + 1) = texel(1);
                result.at(2 * bx + 1, 2 * by) = texel(2);
                result.at(2 * bx + 1, 2 * by + 1) = texel(3);
            }
        psnr = Psnr(picture, result);
        state.ResumeTiming();
    }
    state.counters["psnr_dB"] = psnr;
}
BENCHMARK(BM_PlainLloydYardstick)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// A base folder with an archive of 1,000 textures of 256 x 256 (twiddled RGB565, every tenth VQ).
struct BigArchive {
    fs::path dir;
    std::string archive;
    TextureCatalogue catalogue;

    BigArchive()
    {
        // A folder named by the process id; leftovers under that name are removed first.
        dir = fs::temp_directory_path() / ("veskar-import-bench-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        // System holds the index and header files, Temp the per-texture PVR files, out the
        // exported pictures.
        fs::create_directories(dir / "System");
        fs::create_directories(dir / "Temp");
        fs::create_directories(dir / "out");
        const std::vector<std::uint8_t> twiddled =
            pvr::EncodeData(TestPicture(256, 1), pvr::pixel::Rgb565, pvr::data::Twiddled).data;
        const std::vector<std::uint8_t> vq =
            pvr::EncodeData(TestPicture(256, 2), pvr::pixel::Rgb565, pvr::data::Vq).data;
        std::ofstream out(dir / "BIG.DAT", std::ios::binary);
        std::string index;
        std::size_t at = 0;
        for (int i = 0; i < 1000; ++i) {
            // Entries 0, 10, 20 and so on are VQ, 100 of the 1000.
            const bool isVq = i % 10 == 0;
            const std::vector<std::uint8_t>& data = isVq ? vq : twiddled;
            std::uint8_t header[32] = {};
            header[4] = pvr::pixel::Rgb565;
            header[5] = isVq ? pvr::data::Vq : pvr::data::Twiddled;
            // Each side is stored as two bytes with 1 in the second, that is 1 << 8 = 256.
            header[8] = 0, header[9] = 1, header[10] = 0, header[11] = 1;  // 256 x 256
            // Bytes 16 to 31 hold the name; the limit of 16 includes the terminator, giving
            // "tex0000" to "tex0999".
            std::snprintf(reinterpret_cast<char*>(header + 16), 16, "tex%04d", i);
            out.write(reinterpret_cast<const char*>(header), 32);
            out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
            char line[16];
            // Each index line is the entry's offset in hex: 0 for the first, then 32 plus the
            // previous entry's data size added for each one after.
            std::snprintf(line, sizeof line, "%zX\n", at);
            index += line;
            at += 32 + data.size();
        }
        out.close();
        std::ofstream(dir / "System" / "BIG.DAT.txt") << index;
        std::ofstream(dir / "System" / "Header.sys", std::ios::binary).write("GBIX\x08\0\0\0\0\0\0\0\0\0\0\0PVRT", 20);
        archive = (dir / "BIG.DAT").string();
        // The catalogue is built from the index and the entry headers just written, through the
        // program's own readers.
        catalogue = ReadEntryHeaders(archive, LoadIndexFile((dir / "System").string() + "/", archive).offsets);
    }
    // Removes the whole folder, so each benchmark that builds one starts from nothing.
    ~BigArchive() { fs::remove_all(dir); }
    WorkFolders Folders() const { return WorkFolders{dir.string()}; }
};

void BM_ExportAll1000(benchmark::State& state)
{
    // Built before the loop, so writing the archive is not timed.
    const BigArchive big;
    std::size_t written = 0;
    for (auto _ : state)
        written = ExportAll(big.Folders(), big.archive, big.catalogue, (big.dir / "out").string()).written;
    state.counters["textures"] = static_cast<double>(written);
}
BENCHMARK(BM_ExportAll1000)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

// The same textures as PVR files, each converted by its own pvr2png.dll run, one after another.
void BM_Pvr2PngPerTexture1000(benchmark::State& state)
{
    const BigArchive big;
    std::vector<std::string> files;
    // Every entry is written out as its own PVR file before timing starts, so the loop measures
    // only the conversions.
    for (std::size_t i = 0; i < big.catalogue.Count(); ++i) {
        files.push_back((big.dir / "Temp" / ("t" + std::to_string(i) + ".pvr")).string());
        WritePvrFile(big.Folders().HeaderTemplate(), big.archive, big.catalogue.offsets[i], big.catalogue.sizes[i],
                     files.back());
    }
    const std::string outDir = (big.dir / "out").string() + "/";
    for (auto _ : state) {
        for (std::string& file : files) {
            // Mutable copies, since argv needs char*; the arguments are the file, "-256" and the
            // output folder with a trailing slash.
            std::string program = PVR2PNG, side = "-256", folder = outDir;
            char* argv[] = {program.data(), file.data(), side.data(), folder.data(), nullptr};
            pid_t pid;
            // posix_spawn takes PVR2PNG as a path and does not search PATH.
            if (posix_spawn(&pid, PVR2PNG, nullptr, nullptr, argv, environ) != 0) {
                state.SkipWithError("cannot start pvr2png.dll");
                return;
            }
            int status = 0;
            // Waiting for each child keeps the conversions one after another.
            waitpid(pid, &status, 0);
        }
    }
    state.counters["textures"] = static_cast<double>(files.size());
}
BENCHMARK(BM_Pvr2PngPerTexture1000)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
}  // namespace veskar

// With --table [--threads N] [--side S ...] [--yardstick FILE] [--repeat N] [--layout TEXT ...] [--new-only]
// PICTURE.png ..., prints the encoder table over those pictures instead of running the benchmarks (FILE: yardstick.h;
// --layout keeps the layouts whose name holds one of the TEXTs).
int main(int argc, char** argv)
{
    // Only --table as the first argument selects the table; anything else goes to Google
    // Benchmark.
    if (argc >= 2 && std::string(argv[1]) == "--table") {
        std::vector<std::string> pictures;
        unsigned threads = 0;
        std::vector<int> sides;
        std::string yardstick;
        int repeat = 1;
        std::vector<std::string> only;
        bool newOnly = false;
        // An argument that matches no option, or an option given last without its value, is taken
        // as a picture: a trailing "--side" becomes a picture name.
        for (int i = 2; i < argc; ++i) {
            if (std::string(argv[i]) == "--yardstick" && i + 1 < argc)
                yardstick = argv[++i];
            else if (std::string(argv[i]) == "--repeat" && i + 1 < argc)
                repeat = std::stoi(argv[++i]);
            else if (std::string(argv[i]) == "--threads" && i + 1 < argc)
                threads = static_cast<unsigned>(std::stoul(argv[++i]));
            else if (std::string(argv[i]) == "--layout" && i + 1 < argc)
                only.emplace_back(argv[++i]);
            else if (std::string(argv[i]) == "--new-only")
                newOnly = true;
            else if (std::string(argv[i]) == "--side" && i + 1 < argc)
                sides.push_back(std::stoi(argv[++i]));
            else
                pictures.emplace_back(argv[i]);
        }
        return veskar::bench::RunEncoderTable(pictures, threads, sides, yardstick, repeat, only, newOnly);
    }
    benchmark::Initialize(&argc, argv);
    // Any flag left over after Google Benchmark takes its own ends the program with 1.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
