#pragma once
// The viewer's command line:
//   veskar-viewer [--base DIR] [ARCHIVE]
//   veskar-viewer --help | -h | --version
// DIR becomes the current folder, and so the base folder, before the windows are made; ARCHIVE is
// opened at start-up as if it had been picked in "Open".
#include <optional>
#include <string>
#include <vector>

namespace veskar {

inline constexpr const char* kViewerUsage =
    "usage: veskar-viewer [--base DIR] [ARCHIVE]\n"
    "       veskar-viewer --help | --version\n"
    "Opens the texture archive ARCHIVE (or none: pick one with Open) in the viewer's windows.\n"
    "The base folder is DIR, else the current folder; it must hold System/ (the archive's index file\n"
    "ARCHIVE.txt and Header.sys) and Temp/. The viewer creates neither.\n";

struct ViewerCommandLine {
    enum class Action { Run, Help, Version, Usage };
    Action action = Action::Run;
    std::optional<std::string> base;     // --base DIR
    std::optional<std::string> archive;  // as given; relative to the folder the viewer started in
    std::string problem;                 // for Usage: what does not fit
};

// What the arguments after the program's name ask for. --help, -h and --version win wherever they
// stand, so that they are answered before anything needs a display.
ViewerCommandLine ParseViewerCommandLine(const std::vector<std::string>& args);

}  // namespace veskar
