#include "app/journal_actions.h"

#include "catalogue/entry.h"
#include "journal/journal.h"

namespace veskar {

bool RecoverOnOpen(UserDialogs& dialogs, const WorkFolders& folders, const std::string& archivePath)
{
    const journal::Recovery recovery = journal::RecoverArchive(folders.base, archivePath);
    for (std::size_t i = 0; i < recovery.notes.size(); ++i) {
        if (recovery.kept && i + 1 == recovery.notes.size())
            ShowOwnMessage(dialogs, MessageKind::Error, recovery.notes[i] + " Until then the archive is open read-only.");
        else
            ShowOwnMessage(dialogs, MessageKind::Information, recovery.notes[i]);
    }
    return !recovery.kept;
}

namespace {

// The journal's quick looks for the menus: a journal that cannot be read offers nothing (opening the
// archive and every write say why).
std::optional<journal::Entry> Quietly(std::optional<journal::Entry> (*look)(const std::string&, const std::string&),
                                      const WorkFolders& folders, const std::string& archivePath)
{
    if (archivePath.empty())
        return std::nullopt;
    try {
        return look(folders.base, archivePath);
    } catch (const Error&) {
        return std::nullopt;
    }
}

// The rows of a change's textures, each "ROW NAME".
std::vector<int> RowsOf(const std::optional<journal::Entry>& change)
{
    std::vector<int> rows;
    if (!change)
        return rows;
    for (const std::string& texture : change->textures)
        if (const std::optional<std::int32_t> row = ParseDecimal(texture.substr(0, texture.find(' '))))
            rows.push_back(*row);
    return rows;
}

}  // namespace

bool HasChangeToUndo(const WorkFolders& folders, const std::string& archivePath)
{
    return Quietly(journal::LastUndoable, folders, archivePath).has_value();
}

std::vector<int> UndoableRows(const WorkFolders& folders, const std::string& archivePath)
{
    return RowsOf(Quietly(journal::LastUndoable, folders, archivePath));
}

std::vector<int> RedoableRows(const WorkFolders& folders, const std::string& archivePath)
{
    return RowsOf(Quietly(journal::LastRedoable, folders, archivePath));
}

std::optional<std::string> UndoLastChange(UserDialogs& dialogs, const WorkFolders& folders,
                                          const std::string& archivePath)
{
    if (!RecoverOnOpen(dialogs, folders, archivePath))
        return std::nullopt;
    const journal::UndoResult result = journal::Undo(folders.base, archivePath);
    if (result.outcome == journal::UndoResult::Outcome::Undone)
        return result.message;
    ShowOwnMessage(dialogs, MessageKind::Error, result.message);
    return std::nullopt;
}

bool HasUndoToRedo(const WorkFolders& folders, const std::string& archivePath)
{
    return Quietly(journal::LastRedoable, folders, archivePath).has_value();
}

std::optional<std::string> RedoLastUndo(UserDialogs& dialogs, const WorkFolders& folders,
                                        const std::string& archivePath)
{
    if (!RecoverOnOpen(dialogs, folders, archivePath))
        return std::nullopt;
    const journal::RedoResult result = journal::Redo(folders.base, archivePath);
    if (result.outcome == journal::RedoResult::Outcome::Redone)
        return result.message;
    ShowOwnMessage(dialogs, MessageKind::Error, result.message);
    return std::nullopt;
}

}  // namespace veskar
