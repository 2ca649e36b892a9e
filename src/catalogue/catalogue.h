#pragma once
// The catalogue of an archive: its index file's offsets and the entry header read at each of them.
//
// The room of src/catalogue: the entry header, the format names, the size rule and the number texts
// (entry.h), index files and the catalogue with each entry's values (entry_values.h). It may use the
// platform room only; no Qt.
#include <cstdint>
#include <string>
#include <vector>

#include "catalogue/entry_values.h"
#include "platform/unique_fd.h"

namespace veskar {

struct EntryHeader;

// A catalogue is made once and then only read: windows and workers share one through
// std::shared_ptr<const TextureCatalogue> instead of copying it.
struct TextureCatalogue {
    // Parallel lists, one element per index line, all in their display form: what the list shows.
    std::vector<std::string> offsets;
    std::vector<std::string> names;
    std::vector<std::string> pixelFormats;
    std::vector<std::string> dataFormats;
    std::vector<std::string> sizes;
    std::vector<std::string> widths;
    std::vector<std::string> heights;
    // The same entries' values, one per index line, read from the texts once when they are made.
    std::vector<EntryValues> values;
    std::int64_t archiveSize = 0;
    float totalSize = 0.0f;

    std::size_t Count() const { return offsets.size(); }
    const EntryValues& Values(std::size_t row) const { return values[row]; }
    const EntryValues& Values(int row) const { return values[static_cast<std::size_t>(row)]; }

    // Appends the entry of an index line and the header read at its offset: its texts and its values.
    void Add(const std::string& offsetText, const EntryHeader& header);
    // Once every entry is added: the archive's length, and each entry's next offset and room.
    void SetArchiveSize(std::int64_t size);
};

// A catalogue of index lines whose headers are not read (entries are read one at a time later): the
// offsets with their values, next offsets and rooms; the other lists and values stay empty.
TextureCatalogue OffsetsCatalogue(std::vector<std::string> offsets, std::int64_t archiveSize = 0);

struct IndexFileResult {
    std::string archiveFileName;       // the archive path's file-name part
    bool indexLoaded = false;          // false: the archive is not supported
    std::vector<std::string> offsets;  // one element per line, verbatim (UTF-8 of the Latin-1 text)
};

// "System/" + archive file name + ".txt", or a case-insensitive match in the System folder.
// Returns an empty string when there is none (a folder of that name counts as missing).
std::string FindIndexFile(const std::string& systemFolder, const std::string& archiveFileName);

// Splits index-file bytes into lines: LF or CR LF end a line, a lone CR is dropped, a Ctrl-Z ends
// the line's text (at a line start, the file), a last line without a line end counts.
std::vector<std::string> SplitIndexLines(const std::string& bytes);

// The lines of an index file (or of any file of lines written the same way) read from a descriptor a
// chunk at a time, each as SplitIndexLines gives it: reading costs a line, not the file.
class IndexLineReader {
public:
    // Index files are read as Latin-1 (each byte one character, given as UTF-8); `latin1` false gives
    // the bytes as they are (tables this tool writes in UTF-8).
    explicit IndexLineReader(int fd, bool latin1 = true) : fd_(fd), buffer_(64 * 1024), latin1_(latin1) {}
    // The next line; false at the end. Throws the runtime's I/O error when the file cannot be read.
    bool Next(std::string& line);

private:
    int Peek();
    int fd_;
    std::vector<char> buffer_;
    std::size_t pos_ = 0, length_ = 0;
    bool ended_ = false;
    bool latin1_ = true;
    std::string raw_;
};

// Reads the index file of the archive. Throws the runtime's I/O error when it cannot be read.
IndexFileResult LoadIndexFile(const std::string& systemFolder, const std::string& archivePath);

// Reads entry headers of an archive one after another, the archive opened read only.
class EntryHeaderReader {
public:
    explicit EntryHeaderReader(const std::string& archivePath);
    ~EntryHeaderReader();
    EntryHeaderReader(const EntryHeaderReader&) = delete;
    EntryHeaderReader& operator=(const EntryHeaderReader&) = delete;

    std::int64_t ArchiveSize() const { return archiveSize_; }
    // The header at the index offset (hex); throws the runtime's I/O error as ReadEntryHeaders does.
    EntryHeader Read(const std::string& offsetText);

private:
    static constexpr std::size_t kWindow = 256 * 1024;
    UniqueFd fd_;
    std::int64_t archiveSize_ = 0;
    std::vector<std::uint8_t> window_;
    std::int64_t windowStart_ = 0;
    std::size_t windowLength_ = 0;
};

// Reads the entry header at every offset into a new catalogue. Throws the runtime's I/O error
// ("Read beyond end of file", the negative-seek error, ...) and returns nothing half-built.
TextureCatalogue ReadEntryHeaders(const std::string& archivePath, const std::vector<std::string>& offsets);

// Opens a file for the runtime's file input: a failed open raises its I/O error, a folder "File
// access denied", anything else that is not a regular file "NAME is not a regular file".
UniqueFd OpenForInput(const std::string& path);

// The text of OffsetOutsideArchive for the first row whose entry header does not lie past the end of
// the archive (negative offsets are left to the reading); empty when every header starts inside it
// or the archive's length cannot be had.
std::string FirstOffsetPastArchiveEnd(const std::string& archivePath, const std::vector<std::string>& offsets);

// What is wrong with the index offset of a row when its entry header does not lie inside the
// archive: names the row, its offset, the archive's length and the line of the index file; empty
// when the header is there.
std::string OffsetOutsideArchive(const std::string& archivePath, std::size_t row, const std::string& offsetText,
                                 std::int64_t archiveSize);

// "The file \"NAME\" is not supported!\rSelect the correct file!"
std::string UnsupportedArchiveMessage(const std::string& archiveFileName);

}  // namespace veskar
