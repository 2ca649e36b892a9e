#pragma once
// Finding the entries of an archive without its index file: by their 32-byte headers.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "operations/operations.h"

namespace veskar {

// A header that looks right but whose data would run past the end of the archive.
struct CutEntry {
    std::int64_t offset = 0;
    std::string name;
    std::size_t layoutBytes = 0;    // the data its formats and sides need
    std::int64_t presentBytes = 0;  // what the archive holds after its header
};

struct ScanResult {
    static constexpr std::size_t kCutDetails = 16;

    std::int64_t archiveSize = 0;
    std::vector<std::int64_t> offsets;  // the entries found, in file order
    std::vector<CutEntry> cut;          // the first kCutDetails headers left out because their data does
                                        // not fit in the archive
    std::size_t cutCount = 0;           // all of them
};

// True when the 32 bytes at p (with `available` bytes from p to the end of the archive, at least 32)
// are an entry header: pixel and data format codes the decoder reads, bytes 6 and 7 zero, sides the
// data format allows, a name of printable characters (at least one) padded with zeros. layoutBytes
// receives the bytes of the data its layout needs.
bool LooksLikeEntryHeader(const std::uint8_t* p, std::size_t& layoutBytes);

// Looks for entries in the bytes of an archive. An entry's data is never searched for headers: after
// an entry the search goes on at the end of its data (tried there first, and rounded up to 4, 16 and
// 32 bytes, as archives often align their entries).
ScanResult FindEntries(std::span<const std::uint8_t> archive);

// Maps the archive into memory and scans it. Throws Error with the runtime's texts when it cannot be
// read, and for an archive of 2 GB or more (index offsets are 32-bit).
ScanResult ScanArchive(const std::string& archivePath);

// The offsets in the index file's own form: upper-case hexadecimal without a prefix, CR LF after each.
std::string IndexFileText(const std::vector<std::int64_t>& offsets);

// Writes System/<archive file name>.txt with the offsets. Refuses, with a message naming the file and
// returning false, when an index file for the archive exists (also under another letter case); never
// replaces a file. Throws Error when the file cannot be written.
bool WriteIndexFile(const WorkFolders& folders, const std::string& archivePath,
                    const std::vector<std::int64_t>& offsets, std::string& refusal);

}  // namespace veskar
