#include "app/journal_actions.h"

#include "catalogue/entry.h"
#include "journal/journal.h"

namespace veskar {

void RecoverOnOpen(UserDialogs& dialogs, const WorkFolders& folders, const std::string& archivePath)
{
    for (const std::string& note : journal::Recover(folders.base, archivePath))
        dialogs.Message(MessageKind::Information, kInformationCaption, DisplayText(note));
}

bool HasChangeToUndo(const WorkFolders& folders, const std::string& archivePath)
{
    return !archivePath.empty() && journal::LastUndoable(folders.base, archivePath).has_value();
}

std::vector<int> UndoableRows(const WorkFolders& folders, const std::string& archivePath)
{
    std::vector<int> rows;
    if (archivePath.empty())
        return rows;
    const std::optional<journal::Entry> last = journal::LastUndoable(folders.base, archivePath);
    if (!last)
        return rows;
    // Each texture is "ROW NAME".
    for (const std::string& texture : last->textures)
        if (const std::optional<std::int32_t> row = ParseDecimal(texture.substr(0, texture.find(' '))))
            rows.push_back(*row);
    return rows;
}

std::optional<std::string> UndoLastChange(UserDialogs& dialogs, const WorkFolders& folders,
                                          const std::string& archivePath)
{
    RecoverOnOpen(dialogs, folders, archivePath);
    const journal::UndoResult result = journal::Undo(folders.base, archivePath);
    if (result.outcome == journal::UndoResult::Outcome::Undone)
        return result.message;
    dialogs.Message(MessageKind::Error, kErrorCaption, DisplayText(result.message));
    return std::nullopt;
}

}  // namespace veskar
