#pragma once
// How long a file name may be in a folder.
#include <cstddef>
#include <string>

namespace veskar {

// The longest file name, in bytes, that the folder's file system takes (255 when it cannot be asked).
std::size_t LongestFileName(const std::string& folder);

}  // namespace veskar
