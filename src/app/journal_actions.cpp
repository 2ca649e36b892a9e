#include "app/journal_actions.h"

#include "journal/journal.h"

namespace veskar {

void RecoverOnOpen(UserDialogs& dialogs, const WorkFolders& folders, const std::string& archivePath)
{
    for (const std::string& note : journal::Recover(folders.base, archivePath))
        ShowOwnMessage(dialogs, MessageKind::Information, note);
}

bool HasChangeToUndo(const WorkFolders& folders, const std::string& archivePath)
{
    return !archivePath.empty() && journal::LastUndoable(folders.base, archivePath).has_value();
}

std::optional<std::string> UndoLastChange(UserDialogs& dialogs, const WorkFolders& folders,
                                          const std::string& archivePath)
{
    RecoverOnOpen(dialogs, folders, archivePath);
    const journal::UndoResult result = journal::Undo(folders.base, archivePath);
    if (result.outcome == journal::UndoResult::Outcome::Undone)
        return result.message;
    ShowOwnMessage(dialogs, MessageKind::Error, result.message);
    return std::nullopt;
}

}  // namespace veskar
