/*
 * Starts an editor that outlives the viewer, its arguments passed as a list with no shell between.
 */
#include "app/qt_editor_launcher.h"

#include <QProcess>

namespace veskar {

bool QtEditorLauncher::Start(const QString& program, const QStringList& arguments, QString* error)
{
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setStandardInputFile(QProcess::nullDevice());
    if (process.startDetached())
        return true;
    // error may be null when the caller wants no reason.
    if (error)
        *error = process.errorString();
    return false;
}

}  // namespace veskar
