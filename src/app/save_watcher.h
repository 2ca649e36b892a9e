#pragma once
// Noticing the saves of a file in editing. The viewer's watcher watches the file's folder with
// QFileSystemWatcher (an editor that writes a new file and renames it over the old one makes the watch
// of the file itself lapse, so it is armed again), waits until the file has stood still for a short
// settle time and then reports one save. Tests replace it and report saves themselves.
#include <QFileSystemWatcher>
#include <QMap>
#include <QObject>
#include <QString>
#include <QTimer>

#include "platform/file_watch.h"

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

class QtSaveWatcher : public SaveWatcher {
    Q_OBJECT
public:
    explicit QtSaveWatcher(QObject* parent = nullptr, int settleMs = 50);
    void Watch(const QString& path) override;
    void Unwatch(const QString& path) override;

private:
    struct Watched {
        FileStamp reported;  // the stamp of the last save reported, or of the start
        FileStamp seen;
        QTimer* settle = nullptr;
    };
    void Changed();
    void Settled(const QString& path);
    void Arm(const QString& path);

    QFileSystemWatcher watcher_;
    QMap<QString, Watched> files_;
    int settleMs_;
};

}  // namespace veskar
