#pragma once
// The viewer's side of the archive journal: recovery when an archive is opened, "Undo last change"
// and "Redo last undo".
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/user_dialogs.h"
#include "catalogue/catalogue.h"
#include "platform/file_watch.h"

namespace veskar {

inline const char* const kUndoLastChangeText = "Undo last change";
inline const char* const kRedoLastUndoText = "Redo last undo";

// Rolls back an unfinished change to the archive; each note is shown in an information box. An
// unfinished change that cannot be rolled back is shown in an error box: the archive stays read-only
// (its journal refuses every write) until the change is dropped. Returns false then.
bool RecoverOnOpen(UserDialogs& dialogs, const std::string& archivePath);

// Whether the archive's journal holds a change that can be undone.
bool HasChangeToUndo(const std::string& archivePath);

// The catalogue rows that the change an undo would take back wrote (none when there is nothing to undo).
std::vector<int> UndoableRows(const std::string& archivePath);

// Undoes the archive's newest change. Returns the text saying what was undone; a refusal (nothing to
// undo, data changed by another program) is shown in an error box and returns nothing.
std::optional<std::string> UndoLastChange(UserDialogs& dialogs, const std::string& archivePath);

// The catalogue rows that the change a redo would write again wrote (none when there is nothing to redo).
std::vector<int> RedoableRows(const std::string& archivePath);

// Whether the archive's journal holds an undo that can be redone.
bool HasUndoToRedo(const std::string& archivePath);

// Applies the change the newest undo took back again. Returns the text saying what was redone; a
// refusal is shown in an error box and returns nothing.
std::optional<std::string> RedoLastUndo(UserDialogs& dialogs, const std::string& archivePath);

// The archive as the viewer last saw it: its file's stamp and its journal's newest record.
struct ArchiveSeen {
    FileStamp archive;
    std::int64_t newestRecord = 0;  // 0: none; -1: the journal cannot be read
    bool operator==(const ArchiveSeen&) const = default;
};
ArchiveSeen SeeArchive(const std::string& archivePath);

// The catalogue rows that the complete changes recorded after `since` wrote, in row order; none when the
// journal does not tell: no record after it, a damaged record, a journal started again, a texture that is
// not the catalogue's row of that name (another index), or a journal that cannot be read.
std::optional<std::vector<int>> RowsWrittenSince(const std::string& archivePath, const TextureCatalogue& catalogue,
                                                 const ArchiveSeen& since);

}  // namespace veskar
