// veskar-tex: lists, extracts and replaces the textures of an archive from the command line.
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "catalogue/entry.h"
#include "operations/operations.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/version.h"
#include "pvr/demo.h"
#include "batch.h"
#include "common.h"
#include "journal_commands.h"
#include "scan.h"

namespace {

using namespace veskar::tex;

const char* const kUsage =
    "usage: veskar-tex [--base DIR] COMMAND ...\n"
    "       veskar-tex --help | --version\n"
    "  list ARCHIVE               list the archive's textures (tab-separated)\n"
    "  extract ARCHIVE ROW [OUT]  write row ROW (0-based) as a PVR file, into OUT or Temp/\n"
    "  insert ARCHIVE ROW FILE    replace row ROW's data with the PVR file FILE\n"
    "  import ARCHIVE ROW PICTURE [--palette FILE.pvp]\n"
    "                             re-encode a PNG/BMP picture in row ROW's own format and write it\n"
    "         [--dither] [--make-palette FILE.pvp]\n"
    "                             --dither: error diffusion in the stored bit depths (16-bit and\n"
    "                             palettised layouts); --make-palette: choose a palette of 16 or 256\n"
    "                             colours from the picture, write it to FILE.pvp and index it\n"
    "  export-all ARCHIVE OUTDIR [--as png|bmp|pvr]\n"
    "                             write every texture into OUTDIR, with OUTDIR/textures.tsv\n"
    "  import-all ARCHIVE DIR [--palette FILE.pvp] [--dry-run] [--dither]\n"
    "                             write back the pictures of DIR/textures.tsv that were changed\n"
    "  undo ARCHIVE               restore the bytes of the newest change that is not undone\n"
    "  history ARCHIVE            list the archive's recorded changes, newest first\n"
    "  forget ARCHIVE             delete the archive's journal (its changes can no longer be undone)\n"
    "  scan ARCHIVE [--write-index]\n"
    "                             find the entries by their headers and print their offsets;\n"
    "                             --write-index writes System/ARCHIVE.txt (never replacing one)\n"
    "  make-demo DIR [--force]    write a demo base folder with a demo archive into DIR\n"
    "                             (--force replaces an existing DEMO.DAT and its index)\n"
    "DIR of --base holds System/ (index files, Header.sys) and Temp/; default: the current folder.\n"
    "Exit codes: 0 done, 1 error, 2 archive not supported or sizes do not match, 64 usage error.\n";

int Usage()
{
    std::fputs(kUsage, stderr);
    return kExitUsage;
}

int List(const veskar::WorkFolders& folders, const std::string& archive)
{
    const veskar::TextureCatalogue c = LoadCatalogue(folders, archive);
    std::string out;
    for (std::size_t i = 0; i < c.Count(); ++i) {
        out += Escaped(c.names[i]) + '\t' + Escaped(c.offsets[i]) + '\t' + c.pixelFormats[i] + '\t' +
               c.dataFormats[i] + '\t' + c.sizes[i] + '\t' + c.widths[i] + '\t' + c.heights[i] + '\n';
    }
    out += "total\t" + std::to_string(c.archiveSize) + '\t' + veskar::FloatToText(c.totalSize) + '\t' +
           std::to_string(c.Count()) + '\n';
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
}

int Extract(const veskar::WorkFolders& folders, const std::string& archive, std::size_t row,
            const std::optional<std::string>& outPath)
{
    const veskar::TextureCatalogue c = LoadCatalogue(folders, archive);
    CheckRow(c, row);
    const int mark = veskar::FindMark(c.offsets, c.offsets[row]);
    std::string written;
    if (outPath) {
        veskar::WritePvrFile(folders.HeaderTemplate(), archive, c.offsets[mark], c.sizes[mark], *outPath);
        written = *outPath;
    } else {
        veskar::CurrentTexture current;
        veskar::ExtractTempPvr(folders, c, mark, c.names[row], archive, current);
        written = current.PvrPath(folders);
    }
    std::printf("%s\n", written.c_str());
    return 0;
}

int Insert(const veskar::WorkFolders& folders, const std::string& archive, std::size_t row, const std::string& file)
{
    const veskar::TextureCatalogue c = LoadCatalogue(folders, archive);
    CheckRow(c, row);
    std::string refusal;
    switch (veskar::InsertPvrTexture(folders, archive, c, c.offsets[row], c.sizes[row], file, &refusal)) {
    case veskar::InsertResult::SizesDoNotMatch:
        throw Refused(std::string(veskar::kSizesDoNotMatch));
    case veskar::InsertResult::WouldOverwrite:
        throw Refused(refusal);
    case veskar::InsertResult::Completed:
        break;
    }
    std::printf("Inserting completed!\n");
    return 0;
}

int MakeDemo(const std::string& dir, bool force)
{
    if (!force) {
        for (const char* relative : {"/DEMO.DAT", "/System/DEMO.DAT.txt"}) {
            const std::string path = dir + relative;
            if (veskar::FileExists(path) || veskar::DirectoryExists(path))
                throw veskar::Error(path + " already exists; make-demo replaces nothing. Choose another folder, "
                                    "or add --force to write the demo archive and its index over it");
        }
    }
    veskar::pvr::WriteDemoBase(dir);
    std::printf("%s\n", dir.c_str());
    return 0;
}

int Run(std::vector<std::string> args)
{
    veskar::WorkFolders folders;
    if (args.size() >= 2 && args[0] == "--base") {
        folders.base = args[1];
        args.erase(args.begin(), args.begin() + 2);
        while (folders.base.size() > 1 && folders.base.back() == '/')
            folders.base.pop_back();
    } else {
        folders.base = veskar::CurrentFolder();
    }
    if (args.empty())
        return Usage();
    const std::string& command = args[0];
    if (args.size() == 1 && (command == "--help" || command == "-h")) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (args.size() == 1 && command == "--version") {
        std::printf("veskar-tex %s\n", veskar::kVersion);
        return 0;
    }
    if (command != "make-demo" && !veskar::DirectoryExists(folders.base))
        throw veskar::Error("The base folder \"" + folders.base +
                            "\" does not exist; give the folder that holds System/ and Temp/ with --base");
    if (command == "list" && args.size() == 2)
        return List(folders, args[1]);
    if (command == "extract" && (args.size() == 3 || args.size() == 4)) {
        const auto row = ParseRow(args[2]);
        if (!row)
            return Usage();
        return Extract(folders, args[1], *row, args.size() == 4 ? std::optional(args[3]) : std::nullopt);
    }
    if (command == "insert" && args.size() == 4) {
        const auto row = ParseRow(args[2]);
        if (!row)
            return Usage();
        return Insert(folders, args[1], *row, args[3]);
    }
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    if (command == "import")
        return ImportCommand(folders, rest);
    if (command == "export-all")
        return ExportAllCommand(folders, rest);
    if (command == "import-all")
        return ImportAllCommand(folders, rest);
    if (command == "undo" && args.size() == 2)
        return UndoCommand(folders, args[1]);
    if (command == "history" && args.size() == 2)
        return HistoryCommand(folders, args[1]);
    if (command == "forget" && args.size() == 2)
        return ForgetCommand(folders, args[1]);
    if (command == "scan" && args.size() >= 2)
        return Scan(folders, std::vector<std::string>(args.begin() + 1, args.end()));
    if (command == "make-demo" && (args.size() == 2 || (args.size() == 3 && args[2] == "--force")))
        return MakeDemo(args[1], args.size() == 3);
    return Usage();
}

}  // namespace

int main(int argc, char** argv)
{
    try {
        return Run(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const UsageError&) {
        return Usage();
    } catch (const Refused& refused) {
        std::fprintf(stderr, "%s\n", refused.text().c_str());
        return kExitRefused;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", veskar::WithFullStop(error.what()).c_str());
        return kExitError;
    }
}
