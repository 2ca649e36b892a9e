// Decoding throughput per layout for 1024 x 1024 textures (items/s = texels/s, of_memcpy = percent of a
// memcpy of the output's size), picture encoding, and
// the whole run of each converter program on a 1024 x 1024 texture.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

#include "encode/encode.h"
#include "pvr/converter.h"
#include "pvr/decode.h"
#include "pvr/picture.h"

extern char** environ;

namespace veskar::pvr {
namespace {

constexpr int kSide = 1024;

Image Picture(int w, int h)
{
    Image img(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.at(x, y) = PackRgba(x * 255 / (w - 1), y * 255 / (h - 1),
                                    static_cast<std::uint32_t>(127.5 + 127 * std::sin((x + y) * 0.02)), 255 - x / 8);
    return img;
}

// The texel data of one layout; VQ data comes from a smaller picture tiled up, as k-means on a
// megatexel is slow and the decoder's work does not depend on the codebook's quality.
std::vector<std::uint8_t> TextureData(std::uint8_t pf, std::uint8_t df, int w, int h)
{
    if (IsVq(df)) {
        const Layout l = LayoutOf(df, w, h);
        std::vector<std::uint8_t> data = EncodeData(Picture(64, 64), pf, df == data::VqMips ? data::Vq : df).data;
        data.resize(l.codebookBytes);
        data.resize(l.totalBytes);
        for (std::size_t i = l.codebookBytes; i < data.size(); ++i)
            data[i] = static_cast<std::uint8_t>((i * 2654435761u >> 13) % static_cast<std::size_t>(l.codebookEntries));
        return data;
    }
    if (IsPalettised(df))
        return EncodeIndexed(Picture(w, h), df, GreyRamp(256).colours).data;
    return EncodeData(Picture(w, h), pf, df).data;
}

using Clock = std::chrono::steady_clock;

// The bandwidth limit for an output of `bytes`: the best of many copies of that many bytes between
// two buffers written before (so that no page is new), in seconds.
double CopySeconds(std::size_t bytes)
{
    static std::map<std::size_t, double> measured;
    if (const auto at = measured.find(bytes); at != measured.end())
        return at->second;
    std::vector<std::uint8_t> from(bytes, 1), to(bytes, 2);
    double best = 1e9;
    for (int i = 0; i < 50; ++i) {
        const auto start = Clock::now();
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return measured[bytes] = best;
}

// Decoding into a picture used again (as the browser's workers do), in texels per second, and the
// share of the bandwidth limit it reaches: a memcpy of the output's size in the same run, against the
// decode's time (of_memcpy, percent; 100 is a decoder as fast as copying its output).
void BM_Decode(benchmark::State& state, std::uint8_t pf, std::uint8_t df, int w, int h)
{
    const std::vector<std::uint8_t> data = TextureData(pf, df, w, h);
    Image img;
    DecodeDataInto(img, pf, df, w, h, data);
    const double copy = CopySeconds(img.pixels.size() * sizeof(Rgba));
    const auto start = Clock::now();
    for (auto _ : state) {
        DecodeDataInto(img, pf, df, w, h, data);
        benchmark::DoNotOptimize(img.pixels.data());
    }
    const double each =
        std::chrono::duration<double>(Clock::now() - start).count() / static_cast<double>(state.iterations());
    state.SetItemsProcessed(state.iterations() * w * h);
    state.counters["of_memcpy"] = 100 * copy / each;
}

BENCHMARK_CAPTURE(BM_Decode, twiddled_565, pixel::Rgb565, data::Twiddled, kSide, kSide)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Decode, twiddled_1555, pixel::Argb1555, data::Twiddled, kSide, kSide)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Decode, twiddled_4444, pixel::Argb4444, data::Twiddled, kSide, kSide)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Decode, twiddled_yuv, pixel::Yuv422, data::Twiddled, kSide, kSide)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Decode, twiddled_bump, pixel::Bump, data::Twiddled, kSide, kSide)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Decode, twiddled_mips_565, pixel::Rgb565, data::TwiddledMips, kSide, kSide)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Decode, twiddled_rect_565, pixel::Rgb565, data::TwiddledRect, kSide, kSide / 2)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Decode, rectangle_565, pixel::Rgb565, data::Rectangle, kSide, kSide)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Decode, stride_yuv, pixel::Yuv422, data::Stride, kSide, kSide)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Decode, vq_565, pixel::Rgb565, data::Vq, kSide, kSide)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Decode, vq_mips_4444, pixel::Argb4444, data::VqMips, kSide, kSide)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Decode, small_vq_565, pixel::Rgb565, data::SmallVq, kSide, kSide)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Decode, pal4, pixel::Rgb565, data::Pal4, kSide, kSide)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Decode, pal8_mips, pixel::Rgb565, data::Pal8Mips, kSide, kSide)->Unit(benchmark::kMillisecond);

void BM_EncodePicture(benchmark::State& state, PictureKind kind)
{
    const Image img = DecodeData(pixel::Rgb565, data::Twiddled, kSide, kSide,
                                 TextureData(pixel::Rgb565, data::Twiddled, kSide, kSide));
    for (auto _ : state) {
        std::vector<std::uint8_t> bytes = kind == PictureKind::Bmp ? EncodeBmp(img) : EncodePng(img);
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetItemsProcessed(state.iterations() * kSide * kSide);
}
BENCHMARK_CAPTURE(BM_EncodePicture, bmp, PictureKind::Bmp)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_EncodePicture, png, PictureKind::Png)->Unit(benchmark::kMillisecond);

// One run of the program as the viewer starts it, on a 1024 x 1024 twiddled RGB565 texture. Besides the
// wall time, child_cpu_ms is the program's own processor time (user + system) per run, which a busy
// machine disturbs less.
void BM_Program(benchmark::State& state, const char* program, bool png)
{
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("veskar-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path pvr = dir / "big.pvr";
    {
        const std::vector<std::uint8_t> file = PvrFile(pixel::Rgb565, data::Twiddled, kSide, kSide,
                                                       TextureData(pixel::Rgb565, data::Twiddled, kSide, kSide));
        std::ofstream(pvr, std::ios::binary)
            .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    }
    std::vector<std::string> args{program, pvr.string()};
    if (png) {
        args.push_back("-1024");
        args.push_back(dir.string() + "/");
    }
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    double childMs = 0;
    for (auto _ : state) {
        pid_t pid;
        if (posix_spawn(&pid, program, nullptr, nullptr, argv.data(), environ) != 0) {
            state.SkipWithError("cannot start the program");
            break;
        }
        int status = 0;
        struct rusage usage {};
        wait4(pid, &status, 0, &usage);
        childMs += (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
                   (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("the program failed");
            break;
        }
    }
    state.counters["child_cpu_ms"] = benchmark::Counter(childMs, benchmark::Counter::kAvgIterations);
    fs::remove_all(dir);
}
BENCHMARK_CAPTURE(BM_Program, pvr2bmp, PVR2BMP, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Program, pvr2png, PVR2PNG, true)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace veskar::pvr

BENCHMARK_MAIN();
