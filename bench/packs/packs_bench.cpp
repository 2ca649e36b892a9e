// pack-names of a 100,000-entry archive (every row's emulator names: its layout bytes read and hashed),
// beside a baseline that only reads each entry's header and layout bytes once, with one read each. The
// ratio of the two is printed at the end.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "catalogue/catalogue.h"
#include "catalogue/entry.h"
#include "operations/packs.h"
#include "platform/files.h"
#include "platform/unique_fd.h"
#include "pvr/format.h"

namespace {

// The number of entries written to the archive; PackNames reads the row at kEntries / 2, the
// 50,000th.
constexpr int kEntries = 100000;

// 16 x 16 textures in four layouts: RGB565 twiddled, ARGB4444 with mip levels, RGB565 VQ, ARGB1555
// rectangle; about 100 MB.
struct Layout {
    // pixel and data become header bytes 4 and 5 of each entry, and data is also passed to
    // LayoutOf to size that entry's texel bytes.
    std::uint8_t pixel, data;
};
// Entry i takes layout i % 4, so the four layouts repeat in turn.
constexpr Layout kLayouts[] = {{1, 0x01}, {2, 0x02}, {1, 0x03}, {0, 0x09}};

// Builds BIG.DAT in a temporary folder, with System/BIG.DAT.txt holding one hex offset per line;
// layoutBytes[i] is entry i's texel byte count, which the baseline uses to read exactly header
// plus layout.
struct Archive {
    std::string base;
    std::string path;
    veskar::TextureCatalogue catalogue;
    std::vector<std::size_t> layoutBytes;
    Archive()
    {
        base = (std::filesystem::temp_directory_path() / "veskar-bench-packs").string();
        std::filesystem::create_directories(base + "/System");
        path = base + "/BIG.DAT";
        std::string bytes, index;
        std::vector<std::string> offsets;
        for (int i = 0; i < kEntries; ++i) {
            const Layout l = kLayouts[i % 4];
            const std::size_t n = veskar::pvr::LayoutOf(l.data, 16, 16).totalBytes;
            char hex[16];
            // The entry starts at the archive's current size, so the first offset is "0"; padding
            // keeps every later offset a multiple of 32.
            std::snprintf(hex, sizeof hex, "%X", unsigned(bytes.size()));
            offsets.push_back(hex);
            index += std::string(hex) + "\n";
            // A 32-byte header: byte 4 pixel format, byte 5 data format, bytes 8 and 10 width and
            // height, and from byte 16 the name "tex" plus seven digits with its terminator.
            std::string header(32, '\0');
            header[4] = char(l.pixel);
            header[5] = char(l.data);
            header[8] = char(16);
            header[10] = char(16);
            std::snprintf(header.data() + 16, 16, "tex%07d", i);
            bytes += header;
            for (std::size_t k = 0; k < n; ++k)
                bytes += char((k * 131 + unsigned(i) * 7) >> 3);
            // Pads the archive to the next multiple of 32, e.g. 0x221 bytes become 0x240.
            bytes.resize((bytes.size() + 31) & ~std::size_t(31), '\0');
            layoutBytes.push_back(n);
        }
        veskar::WriteWholeFile(path, bytes);
        veskar::WriteWholeFile(base + "/System/BIG.DAT.txt", index);
        catalogue = veskar::ReadEntryHeaders(path, offsets);
    }
    ~Archive() { std::filesystem::remove_all(base); }
};

const Archive& TheArchive()
{
    // Built once, on the first call; main calls it before any timing, and the destructor removes
    // the folder at exit.
    static const Archive archive;
    return archive;
}

std::size_t PackNames()
{
    const Archive& a = TheArchive();
    // Builds the pack names for the whole archive on each call; the middle row's current value is
    // returned for DoNotOptimize.
    const veskar::ArchivePackNames names(a.path, a.catalogue);
    return names.Rows()[kEntries / 2].current;
}

// One read of each entry's header and layout bytes, and nothing else done with them.
std::size_t ReadLayoutsOnly()
{
    const Archive& a = TheArchive();
    const veskar::UniqueFd fd = veskar::OpenForReading(a.path);
    // Each read is 32 + layoutBytes[i] bytes, so every layout's texel bytes must stay at most
    // 4096.
    std::vector<unsigned char> buffer(32 + 4096);
    std::size_t sum = 0;
    for (std::size_t i = 0; i < a.catalogue.Count(); ++i) {
        const long offset = a.catalogue.Values(i).offset;
        // Only a read that returns more than the 32 header bytes adds buffer[40], the ninth texel
        // byte, so the reads are used.
        if (veskar::ReadAt(fd.Get(), static_cast<std::uint64_t>(offset), buffer.data(), 32 + a.layoutBytes[i]) > 32)
            sum += buffer[40];
    }
    return sum;
}

void BM_PackNames(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(PackNames());
    // Each iteration handles every entry, so items count kEntries per iteration.
    state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_PackNames)->Unit(benchmark::kMillisecond);

void BM_BaselineLayoutReads(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(ReadLayoutsOnly());
    state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_BaselineLayoutReads)->Unit(benchmark::kMillisecond);

// Runs f nine times, sorts the times and returns the fifth, the median, in milliseconds.
template <typename F> double MedianMs(F f)
{
    std::vector<double> times;
    for (int i = 0; i < 9; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(f());
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    TheArchive();  // written before anything is timed
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Own median timings after the library's runs; a ratio above 1 means pack-names takes longer
    // than the plain reads.
    const double names = MedianMs(PackNames);
    const double baseline = MedianMs(ReadLayoutsOnly);
    std::printf("pack-names of %d entries: %.1f ms, reading the layout bytes once: %.1f ms, ratio %.2f\n", kEntries,
                names, baseline, names / baseline);
    return 0;
}
