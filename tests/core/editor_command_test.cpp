// The paint program's command line: its words split as a shell would quote them (without a shell),
// %f put where the file goes, and a desktop entry's Exec value turned into such a command.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "fixture.h"
#include "platform/editor_command.h"
#include "platform/errors.h"

namespace veskar {
namespace {

using Words = std::vector<std::string>;

TEST(EditorCommand, WordsAreSplitAsQuotedAndTheFileTakesThePlaceOfPercentF)
{
    struct Case {
        std::string command;
        Words arguments;  // with the file "/tmp/a b.png"
    };
    const std::string file = "/tmp/a b.png";
    const Case cases[] = {
        {"gimp %f", {"gimp", file}},
        {"gimp", {"gimp", file}},  // no %f: the file goes last
        {"paint --open '%f' --quiet", {"paint", "--open", file, "--quiet"}},
        {"\"/opt/My Paint/bin/paint\" --file=%f", {"/opt/My Paint/bin/paint", "--file=" + file}},
        {"x 'it''s' \"a \\\"b\\\"\" 100%% %f", {"x", "its", "a \"b\"", "100%", file}},
        {"sh -c 'rm -rf ~' ; echo %f", {"sh", "-c", "rm -rf ~", ";", "echo", file}},  // words, never a shell line
    };
    for (const Case& c : cases)
        EXPECT_EQ(EditorArguments(c.command, file), c.arguments) << c.command;

    for (const std::string bad : {"", "   ", "gimp 'unclosed %f"})
        EXPECT_THROW(SplitCommandLine(bad), Error) << bad;
}

TEST(EditorCommand, ADesktopEntrysExecValueBecomesACommand)
{
    EXPECT_EQ(DesktopExecCommand("gimp-2.10 %U"), "gimp-2.10 %f");
    EXPECT_EQ(DesktopExecCommand("krita %F --nosplash"), "krita %f --nosplash");
    EXPECT_EQ(DesktopExecCommand("pinta %u %i %c %k"), "pinta %f");
    EXPECT_EQ(DesktopExecCommand("tool --rate 50%%"), "tool --rate 50%%");

    // Found in the user's applications folder before the system's; only the [Desktop Entry] group's
    // Exec counts, and a name with a folder in it is not looked up.
    test::BaseFolder home;
    std::filesystem::create_directories(home.Path() + "/user/applications");
    std::filesystem::create_directories(home.Path() + "/system/applications");
    home.WriteFile("user/applications/paint.desktop",
                   "[Desktop Entry]\nName=Paint\nTryExec=paint\nExec=paint --new %U\n"
                   "[Desktop Action Window]\nExec=paint --window\n");
    home.WriteFile("system/applications/paint.desktop", "[Desktop Entry]\nExec=old-paint %f\n");
    home.WriteFile("system/applications/other.desktop", "[Desktop Action X]\nExec=x\n[Desktop Entry]\nExec=other %f\n");
    const char* oldHome = std::getenv("XDG_DATA_HOME");
    const char* oldDirs = std::getenv("XDG_DATA_DIRS");
    const std::string keepHome = oldHome ? oldHome : "", keepDirs = oldDirs ? oldDirs : "";
    setenv("XDG_DATA_HOME", (home.Path() + "/user").c_str(), 1);
    setenv("XDG_DATA_DIRS", (home.Path() + "/system").c_str(), 1);
    EXPECT_EQ(DesktopEntryCommand("paint.desktop"), std::optional<std::string>("paint --new %f"));
    EXPECT_EQ(DesktopEntryCommand("other.desktop"), std::optional<std::string>("other %f"));
    EXPECT_EQ(DesktopEntryCommand("missing.desktop"), std::nullopt);
    EXPECT_EQ(DesktopEntryCommand("../applications/paint.desktop"), std::nullopt);
    oldHome ? setenv("XDG_DATA_HOME", keepHome.c_str(), 1) : unsetenv("XDG_DATA_HOME");
    oldDirs ? setenv("XDG_DATA_DIRS", keepDirs.c_str(), 1) : unsetenv("XDG_DATA_DIRS");
}

}  // namespace
}  // namespace veskar
