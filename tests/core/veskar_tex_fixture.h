#pragma once
// veskar-tex run as a program on a base folder of the test's own: RunTool, and the fixture archive of three
// textures that veskar_tex_test.cpp and veskar_tex_history_test.cpp share. For a test program that
// defines VESKAR_TEX.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixture.h"
#include "program.h"

namespace veskar::test {

// Runs veskar-tex with the arguments on the base folder, capturing both output streams; a run that never
// ends is killed after kRunLimit and fails its test.
inline ProgramRun RunTool(const BaseFolder& base, const std::vector<std::string>& args)
{
    return RunOnBase(VESKAR_TEX, base.Path(), args);
}
inline ProgramRun RunTool(const std::string& base, const std::vector<std::string>& args)
{
    return RunOnBase(VESKAR_TEX, base, args);
}

class VeskarTex : public testing::Test {
protected:
    BaseFolder base;
    std::string archive = base.WriteArchive("TEX.DAT", {Entry{1, 0x01, 4, 4, "wall\\01\tx", Pattern(32)},
                                                        Entry{0, 0x03, 3, 1, "\xE9t\xE9", Pattern(8)},
                                                        Entry{2, 0x10, 8, 8, "sky", Pattern(144)}});
};

}  // namespace veskar::test
