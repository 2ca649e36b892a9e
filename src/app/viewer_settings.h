#pragma once
// The viewer's settings file (veskar/viewer.ini under XDG_CONFIG_HOME, ~/.config by default): the image
// editor's command (editor_launch.h) and the archives opened last, for the Open dialog.
#include <QSettings>
#include <QString>
#include <QStringList>

namespace veskar {

inline const char* const kRecentArchivesKey = "archives/recent";
inline constexpr int kRecentArchives = 8;

// The settings, as every reader and writer of the file opens them.
QSettings ViewerSettings();

// The archives opened, newest first (at most kRecentArchives, no two the same).
QStringList RecentArchives();
// Puts the archive first in RecentArchives.
void RememberRecentArchive(const QString& archivePath);

}  // namespace veskar
