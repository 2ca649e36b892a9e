// pack-import of an HD pack: 1,000 pictures at 4 x (1024 x 1024) of 256 x 256 RGB565 textures, each
// read, reduced to its texture's sides and encoded, beside import-all of the same pictures at 1 x (read
// and encoded). Both are dry runs, so every run meets the archive as it was; the time per picture of
// each is printed at the end. VESKAR_BENCH_PICTURES sets another number of pictures.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "operations/batch.h"
#include "operations/packs.h"
#include "platform/files.h"
#include "pvr/colour.h"
#include "pvr/picture.h"

namespace {

constexpr int kSide = 256;

int Pictures()
{
    const char* text = std::getenv("VESKAR_BENCH_PICTURES");
    const int n = text ? std::atoi(text) : 0;
    return n > 0 ? n : 1000;
}

// A picture of its own for each texture: smooth, so that its PNG stays small, and different per row.
veskar::pvr::Image Picture(int row, int scale)
{
    const int side = kSide * scale;
    veskar::pvr::Image image(side, side);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            image.pixels[std::size_t(y) * std::size_t(side) + std::size_t(x)] =
                veskar::pvr::PackRgba((x * 255 / side + row) & 255, (y * 255 / side + row * 3) & 255,
                                      ((x + y) * 127 / side + row * 7) & 255, 255);
    return image;
}

struct Folder {
    std::string base, archive, pack, exported;
    veskar::TextureCatalogue catalogue;
    int pictures = Pictures();

    Folder()
    {
        base = (std::filesystem::temp_directory_path() / "veskar-bench-pack-import").string();
        std::filesystem::remove_all(base);
        std::filesystem::create_directories(base + "/System");
        archive = base + "/HD.DAT";
        pack = base + "/pack";
        exported = base + "/out";
        std::string bytes, index;
        std::vector<std::string> offsets;
        for (int i = 0; i < pictures; ++i) {
            char hex[16];
            std::snprintf(hex, sizeof hex, "%X", unsigned(bytes.size()));
            offsets.push_back(hex);
            index += std::string(hex) + "\n";
            std::string header(32, '\0');
            header[4] = 1;     // RGB565
            header[5] = 0x01;  // square twiddled
            header[9] = 1;     // 256 wide
            header[11] = 1;    // 256 high
            std::snprintf(header.data() + 16, 16, "hd%05d", i);
            bytes += header + std::string(std::size_t(kSide) * kSide * 2, char(i));
        }
        veskar::WriteWholeFile(archive, bytes);
        veskar::WriteWholeFile(base + "/System/HD.DAT.txt", index);
        catalogue = veskar::ReadEntryHeaders(archive, offsets);

        // The pack: each texture's picture at 4 x, named by the texture's hash as the emulator dumps it.
        std::filesystem::create_directories(pack);
        const veskar::ArchivePackNames names(archive, catalogue);
        for (int i = 0; i < pictures; ++i)
            veskar::pvr::WritePng(pack + "/" + veskar::PackFileName(names.Rows()[std::size_t(i)].current),
                                  Picture(i, 4));
        // The same pictures at 1 x in an export folder, for import-all.
        const veskar::WorkFolders folders{base};
        veskar::ExportAll(folders, archive, catalogue, exported);
        for (int i = 0; i < pictures; ++i)
            veskar::pvr::WritePng(
                exported + "/" +
                    veskar::ExportFileName(std::size_t(i), catalogue.names[std::size_t(i)], veskar::ExportFormat::Png),
                Picture(i, 1));
    }
    ~Folder() { std::filesystem::remove_all(base); }
};

const Folder& TheFolder()
{
    static const Folder folder;
    return folder;
}

std::size_t PackImport()
{
    const Folder& f = TheFolder();
    veskar::PackImportOptions options;
    options.dryRun = true;
    return veskar::ImportPack(veskar::WorkFolders{f.base}, f.archive, f.catalogue, f.pack, options).imported;
}

std::size_t ImportAllAtOne()
{
    const Folder& f = TheFolder();
    veskar::ImportAllOptions options;
    options.dryRun = true;
    return veskar::ImportAll(veskar::WorkFolders{f.base}, f.archive, f.catalogue, f.exported, options).imported;
}

void BM_PackImportAtFourTimes(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(PackImport());
    state.SetItemsProcessed(state.iterations() * TheFolder().pictures);
}
BENCHMARK(BM_PackImportAtFourTimes)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_ImportAllAtOneTime(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(ImportAllAtOne());
    state.SetItemsProcessed(state.iterations() * TheFolder().pictures);
}
BENCHMARK(BM_ImportAllAtOneTime)->Unit(benchmark::kMillisecond)->Iterations(1);

template <typename F> double MedianMs(F f)
{
    std::vector<double> times;
    for (int i = 0; i < 3; ++i) {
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
    TheFolder();  // written before anything is timed
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const double pack = MedianMs(PackImport), all = MedianMs(ImportAllAtOne);
    const int n = TheFolder().pictures;
    std::printf("%d pictures of %d x %d textures: pack-import at 4 x %.2f ms a picture (read, reduced, encoded), "
                "import-all at 1 x %.2f ms a picture (read, encoded)\n",
                n, kSide, kSide, pack / n, all / n);
    return 0;
}
