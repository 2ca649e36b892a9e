// Runs one write through the archive journal and kills itself with SIGKILL at the Nth point of the
// change (counted from 1; 0 never), first writing the point's name to standard output. Exits 0 when
// the change ran to its end, 1 with the error on standard error when it failed.
//
//   journal_crash_helper N BASE ARCHIVE insert OFFSET SIZE PVR
//   journal_crash_helper N BASE ARCHIVE import ROW PICTURE
//   journal_crash_helper N BASE ARCHIVE import-all FOLDER
//   journal_crash_helper N BASE ARCHIVE apply KIND OFFSET FILE [OFFSET FILE ...]
//   journal_crash_helper N BASE ARCHIVE undo
//   journal_crash_helper N BASE ARCHIVE redo
#include <csignal>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "catalogue/catalogue.h"
#include "journal/journal.h"
#include "operations/batch.h"
#include "operations/import.h"
#include "operations/operations.h"
#include "platform/files.h"

using namespace veskar;

int main(int argc, char** argv)
{
    if (argc < 5)
        return 64;
    const long killAt = std::stol(argv[1]);
    const std::string base = argv[2];
    const std::string archive = argv[3];
    const std::string operation = argv[4];
    long seen = 0;
    journal::SetWriteHook([&](journal::Point point, std::size_t range) {
        if (++seen == killAt) {
            const std::string line = std::string(journal::PointName(point)) + " " + std::to_string(range) + "\n";
            (void)!::write(1, line.data(), line.size());
            std::raise(SIGKILL);
        }
        return 0;
    });
    try {
        const WorkFolders folders{base};
        const auto catalogue = [&] {
            return ReadEntryHeaders(archive, LoadIndexFile(folders.System(), archive).offsets);
        };
        if (operation == "insert" && argc == 8) {
            return InsertPvrTexture(folders, archive, catalogue(), argv[5], argv[6], argv[7]) == InsertResult::Completed
                       ? 0
                       : 2;
        }
        if (operation == "import" && argc == 7)
            return ImportPicture(folders, archive, catalogue(), std::stoi(argv[5]), argv[6]).unchanged ? 2 : 0;
        if (operation == "import-all" && argc == 6) {
            const ImportAllResult result = ImportAll(folders, archive, catalogue(), argv[5]);
            if (result.failed > 0 || result.imported == 0)
                std::fprintf(stderr, "%s\n", result.Summary().c_str());
            return result.failed > 0 || result.imported == 0 ? 2 : 0;
        }
        if (operation == "apply" && argc >= 8 && argc % 2 == 0) {
            journal::Change change;
            change.kind = journal::KindNamed(argv[5]).value_or(journal::Kind::Insert);
            for (int i = 6; i + 1 < argc; i += 2) {
                const std::string bytes = ReadWholeFile(argv[i + 1]);
                change.textures.push_back(std::to_string(change.ranges.size()) + " " +
                                          std::string(1, char('a' + change.ranges.size())));
                change.ranges.push_back({std::stoll(argv[i]), std::vector<std::uint8_t>(bytes.begin(), bytes.end())});
            }
            FileStream stream(archive, FileStream::Mode::WriteExisting);
            journal::Apply(stream, change);
            return 0;
        }
        if (operation == "undo" && argc == 5)
            return journal::Undo(archive).outcome == journal::UndoResult::Outcome::Undone ? 0 : 2;
        if (operation == "redo" && argc == 5)
            return journal::Redo(archive).outcome == journal::RedoResult::Outcome::Redone ? 0 : 2;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 64;
}
