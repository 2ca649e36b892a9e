/*
 * Runs an outside encoder on one picture for one layout and brings its result back as a decoded
 * picture with its wall and processor time. Load turns a file of layout-and-command lines into a
 * map, which Encode looks up by layout name. Encode writes the picture as a PNG into a per-process
 * temporary folder and fills %i and %o into the command's words. It starts the command, waits for
 * it, then reads the PVR it wrote and maps two format codes it writes under other names onto the
 * asked ones. Only a file whose codes and sides match the request is decoded and returned; every
 * failure prints a reason and gives nothing.
 */
#include "yardstick.h"

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "platform/editor_command.h"
#include "platform/files.h"
#include "pvr/decode.h"
#include "pvr/format.h"
#include "pvr/picture.h"

extern char** environ;

namespace veskar::bench {

Yardstick Yardstick::Load(const std::string& file)
{
    std::ifstream in(file);
    if (!in)
        throw std::runtime_error("The yardstick file \"" + file + "\" cannot be read");
    Yardstick y;
    std::string line;
    // The count advances on every line read, comments and blank lines included, so an error names
    // the line as it stands in the file.
    for (int number = 1; std::getline(in, line); ++number) {
        if (line.empty() || line[0] == '#')
            continue;
        const std::size_t tab = line.find('\t');
        // Refuses a line with no tab, an empty layout before the tab or an empty command after it.
        if (tab == std::string::npos || tab == 0 || tab + 1 >= line.size())
            throw std::runtime_error(file + " line " + std::to_string(number) +
                                     ": give the layout, a tab, then the command with %i and %o");
        // A later line for the same layout replaces the earlier command.
        y.commands_[line.substr(0, tab)] = line.substr(tab + 1);
    }
    return y;
}

std::optional<OutsideResult> Yardstick::Encode(const std::string& layout, const pvr::Image& picture, std::uint8_t pf,
                                               std::uint8_t df) const
{
    const auto command = commands_.find(layout);
    if (command == commands_.end())
        return std::nullopt;
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("veskar-yardstick-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    // Removes the folder on every return path and when an exception leaves the function; the
    // error_code form keeps the destructor from throwing.
    struct RemovedAtEnd {
        std::filesystem::path path;
        ~RemovedAtEnd()
        {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    } const removed{folder};
    const std::string in = (folder / "picture.png").string(), out = (folder / "texture.pvr").string();
    // A stale output is removed first, so the existence check after the run can only see a file
    // this command wrote.
    std::filesystem::remove(out);
    pvr::WritePng(in, picture);

    std::vector<std::string> words = SplitCommandLine(command->second);
    for (std::string& word : words)
        for (const auto& [mark, value] : {std::pair<std::string, std::string>{"%i", in}, {"%o", out}})
            for (std::size_t at; (at = word.find(mark)) != std::string::npos;)
                word.replace(at, mark.size(), value);
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    // posix_spawnp looks the first word up on PATH when it holds no slash; the timer has already
    // started, so start-up counts in the wall time.
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        std::fprintf(stderr, "%s: \"%s\" cannot be started\n", layout.c_str(), words[0].c_str());
        return std::nullopt;
    }
    int status = 0;
    rusage usage{};
    // Repeats until wait4 reaps the child, so an interrupted wait is retried rather than read as
    // the end of the run.
    while (::wait4(pid, &status, 0, &usage) < 0) {
    }
    OutsideResult r;
    r.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    // User plus system time of the child, seconds and microseconds apart: 1 s user, 0.5 s system
    // and 250000 µs together give 1750 ms.
    r.cpuMs =
        (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
    // Counts as a failure when the child was killed, exited non-zero, or wrote no file.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !std::filesystem::exists(out)) {
        std::fprintf(stderr, "%s: \"%s\" ended with status %d and wrote no %s\n", layout.c_str(), words[0].c_str(),
                     WIFEXITED(status) ? WEXITSTATUS(status) : -1, out.c_str());
        return std::nullopt;
    }
    std::string bytes = ReadWholeFile(out);
    // Layouts it has no name for but writes bit for bit under another: RGB555 as ARGB1555 (the picture
    // is opaque, so the top bit is all the difference), and small VQ whose codebook is the full 256
    // codes as plain VQ.
    const std::size_t chunk = bytes.find("PVRT");
    // The byte 8 past "PVRT" is read as the pixel format; the bounds test comes first so a short
    // file is never read past its end.
    if (pf == pvr::pixel::Rgb555 && chunk != std::string::npos && chunk + 8 < bytes.size() &&
        static_cast<std::uint8_t>(bytes[chunk + 8]) == pvr::pixel::Argb1555)
        bytes[chunk + 8] = static_cast<char>(pvr::pixel::Rgb555);
    const bool small = df == pvr::data::SmallVq || df == pvr::data::SmallVqMips;
    // When the small-VQ layout at this side has a full 256-entry codebook and the file says plain
    // VQ (or VQ with mips), df takes the file's code so the check below accepts it.
    if (small && pvr::LayoutOf(df, picture.width, picture.height).codebookEntries == 256 &&
        chunk != std::string::npos && chunk + 9 < bytes.size() &&
        static_cast<std::uint8_t>(bytes[chunk + 9]) == (df == pvr::data::SmallVq ? pvr::data::Vq : pvr::data::VqMips))
        df = static_cast<std::uint8_t>(bytes[chunk + 9]);
    try {
        // A malformed file throws here and is reported by the catch below.
        pvr::Decoded d = pvr::Decode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
        if (d.header.pixelFormat != pf || d.header.dataFormat != df || d.image.width != picture.width ||
            d.image.height != picture.height) {
            std::fprintf(
                stderr,
                "%s: the yardstick wrote pixel format %02X, data format %02X, %d x %d; asked %02X, %02X, %d x %d\n",
                layout.c_str(), d.header.pixelFormat, d.header.dataFormat, d.image.width, d.image.height, pf, df,
                picture.width, picture.height);
            return std::nullopt;
        }
        // Only the decoded top level is kept, as OutsideResult describes.
        r.picture = std::move(d.image);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: the yardstick's file cannot be decoded: %s\n", layout.c_str(), e.what());
        return std::nullopt;
    }
    return r;
}

}  // namespace veskar::bench
