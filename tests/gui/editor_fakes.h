#pragma once
// The paint program and the file watcher as the editing tests drive them: saves reported by the test
// itself, programs recorded instead of started.
#include <QString>
#include <QStringList>

#include "app/editor_launch.h"
#include "app/save_watcher.h"

namespace veskar::test {

class ManualWatcher : public SaveWatcher {
public:
    QStringList watched;
    void Watch(const QString& path) override { watched << path; }
    void Unwatch(const QString& path) override { watched.removeAll(path); }
    void Save(const QString& path) { emit Saved(path); }
};

class RecordingLauncher : public EditorLauncher {
public:
    QStringList started;  // program and arguments, joined by " | "
    QString failure;      // not empty: no program starts, for this reason
    bool Start(const QString& program, const QStringList& arguments, QString* error) override
    {
        started << (QStringList{program} + arguments).join(" | ");
        if (!failure.isEmpty() && error)
            *error = failure;
        return failure.isEmpty();
    }
};

}  // namespace veskar::test
