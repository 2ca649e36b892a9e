/*
 * Implements the scan command, which finds an archive's entries by their headers and lists their
 * offsets. It recovers the archive first and, with --write-index, checks the index path before any
 * scanning. It then reports cut-short entries on stderr and prints the offsets to stdout in the
 * index file's format with LF line ends. Last, it either writes the index file or prints a count.
 */
#include "scan.h"

#include <cstdio>

#include "common.h"
#include "operations/outputs.h"
#include "operations/scan.h"
#include "platform/files.h"

namespace veskar::tex {

namespace {

// Reuses the index file's line format, so messages show an offset the same way the index does.
std::string HexOffset(std::int64_t offset)
{
    std::string text = IndexFileText({offset});
    text.resize(text.size() - 2);  // without its CR LF
    return text;
}

}  // namespace

int Scan(const WorkFolders& folders, const std::vector<std::string>& args)
{
    // The only accepted forms are an archive alone, or an archive followed by exactly
    // --write-index.
    if (args.empty() || args.size() > 2 || (args.size() == 2 && args[1] != "--write-index"))
        throw UsageError{};
    const std::string& archive = args[0];
    const bool writeIndex = args.size() == 2;
    RecoverArchive(archive);  // what a cut-short change left is not scanned as entries
    if (writeIndex)           // refused before the scan: the index may not be the archive or lie in its journal
        ArchiveFiles(folders, archive, IndexFile::Written).Check(folders.System() + FileNamePart(archive) + ".txt");
    const ScanResult found = ScanArchive(archive);

    for (const CutEntry& c : found.cut)
        std::fprintf(stderr,
                     "The entry header at %s (\"%s\") needs %zu bytes of data, but the archive ends %lld bytes "
                     "after it; it is left out.\n",
                     HexOffset(c.offset).c_str(), Escaped(c.name).c_str(), c.layoutBytes,
                     static_cast<long long>(c.presentBytes));
    // cutCount can exceed the detailed cut list; the remainder is reported as a single count.
    if (found.cutCount > found.cut.size())
        std::fprintf(stderr, "%zu more entry headers are left out for the same reason.\n",
                     found.cutCount - found.cut.size());
    // With no entries the command refuses before writing anything, so an empty index is never
    // produced.
    if (found.offsets.empty())
        throw Refused("No texture entries found in \"" + Escaped(archive) + "\" (" + std::to_string(found.archiveSize) +
                      " bytes): no 32-byte entry header with known format codes, allowed sides and a name, "
                      "whose data fits in the archive." +
                      (writeIndex ? " No index file was written." : ""));

    // Carriage returns are dropped, so stdout gets LF-only lines, while the file written by
    // WriteIndexFile keeps CR LF.
    const std::string text = IndexFileText(found.offsets);
    std::string lines;
    lines.reserve(text.size());
    for (const char c : text)
        if (c != '\r')
            lines.push_back(c);
    std::fwrite(lines.data(), 1, lines.size(), stdout);
    // The listing is flushed before the index is written, so it is already out even if the write
    // is then refused.
    std::fflush(stdout);

    if (writeIndex) {
        std::string refusal;
        if (!WriteIndexFile(folders, archive, found.offsets, refusal))
            throw Refused(refusal);
        std::fprintf(stderr, "Wrote %s%s.txt with %zu entries.\n", Escaped(folders.System()).c_str(),
                     Escaped(FileNamePart(archive)).c_str(), found.offsets.size());
    } else {
        std::fprintf(stderr, "Found %zu entries in \"%s\" (%lld bytes).\n", found.offsets.size(),
                     Escaped(archive).c_str(), static_cast<long long>(found.archiveSize));
    }
    return 0;
}

}  // namespace veskar::tex
