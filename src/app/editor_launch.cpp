/*
 * Resolves the editor command and gathers the editors to offer. EditorCommand takes the first
 * non-blank value among the environment variable, the stored setting and the dialog's answer, and
 * stores that answer. EditorOffers puts the desktop's PNG default first unless it is a picture
 * viewer, then the installed editors, then such a viewer last.
 */
#include "app/editor_launch.h"

#include <QSettings>

#include "app/viewer_settings.h"
#include "platform/child_process.h"
#include "platform/editor_command.h"

namespace veskar {

QString SettingsFilePath() { return ViewerSettings().fileName(); }

QString StoredEditorCommand() { return ViewerSettings().value(kEditorSettingKey).toString(); }

void StoreEditorCommand(const QString& command)
{
    QSettings settings = ViewerSettings();
    settings.setValue(kEditorSettingKey, command);
    // sync writes the value to the file at once, rather than when the QSettings object is
    // destroyed.
    settings.sync();
}

std::vector<EditorOffer> EditorOffers()
{
    std::vector<EditorOffer> offers;
    std::optional<EditorOffer> viewer;
    if (FindProgram("xdg-mime")) {
        if (const std::optional<std::string> desktop = RunForOutput({"xdg-mime", "query", "default", "image/png"})) {
            std::string name = *desktop;
            // Trailing newlines and spaces are dropped, so for example "app.desktop\n" becomes
            // "app.desktop" before the desktop entry is looked up.
            while (!name.empty() && (name.back() == '\n' || name.back() == ' '))
                name.pop_back();
            if (const std::optional<std::string> command = DesktopEntryCommand(name)) {
                // A picture viewer as the desktop's default comes after the paint programs, so that the
                // dialog does not choose it first.
                if (IsPictureViewer(*command))
                    viewer = EditorOffer{"Default for PNG (" + QString::fromStdString(name) + ", a picture viewer)",
                                         QString::fromStdString(*command)};
                else
                    offers.push_back(
                        {"Default for PNG (" + QString::fromStdString(name) + ")", QString::fromStdString(*command)});
            }
        }
    }
    for (const EditorChoice& choice : InstalledEditors())
        offers.push_back({QString::fromStdString(choice.label), QString::fromStdString(choice.command)});
    if (viewer)
        offers.push_back(*viewer);
    return offers;
}

std::optional<QString> EditorCommand(UserDialogs& dialogs)
{
    const QString fromEnvironment = qEnvironmentVariable("VESKAR_EDITOR");
    if (!fromEnvironment.trimmed().isEmpty())
        return fromEnvironment;
    const QString stored = StoredEditorCommand();
    if (!stored.trimmed().isEmpty())
        return stored;
    const std::optional<QString> chosen = dialogs.ChooseEditor(EditorOffers());
    // A blank answer is returned but not stored, so the dialog appears again next time; a
    // cancelled dialog returns no value and stores nothing.
    if (chosen && !chosen->trimmed().isEmpty())
        StoreEditorCommand(*chosen);
    return chosen;
}

}  // namespace veskar
