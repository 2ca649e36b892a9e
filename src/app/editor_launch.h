#pragma once
// Which paint program edits a texture and how it is started: the command line with %f chosen once and
// kept in the viewer's settings (veskar/viewer.ini under XDG_CONFIG_HOME, ~/.config by default),
// VESKAR_EDITOR in the environment before it, and the program started with an argument list, never
// through a shell (QtEditorLauncher, qt_editor_launcher.h).
#include <QString>
#include <QStringList>
#include <optional>

#include "app/user_dialogs.h"

namespace veskar {

inline const char* const kEditorSettingKey = "editor/command";

class EditorLauncher {
public:
    virtual ~EditorLauncher() = default;
    // Starts the program with the arguments as they are, not waiting for it. False with the reason in
    // `error` when it cannot be started.
    virtual bool Start(const QString& program, const QStringList& arguments, QString* error) = 0;
};

// The editor command: VESKAR_EDITOR, else the setting, else the user's choice in the editor dialog
// (remembered then); none when the dialog is cancelled.
std::optional<QString> EditorCommand(UserDialogs& dialogs);

// The file the setting is kept in, as the settings name it.
QString SettingsFilePath();

// The setting alone (empty when none), and storing it.
QString StoredEditorCommand();
void StoreEditorCommand(const QString& command);

// The choices the dialog offers: the desktop's default application for PNG files first (as
// xdg-mime names it), then the known paint programs installed.
std::vector<EditorOffer> EditorOffers();

}  // namespace veskar
