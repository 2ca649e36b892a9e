#pragma once
// The whole of the pvr2bmp.dll and pvr2png.dll programs, so that their mains stay one line.
#include <ostream>
#include <string>
#include <vector>

namespace veskar::pvr {

enum class PictureKind { Bmp, Png };

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 64;

// args are the command-line arguments after the program name.
//   pvr2bmp.dll FILE               writes FILE's folder/NAME.bmp
//   pvr2png.dll FILE -W OUTDIR     writes OUTDIR/NAME.png (OUTDIR defaults to FILE's folder)
// NAME is FILE's name without its ".pvr". --help or -h prints the usage and --version the version to out;
// otherwise returns the exit code, with messages to err, one line each.
int RunConverter(PictureKind kind, const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// The picture's path for a PVR file: folder (or the PVR file's folder when empty) / NAME + extension.
std::string OutputPath(const std::string& pvrPath, const std::string& folder, const std::string& extension);

}  // namespace veskar::pvr
