/*
 * Asks pathconf for the folder's limit, with "." for an empty folder name, and uses 255 when
 * pathconf gives -1 (no limit, or an error).
 */
#include "platform/name_limit.h"

#include <unistd.h>

namespace veskar {

std::size_t LongestFileName(const std::string& folder)
{
    constexpr std::size_t kUsual = 255;
    const long limit = ::pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
    return limit > 0 ? static_cast<std::size_t>(limit) : kUsual;
}

}  // namespace veskar
