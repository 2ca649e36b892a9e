/*
 * Shared steps of the veskar-tex commands: journal recovery, loading an archive's index and
 * catalogue, turning a ROW argument into a checked row, and making text fit for the terminal.
 * LoadCatalogue runs its steps in a set order. RecoverArchive rolls back an unfinished change
 * first, then LoadIndex finds the index file, then CheckOffsets tests every offset against the
 * archive's length, and only then are the entry headers read. Failures leave as Refused (exit 2),
 * UsageError (64) or Error (1), which main turns into messages.
 */
#include "common.h"

#include <cstdio>

#include "journal/journal.h"
#include "platform/errors.h"
#include "platform/files.h"

namespace veskar::tex {

void RecoverArchive(const std::string& archive)
{
    journal::Recovery recovery = journal::RecoverArchive(archive);
    std::string kept;
    // When a change is kept, the journal's last note is its reason. It is held back from the
    // printed notes and becomes the refusal's text instead.
    if (recovery.kept) {
        kept = recovery.notes.back();
        recovery.notes.pop_back();
    }
    for (const std::string& note : recovery.notes)
        std::fprintf(stderr, "%s\n", TerminalSafe(note).c_str());
    if (recovery.kept)
        throw Refused(TerminalSafe(kept));
}

IndexFileResult LoadIndex(const WorkFolders& folders, const std::string& archive)
{
    IndexFileResult index = LoadIndexFile(folders.System(), archive);
    if (!index.indexLoaded) {
        std::string message = UnsupportedArchiveMessage(index.archiveFileName);
        // Carriage returns become line ends here, because TerminalSafe would otherwise print each
        // one as \x0d.
        for (char& c : message)
            if (c == '\r')
                c = '\n';
        // Then where the index was looked for, and the way to make one.
        if (!DirectoryExists(folders.System()))
            message += "\nThe base folder \"" + Escaped(folders.base) +
                       "\" has no System/ folder, where the index files are kept; give the folder that holds System/ "
                       "and Temp/ with --base.";
        else if (!FileExists(archive))
            message += "\nThere is no file \"" + Escaped(archive) + "\".";
        else
            message += "\nIts index file \"" + Escaped(folders.System() + index.archiveFileName) +
                       ".txt\" is not there. veskar-tex scan " + Escaped(archive) +
                       " --write-index finds the archive's entries and writes it.";
        throw Refused(message);
    }
    return index;
}

TextureCatalogue LoadCatalogue(const WorkFolders& folders, const std::string& archive)
{
    RecoverArchive(archive);
    const IndexFileResult index = LoadIndex(folders, archive);
    // Offsets are checked before any header is read, so a bad index line is reported with its row
    // rather than as a failed read.
    CheckOffsets(archive, index.offsets);
    return ReadEntryHeaders(archive, index.offsets);
}

void CheckOffsets(const std::string& archive, const std::vector<std::string>& offsets)
{
    const OpenedInput in = OpenInput(archive);
    if (!in.fd)
        return;  // the catalogue's reading names what is wrong with the archive itself
    // The first row whose offset fails stops the loop; its message comes from OffsetOutsideArchive
    // and leaves as Error, exit code 1.
    for (std::size_t row = 0; row < offsets.size(); ++row)
        if (std::string problem = OffsetOutsideArchive(archive, row, offsets[row], in.size); !problem.empty())
            throw Error(problem);
}

std::optional<std::size_t> ParseRow(const std::string& text)
{
    // At most nine digits keeps stoul well inside unsigned long: "0042" gives 42, while
    // "1234567890" gives nothing and is then looked up as a name.
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    return std::stoul(text);
}

std::size_t RowOf(const TextureCatalogue& catalogue, const std::string& archive, const std::string& text)
{
    if (const std::optional<std::size_t> row = ParseRow(text))
        return CheckRow(catalogue, *row);
    std::vector<std::size_t> rows;
    // A name matches in its raw or its escaped form, as list prints it, so a name holding a tab
    // can be typed with \x09.
    for (std::size_t i = 0; i < catalogue.Count(); ++i)
        if (catalogue.names[i] == text || Escaped(catalogue.names[i]) == text)
            rows.push_back(i);
    if (rows.size() == 1)
        return rows[0];
    if (rows.empty())
        throw UsageError{"ROW \"" + Escaped(text) +
                         "\" is neither a row number (rows are counted from 0, as veskar-tex "
                         "list prints them) nor the name of a texture of " +
                         Escaped(archive) + ". veskar-tex --help lists every command."};
    std::string list;
    for (std::size_t i = 0; i < rows.size(); ++i)
        list += (i == 0 ? "" : i + 1 == rows.size() ? " and " : ", ") + std::to_string(rows[i]);
    throw Refused("The name \"" + Escaped(text) + "\" is shared by rows " + list + " of " + Escaped(archive) +
                  "; give one of those row numbers instead. Nothing was written.");
}

std::size_t CheckRow(const TextureCatalogue& catalogue, std::size_t row)
{
    if (row >= catalogue.Count())
        throw Error("Row " + std::to_string(row) + " is out of range: the archive has " +
                    std::to_string(catalogue.Count()) + " textures");
    return row;
}

std::string Escaped(const std::string& text) { return veskar::Escaped(text); }

std::string TerminalSafe(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        // Bytes from 0x80 up pass unchanged, so UTF-8 survives; 0x1B becomes \x1b, so no escape
        // sequence reaches the terminal.
        if ((u < 0x20 && c != '\n') || u == 0x7F) {
            char code[8];
            std::snprintf(code, sizeof code, "\\x%02x", u);
            out += code;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

}  // namespace veskar::tex
