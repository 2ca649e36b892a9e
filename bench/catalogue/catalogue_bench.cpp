// Loading the catalogue of a 100,000-entry archive, beside a baseline that only reads the same
// 32-byte headers with one read each. The ratio of the two is printed at the end.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "catalogue/catalogue.h"
#include "catalogue/entry.h"
#include "platform/files.h"
#include "platform/unique_fd.h"

namespace {

// Number of entries written to the archive; both benchmarks also multiply their iteration count by
// it to report items per second.
constexpr int kEntries = 100000;

// Writes a temporary archive of kEntries records and its index once. Each record is a 32-byte
// header followed by 16 bytes of 'd', so record i starts at byte i * 48. The index holds one
// upper-case hex offset per line.
struct Archive {
    std::string base;
    std::string path;
    Archive()
    {
        base = (std::filesystem::temp_directory_path() / "veskar-bench-catalogue").string();
        std::filesystem::create_directories(base + "/System");
        path = base + "/BIG.DAT";
        std::string bytes;
        std::string index;
        bytes.reserve(std::size_t(kEntries) * 48);
        for (int i = 0; i < kEntries; ++i) {
            char hex[16];
            // The offset is taken before the record is appended, so it points at this record's
            // header; for i = 2, bytes.size() is 96 and the line is "60\n".
            std::snprintf(hex, sizeof hex, "%X\n", unsigned(bytes.size()));
            index += hex;
            std::string header(32, '\0');
            // Bytes 4 and 5 cycle through 0 to 2 and 1 to 18 across entries; the baseline sums
            // byte 5 so that its reads have an effect.
            header[4] = char(i % 3);
            header[5] = char(1 + i % 18);
            header[8] = char(0);
            header[9] = char(1);   // width 256
            header[11] = char(1);  // height 256
            // The limit of 16 includes the terminating zero; "tex0000000" takes 10 of the 16 name
            // bytes.
            std::snprintf(header.data() + 16, 16, "tex%07d", i);
            bytes += header;
            bytes += std::string(16, 'd');
        }
        veskar::WriteWholeFile(path, bytes);
        veskar::WriteWholeFile(base + "/System/BIG.DAT.txt", index);
    }
    // Removes the whole temporary folder; because the archive is a function-local static, this
    // runs at program exit.
    ~Archive() { std::filesystem::remove_all(base); }
};

// Builds the archive on first call and shares it with every later caller in both benchmarks and in
// main.
const Archive& TheArchive()
{
    static const Archive archive;
    return archive;
}

// Loads the index from the System folder, then reads each entry header at the listed offsets; the
// count is returned so the work cannot be optimised away.
std::size_t LoadCatalogue()
{
    const Archive& a = TheArchive();
    const auto index = veskar::LoadIndexFile(a.base + "/System/", a.path);
    return veskar::ReadEntryHeaders(a.path, index.offsets).Count();
}

// Reads the index file and one 32-byte header per line, and does nothing else with them.
std::size_t ReadHeadersOnly()
{
    const Archive& a = TheArchive();
    const std::string index = veskar::ReadWholeFile(a.base + "/System/BIG.DAT.txt");
    const veskar::UniqueFd fd = veskar::OpenForReading(a.path);
    std::size_t sum = 0;
    std::size_t start = 0;
    unsigned char header[32];
    while (start < index.size()) {
        const std::size_t end = index.find('\n', start);
        // strtol in base 16 stops at the newline, so no copy of the line is needed.
        const long offset = std::strtol(index.c_str() + start, nullptr, 16);
        // Only full 32-byte reads count toward the sum.
        if (veskar::ReadAt(fd.Get(), static_cast<std::uint64_t>(offset), header, sizeof header) == 32)
            sum += header[5];
        start = end + 1;
    }
    return sum;
}

void BM_LoadCatalogue(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(LoadCatalogue());
    state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_LoadCatalogue)->Unit(benchmark::kMillisecond);

void BM_BaselineHeaderReads(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(ReadHeadersOnly());
    state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_BaselineHeaderReads)->Unit(benchmark::kMillisecond);

// Times nine calls and returns the middle one: after sorting, times[4].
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
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Times both functions again outside the library so that their ratio can be printed. For
    // example, 30 ms against 15 ms prints a ratio of 2.00.
    const double load = MedianMs(LoadCatalogue);
    const double baseline = MedianMs(ReadHeadersOnly);
    std::printf("catalogue of %d entries: %.1f ms, header reads alone: %.1f ms, ratio %.2f (aim: 2 or less)\n",
                kEntries, load, baseline, load / baseline);
    return 0;
}
