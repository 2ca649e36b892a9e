// The inspector on a 1024 x 1024 texture: from the request (a row to show) to the first painted frame,
// with the window open and with a new window, and a repaint of the view at 16 x and at fit.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QScrollBar>
#include <memory>

#include "catalogue/catalogue.h"
#include "fixture.h"
#include "inspector/inspector_window.h"

namespace {

// Holds a one-entry archive with a 1024 x 1024 texture of two bytes per texel (1024 * 1024 * 2
// pattern bytes), and its catalogue.
struct Setup {
    veskar::test::BaseFolder base;
    std::string archive;
    veskar::TextureCatalogue catalogue;

    Setup()
    {
        archive = base.WriteArchive("BENCH.DAT", {{.pixelFormat = 1,
                                                   .dataFormat = 1,
                                                   .width = 1024,
                                                   .height = 1024,
                                                   .name = "tex1024",
                                                   .data = veskar::test::Pattern(1024 * 1024 * 2, 2)}});
        // The headers are read once here, so the benchmarks time only showing and painting.
        catalogue = veskar::ReadEntryHeaders(archive, base.Offsets());
    }
};

// A function-local static, built on first use and shared by all three benchmarks.
Setup& Shared()
{
    static Setup setup;
    return setup;
}

// The window is shown and pending events are processed before the loop, so window creation is not
// timed. Each iteration asks for row 0 and forces a synchronous repaint.
void BM_RequestToFirstFrame(benchmark::State& state)
{
    Setup& setup = Shared();
    veskar::InspectorWindow window;
    window.show();
    QApplication::processEvents();
    for (auto _ : state) {
        window.ShowTexture(setup.archive, setup.catalogue, 0);
        window.View->viewport()->repaint();
    }
    // Checked once after the loop; it reports the model's own error text.
    if (!window.Model().HasPicture())
        state.SkipWithError(window.Model().Error().c_str());
}

// Every iteration includes constructing, showing, painting and destroying a window.
void BM_RequestToFirstFrameNewWindow(benchmark::State& state)
{
    Setup& setup = Shared();
    for (auto _ : state) {
        veskar::InspectorWindow window;
        window.ShowTexture(setup.archive, setup.catalogue, 0);
        window.show();
        window.repaint();
    }
}

void BM_Repaint(benchmark::State& state)
{
    Setup& setup = Shared();
    veskar::InspectorWindow window;
    window.show();
    QApplication::processEvents();
    window.ShowTexture(setup.archive, setup.catalogue, 0);
    // An argument of 0 selects fit; any other value is used as the zoom, for example 16.
    const int zoom = static_cast<int>(state.range(0));
    if (zoom == 0)
        window.Model().SetFit();
    else
        window.Model().SetZoom(zoom);
    // The relayout updates the scroll bar ranges for the new zoom before the view is centred at
    // half of each maximum.
    window.View->Relayout();
    window.View->horizontalScrollBar()->setValue(window.View->horizontalScrollBar()->maximum() / 2);
    window.View->verticalScrollBar()->setValue(window.View->verticalScrollBar()->maximum() / 2);
    // One untimed paint, so the first timed repaint is not also the first paint.
    window.View->viewport()->repaint();
    for (auto _ : state)
        window.View->viewport()->repaint();
    // The label gives the viewport size because the repaint cost depends on it.
    state.SetLabel(std::to_string(window.View->viewport()->width()) + " x " +
                   std::to_string(window.View->viewport()->height()) + " view");
}

BENCHMARK(BM_RequestToFirstFrame)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RequestToFirstFrameNewWindow)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Repaint)->Arg(16)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    // Offscreen is only the default; a platform set in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
