/*
 * Notices saves of files in editing through their folders and the files themselves. Any watcher
 * event makes Changed compare each file's stamp with the one last seen and restart that file's
 * settle timer on a difference. When the timer fires, Settled checks again and emits Saved only
 * for a file that exists and whose stamp differs from the last one reported.
 */
#include "app/qt_save_watcher.h"

#include <QFileInfo>

namespace veskar {

QtSaveWatcher::QtSaveWatcher(QObject* parent, int settleMs) : SaveWatcher(parent), settleMs_(settleMs)
{
    connect(&watcher_, &QFileSystemWatcher::fileChanged, this, [this] { Changed(); });
    connect(&watcher_, &QFileSystemWatcher::directoryChanged, this, [this] { Changed(); });
}

void QtSaveWatcher::Arm(const QString& path)
{
    if (QFileInfo::exists(path) && !watcher_.files().contains(path))
        watcher_.addPath(path);
}

void QtSaveWatcher::Watch(const QString& path)
{
    // A path watched already keeps its stamps and timer.
    if (files_.contains(path))
        return;
    Watched w;
    // Both stamps start at the file's present one, so the file as it stands is never reported as a
    // save.
    w.reported = w.seen = StampOf(path.toStdString());
    // A child of this watcher, deleted by Unwatch together with its entry.
    w.settle = new QTimer(this);
    w.settle->setSingleShot(true);
    connect(w.settle, &QTimer::timeout, this, [this, path] { Settled(path); });
    files_.insert(path, w);
    const QString folder = QFileInfo(path).absolutePath();
    // One folder watch serves every file in that folder.
    if (!watcher_.directories().contains(folder))
        watcher_.addPath(folder);
    // A file that does not exist yet is armed later, when a folder event shows it made.
    Arm(path);
}

void QtSaveWatcher::Unwatch(const QString& path)
{
    const auto it = files_.find(path);
    if (it == files_.end())
        return;
    delete it->settle;
    files_.erase(it);
    watcher_.removePath(path);
    const QString folder = QFileInfo(path).absolutePath();
    // The folder watch goes only when no remaining file lives in that folder.
    bool folderUsed = false;
    for (auto f = files_.cbegin(); f != files_.cend(); ++f)
        folderUsed = folderUsed || QFileInfo(f.key()).absolutePath() == folder;
    if (!folderUsed)
        watcher_.removePath(folder);
}

void QtSaveWatcher::Changed()
{
    // Any event of the folder or a file looks at every file in editing: a rename shows only as a
    // change of the folder.
    for (auto it = files_.begin(); it != files_.end(); ++it) {
        Arm(it.key());
        const FileStamp now = StampOf(it.key().toStdString());
        if (!(now == it->seen)) {
            it->seen = now;
            // start restarts a running timer, so a burst of writes gives one settle after the
            // last.
            it->settle->start(settleMs_);
        }
    }
}

void QtSaveWatcher::Settled(const QString& path)
{
    const auto it = files_.find(path);
    if (it == files_.end())
        return;
    Arm(path);
    const FileStamp now = StampOf(path.toStdString());
    if (!(now == it->seen)) {  // still being written
        it->seen = now;
        it->settle->start(settleMs_);
        return;
    }
    // Nothing is reported for a file that is gone, or whose stamp came back to the one last
    // reported.
    if (!now.exists || now == it->reported)
        return;
    it->reported = now;
    emit Saved(path);
}

}  // namespace veskar
