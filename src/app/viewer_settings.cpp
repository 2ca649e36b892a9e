/*
 * Opens the viewer's INI settings and keeps the list of recently opened archives in them.
 */
#include "app/viewer_settings.h"

#include <QFileInfo>

namespace veskar {

QSettings ViewerSettings() { return QSettings(QSettings::IniFormat, QSettings::UserScope, "veskar", "viewer"); }

QStringList RecentArchives() { return ViewerSettings().value(kRecentArchivesKey).toStringList(); }

void RememberRecentArchive(const QString& archivePath)
{
    // With absolute paths, one archive reached by different relative paths is one entry, so
    // removeAll drops its old copy before it goes first. sync() writes the file at once.
    const QString path = QFileInfo(archivePath).absoluteFilePath();
    QStringList recent = RecentArchives();
    recent.removeAll(path);
    recent.prepend(path);
    while (recent.size() > kRecentArchives)
        recent.removeLast();
    QSettings settings = ViewerSettings();
    settings.setValue(kRecentArchivesKey, recent);
    settings.sync();
}

}  // namespace veskar
