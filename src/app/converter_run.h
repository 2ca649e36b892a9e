#pragma once
// Running a converter as a child process while the windows stay responsive.
#include <QString>
#include <QStringList>

namespace veskar {

// The first folder of folders that holds an executable file named program; empty when none does.
QString FindConverter(const QString& program, const QStringList& folders);

// Starts programPath with the arguments as they are (no shell, no splitting) in workingFolder, its
// standard input and output on the null device, and waits for it in 100 ms slices, processing the
// pending events of the application after every slice. Each call waits for its own process only.
// Returns false when the program could not be started. The exit code is not looked at.
bool RunConverterProcess(const QString& programPath, const QStringList& arguments, const QString& workingFolder);

}  // namespace veskar
