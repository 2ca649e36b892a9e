#pragma once
// The demo archive for tests, made once per test program. Making it encodes every layout, VQ included,
// which takes seconds (a minute under the sanitizers), and every test runs in a process of its own: so the
// first process writes the demo base folder into the build's test cache, in a folder named after the
// test program's own file (a rebuilt program makes a new one), and the others copy it from there.
#include <cstdint>
#include <string>
#include <vector>

namespace veskar::test {

// The bytes of the demo archive, as pvr::DemoArchive gives them; offsets receives the entries' offsets.
std::vector<std::uint8_t> DemoArchiveBytes(std::vector<std::uint32_t>* offsets = nullptr);

// Writes the demo base folder into dir (made when missing): the same files as pvr::WriteDemoBase.
void WriteDemoBase(const std::string& dir);

}  // namespace veskar::test
