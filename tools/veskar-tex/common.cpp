#include "common.h"

#include <cstdio>

#include "journal/journal.h"
#include "platform/errors.h"

namespace veskar::tex {

void RecoverArchive(const WorkFolders& folders, const std::string& archive)
{
    journal::Recovery recovery = journal::RecoverArchive(folders.base, archive);
    std::string kept;
    if (recovery.kept) {
        kept = recovery.notes.back();
        recovery.notes.pop_back();
    }
    for (const std::string& note : recovery.notes)
        std::fprintf(stderr, "%s\n", note.c_str());
    if (recovery.kept)
        throw Refused(kept);
}

TextureCatalogue LoadCatalogue(const WorkFolders& folders, const std::string& archive)
{
    RecoverArchive(folders, archive);
    const IndexFileResult index = LoadIndexFile(folders.System(), archive);
    if (!index.indexLoaded) {
        std::string message = UnsupportedArchiveMessage(index.archiveFileName);
        for (char& c : message)
            if (c == '\r')
                c = '\n';
        throw Refused(message);
    }
    return ReadEntryHeaders(archive, index.offsets);
}

std::optional<std::size_t> ParseRow(const std::string& text)
{
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    return std::stoul(text);
}

std::size_t CheckRow(const TextureCatalogue& catalogue, std::size_t row)
{
    if (row >= catalogue.Count())
        throw Error("Row " + std::to_string(row) + " is out of range: the archive has " +
                    std::to_string(catalogue.Count()) + " textures");
    return row;
}

std::string Escaped(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || c == '\\') {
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
