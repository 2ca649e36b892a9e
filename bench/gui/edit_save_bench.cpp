// From the editor's save to the new texture in the Display: the save reported by the watcher, the PNG
// read whole, encoded in the texture's format, written through the journal, and the texture previewed
// again through the real converter. A 1024 x 1024 VQ texture and a 256 x 256 16-bit one; once from the
// watcher's report on, once from the file written on, through the viewer's own folder watcher and its
// settle time.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <memory>

#include "app/edit_session.h"
#include "app/editor_launch.h"
#include "app/form1.h"
#include "app/save_watcher.h"
#include "bench_dialogs.h"
#include "display/form2.h"
#include "fixture.h"
#include "operations/texture.h"
#include "platform/files.h"
#include "pvr/colour.h"
#include "pvr/picture.h"

namespace {

class BenchWatcher : public veskar::SaveWatcher {
public:
    void Watch(const QString&) override {}
    void Unwatch(const QString&) override {}
    void Save(const QString& path) { emit Saved(path); }
};

class NoLauncher : public veskar::EditorLauncher {
public:
    bool Start(const QString&, const QStringList&, QString*) override { return true; }
};

struct Setup {
    veskar::test::BaseFolder base;
    veskar::bench::SilentDialogs dialogs;
    BenchWatcher watcher;
    NoLauncher launcher;
    std::unique_ptr<veskar::TForm1> form;
    QString status;
    int written = 0;

    explicit Setup(bool ownWatcher)
    {
        qputenv("VESKAR_EDITOR", "true %f");
        base.WriteArchive("BENCH.DAT", {{.pixelFormat = 1,
                                         .dataFormat = 1,
                                         .width = 256,
                                         .height = 256,
                                         .name = "tex256",
                                         .data = veskar::test::Pattern(256 * 256 * 2, 1)},
                                        {.pixelFormat = 1,
                                         .dataFormat = 3,
                                         .width = 1024,
                                         .height = 1024,
                                         .name = "vq1024",
                                         .data = veskar::test::Pattern(2048 + 512 * 512, 2)}});
        veskar::SetCurrentFolder(base.Path());
        form = std::make_unique<veskar::TForm1>(
            dialogs, veskar::ViewerOptions{{VESKAR_CONVERTER_DIR}, ownWatcher ? nullptr : &watcher, &launcher});
        form->show();
        form->OpenArchive(QString::fromStdString(base.Path() + "/BENCH.DAT"));
        QObject::connect(form->Edits, &veskar::EditSession::Status, [this](const QString& text) {
            status = text;
            written += text.contains("saved edit written") ? 1 : 0;
        });
    }
};

// The two set-ups, made when first wanted; main drops them while the QApplication still exists (its
// windows cannot outlive it).
std::unique_ptr<Setup> setups[2];

Setup& Shared(bool ownWatcher)
{
    std::unique_ptr<Setup>& setup = setups[ownWatcher ? 1 : 0];
    if (!setup)
        setup = std::make_unique<Setup>(ownWatcher);
    return *setup;
}

// Starts editing the benchmark's row; two edited pictures, saved in turn, so that every save changes
// the texture.
QString StartEditing(Setup& setup, int side, std::vector<std::vector<std::uint8_t>>& saves)
{
    veskar::TForm1& form = *setup.form;
    const int row = side == 256 ? 0 : 1;
    form.ListView1->selectRow(row);
    form.EditInEditor1Click();
    const QString path = form.Edits->PathOf(row);
    const veskar::pvr::Image opened = veskar::pvr::ReadPng(path.toStdString());
    for (const int amount : {0x40, 0x80}) {
        veskar::pvr::Image edit = opened;
        for (veskar::pvr::Rgba& p : edit.pixels)
            p ^= veskar::pvr::PackRgba(amount, amount, 0, 0);
        saves.push_back(veskar::pvr::EncodePng(edit));
    }
    return path;
}

void BM_SaveToDisplay(benchmark::State& state)
{
    Setup& setup = Shared(false);
    veskar::TForm1& form = *setup.form;
    std::vector<std::vector<std::uint8_t>> saves;
    const QString path = StartEditing(setup, static_cast<int>(state.range(0)), saves);
    std::size_t n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        veskar::pvr::WriteFileBytes(path.toStdString(), saves[n++ % 2]);
        state.ResumeTiming();
        setup.watcher.Save(path);
        if (!setup.status.contains("saved edit written") || !form.Form2->Image1->HasPicture()) {
            state.SkipWithError(setup.status.toUtf8().constData());
            break;
        }
    }
    state.SetLabel(setup.status.toStdString());
}

// The same from the file written on: the viewer's folder watcher notices it, waits out its settle time,
// and the save is written and shown.
void BM_FileWrittenToDisplay(benchmark::State& state)
{
    Setup& setup = Shared(true);
    std::vector<std::vector<std::uint8_t>> saves;
    const QString path = StartEditing(setup, static_cast<int>(state.range(0)), saves);
    std::size_t n = 0;
    for (auto _ : state) {
        const int before = setup.written;
        veskar::pvr::WriteFileBytes(path.toStdString(), saves[n++ % 2]);
        QElapsedTimer limit;
        limit.start();
        while (setup.written == before && limit.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        if (setup.written == before) {
            state.SkipWithError(("no save was seen: " + setup.status.toStdString()).c_str());
            break;
        }
    }
    state.SetLabel(setup.status.toStdString());
}

}  // namespace

BENCHMARK(BM_SaveToDisplay)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FileWrittenToDisplay)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (std::unique_ptr<Setup>& setup : setups)
        setup.reset();
    return 0;
}
