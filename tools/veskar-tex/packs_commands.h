#pragma once
// veskar-tex pack-names, which, pack-import and pack-export: emulator texture packs.
#include <string>
#include <vector>

#include "operations/operations.h"

namespace veskar::tex {

// Each takes the command's arguments after its name (UsageError for a line that does not fit) and
// returns the exit code.
int PackNamesCommand(const WorkFolders& folders, const std::vector<std::string>& args);
int WhichCommand(const WorkFolders& folders, const std::vector<std::string>& args);
int PackImportCommand(const WorkFolders& folders, const std::vector<std::string>& args);
int PackExportCommand(const WorkFolders& folders, const std::vector<std::string>& args);

}  // namespace veskar::tex
