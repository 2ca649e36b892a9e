// Opening a large archive in the viewer (offscreen): the time of the Open command and the process's
// memory before and at its peak. One archive size per run, so that each peak is its own:
//   veskar_open_bench ENTRIES        (bench/open-sizes runs 10,000, 100,000 and 1,000,000)
#include <QApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/form1.h"
#include "bench_dialogs.h"
#include "catalogue/catalogue.h"
#include "platform/files.h"

namespace {

// kB of the process's resident memory now (VmRSS) or at its peak (VmHWM).
long StatusKb(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0)
            return std::strtol(line.c_str() + std::char_traits<char>::length(field) + 1, nullptr, 10);
    return -1;
}

// An archive of `entries` 4 x 4 Rgb565 textures (32-byte header, 32 bytes of data), written as a stream.
void WriteArchive(const std::string& base, int entries)
{
    std::filesystem::create_directories(base + "/System");
    std::filesystem::create_directories(base + "/Temp");
    std::ofstream archive(base + "/BIG.DAT", std::ios::binary);
    std::ofstream index(base + "/System/BIG.DAT.txt", std::ios::binary);
    char header[64] = {};
    for (int i = 0; i < entries; ++i) {
        std::fill(std::begin(header), std::end(header), 0);
        header[4] = static_cast<char>(i % 3);
        header[5] = 1;
        header[8] = 4;
        header[10] = 4;
        std::snprintf(header + 16, 16, "tex%07d", i);
        archive.write(header, sizeof header);
        index << std::hex << std::uppercase << std::int64_t(i) * 64 << "\r\n";
    }
}

}  // namespace

int main(int argc, char** argv)
{
    const int entries = argc > 1 ? std::atoi(argv[1]) : 100000;
    const std::string base =
        (std::filesystem::temp_directory_path() / ("veskar-open-bench-" + std::to_string(entries))).string();
    WriteArchive(base, entries);

    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    veskar::bench::SilentDialogs dialogs;
    veskar::SetCurrentFolder(base);
    veskar::TForm1 form(dialogs);
    form.show();
    QCoreApplication::processEvents();

    // The catalogue alone, for comparison: what the open costs beyond it is the list's.
    double catalogueSeconds = 0;
    {
        const auto start = std::chrono::steady_clock::now();
        const veskar::TextureCatalogue catalogue = veskar::ReadEntryHeaders(
            base + "/BIG.DAT", veskar::LoadIndexFile(base + "/System/", base + "/BIG.DAT").offsets);
        catalogueSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }

    std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from here
    const long before = StatusKb("VmRSS:");
    const auto start = std::chrono::steady_clock::now();
    form.OpenArchive(QString::fromStdString(base + "/BIG.DAT"));
    QCoreApplication::processEvents();  // the list painted once
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const long peak = StatusKb("VmHWM:");
    std::printf("entries %d  open %.3f s (catalogue alone %.3f s)  rows %d  memory before %.1f MB  peak %.1f MB  "
                "(+%.1f MB)\n",
                entries, seconds, catalogueSeconds, form.ListView1->rowCount(), before / 1024.0, peak / 1024.0,
                (peak - before) / 1024.0);
    std::filesystem::remove_all(base);
    return form.ListView1->rowCount() == entries ? 0 : 1;
}
