/*
 * Connects the viewer's menus to the archive journal. Every undo and redo first runs
 * RecoverOnOpen, and goes ahead only when no unfinished change was kept. The quick lookups behind
 * the menu items swallow the journal's errors, so a journal that cannot be read offers nothing.
 * SeeArchive takes a snapshot of the file stamp and the newest record number. RowsWrittenSince
 * later lists the catalogue rows written by records newer than that snapshot, or nothing whenever
 * the journal cannot account for them.
 */
#include "app/journal_actions.h"

#include <algorithm>

#include "catalogue/entry.h"
#include "journal/journal.h"
#include "operations/import.h"

namespace veskar {

bool RecoverOnOpen(UserDialogs& dialogs, const std::string& archivePath)
{
    const journal::Recovery recovery = journal::RecoverArchive(archivePath);
    for (std::size_t i = 0; i < recovery.notes.size(); ++i) {
        // When the unfinished change was kept rather than rolled back, only the last note is the
        // error; every earlier note, and every note otherwise, is informational.
        if (recovery.kept && i + 1 == recovery.notes.size())
            ShowOwnMessage(dialogs, MessageKind::Error,
                           recovery.notes[i] + " Until then the archive is open read-only.");
        else
            ShowOwnMessage(dialogs, MessageKind::Information, recovery.notes[i]);
    }
    // True only when nothing was kept, so the caller may go on writing.
    return !recovery.kept;
}

namespace {

// The journal's quick looks for the menus: a journal that cannot be read offers nothing (opening the
// archive and every write say why).
std::optional<journal::Entry> Quietly(std::optional<journal::Entry> (*look)(const std::string&),
                                      const std::string& archivePath)
{
    // An empty path means no archive is open: the answer is nothing, and the journal is not
    // consulted.
    if (archivePath.empty())
        return std::nullopt;
    try {
        return look(archivePath);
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
    // A texture text starts with its row number, so "12 logo" gives 12. A text without a space is
    // parsed whole, because find returns npos. Texts whose first word is not decimal are skipped.
    for (const std::string& texture : change->textures)
        if (const std::optional<std::int32_t> row = ParseDecimal(texture.substr(0, texture.find(' '))))
            rows.push_back(*row);
    return rows;
}

}  // namespace

bool HasChangeToUndo(const std::string& archivePath) { return Quietly(journal::LastUndoable, archivePath).has_value(); }

std::vector<int> UndoableRows(const std::string& archivePath)
{
    return RowsOf(Quietly(journal::LastUndoable, archivePath));
}

std::vector<int> RedoableRows(const std::string& archivePath)
{
    return RowsOf(Quietly(journal::LastRedoable, archivePath));
}

std::optional<std::string> UndoLastChange(UserDialogs& dialogs, const std::string& archivePath)
{
    // If recovery kept an unfinished change, the archive is read-only, and undo is not even
    // attempted.
    if (!RecoverOnOpen(dialogs, archivePath))
        return std::nullopt;
    const journal::UndoResult result = journal::Undo(archivePath);
    if (result.outcome == journal::UndoResult::Outcome::Undone)
        return result.message;
    ShowOwnMessage(dialogs, MessageKind::Error, result.message);
    return std::nullopt;
}

bool HasUndoToRedo(const std::string& archivePath) { return Quietly(journal::LastRedoable, archivePath).has_value(); }

std::optional<std::string> RedoLastUndo(UserDialogs& dialogs, const std::string& archivePath)
{
    if (!RecoverOnOpen(dialogs, archivePath))
        return std::nullopt;
    const journal::RedoResult result = journal::Redo(archivePath);
    if (result.outcome == journal::RedoResult::Outcome::Redone)
        return result.message;
    ShowOwnMessage(dialogs, MessageKind::Error, result.message);
    return std::nullopt;
}

ArchiveSeen SeeArchive(const std::string& archivePath)
{
    ArchiveSeen seen;
    seen.archive = StampOf(archivePath);
    try {
        const std::vector<journal::Entry> history = journal::History(archivePath);
        // The front of the history is taken as the newest record, 0 when there is none. -1 marks
        // an unreadable journal, which makes RowsWrittenSince refuse to answer.
        seen.newestRecord = history.empty() ? 0 : history.front().number;
    } catch (const Error&) {
        seen.newestRecord = -1;
    }
    return seen;
}

std::optional<std::vector<int>> RowsWrittenSince(const std::string& archivePath, const TextureCatalogue& catalogue,
                                                 const ArchiveSeen& since)
{
    if (since.newestRecord < 0)
        return std::nullopt;
    std::vector<journal::Entry> history;
    try {
        history = journal::History(archivePath);
    } catch (const Error&) {
        return std::nullopt;
    }
    if (history.empty() || history.front().number <= since.newestRecord)
        return std::nullopt;  // the archive changed without a record, or the journal was started again
    std::vector<int> rows;
    for (const journal::Entry& entry : history) {
        // The history is walked newest first, so the walk stops at the first record the snapshot
        // had already seen.
        if (entry.number <= since.newestRecord)
            break;
        if (!entry.damage.empty())
            return std::nullopt;
        for (const std::string& texture : entry.textures) {
            const std::optional<std::int32_t> row = ParseDecimal(texture.substr(0, texture.find(' ')));
            // The row must be inside the catalogue, and the catalogue's journal name for that row
            // must equal the recorded text exactly. Otherwise the records describe another index,
            // and nothing is returned.
            if (!row || *row < 0 || static_cast<std::size_t>(*row) >= catalogue.Count() ||
                JournalTexture(catalogue, *row) != texture)
                return std::nullopt;
            rows.push_back(*row);
        }
    }
    // Several records may write the same row, so the rows are sorted and made unique: records
    // writing {5, 2} and {2} give {2, 5}.
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    if (rows.empty())
        return std::nullopt;
    return rows;
}

}  // namespace veskar
