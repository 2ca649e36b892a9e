// The texture browser on a large archive (offscreen): from the window's show to every visible cell
// painted, the whole archive's thumbnails made, one scroll step's repaint, and the resident memory
// after scrolling through every cell beside the list alone.
//   veskar_gallery_bench [ENTRIES] [LARGEST SIDE] [REPAINTS]
//       (default 10,000 textures of 64 x 64 to 512 x 512, 40 scroll steps repainted)
// The archive mixes every layout the decoders know, each written by the encoders the demo archive
// uses (one picture per layout and side, repeated), in sides 64, 128, 256 and 512 up to the largest.
#include <QApplication>
#include <QImage>
#include <QScrollBar>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "app/form1.h"
#include "bench_dialogs.h"
#include "catalogue/entry.h"
#include "encode/encode.h"
#include "gallery/gallery_view.h"
#include "gallery/gallery_window.h"
#include "platform/cores.h"
#include "platform/files.h"
#include "platform/thread_pool.h"
#include "pvr/colour.h"
#include "pvr/decode.h"
#include "pvr/format.h"

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds of processor time this thread has used: unlike the clock, not lengthened by other
// programs on a busy machine.
double ThreadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

double ProcessCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

double Ms(Clock::time_point since) { return std::chrono::duration<double, std::milli>(Clock::now() - since).count(); }

long StatusKb(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0)
            return std::strtol(line.c_str() + std::char_traits<char>::length(field) + 1, nullptr, 10);
    return -1;
}

struct Layout {
    std::uint8_t pixelFormat;
    std::uint8_t dataFormat;
    bool wide;  // twice as wide as high
};

// Every layout, with a pixel format each.
const Layout kLayouts[] = {
    {1, veskar::pvr::data::Twiddled, false},    {2, veskar::pvr::data::TwiddledMips, false},
    {1, veskar::pvr::data::Vq, false},          {0, veskar::pvr::data::VqMips, false},
    {2, veskar::pvr::data::Pal4, false},        {2, veskar::pvr::data::Pal4Mips, false},
    {1, veskar::pvr::data::Pal8, false},        {1, veskar::pvr::data::Pal8Mips, false},
    {0, veskar::pvr::data::Rectangle, true},    {1, veskar::pvr::data::Stride, true},
    {2, veskar::pvr::data::TwiddledRect, true}, {1, veskar::pvr::data::SmallVq, false},
    {2, veskar::pvr::data::SmallVqMips, false}, {0, veskar::pvr::data::TwiddledMipsAlt, false},
};

veskar::pvr::Image Picture(int w, int h, int seed)
{
    veskar::pvr::Image img(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double fx = static_cast<double>(x) / w, fy = static_cast<double>(y) / h;
            const auto c = [](double v) { return static_cast<std::uint32_t>(std::clamp(v, 0.0, 1.0) * 255); };
            img.at(x, y) = veskar::pvr::PackRgba(c(fx), c(fy), c(0.5 + 0.5 * std::sin((fx + fy + seed) * 9)),
                                                 ((x / 16 + y / 16) % 5 == 0) ? 0 : 255);
        }
    return img;
}

// The texel bytes of a layout at a side, encoded once.
const std::vector<std::uint8_t>& Texels(const Layout& l, int side)
{
    static std::map<std::pair<int, int>, std::vector<std::uint8_t>> made;
    const auto key = std::make_pair(static_cast<int>(l.dataFormat), side);
    if (const auto at = made.find(key); at != made.end())
        return at->second;
    const int w = side, h = l.wide ? side / 2 : side;
    veskar::pvr::Image img = Picture(w, h, side + l.dataFormat);
    std::vector<std::uint8_t> texels;
    if (veskar::pvr::IsPalettised(l.dataFormat)) {
        const bool four = l.dataFormat == veskar::pvr::data::Pal4 || l.dataFormat == veskar::pvr::data::Pal4Mips;
        const veskar::pvr::Palette grey = veskar::pvr::GreyRamp(four ? 16 : 256);
        for (veskar::pvr::Rgba& p : img.pixels) {
            const std::uint32_t v = (veskar::pvr::Red(p) + veskar::pvr::Green(p)) / 2;
            p = grey.colours[four ? v * 15 / 255 : v];
        }
        texels = veskar::pvr::EncodeIndexed(img, l.dataFormat, grey.colours).data;
    } else {
        texels = veskar::pvr::EncodeData(img, l.pixelFormat, l.dataFormat).data;
    }
    return made.emplace(key, std::move(texels)).first->second;
}

void WriteArchive(const std::string& base, int entries, int largest)
{
    std::filesystem::create_directories(base + "/System");
    std::filesystem::create_directories(base + "/Temp");
    std::ofstream archive(base + "/GALLERY.DAT", std::ios::binary);
    std::ofstream index(base + "/System/GALLERY.DAT.txt", std::ios::binary);
    std::vector<int> sides;
    for (int s = 64; s <= largest; s *= 2)
        sides.push_back(s);
    const int layouts = static_cast<int>(std::size(kLayouts));
    std::int64_t at = 0;
    for (int i = 0; i < entries; ++i) {
        const Layout& l = kLayouts[i % layouts];
        const int side = sides[static_cast<std::size_t>((i / layouts) % static_cast<int>(sides.size()))];
        const std::vector<std::uint8_t>& texels = Texels(l, side);
        std::uint8_t header[32] = {};
        const std::uint32_t length = static_cast<std::uint32_t>(texels.size() + 8);
        std::memcpy(header, &length, 4);
        header[4] = l.pixelFormat;
        header[5] = l.dataFormat;
        const std::uint16_t w = static_cast<std::uint16_t>(side),
                            h = static_cast<std::uint16_t>(l.wide ? side / 2 : side);
        std::memcpy(header + 8, &w, 2);
        std::memcpy(header + 10, &h, 2);
        std::snprintf(reinterpret_cast<char*>(header + 16), 16, "tex_%05d", i);
        archive.write(reinterpret_cast<const char*>(header), sizeof header);
        archive.write(reinterpret_cast<const char*>(texels.data()), static_cast<std::streamsize>(texels.size()));
        std::int64_t end = at + 32 + static_cast<std::int64_t>(texels.size());
        const std::int64_t padded = (end + 31) & ~std::int64_t{31};
        for (; end < padded; ++end)
            archive.put('\0');
        char line[24];
        std::snprintf(line, sizeof line, "%llX\r\n", static_cast<unsigned long long>(at));
        index << line;
        at = padded;
    }
    // The catalogue's size rule can ask for more than the last layout: room for it past the end.
    for (int i = 0; i < 2 * largest * largest; ++i)
        archive.put('\0');
}

// Until the visible cells are made and painted (the cells around them may still be on their way).
void Settle(veskar::GalleryWindow& g)
{
    g.RequestVisible();
    const auto made = [&] {
        for (const int row : g.View->VisibleRows())
            if (!g.Thumbnails().Current(g.Model().EntryAt(row)))
                return false;
        return true;
    };
    while (!made()) {
        g.Thumbnails().WaitIdle(1);
        QCoreApplication::processEvents();
    }
    QCoreApplication::processEvents();
    g.View->viewport()->repaint();
}

// The floor under the thumbnails: every texture of the archive read and decoded whole, without
// scaling, on one thread per usable core; milliseconds of the clock.
double DecodeAll(const std::string& path, const veskar::TextureCatalogue& catalogue)
{
    const veskar::FileStream archive(path, veskar::FileStream::Mode::ReadShared);
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        std::vector<std::uint8_t> bytes;
        for (std::size_t i = next++; i < catalogue.Count(); i = next++) {
            const std::int64_t offset = veskar::HexOrZero(catalogue.offsets[i]);
            std::uint8_t head[veskar::kEntryHeaderSize];
            archive.ReadAt(offset, head, sizeof head);
            const veskar::EntryHeader header = veskar::EntryHeader::Parse(head);
            const std::size_t need = veskar::pvr::LayoutOf(header.dataFormat, header.width, header.height).totalBytes;
            bytes.resize(need);
            archive.ReadAt(offset + std::int64_t(veskar::kEntryHeaderSize), bytes.data(), need);
            const veskar::pvr::Image picture =
                veskar::pvr::DecodeData(header.pixelFormat, header.dataFormat, header.width, header.height, bytes);
            if (picture.pixels.empty())
                std::printf("%s decoded to nothing\n", header.name.c_str());
        }
    };
    const unsigned cores = veskar::UsableCores();
    veskar::ThreadPool helpers(std::max(1u, cores - 1));  // (the calling thread is one of the cores)
    const auto start = Clock::now();
    helpers.RunHere(cores, [&](std::size_t) { work(); });
    return Ms(start);
}

}  // namespace

int main(int argc, char** argv)
{
    const int entries = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int largest = argc > 2 ? std::atoi(argv[2]) : 512;
    const int repaintCount = argc > 3 ? std::atoi(argv[3]) : 40;
    const std::string base = (std::filesystem::temp_directory_path() /
                              ("veskar-gallery-bench-" + std::to_string(entries) + "-" + std::to_string(largest)))
                                 .string();
    const auto writing = Clock::now();
    WriteArchive(base, entries, largest);
    std::printf("archive: %d textures of 64 to %d pixels, %.0f MB, written in %.1f s\n", entries, largest,
                std::filesystem::file_size(base + "/GALLERY.DAT") / 1e6, Ms(writing) / 1000);

    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    veskar::bench::SilentDialogs dialogs;
    veskar::SetCurrentFolder(base);
    veskar::TForm1 form(dialogs);
    form.show();
    form.OpenArchive(QString::fromStdString(base + "/GALLERY.DAT"));
    QCoreApplication::processEvents();
    const long listAlone = StatusKb("VmRSS:");

    // From the show to every visible cell painted.
    auto start = Clock::now();
    form.BrowseTextures1Click();
    const double windowMade = Ms(start);
    veskar::GalleryWindow& g = *form.Gallery;
    g.resize(1000, 700);
    QCoreApplication::processEvents();
    const double laidOut = Ms(start);
    Settle(g);
    const double firstScreen = Ms(start);
    const std::size_t visible = g.View->VisibleRows().size();
    std::printf(
        "first screen: %.1f ms (%zu cells of %d px; the window made and shown in %.1f ms, laid out by %.1f ms)\n",
        firstScreen, visible, g.Side(), windowMade, laidOut);
    std::fflush(stdout);

    // One scroll step (a line of cells) with its cells cached: the repaint alone.
    QScrollBar* bar = g.View->verticalScrollBar();
    const int step = g.View->gridSize().height();
    double repaintTotal = 0;
    double paintTotal = 0;
    QImage canvas(g.View->viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    int repaints = 0;
    for (int i = 0; i < repaintCount; ++i) {
        bar->setValue((i % 2 == 0 ? 1 : 0) * step);
        Settle(g);
        const auto t = Clock::now();
        g.View->viewport()->repaint();
        repaintTotal += Ms(t);
        // The cells' painting alone, into a picture of the viewport (no window system flush).
        const double u = ThreadCpuMs();
        g.View->viewport()->render(&canvas);
        paintTotal += ThreadCpuMs() - u;
        ++repaints;
    }

    // Scrolling through every cell, a page at a time, each page's visible cells made before the next.
    start = Clock::now();
    for (int v = 0; v <= bar->maximum(); v += std::max(1, bar->pageStep())) {
        bar->setValue(v);
        Settle(g);
    }
    const double scrollThrough = Ms(start);
    while (!g.Thumbnails().WaitIdle(1))
        QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    const long afterScroll = StatusKb("VmRSS:");
    const std::size_t cached = g.Thumbnails().CachedBytes();

    // The whole archive's thumbnails, on every core, without the window.
    double whole = 0;
    double wholeCpu = 0;
    {
        veskar::ThumbnailService service(nullptr);
        service.SetSide(veskar::kDefaultCell);
        service.SetArchive(base + "/GALLERY.DAT", *form.State().catalogue);
        std::vector<int> rows(static_cast<std::size_t>(entries));
        for (int i = 0; i < entries; ++i)
            rows[static_cast<std::size_t>(i)] = i;
        start = Clock::now();
        wholeCpu = ProcessCpuMs();
        service.Want(rows);
        while (!service.WaitIdle(1000)) {
        }
        whole = Ms(start);
        wholeCpu = ProcessCpuMs() - wholeCpu;
        if (service.Made() != static_cast<std::uint64_t>(entries))
            std::printf("only %llu of %d made\n", static_cast<unsigned long long>(service.Made()), entries);
    }

    const double floor = DecodeAll(base + "/GALLERY.DAT", *form.State().catalogue);

    std::printf("all %d thumbnails: %.0f ms on %u threads (%.0f ms of processor time)\n", entries, whole,
                veskar::UsableCores(), wholeCpu);
    std::printf("decoding them alone, unscaled: %.0f ms (the floor; thumbnails %.1f x that)\n", floor, whole / floor);
    std::printf(
        "repaint after a scroll step: %.2f ms (mean of %d; the cells' painting alone %.2f ms of processor time)\n",
        repaintTotal / repaints, repaints, paintTotal / repaints);
    std::printf("scrolled through all %d cells in %.1f s\n", entries, scrollThrough / 1000);
    std::printf(
        "resident memory: list alone %.1f MB, after scrolling through all %.1f MB (+%.1f MB; cache holds %.1f MB)\n",
        listAlone / 1024.0, afterScroll / 1024.0, (afterScroll - listAlone) / 1024.0, cached / 1048576.0);
    delete form.Gallery;
    std::filesystem::remove_all(base);
    return 0;
}
