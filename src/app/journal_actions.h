#pragma once
// The viewer's side of the archive journal: recovery when an archive is opened, and "Undo last change".
#include <optional>
#include <string>
#include <vector>

#include "app/dialogs.h"
#include "operations/operations.h"

namespace veskar {

inline const char* const kUndoLastChangeText = "Undo last change";

// Rolls back an unfinished change to the archive; each note is shown in an information box.
void RecoverOnOpen(UserDialogs& dialogs, const WorkFolders& folders, const std::string& archivePath);

// Whether the archive's journal holds a change that can be undone.
bool HasChangeToUndo(const WorkFolders& folders, const std::string& archivePath);

// The catalogue rows that the change an undo would take back wrote (none when there is nothing to undo).
std::vector<int> UndoableRows(const WorkFolders& folders, const std::string& archivePath);

// Undoes the archive's newest change. Returns the text saying what was undone; a refusal (nothing to
// undo, data changed by another program) is shown in an error box and returns nothing.
std::optional<std::string> UndoLastChange(UserDialogs& dialogs, const WorkFolders& folders,
                                          const std::string& archivePath);

}  // namespace veskar
