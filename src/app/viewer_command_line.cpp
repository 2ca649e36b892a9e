/*
 * Parses the viewer's arguments in two passes. The first pass looks only for the help and version
 * flags, which win wherever they stand. The second takes --base with its folder and at most one
 * archive, and returns Usage with the first argument that does not fit.
 */
#include "app/viewer_command_line.h"

namespace veskar {

ViewerCommandLine ParseViewerCommandLine(const std::vector<std::string>& args)
{
    ViewerCommandLine line;
    for (const std::string& a : args) {
        if (a == "--help" || a == "-h") {
            line.action = ViewerCommandLine::Action::Help;
            return line;
        }
        if (a == "--version") {
            line.action = ViewerCommandLine::Action::Version;
            return line;
        }
    }
    const auto usage = [&line](std::string problem) {
        line.action = ViewerCommandLine::Action::Usage;
        line.problem = std::move(problem);
        return line;
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--base") {
            // --base as the last argument, or followed by an empty string, is refused: {"--base",
            // ""} gives Usage.
            if (i + 1 == args.size() || args[i + 1].empty())
                return usage("--base needs a folder");
            if (line.base)
                return usage("--base is given twice");
            // ++i consumes the folder so it is not taken as the archive.
            line.base = args[++i];
        } else if (a.size() > 1 && a[0] == '-') {
            return usage("unknown option " + a);
        } else if (line.archive) {
            return usage("unexpected argument " + a + " (one archive at most)");
        } else {
            line.archive = a;
        }
    }
    return line;
}

}  // namespace veskar
