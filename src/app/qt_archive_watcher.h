#pragma once
// The viewer's ArchiveWatcher: QFileSystemWatcher on the archive, its folder and its journal, one change
// reported once the events have stopped for settleMs.
#include <QFileSystemWatcher>
#include <QString>
#include <QTimer>

#include "app/archive_watcher.h"

namespace veskar {

class QtArchiveWatcher : public ArchiveWatcher {
    Q_OBJECT
public:
    explicit QtArchiveWatcher(QObject* parent = nullptr, int settleMs = 250);
    void Watch(const QString& archivePath) override;

private:
    void Event();
    void Arm();

    QFileSystemWatcher watcher_;
    QTimer settle_;
    QString archive_;
    QString journal_;
};

}  // namespace veskar
