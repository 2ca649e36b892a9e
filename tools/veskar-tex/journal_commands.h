#pragma once
// veskar-tex's journal commands: undo, redo, history, forget and recover.
#include <string>
#include <vector>

namespace veskar::tex {

// Restores the newest change to the archive that is not undone; prints what was undone.
int UndoCommand(const std::string& archive);
// Applies the change the newest undo took back again; prints what was redone.
int RedoCommand(const std::string& archive);
// One line per change of the archive's journal, newest first (tab-separated): number, time (UTC),
// kind, the textures ("ROW NAME", comma-separated), the bytes written; damaged records are marked as
// such; a last line "journal<TAB>FOLDER" says where the journal is.
int HistoryCommand(const std::string& archive);
// Deletes the archive's journal.
int ForgetCommand(const std::string& archive);
// recover ARCHIVE [--discard]: rolls back what can be, shows the unfinished change that is kept (exit
// code 2), and with --discard drops it.
int RecoverCommand(const std::vector<std::string>& args);

}  // namespace veskar::tex
