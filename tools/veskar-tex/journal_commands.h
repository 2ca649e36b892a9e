#pragma once
// veskar-tex's journal commands: undo, history and forget.
#include <string>

#include "operations/operations.h"

namespace veskar::tex {

// Restores the newest change to the archive that is not undone; prints what was undone.
int UndoCommand(const WorkFolders& folders, const std::string& archive);
// One line per change of the archive's journal, newest first (tab-separated): number, time (UTC),
// kind, the textures ("ROW NAME", comma-separated), the bytes written.
int HistoryCommand(const WorkFolders& folders, const std::string& archive);
// Deletes the archive's journal.
int ForgetCommand(const WorkFolders& folders, const std::string& archive);

}  // namespace veskar::tex
