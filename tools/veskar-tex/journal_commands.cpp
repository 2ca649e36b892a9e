#include "journal_commands.h"

#include <cstdio>
#include <ctime>

#include "common.h"
#include "journal/journal.h"

namespace veskar::tex {

namespace {

std::string UtcTime(std::int64_t seconds)
{
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm {};
    char text[40] = "?";
    if (gmtime_r(&t, &tm) != nullptr)
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &tm);
    return text;
}

}  // namespace

int UndoCommand(const WorkFolders& folders, const std::string& archive)
{
    RecoverArchive(folders, archive);
    const journal::UndoResult result = journal::Undo(folders.base, archive);
    if (result.outcome != journal::UndoResult::Outcome::Undone)
        throw Refused(result.message);
    std::printf("%s\n", TerminalSafe(result.message).c_str());
    return 0;
}

int HistoryCommand(const WorkFolders& folders, const std::string& archive)
{
    RecoverArchive(folders, archive);
    std::string out;
    for (const journal::Entry& e : journal::History(folders.base, archive)) {
        std::string kind = e.kind;
        if (e.kind == "undo")
            kind += " of " + std::to_string(e.undoes);
        if (e.undone)
            kind += " (undone)";
        std::string textures;
        for (const std::string& t : e.textures)
            textures += (textures.empty() ? "" : ", ") + Escaped(t);
        out += std::to_string(e.number) + '\t' + UtcTime(e.time) + '\t' + kind + '\t' + textures + '\t' +
               std::to_string(e.bytes) + " bytes\n";
    }
    if (out.empty())
        out = "No changes to " + Escaped(archive) + " are recorded.\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
}

int ForgetCommand(const WorkFolders& folders, const std::string& archive)
{
    RecoverArchive(folders, archive);
    const int count = journal::Forget(folders.base, archive);
    std::printf("Deleted the journal of %s (%d change%s).\n", Escaped(archive).c_str(), count, count == 1 ? "" : "s");
    return 0;
}

}  // namespace veskar::tex
