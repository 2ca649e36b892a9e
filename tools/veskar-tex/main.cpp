// veskar-tex: lists, extracts and replaces the textures of an archive from the command line.
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "batch.h"
#include "catalogue/catalogue.h"
#include "catalogue/entry.h"
#include "common.h"
#include "copies_commands.h"
#include "encode/demo.h"
#include "journal_commands.h"
#include "operations/archive_write.h"
#include "operations/operations.h"
#include "operations/outputs.h"
#include "packs_commands.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/protected_files.h"
#include "platform/version.h"
#include "scan.h"

namespace {

using namespace veskar::tex;

// One command: its name, its lines of the usage (as --help prints them) and what runs it with the
// arguments after its name. The usage and its errors are made from this table.
struct Command {
    // Entries with a null name only add their lines to --help. CommandNamed skips them, so they
    // are never run.
    const char* name;  // nullptr: a note between the commands
    // Each usage starts with two spaces of indent, which Usage skips when it prints one command's
    // lines.
    const char* usage;
    // Gets the arguments after the command's name. The lambdas below check their count and unpack
    // them for the helpers.
    int (*run)(const veskar::WorkFolders& folders, const std::vector<std::string>& args);
};

// A command's arguments must be `count` in number (or within [least, most]).
void Expect(const std::vector<std::string>& args, std::size_t least, std::size_t most)
{
    // A UsageError with no text makes main print the running command's own usage lines.
    if (args.size() < least || args.size() > most)
        throw UsageError{};
}

// Declared here so the table's lambdas can call them; they are defined after the table.
int List(const veskar::WorkFolders& folders, const std::string& archive);
int Extract(const veskar::WorkFolders& folders, const std::string& archive, const std::string& rowText,
            const std::optional<std::string>& outPath);
int Insert(const veskar::WorkFolders& folders, const std::string& archive, const std::string& rowText,
           const std::string& file);
int MakeDemo(const std::string& dir, bool force);

// The order here is the order of --help. CommandNamed searches from the top, so the first entry
// with a name is the one run.
const Command kCommands[] = {
    {"list", "  list ARCHIVE               list the archive's textures (tab-separated)\n",
     [](const veskar::WorkFolders& f, const std::vector<std::string>& a) {
         Expect(a, 1, 1);
         return List(f, a[0]);
     }},
    {"extract",
     "  extract ARCHIVE ROW [OUT]  write row ROW (0-based, or a texture's name) as a PVR file, into\n"
     "                             OUT or Temp/\n",
     [](const veskar::WorkFolders& f, const std::vector<std::string>& a) {
         Expect(a, 2, 3);
         return Extract(f, a[0], a[1], a.size() == 3 ? std::optional(a[2]) : std::nullopt);
     }},
    {"insert", "  insert ARCHIVE ROW FILE    replace row ROW's data with the PVR file FILE\n",
     [](const veskar::WorkFolders& f, const std::vector<std::string>& a) {
         std::vector<std::string> rest = a;
         // TakeFlag works on a copy. With --all-copies the rest goes to InsertWithCopies;
         // otherwise rest equals a, and the plain insert needs exactly three arguments.
         if (TakeFlag(rest, "--all-copies"))
             return InsertWithCopies(f, rest);
         Expect(a, 3, 3);
         return Insert(f, a[0], a[1], a[2]);
     }},
    {"import",
     "  import ARCHIVE ROW PICTURE [--palette FILE.pvp]\n"
     "                             re-encode a PNG/BMP/JPEG picture in row ROW's own format and write it\n"
     "         [--dither] [--make-palette FILE.pvp]\n"
     "                             --dither: error diffusion in the stored bit depths (16-bit and\n"
     "                             palettised layouts); --make-palette: choose a palette of 16 or 256\n"
     "                             colours from the picture, write it to FILE.pvp and index it\n",
     [](const veskar::WorkFolders& f, const std::vector<std::string>& a) {
         std::vector<std::string> rest = a;
         if (TakeFlag(rest, "--all-copies"))
             return ImportWithCopies(f, rest);
         // Without --all-copies the arguments go on unchanged, so ImportCommand parses --palette,
         // --dither and --make-palette itself.
         return ImportCommand(f, a);
     }},
    {"export-all",
     "  export-all ARCHIVE OUTDIR [--as png|bmp|pvr] [--overwrite] [--palette FILE.pvp]\n"
     "                             write every texture into OUTDIR, with OUTDIR/textures.tsv; files\n"
     "                             edited since the last export there are kept unless --overwrite\n",
     ExportAllCommand},
    {"import-all",
     "  import-all ARCHIVE DIR [--palette FILE.pvp] [--dry-run] [--dither]\n"
     "                             write back the pictures of DIR/textures.tsv that were changed\n",
     ImportAllCommand},
    {nullptr, "  insert, import, import-all, edit: --all-copies writes the texture's identical copies with it\n",
     nullptr},
    {nullptr,
     "  import, export-all, import-all: palettised textures use the palettes attached in\n"
     "                             System/ARCHIVE.palettes unless --palette FILE.pvp is given\n",
     nullptr},
    {"edit",
     "  edit ARCHIVE ROW [--editor CMD] [--all-copies] [--dither]\n"
     "                             write row ROW as Temp/edit/NNNN_NAME.png, start the editor (CMD with %f\n"
     "                             for the file, else VESKAR_EDITOR) and write every save into the row\n",
     EditCommand},
    {"dupes", "  dupes ARCHIVE              list the groups of identical textures, largest first\n", DupesCommand},
    {"diff",
     "  diff ORIGINAL CHANGED OUTDIR [--as pvr|png|bmp]\n"
     "                             write the textures CHANGED changed as a mod pack for import-all\n"
     "                             (PVR files by default: exact; pictures are encoded again on import)\n",
     DiffCommand},
    {"undo", "  undo ARCHIVE               restore the bytes of the newest change that is not undone\n",
     [](const veskar::WorkFolders&, const std::vector<std::string>& a) {
         Expect(a, 1, 1);
         return UndoCommand(a[0]);
     }},
    {"history",
     "  history ARCHIVE            list the archive's recorded changes, newest first, and where its\n"
     "                             journal is (the folder ARCHIVE.journal beside it)\n",
     [](const veskar::WorkFolders&, const std::vector<std::string>& a) {
         Expect(a, 1, 1);
         return HistoryCommand(a[0]);
     }},
    {"forget", "  forget ARCHIVE             delete the archive's journal (its changes can no longer be undone)\n",
     [](const veskar::WorkFolders&, const std::vector<std::string>& a) {
         Expect(a, 1, 1);
         return ForgetCommand(a[0]);
     }},
    {"scan",
     "  scan ARCHIVE [--write-index]\n"
     "                             find the entries by their headers and print their offsets;\n"
     "                             --write-index writes System/ARCHIVE.txt (never replacing one)\n",
     Scan},
    {"make-demo",
     "  make-demo DIR [--force]    write a demo base folder with a demo archive into DIR\n"
     "                             (--force replaces an existing DEMO.DAT and its index)\n",
     [](const veskar::WorkFolders&, const std::vector<std::string>& a) {
         Expect(a, 1, 2);
         // A second argument is accepted only as --force. make-demo also runs when the base folder
         // does not exist (see Run).
         if (a.size() == 2 && a[1] != "--force")
             throw UsageError{};
         return MakeDemo(a[0], a.size() == 2);
     }},
    {"pack-names",
     "  pack-names ARCHIVE [--palette FILE.pvp]\n"
     "                             the emulator's file name of every texture and its two older names\n",
     PackNamesCommand},
    {"which",
     "  which ARCHIVE PICTURE... [--palette FILE.pvp]\n"
     "                             the textures a dumped picture is: by its name, else by the picture\n",
     WhichCommand},
    {"pack-import",
     "  pack-import ARCHIVE PACKDIR [--dry-run] [--dither] [--palette FILE.pvp]\n"
     "                             write the emulator pack's pictures into their textures, as one change\n",
     PackImportCommand},
    {"pack-export",
     "  pack-export ORIGINAL [CHANGED] OUTDIR [--palette FILE.pvp]\n"
     "                             write the textures (or those CHANGED changed) as an emulator pack\n",
     PackExportCommand},
    {"redo", "  redo ARCHIVE               write again the change the newest undo took back\n",
     [](const veskar::WorkFolders&, const std::vector<std::string>& a) {
         Expect(a, 1, 1);
         return RedoCommand(a[0]);
     }},
    {"recover",
     "  recover ARCHIVE [--discard]\n"
     "                             show an unfinished change that could not be rolled back;\n"
     "                             --discard drops it, so the archive can be written again\n",
     [](const veskar::WorkFolders&, const std::vector<std::string>& a) { return RecoverCommand(a); }},
};

const char* const kUsageHead = "usage: veskar-tex [--base DIR] COMMAND ...\n"
                               "       veskar-tex --help | --version\n";
const char* const kUsageTail =
    "DIR of --base holds System/ (index files, Header.sys) and Temp/; default: the current folder.\n"
    "Exit codes: 0 done, 1 error, 2 refused, nothing written (archive not supported, sizes do not\n"
    "match, an output that is the archive, its index, Header.sys or its journal), 64 usage error.\n";

std::string FullUsage()
{
    // --help prints this text to standard output; a usage error sends the same text to standard
    // error.
    std::string text = kUsageHead;
    for (const Command& c : kCommands)
        text += c.usage;
    return text + kUsageTail;
}

const Command* CommandNamed(const std::string& name)
{
    for (const Command& c : kCommands)
        if (c.name != nullptr && name == c.name)
            return &c;
    return nullptr;
}

// The whole usage; or, for a command named, its own lines and where the rest is.
int Usage(const Command* command = nullptr)
{
    if (command == nullptr) {
        std::fputs(FullUsage().c_str(), stderr);
    } else {
        // The usage is printed from its third character: "  list ARCHIVE ..." becomes "usage:
        // veskar-tex [--base DIR] list ARCHIVE ...". The continuation lines of a longer usage keep
        // their indent.
        std::fprintf(stderr, "usage: veskar-tex [--base DIR] %s%s", command->usage + 2,
                     "veskar-tex --help lists every command.\n");
    }
    return kExitUsage;
}

// Row by row: an index line costs its offset, the listing goes out in pieces.
int List(const veskar::WorkFolders& folders, const std::string& archive)
{
    // The same order of steps as LoadCatalogue, but the headers are read one at a time through
    // EntryHeaderReader rather than into a catalogue.
    RecoverArchive(archive);
    const veskar::IndexFileResult index = LoadIndex(folders, archive);
    CheckOffsets(archive, index.offsets);
    veskar::EntryHeaderReader reader(archive);
    // Every header is read before anything is written, so a failure prints no half listing.
    for (const std::string& offset : index.offsets)
        reader.Read(offset);
    std::string out;
    float total = 0.0f;
    for (const std::string& offset : index.offsets) {
        const veskar::EntryHeader h = reader.Read(offset);
        // Sizes and their total are floats, written with FloatToText, as the width and height are.
        const float size = veskar::EntryDataSize(h.dataFormat, h.width, h.height);
        total = total + size;
        out += Escaped(h.name) + '\t' + Escaped(offset) + '\t' + veskar::PixelFormatName(h.pixelFormat) + '\t' +
               veskar::DataFormatName(h.dataFormat) + '\t' + veskar::FloatToText(size) + '\t' +
               veskar::FloatToText(h.width) + '\t' + veskar::FloatToText(h.height) + '\n';
        // Output goes out in pieces of about 1 MiB (1 << 20 bytes), so a large index is never held
        // as one string.
        if (out.size() >= (1u << 20)) {
            std::fwrite(out.data(), 1, out.size(), stdout);
            out.clear();
        }
    }
    // The last line: "total", the archive's length in bytes, the sum of the entries' data sizes
    // and the number of rows.
    out += "total\t" + std::to_string(reader.ArchiveSize()) + '\t' + veskar::FloatToText(total) + '\t' +
           std::to_string(index.offsets.size()) + '\n';
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
}

int Extract(const veskar::WorkFolders& folders, const std::string& archive, const std::string& rowText,
            const std::optional<std::string>& outPath)
{
    const veskar::TextureCatalogue c = LoadCatalogue(folders, archive);
    const std::size_t row = RowOf(c, archive, rowText);
    // The row's offset is looked up through FindMark; the offset, data bytes and size are then
    // read at that mark, not at row.
    const int mark = veskar::FindMark(c.offsets, c.offsets[row]);
    // Into OUT, or under the texture's name into Temp/ as a preview puts it; whole or not at all.
    const std::string written = outPath ? *outPath : folders.Temp() + veskar::FileSafeName(c.names[row]) + ".pvr";
    // The output path is checked before any byte is written. The usage's exit codes list the
    // archive, its index, Header.sys and its journal as outputs that are refused.
    veskar::ArchiveFiles(folders, archive).Check(written);
    try {
        veskar::WritePvrFile(folders.HeaderTemplate(), archive, c.Values(mark).offset, c.Values(mark).dataBytes,
                             written);
    } catch (const veskar::FileError&) {
        // File errors pass through unchanged; only the stream-read error below gets a fuller
        // message.
        throw;
    } catch (const veskar::Error& e) {
        // Any other Error keeps its own message.
        if (std::string(e.what()) != veskar::kStreamReadError)
            throw;
        const std::int64_t entry = c.Values(mark).offset;
        // Reports the bytes the archive holds beyond the 32 after the entry's offset, clamped at
        // 0. For an archive of 1000 bytes and an entry at 980, 1000 - 980 - 32 = -12 is shown as
        // 0.
        throw veskar::Error("Row " + std::to_string(row) + " \"" + Escaped(c.names[row]) + "\" needs " + c.sizes[mark] +
                            " bytes of data after its header at offset " + Escaped(c.offsets[mark]) +
                            ", but the archive \"" + Escaped(archive) + "\" holds " +
                            std::to_string(std::max<std::int64_t>(0, c.archiveSize - entry - 32)) +
                            " there; nothing was written to " + Escaped(written));
    }
    std::printf("%s\n", Escaped(written).c_str());
    return 0;
}

int Insert(const veskar::WorkFolders& folders, const std::string& archive, const std::string& rowText,
           const std::string& file)
{
    const veskar::TextureCatalogue c = LoadCatalogue(folders, archive);
    const std::size_t row = RowOf(c, archive, rowText);
    std::string refusal;
    // A refusal text from InsertPvrTexture either follows the fixed sizes message or is the whole
    // refusal.
    switch (veskar::InsertPvrTexture(folders, archive, c, static_cast<int>(row), file, &refusal)) {
    case veskar::InsertResult::SizesDoNotMatch: throw Refused(std::string(veskar::kSizesDoNotMatch) + "\n" + refusal);
    case veskar::InsertResult::WouldOverwrite: throw Refused(refusal);
    case veskar::InsertResult::Completed: break;
    }
    // No copies were written, so InsertedText gets an empty list.
    std::printf("%s\n", veskar::InsertedText({}).c_str());
    return 0;
}

int MakeDemo(const std::string& dir, bool force)
{
    veskar::ProtectedFiles journals;  // never a demo inside an archive's journal
    // Journal folders above DEMO.DAT are registered, so the Check below refuses a demo written
    // inside one.
    veskar::ProtectJournalsAbove(journals, dir + "/DEMO.DAT");
    journals.Check(dir + "/DEMO.DAT");
    // Without --force neither the archive nor its index may exist in any form; with it,
    // WriteDemoBase is told to replace them.
    if (!force) {
        for (const char* relative : {"/DEMO.DAT", "/System/DEMO.DAT.txt"}) {
            const std::string path = dir + relative;
            if (veskar::NameTaken(path))  // anything with the name, a link that leads nowhere too
                throw veskar::Error(Escaped(path) +
                                    " already exists; make-demo replaces nothing. Choose another "
                                    "folder, or add --force to write the demo archive and its index over it");
        }
    }
    veskar::pvr::WriteDemoBase(dir, force);
    std::printf("%s\n", Escaped(dir).c_str());
    return 0;
}

const Command* running = nullptr;  // the command under way, for its usage errors

int Run(std::vector<std::string> args)
{
    veskar::WorkFolders folders;
    // --base is read only as the first two arguments; after they are erased, args starts with the
    // command's name.
    if (args.size() >= 2 && args[0] == "--base") {
        folders.base = args[1];
        args.erase(args.begin(), args.begin() + 2);
        // Trailing slashes are stripped, but a lone "/" is kept: "data//" becomes "data", and "/"
        // stays "/".
        while (folders.base.size() > 1 && folders.base.back() == '/')
            folders.base.pop_back();
    } else {
        folders.base = veskar::CurrentFolder();
    }
    if (args.empty())
        return Usage();
    const std::string& name = args[0];
    // --help, -h and --version count only as the sole argument; with others after them, the name
    // lookup fails and the full usage is printed.
    if (args.size() == 1 && (name == "--help" || name == "-h")) {
        std::fputs(FullUsage().c_str(), stdout);
        return 0;
    }
    if (args.size() == 1 && name == "--version") {
        std::printf("veskar-tex %s\n", veskar::kVersion);
        return 0;
    }
    const Command* command = CommandNamed(name);
    if (command == nullptr)
        return Usage();
    // Every command but make-demo needs an existing base folder; make-demo writes a base folder of
    // its own into DIR.
    if (name != "make-demo" && !veskar::DirectoryExists(folders.base))
        throw veskar::Error("The base folder \"" + folders.base +
                            "\" does not exist; give the folder that holds System/ and Temp/ with --base");
    // Set just before the command runs, so main's UsageError handler can print this command's
    // usage lines.
    running = command;
    return command->run(folders, std::vector<std::string>(args.begin() + 1, args.end()));
}

}  // namespace

int main(int argc, char** argv)
{
    try {
        return Run(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const UsageError& usage) {
        // An empty text asks for the usage; a text is a message about one argument and is printed
        // alone.
        if (usage.text.empty())
            return Usage(running);
        std::fprintf(stderr, "%s\n", TerminalSafe(usage.text).c_str());
        return kExitUsage;
    } catch (const Refused& refused) {
        // The Refused text is printed as it is, with no full stop added.
        std::fprintf(stderr, "%s\n", TerminalSafe(refused.text()).c_str());
        return kExitRefused;
    } catch (const veskar::Refusal& refusal) {
        // Library refusals also exit with 2, with a full stop added; any other std::exception
        // exits with 1.
        std::fprintf(stderr, "%s\n", TerminalSafe(veskar::WithFullStop(refusal.what())).c_str());
        return kExitRefused;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", TerminalSafe(veskar::WithFullStop(error.what())).c_str());
        return kExitError;
    }
}
