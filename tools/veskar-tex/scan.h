#pragma once
// veskar-tex scan: the entries of an archive found by their headers, and an index file made of them.
#include <string>
#include <vector>

#include "operations/operations.h"

namespace veskar::tex {

// scan ARCHIVE [--write-index]; args are the words after "scan".
int Scan(const WorkFolders& folders, const std::vector<std::string>& args);

}  // namespace veskar::tex
