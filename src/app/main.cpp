// veskar-viewer: the texture archive viewer.
//   veskar-viewer [--base DIR] [ARCHIVE]      (see app/viewer_command_line.h)
// An archive path is opened at start-up as if it had been picked in "Open".
#include <QDir>
#include <QFileInfo>
#include <QTimer>
#include <cstdio>

#include "app/form1.h"
#include "app/guard.h"
#include "app/qt_dialogs.h"
#include "app/viewer_command_line.h"
#include "platform/version.h"

namespace {

// --help and --version are answered from the raw arguments, before anything needs a display.
int AnswerWithoutWindows(const veskar::ViewerCommandLine& line)
{
    using Action = veskar::ViewerCommandLine::Action;
    if (line.action == Action::Help)
        std::fputs(veskar::kViewerUsage, stdout);
    else if (line.action == Action::Version)
        std::printf("veskar-viewer %s\n", veskar::kVersion);
    else
        return -1;
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const int answered = AnswerWithoutWindows(veskar::ParseViewerCommandLine({argv + 1, argv + argc}));
    if (answered >= 0)
        return answered;

    veskar::QtDialogs dialogs;
    veskar::GuardedApplication app(argc, argv, dialogs);
    QApplication::setApplicationName(veskar::kApplicationTitle);

    // Qt has taken its own options (-platform and the like) out of these.
    QStringList arguments = QCoreApplication::arguments();
    arguments.removeFirst();
    std::vector<std::string> args;
    for (const QString& a : arguments)
        args.push_back(a.toStdString());
    const veskar::ViewerCommandLine line = veskar::ParseViewerCommandLine(args);
    if (line.action == veskar::ViewerCommandLine::Action::Usage) {
        std::fprintf(stderr, "veskar-viewer: %s\n%s", line.problem.c_str(), veskar::kViewerUsage);
        return 64;
    }
    QString archive;
    if (line.archive)
        archive = QFileInfo(QString::fromStdString(*line.archive)).absoluteFilePath();
    if (line.base && !QDir::setCurrent(QString::fromStdString(*line.base))) {
        std::fprintf(stderr,
                     "veskar-viewer: the base folder %s cannot be entered: it does not exist or is not a folder.\n",
                     line.base->c_str());
        return 1;
    }

    veskar::TForm1 form(dialogs);
    form.show();
    if (line.archive)
        QTimer::singleShot(0, &form, [&form, archive] { form.OpenArchive(archive); });
    return app.exec();
}
