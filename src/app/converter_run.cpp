/*
 * Finds a converter program in a list of folders and runs it as a child process, keeping the
 * application's event loop turning while it waits; FindConverter supplies the path that
 * RunConverterProcess then starts.
 */
#include "app/converter_run.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>

namespace veskar {

QString FindConverter(const QString& program, const QStringList& folders)
{
    for (const QString& folder : folders) {
        // An empty entry is skipped because QDir with an empty path would mean the current
        // directory.
        if (folder.isEmpty())
            continue;
        const QFileInfo candidate(QDir(folder).filePath(program));
        if (candidate.isFile() && candidate.isExecutable())
            return candidate.absoluteFilePath();
    }
    return QString();
}

bool RunConverterProcess(const QString& programPath, const QStringList& arguments, const QString& workingFolder)
{
    QProcess process;
    process.setProgram(programPath);
    process.setArguments(arguments);
    process.setWorkingDirectory(workingFolder);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start();
    if (!process.waitForStarted(-1))
        return false;
    // The state check ends the loop once the process has stopped, even when waitForFinished
    // reported false.
    while (!process.waitForFinished(100)) {
        if (process.state() == QProcess::NotRunning)
            break;
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
    return true;
}

}  // namespace veskar
