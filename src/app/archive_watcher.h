#pragma once
// Noticing that the open archive was written by another program (veskar-tex, a second viewer): the
// viewer's watcher watches the archive, its folder and its journal NAME.journal/ beside it with
// QFileSystemWatcher and reports one change once the events have stopped for a short settle time (a
// write is several events: the record, the archive, the record's complete mark). Whether the change was
// the viewer's own is for the window to tell (qt_archive_watcher.h). Tests replace it and report changes
// themselves.
#include <QObject>
#include <QString>

namespace veskar {

class ArchiveWatcher : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~ArchiveWatcher() override = default;
    // Watches this archive from now on (and no other); an empty path watches nothing.
    virtual void Watch(const QString& archivePath) = 0;

signals:
    // The archive or its journal changed, and the events have stopped since.
    void Changed();
};

}  // namespace veskar
