// Scanning an archive without its index, in the page cache: a 256 MB archive of textures that follow
// each other (the demo's entries over and over) and 256 MB of random bytes (nothing to find, every
// byte looked at). bytes_per_second is the scan speed.
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include "encode/demo.h"
#include "operations/scan.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kArchiveBytes = std::size_t{256} << 20;

fs::path BenchFile(const char* name)
{
    return fs::temp_directory_path() / ("veskar-scan-bench-" + std::to_string(::getpid()) + "-" + name);
}

void Write(const fs::path& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void BM_ScanArchive(benchmark::State& state, bool textures)
{
    const fs::path path = BenchFile(textures ? "textures.dat" : "noise.dat");
    std::vector<std::uint8_t> bytes;
    bytes.reserve(kArchiveBytes);
    if (textures) {
        const std::vector<std::uint8_t> demo = veskar::pvr::DemoArchive();
        while (bytes.size() + demo.size() <= kArchiveBytes)
            bytes.insert(bytes.end(), demo.begin(), demo.end());
    } else {
        bytes.resize(kArchiveBytes);
        std::mt19937_64 rng(1);
        for (std::size_t i = 0; i < bytes.size(); i += 8) {
            const std::uint64_t v = rng();
            std::memcpy(&bytes[i], &v, 8);
        }
    }
    Write(path, bytes);
    std::size_t found = 0;
    for (auto _ : state) {
        const veskar::ScanResult r = veskar::ScanArchive(path.string());
        found = r.offsets.size();
        benchmark::DoNotOptimize(found);
    }
    state.counters["entries"] = static_cast<double>(found);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes.size()));
    fs::remove(path);
}
BENCHMARK_CAPTURE(BM_ScanArchive, textures, true)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_ScanArchive, random_bytes, false)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
