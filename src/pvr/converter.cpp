/*
 * Runs the two converter programs. Help and version are handled first. The other arguments give an
 * input path, an optional width argument that is accepted and ignored, and, for PNG only, an
 * output folder. The input is mapped or read and its header read; for palettised data a .pvp
 * palette beside it is loaded when one is found. The image is decoded and written as BMP or PNG.
 * Warnings are printed after the picture is written, and every failure gives exit code 1 with one
 * line on err.
 */
#include "pvr/converter.h"

#include <cctype>
#include <exception>
#include <new>
#include <optional>

#include "platform/files.h"
#include "platform/mapped_file.h"
#include "platform/text.h"
#include "platform/version.h"
#include "pvr/decode.h"
#include "pvr/picture.h"

namespace veskar::pvr {

namespace {

// What --help prints after the usage line.
const char* ConverterHelp(PictureKind kind)
{
    if (kind == PictureKind::Bmp)
        return "Decodes the PVR texture FILE.pvr and writes FILE.bmp beside it (24-bit, bottom-up, no alpha).\n"
               "A palettised texture uses FILE.pvp beside it when there is one, else a grey ramp.\n"
               "Exit codes: 0 picture written, 1 the file cannot be decoded, 64 usage error.\n";
    return "Decodes the PVR texture FILE.pvr and writes OUTDIR/FILE.png (8-bit RGBA; OUTDIR defaults to\n"
           "the folder of FILE.pvr). -WIDTH, such as -128, is the width argument the viewer passes: it is\n"
           "accepted and not needed, since the file's header gives the width. A palettised texture uses\n"
           "FILE.pvp beside it when there is one, else a grey ramp.\n"
           "Exit codes: 0 picture written, 1 the file cannot be decoded, 64 usage error.\n";
}

bool IsWidthArgument(const std::string& a)
{
    // A minus sign and a decimal number: "-32", "-128", "-0", also "-64.5".
    if (a.size() < 2 || a[0] != '-')
        return false;
    // At most one separator, dot or comma, is allowed anywhere after the sign, and at least one
    // digit is needed: "-." and "-1.2.3" fail, "-5." and "-.5" pass.
    bool digit = false, point = false;
    for (std::size_t i = 1; i < a.size(); ++i) {
        if (std::isdigit(static_cast<unsigned char>(a[i]))) {
            digit = true;
        } else if ((a[i] == '.' || a[i] == ',') && !point) {
            point = true;
        } else {
            return false;
        }
    }
    return digit;
}

std::string WithoutPvr(const std::string& path)
{
    // Only a name that EndsWithNoCase matches with ".pvr" loses its last four characters; any
    // other name comes back unchanged.
    return EndsWithNoCase(path, ".pvr") ? path.substr(0, path.size() - 4) : path;
}

// The palette file beside a palettised texture, if there is one.
bool FindPalette(const std::string& pvrPath, std::string& found)
{
    const std::string base = WithoutPvr(pvrPath);
    // The three spellings are tried in turn, and the first that opens for reading wins. The file
    // is only opened and closed here, so a later read can still fail; RunConverter turns that
    // failure into a warning.
    for (const char* ext : {".pvp", ".PVP", ".Pvp"}) {
        std::FILE* f = std::fopen((base + ext).c_str(), "rb");
        if (f) {
            std::fclose(f);
            found = base + ext;
            return true;
        }
    }
    return false;
}

// The input file, mapped whole when it is a regular file, else read.
class InputFile {
public:
    // When TryOpen gives nothing, the whole file is read into bytes_. Bytes serves whichever holds
    // the data, so its span lasts only as long as this object.
    explicit InputFile(const std::string& path) : map_(MappedFile::TryOpen(path))
    {
        if (!map_)
            bytes_ = ReadFileBytes(path);
    }
    std::span<const std::uint8_t> Bytes() const
    {
        if (map_)
            return map_->Bytes();
        return bytes_;
    }

private:
    std::optional<MappedFile> map_;
    std::vector<std::uint8_t> bytes_;
};

}  // namespace

std::string OutputPath(const std::string& pvrPath, const std::string& folder, const std::string& extension)
{
    // The name is taken after the last '/' only, so a backslash stays part of the name. A '/' is
    // added unless the folder is empty or already ends in one: "tex/a.pvr" with folder "out" and
    // ".png" gives "out/a.png".
    const std::size_t slash = pvrPath.rfind('/');
    const std::string name = WithoutPvr(slash == std::string::npos ? pvrPath : pvrPath.substr(slash + 1));
    std::string dir = folder.empty() ? FolderPart(pvrPath) : folder;
    if (!dir.empty() && dir.back() != '/')
        dir += '/';
    return dir + name + extension;
}

int RunConverter(PictureKind kind, const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    const std::string program = kind == PictureKind::Bmp ? "pvr2bmp.dll" : "pvr2png.dll";
    const std::string usage =
        kind == PictureKind::Bmp ? "usage: pvr2bmp.dll FILE.pvr" : "usage: pvr2png.dll FILE.pvr [-WIDTH] [OUTDIR]";
    // Help and version are looked for before any parsing, so they win wherever they appear, even
    // after a bad argument.
    for (const std::string& a : args) {
        if (a == "-h" || a == "--help") {
            out << usage << '\n' << ConverterHelp(kind);
            return kExitOk;
        }
        if (a == "--version") {
            out << program << ' ' << kVersion << '\n';
            return kExitOk;
        }
    }
    std::string input, folder;
    bool haveInput = false, haveFolder = false, haveWidth = false;
    // The first argument must be the input. After it, one width argument is accepted in either
    // program, and for PNG the first other argument is the folder; anything else is a usage error.
    for (const std::string& a : args) {
        if (!haveInput) {
            // A lone "-" is taken as a file name. An empty argument or any other leading minus is
            // an unknown option, so a width before the input is rejected.
            if (a.empty() || (a[0] == '-' && a.size() > 1)) {
                err << program << ": unknown option " << a << '\n' << usage << '\n';
                return kExitUsage;
            }
            input = a;
            haveInput = true;
        } else if (IsWidthArgument(a) && !haveWidth) {
            haveWidth = true;  // the header gives the width; the argument is accepted and not needed
        } else if (!haveFolder && kind == PictureKind::Png) {
            folder = a;
            haveFolder = true;
        } else {
            err << program << ": unexpected argument " << a << '\n' << usage << '\n';
            return kExitUsage;
        }
    }
    // Only an empty argument list reaches here.
    if (!haveInput) {
        err << usage << '\n';
        return kExitUsage;
    }

    try {
        const InputFile in(input);
        const std::span<const std::uint8_t> file = in.Bytes();
        Palette palette;
        const Palette* usePalette = nullptr;
        std::vector<std::string> notes;
        const Header header = ReadHeader(file);
        std::string palettePath;
        // A palette is looked for only for palettised data. A palette that fails to parse becomes
        // a warning and the grey ramp, not a failed conversion.
        if (IsPalettised(header.dataFormat) && FindPalette(input, palettePath)) {
            try {
                palette = ReadPalette(ReadFileBytes(palettePath));
                usePalette = &palette;
            } catch (const std::exception& e) {
                notes.push_back("warning: palette " + palettePath + " ignored (" + e.what() + "); using a grey ramp");
            }
        }
        // usePalette stays null when no palette was found or it failed to load, and the decoder
        // then uses its grey ramp.
        Decoded decoded = Decode(file, usePalette);
        for (const std::string& w : decoded.warnings)
            notes.push_back("warning: " + w);
        const std::string output = OutputPath(input, folder, kind == PictureKind::Bmp ? ".bmp" : ".png");
        if (kind == PictureKind::Bmp)
            WriteBmp(output, decoded.image);
        else
            WritePng(output, decoded.image);
        // Notes go out only after the picture is written, so a failed write prints its error
        // without the warnings collected before it.
        for (const std::string& n : notes)
            err << program << ": " << input << ": " << n << '\n';
        return kExitOk;
    } catch (const FormatError& e) {
        err << program << ": " << input << ": " << e.what() << '\n';
    } catch (const PictureError& e) {
        err << program << ": " << e.what() << '\n';
    } catch (const std::bad_alloc&) {
        err << program << ": " << input << ": out of memory\n";
    } catch (const std::exception& e) {
        err << program << ": " << input << ": " << e.what() << '\n';
    }
    return kExitFailed;
}

}  // namespace veskar::pvr
