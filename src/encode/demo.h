#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace veskar::pvr {

// Writes a demo base folder into dir: System/DEMO.DAT.txt, System/Header.sys, Temp/ and DEMO.DAT.
// Each file is written whole under its name (a link at a name is replaced, never followed). With
// replace false, DEMO.DAT and its index are never written over anything that has their names (a
// link included): Error names the file. An existing System/Header.sys (anything of that name) is kept
// as it is, whatever replace says: it is the header template of every archive of the folder.
void WriteDemoBase(const std::string& dir, bool replace = true);

// The demo archive's bytes: 32-byte entry headers each followed by the full texel data, entries
// aligned to 32 bytes. offsets receives where each entry starts.
std::vector<std::uint8_t> DemoArchive(std::vector<std::uint32_t>* offsets = nullptr);

}  // namespace veskar::pvr
