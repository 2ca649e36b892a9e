#pragma once
// Noticing the saves of a file in editing. The viewer's watcher watches the file's folder with
// QFileSystemWatcher (an editor that writes a new file and renames it over the old one makes the watch
// of the file itself lapse, so it is armed again), waits until the file has stood still for a short
// settle time and then reports one save (qt_save_watcher.h). Tests replace it and report saves themselves.
#include <QObject>
#include <QString>

namespace veskar {

class SaveWatcher : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~SaveWatcher() override = default;
    virtual void Watch(const QString& path) = 0;
    virtual void Unwatch(const QString& path) = 0;

signals:
    // The file's contents changed and have stood still since.
    void Saved(const QString& path);
};

}  // namespace veskar
