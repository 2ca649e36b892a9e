#pragma once
// What every veskar-tex command shares: exit codes, refusals, loading an archive's catalogue and
// reading row numbers.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "operations/operations.h"

namespace veskar::tex {

inline constexpr int kExitError = 1;
inline constexpr int kExitRefused = 2;
inline constexpr int kExitUsage = 64;

// An expected refusal (unsupported archive, sizes that do not match): its text on standard error,
// exit code 2.
class Refused {
public:
    explicit Refused(std::string text) : text_(std::move(text)) {}
    const std::string& text() const { return text_; }

private:
    std::string text_;
};

// Thrown for a command line that does not fit its command, exit code 64: the usage, or where one
// argument is wrong, only what is wrong with it.
struct UsageError {
    std::string text;
};

// Rolls back an unfinished change to the archive from its journal; the notes go to standard error.
// An unfinished change that cannot be rolled back is refused (exit code 2): the archive is read-only
// until `recover --discard` drops it.
void RecoverArchive(const std::string& archive);

// The archive's index file; an archive without one is refused.
IndexFileResult LoadIndex(const WorkFolders& folders, const std::string& archive);

// The archive's catalogue, after RecoverArchive; an archive without an index file is refused.
TextureCatalogue LoadCatalogue(const WorkFolders& folders, const std::string& archive);

// Refuses an index whose offset of some row leaves no whole entry header inside the archive, naming
// the row, its offset and the archive's length.
void CheckOffsets(const std::string& archive, const std::vector<std::string>& offsets);

// A 0-based row number, or nothing for any other text.
std::optional<std::size_t> ParseRow(const std::string& text);
// The row a command's ROW argument names: a row number (it wins over a texture of that name), else the
// one texture of that name (as list prints it). A name of no texture throws UsageError naming it; a
// name several rows share is refused, listing them.
std::size_t RowOf(const TextureCatalogue& catalogue, const std::string& archive, const std::string& text);
// The row itself, or an error naming the row and the archive's count.
std::size_t CheckRow(const TextureCatalogue& catalogue, std::size_t row);

// Backslash, tab and control characters become \xNN; the rest is written as it is (UTF-8).
std::string Escaped(const std::string& text);
// A message as it goes to the terminal: control characters other than the line end become \xNN (names
// in it are escaped already; this keeps any other text from sending the terminal a sequence).
std::string TerminalSafe(const std::string& text);

}  // namespace veskar::tex
