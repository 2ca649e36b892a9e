/*
 * Turns a user's editor command into the argument list for starting it on a picture file.
 * SplitCommandLine splits a command into words with shell-like quoting; EditorArguments puts the
 * file in place of %f. DesktopEntryCommand reads a desktop entry's Exec line and
 * DesktopExecCommand rewrites it into that same %f form. FindProgram searches PATH,
 * InstalledEditors keeps the known editors whose program is found, and IsPictureViewer tells
 * whether a command's program is one of a list of viewers.
 */
#include "platform/editor_command.h"

#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include "platform/errors.h"
#include "platform/files.h"

namespace veskar {

std::vector<std::string> SplitCommandLine(const std::string& commandLine)
{
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    char quote = 0;
    for (std::size_t i = 0; i < commandLine.size(); ++i) {
        const char c = commandLine[i];
        // Inside single quotes every character, backslash included, is taken as it is until the
        // closing quote.
        if (quote == '\'') {
            if (c == '\'')
                quote = 0;
            else
                word += c;
        } else if (c == '\\' && i + 1 < commandLine.size()) {
            word += commandLine[++i];
            inWord = true;
        } else if (quote == '"') {
            if (c == '"')
                quote = 0;
            else
                word += c;
        } else if (c == '\'' || c == '"') {
            quote = c;
            // Marking the word as started makes an empty pair of quotes a word of its own: "a ''"
            // gives "a" and "".
            inWord = true;
        } else if (c == ' ' || c == '\t' || c == '\n') {
            if (inWord)
                words.push_back(word);
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (quote)
        throw Error("The editor command \"" + commandLine + "\" has a quote that is not closed");
    if (inWord)
        words.push_back(word);
    if (words.empty())
        throw Error("The editor command is empty: give a program, with %f for the picture file");
    return words;
}

std::vector<std::string> EditorArguments(const std::string& commandLine, const std::string& file)
{
    std::vector<std::string> words = SplitCommandLine(commandLine);
    bool placed = false;
    // Word 0 is the program and is never substituted.
    for (std::size_t w = 1; w < words.size(); ++w) {
        std::string out;
        const std::string& in = words[w];
        for (std::size_t i = 0; i < in.size(); ++i) {
            // Each %f is replaced, so "gimp -n %f" with "x.png" gives "gimp", "-n", "x.png"; since
            // this runs after splitting, a file name with spaces stays one argument.
            if (in[i] == '%' && i + 1 < in.size() && in[i + 1] == 'f') {
                out += file;
                placed = true;
                ++i;
            } else if (in[i] == '%' && i + 1 < in.size() && in[i + 1] == '%') {
                out += '%';
                ++i;
            } else {
                out += in[i];
            }
        }
        words[w] = out;
    }
    // Without %f the file goes last: "gimp" gives "gimp", "x.png".
    if (!placed)
        words.push_back(file);
    return words;
}

std::string DesktopExecCommand(const std::string& exec)
{
    std::string out;
    for (std::size_t i = 0; i < exec.size(); ++i) {
        // A '%' at the very end has no field code after it and is kept as it is.
        if (exec[i] != '%' || i + 1 >= exec.size()) {
            out += exec[i];
            continue;
        }
        const char code = exec[++i];
        // File and URL codes, single or list, all become %f; "app %U" gives "app %f".
        if (code == 'f' || code == 'F' || code == 'u' || code == 'U')
            out += "%f";
        else if (code == '%')
            out += "%%";
        // Every other field code (%i, %c, %k, ...) is dropped.
    }
    // Trims the spaces a dropped code leaves at the end: "app %i" gives "app".
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

std::optional<std::string> DesktopEntryCommand(const std::string& desktopFileName)
{
    // A name with '/' could reach outside the applications folders, so it is refused.
    if (desktopFileName.empty() || desktopFileName.find('/') != std::string::npos)
        return std::nullopt;
    // The user's data folder comes first, then the system ones, so a user's own entry is found
    // before a system entry of the same name.
    std::vector<std::string> folders;
    const char* home = std::getenv("HOME");
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    if (dataHome && *dataHome)
        folders.push_back(dataHome);
    else if (home)
        folders.push_back(std::string(home) + "/.local/share");
    const char* dataDirs = std::getenv("XDG_DATA_DIRS");
    std::stringstream dirs(dataDirs && *dataDirs ? dataDirs : "/usr/local/share:/usr/share");
    for (std::string dir; std::getline(dirs, dir, ':');)
        if (!dir.empty())
            folders.push_back(dir);
    for (const std::string& folder : folders) {
        const std::string path = folder + "/applications/" + desktopFileName;
        if (!FileExists(path))
            continue;
        std::stringstream lines(ReadWholeFile(path));
        bool inEntry = false;
        for (std::string line; std::getline(lines, line);) {
            // rfind(x, 0) == 0 is a prefix test; only the Exec line of the [Desktop Entry] group
            // counts, and the first folder with such a line wins.
            if (!line.empty() && line[0] == '[')
                inEntry = line.rfind("[Desktop Entry]", 0) == 0;
            else if (inEntry && line.rfind("Exec=", 0) == 0)
                return DesktopExecCommand(line.substr(5));
        }
    }
    return std::nullopt;
}

std::optional<std::string> FindProgram(const std::string& name)
{
    // A name with '/' is a path and is checked as it stands, not looked up in PATH.
    if (name.find('/') != std::string::npos)
        return ::access(name.c_str(), X_OK) == 0 ? std::optional(name) : std::nullopt;
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/local/bin:/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        // An empty PATH element stands for the current directory.
        const std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
        if (FileExists(candidate) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return std::nullopt;
}

std::vector<EditorChoice> InstalledEditors()
{
    static const EditorChoice kKnown[] = {
        {"GIMP", "gimp %f"},
        {"Krita", "krita %f"},
        {"Pinta", "pinta %f"},
        {"mtPaint", "mtpaint %f"},
        {"KolourPaint", "kolourpaint %f"},
        {"Inkscape", "inkscape %f"},
        {"GrafX2", "grafx2 %f"},
        {"LazPaint", "lazpaint %f"},
        {"Drawing", "drawing %f"},
    };
    std::vector<EditorChoice> found;
    for (const EditorChoice& choice : kKnown)
        if (FindProgram(SplitCommandLine(choice.command).front()))
            found.push_back(choice);
    return found;
}

bool IsPictureViewer(const std::string& command)
{
    static const char* const kViewers[] = {
        "display",       "eog",       "eom",
        "feh",           "ristretto", "gwenview",
        "gthumb",        "shotwell",  "sxiv",
        "nsxiv",         "qimgv",     "nomacs",
        "geeqie",        "gpicview",  "viewnior",
        "mirage",        "loupe",     "xviewer",
        "lximage-qt",    "qview",     "imv",
        "okular",        "evince",    "xdg-open",
        "firefox",       "chromium",  "chromium-browser",
        "google-chrome",
    };
    std::vector<std::string> words;
    try {
        // A command that cannot be split, such as one with an unclosed quote, counts as no viewer.
        words = SplitCommandLine(command);
    } catch (const Error&) {
        return false;
    }
    // With no '/', rfind gives npos and npos + 1 wraps to 0, so the whole word is the program
    // name.
    std::string program = words.front().substr(words.front().rfind('/') + 1);
    // ImageMagick installs display under its version's name: display-im6.q16, display-im7.
    if (program.rfind("display-im", 0) == 0)
        program = "display";
    for (const char* viewer : kViewers)
        if (program == viewer)
            return true;
    return false;
}

}  // namespace veskar
