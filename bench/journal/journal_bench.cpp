// The cost of the journal: inserting a 1024 x 1024 Rgb565 texture (2 MiB of data) into an archive
// through InsertPvrTexture, which records the replaced bytes and the new ones (a record of 4 MiB) and
// flushes record, folder and archive,
// beside the same insertion written straight into the archive without a journal (with and without
// one flush of the archive).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "catalogue/catalogue.h"
#include "journal/journal.h"
#include "operations/operations.h"
#include "platform/files.h"

namespace {

constexpr int kSide = 1024;
constexpr std::size_t kData = std::size_t(kSide) * kSide * 2;

struct Setup {
    std::string base;
    std::string archive;
    std::string pvr[2];
    veskar::TextureCatalogue catalogue;

    Setup()
    {
        base = (std::filesystem::temp_directory_path() / "veskar-bench-journal").string();
        std::filesystem::remove_all(base);
        std::filesystem::create_directories(base + "/System");
        archive = base + "/BIG.DAT";
        std::string header(32, '\0');
        header[4] = 1;  // Rgb565
        header[5] = 1;  // Square Twiddled
        header[9] = char(kSide >> 8);
        header[11] = char(kSide >> 8);
        std::string data(kData, '\0');
        for (std::size_t i = 0; i < kData; ++i)
            data[i] = char(i * 7);
        veskar::WriteWholeFile(archive, header + data);
        veskar::WriteWholeFile(base + "/System/BIG.DAT.txt", "0\n");
        for (int k = 0; k < 2; ++k) {
            pvr[k] = base + "/edit" + std::to_string(k) + ".pvr";
            std::string edited = data;
            for (std::size_t i = 0; i < kData; i += 97)
                edited[i] = char(edited[i] + 1 + k);
            veskar::WriteWholeFile(pvr[k], std::string(32, 'h') + edited);
        }
        const veskar::IndexFileResult index = veskar::LoadIndexFile(base + "/System/", archive);
        catalogue = veskar::ReadEntryHeaders(archive, index.offsets);
    }
    ~Setup() { std::filesystem::remove_all(base); }
};

Setup& TheSetup()
{
    static Setup setup;
    return setup;
}

// Keeps the journal from growing between runs; its folder stays, as it does in use.
void ClearJournal(const Setup& s)
{
    for (const auto& record : std::filesystem::directory_iterator(veskar::journal::JournalFolder(s.archive)))
        std::filesystem::remove(record.path());
}

void BM_InsertWithJournal(benchmark::State& state)
{
    Setup& s = TheSetup();
    const veskar::WorkFolders folders{s.base};
    int k = 0;
    for (auto _ : state) {
        const auto result =
            veskar::InsertPvrTexture(folders, s.archive, s.catalogue, "0", s.catalogue.sizes[0], s.pvr[k ^= 1]);
        if (result != veskar::InsertResult::Completed)
            state.SkipWithError("the insertion was refused");
        state.PauseTiming();
        ClearJournal(s);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kData));
}

// The insertion's own steps, written straight into the archive.
void InsertWithoutJournal(const Setup& s, const std::string& pvrPath, bool flush)
{
    const veskar::FileStream pvr(pvrPath, veskar::FileStream::Mode::ReadExclusive);
    veskar::FileStream archive(s.archive, veskar::FileStream::Mode::WriteExisting);
    if (pvr.Size() != std::int64_t(kData) + 32)
        return;
    std::vector<std::uint8_t> bytes(kData);
    pvr.ReadExactAt(32, bytes.data(), bytes.size());
    archive.WriteAt(32, bytes.data(), bytes.size());
    if (flush)
        archive.Flush();
}

void BM_InsertWithoutJournal(benchmark::State& state)
{
    Setup& s = TheSetup();
    int k = 0;
    for (auto _ : state)
        InsertWithoutJournal(s, s.pvr[k ^= 1], state.range(0) != 0);
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kData));
}

// Where the time of one journaled insertion goes: milliseconds from the start to each point.
void BM_InsertWithJournalPoints(benchmark::State& state)
{
    Setup& s = TheSetup();
    const veskar::WorkFolders folders{s.base};
    using Clock = std::chrono::steady_clock;
    Clock::time_point start;
    std::vector<double> at(std::size_t(veskar::journal::Point::Completed) + 1, 0.0);
    veskar::journal::SetWriteHook([&](veskar::journal::Point point, std::size_t) {
        at[std::size_t(point)] += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        return 0;
    });
    int k = 0;
    for (auto _ : state) {
        start = Clock::now();
        veskar::InsertPvrTexture(folders, s.archive, s.catalogue, "0", s.catalogue.sizes[0], s.pvr[k ^= 1]);
        state.PauseTiming();
        ClearJournal(s);
        state.ResumeTiming();
    }
    veskar::journal::SetWriteHook({});
    for (std::size_t p = 0; p < at.size(); ++p)
        state.counters[veskar::journal::PointName(veskar::journal::Point(p))] = at[p] / double(state.iterations());
}

BENCHMARK(BM_InsertWithJournal)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_InsertWithJournalPoints)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_InsertWithoutJournal)->ArgName("flushed")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
