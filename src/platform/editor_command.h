#pragma once
// The user's image editor as a command line with %f for the file: split into a program and its
// arguments (never handed to a shell), and the editors a desktop offers.
#include <optional>
#include <string>
#include <vector>

namespace veskar {

// Words separated by blanks; '...' and "..." quote (a backslash escapes the next character outside
// single quotes). Throws Error naming the command line when a quote is not closed or nothing is left.
std::vector<std::string> SplitCommandLine(const std::string& commandLine);

// The program and arguments that open `file`: %f in any word is replaced by the file (a word "%f" becomes
// exactly the file, one argument whatever it holds), %% stands for %. Without a %f the file is added as
// the last argument.
std::vector<std::string> EditorArguments(const std::string& commandLine, const std::string& file);

// A desktop entry's Exec value as an editor command: %f %F %u %U become %f, the other field codes are
// dropped.
std::string DesktopExecCommand(const std::string& exec);

// The Exec command of a desktop entry ("gimp.desktop") found in the applications folders of
// XDG_DATA_HOME and XDG_DATA_DIRS; none when there is no such entry.
std::optional<std::string> DesktopEntryCommand(const std::string& desktopFileName);

// The path of an executable file named `name` in PATH; none when there is none.
std::optional<std::string> FindProgram(const std::string& name);

struct EditorChoice {
    std::string label;    // "GIMP"
    std::string command;  // "gimp %f"
};

// The paint programs installed among those known (GIMP, Krita, Pinta, mtPaint, KolourPaint, ...).
std::vector<EditorChoice> InstalledEditors();

// Whether the command starts a program that shows pictures without editing them (ImageMagick's
// display, Eye of GNOME, feh, gThumb, a web browser, ...), by its program's name.
bool IsPictureViewer(const std::string& command);

}  // namespace veskar
