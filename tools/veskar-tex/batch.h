#pragma once
// veskar-tex import, export-all and import-all: pictures in and out of an archive.
#include <string>
#include <vector>

#include "operations/attached_palettes.h"
#include "operations/operations.h"

namespace veskar::tex {

// Each takes the command's arguments after its name; a command line that does not fit throws
// UsageError. Return the exit code.
int ImportCommand(const WorkFolders& folders, const std::vector<std::string>& args);
int ExportAllCommand(const WorkFolders& folders, const std::vector<std::string>& args);
int ImportAllCommand(const WorkFolders& folders, const std::vector<std::string>& args);

// The palettes attached to the archive's textures (System/NAME.palettes), none when `given` (a
// --palette given wins); the lines that cannot be read are told on standard error.
RowPalettes AttachedPalettes(const WorkFolders& folders, const std::string& archive, bool given);

}  // namespace veskar::tex
