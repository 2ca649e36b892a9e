#pragma once
// The core libraries speak UTF-8 std::string; the windows speak QString.
#include <QString>
#include <string>

namespace veskar {

inline QString Text(const std::string& utf8) { return QString::fromStdString(utf8); }

}  // namespace veskar
