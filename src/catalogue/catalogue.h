#pragma once
// The catalogue of an archive: its index file's offsets and the entry header read at each of them.
#include <cstdint>
#include <string>
#include <vector>

namespace veskar {

struct TextureCatalogue {
    // Parallel lists, one element per index line, all in their display form.
    std::vector<std::string> offsets;
    std::vector<std::string> names;
    std::vector<std::string> pixelFormats;
    std::vector<std::string> dataFormats;
    std::vector<std::string> sizes;
    std::vector<std::string> widths;
    std::vector<std::string> heights;
    std::int64_t archiveSize = 0;
    float totalSize = 0.0f;

    std::size_t Count() const { return offsets.size(); }
};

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

// Reads the index file of the archive. Throws the runtime's I/O error when it cannot be read.
IndexFileResult LoadIndexFile(const std::string& systemFolder, const std::string& archivePath);

// Reads the entry header at every offset into a new catalogue. Throws the runtime's I/O error
// ("Read beyond end of file", the negative-seek error, ...) and returns nothing half-built.
TextureCatalogue ReadEntryHeaders(const std::string& archivePath, const std::vector<std::string>& offsets);

// "The file \"NAME\" is not supported!\rSelect the correct file!"
std::string UnsupportedArchiveMessage(const std::string& archiveFileName);

}  // namespace veskar
