#pragma once
// The viewer's SaveWatcher: QFileSystemWatcher on the file's folder, the file's watch armed again when an
// editor renames a new file over it, one save reported once the file has stood still for settleMs.
#include <QFileSystemWatcher>
#include <QMap>
#include <QString>
#include <QTimer>

#include "app/save_watcher.h"
#include "platform/file_watch.h"

namespace veskar {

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
