// Selection to picture: a row is selected in the viewer (offscreen), the texture extracted, the BMP
// converter run and waited for, the picture loaded and painted. Beside it the converter's own run
// on the same file, and the decode of that file alone.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <memory>

#include "app/converter_run.h"
#include "app/form1.h"
#include "bench_dialogs.h"
#include "display/form2.h"
#include "fixture.h"
#include "platform/files.h"
#include "pvr/decode.h"

namespace {

// A base folder with one archive: a 256 x 256 and a 1024 x 1024 Rgb565 Square Twiddled texture.
struct Setup {
    veskar::test::BaseFolder base;
    veskar::bench::SilentDialogs dialogs;
    // Built in the constructor only after the current folder is set to the base folder.
    std::unique_ptr<veskar::TForm1> form;

    // Writes the two-texture archive, opens it in a shown viewer, then extracts each texture into
    // its own .pvr file for the converter and decode benchmarks.
    Setup()
    {
        base.WriteArchive("BENCH.DAT", {{.pixelFormat = 1,
                                         .dataFormat = 1,
                                         .width = 256,
                                         .height = 256,
                                         .name = "tex256",
                                         .data = veskar::test::Pattern(256 * 256 * 2, 1)},
                                        {.pixelFormat = 1,
                                         .dataFormat = 1,
                                         .width = 1024,
                                         .height = 1024,
                                         .name = "tex1024",
                                         .data = veskar::test::Pattern(1024 * 1024 * 2, 2)}});
        veskar::SetCurrentFolder(base.Path());
        form = std::make_unique<veskar::TForm1>(dialogs, veskar::ViewerOptions{{VESKAR_CONVERTER_DIR}});
        form->show();
        form->OpenArchive(QString::fromStdString(base.Path() + "/BENCH.DAT"));
        for (int row = 0; row < 2; ++row) {
            const std::string out = base.Path() + "/" + (row == 0 ? "tex256" : "tex1024") + ".pvr";
            // The lengths are each texture's data size: 256 * 256 * 2 = 131072 and 1024 * 1024 * 2
            // = 2097152.
            veskar::WritePvrFile(base.Folders().HeaderTemplate(), base.Path() + "/BENCH.DAT", base.Offsets()[row],
                                 row == 0 ? "131072" : "2097152", out);
        }
    }
    // Builds the same path as the extraction above, for example tex256.pvr for side 256.
    std::string PvrFile(int side) const { return base.Path() + "/tex" + std::to_string(side) + ".pvr"; }
};

// A function-local static, built on first use and shared by all benchmarks.
Setup& Shared()
{
    static Setup setup;
    return setup;
}

// Side 256 maps to row 0; any other side maps to row 1, the 1024 texture.
int RowOf(int side) { return side == 256 ? 0 : 1; }

void BM_SelectionToPicture(benchmark::State& state)
{
    Setup& setup = Shared();
    veskar::TForm1& form = *setup.form;
    const int row = RowOf(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // Clearing first makes each selectRow a real change of selection; reselecting a row that
        // is already selected would not change the selection.
        form.ListView1->clearSelection();
        form.ListView1->selectRow(row);
        // A synchronous repaint, so the painting is included in each iteration.
        form.Form2->Image1->repaint();
    }
    // Checked once after the loop.
    if (!form.Form2->Image1->HasPicture())
        state.SkipWithError("no picture was shown");
}

void BM_ConverterRun(benchmark::State& state)
{
    Setup& setup = Shared();
    // Runs the converter from the build's converter folder on the extracted .pvr file, with the
    // base folder passed alongside it.
    const QString program = QDir(VESKAR_CONVERTER_DIR).filePath("pvr2bmp.dll");
    const QString pvr = QString::fromStdString(setup.PvrFile(static_cast<int>(state.range(0))));
    const QString folder = QString::fromStdString(setup.base.Path());
    for (auto _ : state)
        veskar::RunConverterProcess(program, {pvr}, folder);
}

void BM_DecodeOnly(benchmark::State& state)
{
    // The file is read before the loop, so only the decode is timed.
    const std::string bytes = veskar::ReadWholeFile(Shared().PvrFile(static_cast<int>(state.range(0))));
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    for (auto _ : state) {
        veskar::pvr::Decoded decoded = veskar::pvr::Decode({data, bytes.size()});
        // Keeps the decoded image from being optimised away.
        benchmark::DoNotOptimize(decoded.image);
    }
}

// Real time is used because the selection path waits on the converter process and on events, not
// only on this thread's work.
BENCHMARK(BM_SelectionToPicture)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ConverterRun)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond)->UseRealTime();
// Without UseRealTime, the decode is measured in processor time.
BENCHMARK(BM_DecodeOnly)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
