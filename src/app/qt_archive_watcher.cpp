#include "app/qt_archive_watcher.h"

#include <QFileInfo>

#include "journal/journal.h"

namespace veskar {

QtArchiveWatcher::QtArchiveWatcher(QObject* parent, int settleMs) : ArchiveWatcher(parent)
{
    settle_.setSingleShot(true);
    settle_.setInterval(settleMs);
    connect(&settle_, &QTimer::timeout, this, [this] {
        Arm();
        emit Changed();
    });
    connect(&watcher_, &QFileSystemWatcher::fileChanged, this, [this] { Event(); });
    connect(&watcher_, &QFileSystemWatcher::directoryChanged, this, [this] { Event(); });
}

void QtArchiveWatcher::Watch(const QString& archivePath)
{
    settle_.stop();
    if (!watcher_.files().isEmpty())
        watcher_.removePaths(watcher_.files());
    if (!watcher_.directories().isEmpty())
        watcher_.removePaths(watcher_.directories());
    archive_ = archivePath;
    journal_.clear();
    if (archive_.isEmpty())
        return;
    journal_ = QString::fromStdString(journal::JournalFolder(archive_.toStdString()));
    const QString folder = QFileInfo(archive_).absolutePath();
    if (QFileInfo(folder).isDir())
        watcher_.addPath(folder);  // the journal made, the archive replaced
    Arm();
}

void QtArchiveWatcher::Arm()
{
    // A watch lapses when its file is replaced or removed; the journal may be made after the Open.
    for (const QString& path : {archive_, journal_})
        if (!path.isEmpty() && QFileInfo::exists(path) && !watcher_.files().contains(path) &&
            !watcher_.directories().contains(path))
            watcher_.addPath(path);
}

void QtArchiveWatcher::Event()
{
    Arm();
    settle_.start();  // every event puts the report off: one report for a whole write
}

}  // namespace veskar
