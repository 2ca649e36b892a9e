#pragma once
// veskar-tex dupes, diff and edit, and --all-copies for insert and import: identical copies, mod
// packs and editing in a paint program.
#include <string>
#include <vector>

#include "operations/operations.h"

namespace veskar::tex {

// Removes every `flag` from args; whether there was one.
bool TakeFlag(std::vector<std::string>& args, const std::string& flag);

// Each takes the command's arguments after its name (UsageError for a line that does not fit) and
// returns the exit code.
int DupesCommand(const WorkFolders& folders, const std::vector<std::string>& args);
int DiffCommand(const WorkFolders& folders, const std::vector<std::string>& args);
int EditCommand(const WorkFolders& folders, const std::vector<std::string>& commandArgs);
// insert or import with --all-copies (already taken from args).
int InsertWithCopies(const WorkFolders& folders, const std::vector<std::string>& args);
int ImportWithCopies(const WorkFolders& folders, const std::vector<std::string>& args);

}  // namespace veskar::tex
