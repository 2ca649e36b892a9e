/*
 * Front ends for the journal library's undo, redo, history, forget and recover. Each command
 * except recover first calls RecoverArchive, so it works on a rolled-back archive, and a change
 * kept from an earlier failure refuses it with exit code 2. recover calls journal::RecoverArchive
 * directly, so a kept change is described instead of thrown. Results other than success become
 * Refused; the rest is formatting of journal entries as tab-separated text.
 */
#include "journal_commands.h"

#include <cstdio>
#include <ctime>

#include "common.h"
#include "journal/journal.h"

namespace veskar::tex {

namespace {

std::string UtcTime(std::int64_t seconds)
{
    // The text stays "?" when gmtime_r fails; 0 seconds gives "1970-01-01 00:00:00 UTC", which
    // fits the 40 characters with room to spare.
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    char text[40] = "?";
    if (gmtime_r(&t, &tm) != nullptr)
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &tm);
    return text;
}

std::string TexturesOf(const std::vector<std::string>& textures)
{
    std::string text;
    // Names are escaped and joined with ", ": {"a", "b"} gives "a, b".
    for (const std::string& t : textures)
        text += (text.empty() ? "" : ", ") + Escaped(t);
    return text;
}

}  // namespace

int UndoCommand(const std::string& archive)
{
    RecoverArchive(archive);
    const journal::UndoResult result = journal::Undo(archive);
    // Any outcome but Undone, such as nothing left to undo, is a refusal, with the journal's
    // message as its text.
    if (result.outcome != journal::UndoResult::Outcome::Undone)
        throw Refused(result.message);
    std::printf("%s\n", TerminalSafe(result.message).c_str());
    return 0;
}

int RedoCommand(const std::string& archive)
{
    RecoverArchive(archive);
    const journal::RedoResult result = journal::Redo(archive);
    if (result.outcome != journal::RedoResult::Outcome::Redone)
        throw Refused(result.message);
    std::printf("%s\n", result.message.c_str());
    return 0;
}

int HistoryCommand(const std::string& archive)
{
    RecoverArchive(archive);
    std::string out;
    for (const journal::Entry& e : journal::History(archive)) {
        if (!e.damage.empty()) {
            // Placeholders "-" stand for the time and byte count, so a damaged record still has
            // five columns.
            out += std::to_string(e.number) + "\t-\tdamaged record\t" + Escaped(e.damage) + "\t-\n";
            continue;
        }
        std::string kind = e.kind;
        // An undo entry names the change it undid, as "undo of 4". Undone is tested before redone,
        // so an entry marked both shows "(undone)".
        if (e.kind == "undo")
            kind += " of " + std::to_string(e.undoes);
        if (e.kind == "redo")
            kind += " of " + std::to_string(e.redoes);
        if (e.undone)
            kind += " (undone)";
        else if (e.redone)
            kind += " (redone)";
        out += std::to_string(e.number) + '\t' + UtcTime(e.time) + '\t' + kind + '\t' + TexturesOf(e.textures) + '\t' +
               std::to_string(e.bytes) + " bytes\n";
    }
    const std::string folder = Escaped(journal::JournalFolder(archive));
    // An empty journal gets one sentence instead of rows, and no "journal" line.
    if (out.empty())
        out = "No changes to " + Escaped(archive) + " are recorded (its journal: " + folder + ").\n";
    else
        out += "journal\t" + folder + "\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
}

int ForgetCommand(const std::string& archive)
{
    RecoverArchive(archive);
    const std::optional<int> count = journal::Forget(archive);
    // Nothing means the archive had no journal folder; this is not an error, so the exit code is
    // 0.
    if (!count) {
        std::printf("%s has no journal (no folder %s); nothing was deleted.\n", Escaped(archive).c_str(),
                    Escaped(journal::JournalFolder(archive)).c_str());
        return 0;
    }
    std::printf("Deleted the journal of %s (%d change%s).\n", Escaped(archive).c_str(), *count, *count == 1 ? "" : "s");
    return 0;
}

int RecoverCommand(const std::vector<std::string>& args)
{
    // Accepted forms are ARCHIVE, or ARCHIVE --discard in that order; anything else prints
    // recover's usage.
    if (args.empty() || args.size() > 2 || (args.size() == 2 && args[1] != "--discard"))
        throw UsageError{};
    const std::string& archive = args[0];
    const bool discard = args.size() == 2;
    journal::Recovery recovery = journal::RecoverArchive(archive);
    // The last note describes the kept change, which the "what" text below says in full.
    if (recovery.kept)
        recovery.notes.pop_back();  // said below
    for (const std::string& note : recovery.notes)
        std::fprintf(stderr, "%s\n", TerminalSafe(note).c_str());
    const std::optional<journal::Unfinished> kept = journal::KeptChange(archive);
    if (!kept) {
        std::printf("No unfinished change to %s is kept; its journal is %s.\n", Escaped(archive).c_str(),
                    Escaped(journal::JournalFolder(archive)).c_str());
        return 0;
    }
    const std::string what = "unfinished change " + std::to_string(kept->number) + " to " + Escaped(archive) + " (" +
                             kept->kind + (kept->textures.empty() ? "" : " of " + TexturesOf(kept->textures)) + ", " +
                             UtcTime(kept->time) + ")";
    // Exit 1 rather than 2: the change can be rolled back, but the archive cannot be written just
    // now.
    if (kept->canRollBack) {
        // Nothing keeps it but an archive that cannot be written just now (the note above says why).
        std::printf("The %s can be rolled back from %s, but the archive cannot be written just now; nothing was "
                    "changed. Run veskar-tex recover %s again once it can be written.\n",
                    what.c_str(), Escaped(kept->path).c_str(), Escaped(archive).c_str());
        return kExitError;
    }
    // Without --discard the kept change is only shown, and the exit code is 2, as for any refusal.
    if (!discard) {
        std::printf("The %s is kept in %s: %s.\nThe archive is read-only until it is dropped: run veskar-tex recover "
                    "%s --discard.\n",
                    what.c_str(), Escaped(kept->path).c_str(), TerminalSafe(kept->why).c_str(),
                    Escaped(archive).c_str());
        return kExitRefused;
    }
    const std::optional<std::string> moved = journal::DiscardKeptChange(archive);
    // Nothing here means no kept change was found any more when the discard ran, so exit 0.
    if (!moved) {
        std::printf("No unfinished change to %s is kept any longer; nothing was dropped.\n", Escaped(archive).c_str());
        return 0;
    }
    std::printf("Dropped the %s; its record was set aside as %s. The archive can be written again.\n", what.c_str(),
                Escaped(*moved).c_str());
    return 0;
}

}  // namespace veskar::tex
