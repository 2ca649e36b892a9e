#pragma once
#include <string>

namespace veskar::pvr {

// Writes a demo base folder into dir: System/DEMO.DAT.txt, System/Header.sys, Temp/ and DEMO.DAT.
void WriteDemoBase(const std::string& dir);

}  // namespace veskar::pvr
