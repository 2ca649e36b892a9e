#pragma once
// veskar-tex import, export-all and import-all: pictures in and out of an archive.
#include <string>
#include <vector>

#include "operations/operations.h"

namespace veskar::tex {

// Each takes the command's arguments after its name; a command line that does not fit throws
// UsageError. Return the exit code.
int ImportCommand(const WorkFolders& folders, const std::vector<std::string>& args);
int ExportAllCommand(const WorkFolders& folders, const std::vector<std::string>& args);
int ImportAllCommand(const WorkFolders& folders, const std::vector<std::string>& args);

}  // namespace veskar::tex
