/*
 * Keeps a map from each edit picture's path to the texture it edits, and writes back every save
 * the SaveWatcher reports. Start resolves the editor command, settles which identical copies go
 * with the texture, writes the picture, adds it to editing_ and the watcher, and only then
 * launches the editor. SaveSeen looks the saved path up, writes it through WriteSavedEdit and
 * emits Status, and also Written when the save was written. Each entry added to the map is
 * watched; StopAll and a failed launch unwatch what they remove.
 */
#include "app/edit_session.h"

#include <QFileInfo>

#include "app/editor_launch.h"
#include "app/save_watcher.h"
#include "operations/copies.h"
#include "operations/edit_save.h"
#include "platform/editor_command.h"
#include "platform/errors.h"

namespace veskar {

bool AskWriteCopies(UserDialogs& dialogs, const std::string& name, const std::vector<int>& copies)
{
    if (copies.empty())
        return false;
    const QString text = DisplayText(name + " has " + std::to_string(copies.size()) + " identical copies (rows " +
                                     RowList(copies) + "). Write the change to all of them?");
    return dialogs.Ask(kApplicationTitle, text, "Yes", "Only this one");
}

EditSession::EditSession(UserDialogs& dialogs, SaveWatcher& watcher, EditorLauncher& launcher, QObject* parent)
    : QObject(parent), dialogs_(dialogs), watcher_(watcher), launcher_(launcher)
{
    connect(&watcher_, &SaveWatcher::Saved, this, [this](const QString& path) { SaveSeen(path); });
}

// Unwatches every path still in editing, so no watch set by this session outlives it.
EditSession::~EditSession() { StopAll(); }

// A linear scan by value, since the map is keyed by picture path, not by row; the first match is
// returned.
QString EditSession::PathOf(int row) const
{
    for (auto it = editing_.cbegin(); it != editing_.cend(); ++it)
        if (it->row == row)
            return it.key();
    return {};
}

bool EditSession::Start(const WorkFolders& folders, const std::string& archivePath,
                        std::shared_ptr<const TextureCatalogue> shared, int row)
{
    // A null catalogue, a negative row or a row at or past Count() fails before any dialog; for
    // example, row 5 of a 5-texture catalogue is refused.
    if (!shared || row < 0 || static_cast<std::size_t>(row) >= shared->Count())
        return false;
    const TextureCatalogue& catalogue = *shared;
    const std::string& name = catalogue.names[static_cast<std::size_t>(row)];
    const std::optional<QString> command = EditorCommand(dialogs_);
    if (!command)
        return false;

    Editing editing{folders, archivePath, shared, row, {}};
    // The question about copies is asked only for a row not yet in editing; IdenticalCopiesOf is
    // not computed for a row that already is.
    const QString already = PathOf(row);
    if (!already.isEmpty())
        editing.copies = editing_[already].copies;  // the answer given for this edit still holds
    else if (const std::vector<int> copies = IdenticalCopiesOf(archivePath, catalogue, row);
             AskWriteCopies(dialogs_, name, copies))
        editing.copies = copies;

    const QString path = QString::fromStdString(WriteEditPicture(folders, archivePath, catalogue, row));
    std::vector<std::string> words;
    try {
        words = EditorArguments(command->toStdString(), path.toStdString());
    } catch (const Error& e) {
        dialogs_.Message(MessageKind::Error, kErrorCaption, DisplayText(e.what()));
        return false;
    }
    QStringList arguments;
    // words[0] is the program and the rest are its arguments, handed over one by one without a
    // shell.
    for (std::size_t i = 1; i < words.size(); ++i)
        arguments << QString::fromStdString(words[i]);
    const QString program = QString::fromStdString(words[0]);

    // Stops the watch on the row's earlier picture path before the new path is watched.
    if (!already.isEmpty())
        watcher_.Unwatch(already);
    editing_[path] = editing;
    // Registered and watched before the launch so that a save made right after the editor starts
    // is caught; a failed launch undoes both steps.
    watcher_.Watch(path);
    QString error;
    if (!launcher_.Start(program, arguments, &error)) {
        watcher_.Unwatch(path);
        editing_.remove(path);
        dialogs_.Message(MessageKind::Error, kErrorCaption,
                         DisplayText("The image editor \"" + program.toStdString() + "\" could not be started for " +
                                     name + " (" + error.toStdString() +
                                     "). Choose another one: set VESKAR_EDITOR, "
                                     "or remove \"" +
                                     kEditorSettingKey + "\" from " + SettingsFilePath().toStdString()));
        return false;
    }
    emit Status(DisplayText(name + ": in editing in " + QFileInfo(program).fileName().toStdString() + " (" +
                            path.toStdString() + "); every save is written"));
    return true;
}

void EditSession::StopAll()
{
    for (auto it = editing_.cbegin(); it != editing_.cend(); ++it)
        watcher_.Unwatch(it.key());
    editing_.clear();
}

void EditSession::SaveSeen(const QString& path)
{
    const auto it = editing_.constFind(path);
    if (it == editing_.cend())
        return;
    const Editing& e = *it;
    const SavedEdit saved = WriteSavedEdit(e.folders, e.archivePath, *e.catalogue, e.row, path.toStdString(), e.copies);
    emit Status(DisplayText(saved.text));
    // Written is emitted only for Outcome::Written; other outcomes are reported through Status
    // alone.
    if (saved.outcome == SavedEdit::Outcome::Written) {
        // Converted to QList to match the signal's argument type.
        QList<int> copies;
        for (const int copy : saved.copies)
            copies << copy;
        emit Written(e.row, copies);
    }
}

}  // namespace veskar
