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
#include "pvr/demo.h"
#include "common.h"
#include "scan.h"

namespace {

using namespace veskar::tex;

const char* const kUsage =
    "usage: veskar-tex [--base DIR] COMMAND ...\n"
    "  list ARCHIVE               list the archive's textures (tab-separated)\n"
    "  extract ARCHIVE ROW [OUT]  write row ROW (0-based) as a PVR file, into OUT or Temp/\n"
    "  insert ARCHIVE ROW FILE    replace row ROW's data with the PVR file FILE\n"
    "  make-demo DIR              write a demo base folder with a demo archive into DIR\n"
    "  scan ARCHIVE [--write-index]\n"
    "                             find the entries by their headers and print their offsets;\n"
    "                             --write-index writes System/ARCHIVE.txt (never replacing one)\n"
    "DIR of --base holds System/ (index files, Header.sys) and Temp/; default: the current folder.\n";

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
    if (command == "scan" && args.size() >= 2)
        return Scan(folders, std::vector<std::string>(args.begin() + 1, args.end()));
    if (command == "make-demo" && args.size() == 2) {
        veskar::pvr::WriteDemoBase(args[1]);
        std::printf("%s\n", args[1].c_str());
        return 0;
    }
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
