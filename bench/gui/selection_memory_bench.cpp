// Steady under use: 1,000 row selections in a row through the real converters on the demo archive
// (offscreen). Prints the resident memory after the first hundred and after the last selection, and
// what Temp/ holds at the end (only the current texture's files should stand there).
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/form1.h"
#include "bench_dialogs.h"
#include "display/form2.h"
#include "encode/demo.h"
#include "platform/files.h"

namespace {

long RssKb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

}  // namespace

int main(int argc, char** argv)
{
    const int selections = argc > 1 ? std::atoi(argv[1]) : 1000;
    const std::string base = (std::filesystem::temp_directory_path() / "veskar-selection-bench").string();
    std::filesystem::remove_all(base);
    veskar::pvr::WriteDemoBase(base);

    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    veskar::bench::SilentDialogs dialogs;
    veskar::SetCurrentFolder(base);
    veskar::TForm1 form(dialogs, veskar::ViewerOptions{{VESKAR_CONVERTER_DIR}});
    form.show();
    form.OpenArchive(QString::fromStdString(base + "/DEMO.DAT"));
    const int rows = form.ListView1->rowCount();

    long afterHundred = 0;
    for (int i = 0; i < selections; ++i) {
        form.ListView1->selectRow(i % rows);
        QCoreApplication::processEvents();
        if (i + 1 == 100)
            afterHundred = RssKb();
    }
    const long atEnd = RssKb();
    std::printf("%d selections over %d rows: resident %.1f MB after 100, %.1f MB after %d (%+.1f MB)\n", selections,
                rows, afterHundred / 1024.0, atEnd / 1024.0, selections, (atEnd - afterHundred) / 1024.0);
    std::printf("Temp/ holds:");
    for (const auto& entry : std::filesystem::directory_iterator(base + "/Temp"))
        std::printf(" %s", entry.path().filename().c_str());
    std::printf("\ncurrent texture: %s; messages shown: %d\n", form.State().current.name.c_str(), dialogs.messages);
    std::filesystem::remove_all(base);
    return 0;
}
