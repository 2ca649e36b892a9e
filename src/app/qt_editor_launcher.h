#pragma once
// The viewer's EditorLauncher: the program started detached by QProcess with its argument list, its
// standard input the null device.
#include <QString>
#include <QStringList>

#include "app/editor_launch.h"

namespace veskar {

class QtEditorLauncher : public EditorLauncher {
public:
    bool Start(const QString& program, const QStringList& arguments, QString* error) override;
};

}  // namespace veskar
