#pragma once
// Identical copies: entries of one archive whose pixel format, data format, sides and layout bytes are
// equal (a game often keeps one copy of a texture per level or menu), and changes that write a texture
// together with its copies.
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "journal/journal.h"
#include "operations/import.h"
#include "operations/operations.h"
#include "pvr/decode.h"
#include "pvr/image.h"

namespace veskar {

struct CopyGroup {
    std::size_t layoutBytes = 0;
    std::vector<int> rows;  // catalogue rows, ascending
};

// Every group of two or more identical textures, largest group first (then by first row). Only entries
// whose room holds their whole layout take part; a row whose offset repeats an earlier row's is that
// same entry, not a copy of it. A search whose `stop` becomes true ends early with no groups.
std::vector<CopyGroup> FindIdenticalCopies(const std::string& archivePath, const TextureCatalogue& catalogue,
                                           const std::atomic<bool>* stop = nullptr);

// The other rows of row's group; empty when it has none.
std::vector<int> CopiesOf(const std::vector<CopyGroup>& groups, int row);

// The identical copies of one row as the archive holds them now.
std::vector<int> IdenticalCopiesOf(const std::string& archivePath, const TextureCatalogue& catalogue, int row);

// "5, 9, 12"
std::string RowList(const std::vector<int>& rows);

// The rows of `candidates` that are still identical to `texture` (formats, sides, layout bytes), read
// from the archive now.
std::vector<int> StillIdentical(const std::string& archivePath, const TextureCatalogue& catalogue,
                                const EntryTexture& texture, const std::vector<int>& candidates);

// Adds one range per copy to the change: the bytes at each copy's data offset, its texture named.
void AddCopyRanges(journal::Change& change, const TextureCatalogue& catalogue, const std::vector<int>& copies,
                   const std::vector<std::uint8_t>& bytes);

// Two rows of one change that would write different bytes over the same bytes of the archive (one
// entry listed twice in the index file, or rooms that overlap). The text names both rows and what they
// share.
class RangesConflict : public Refusal {
public:
    using Refusal::Refusal;
};

// Settles the overlaps of a change before it is applied: ranges that overlap and bring the same bytes
// there become one range (its texture names every row it writes), so that each byte is written and
// recorded once; ranges that overlap with different bytes throw RangesConflict, naming both rows and
// the bytes they share, and the change is left as it was. A change without overlaps is left alone.
void SettleOverlaps(journal::Change& change);

// Insertion of a PVR file into a texture and its identical copies, one change of kind "insert". The
// texture is checked as InsertPvrTexture checks it; each copy receives the same data cut to its room
// (identical copies have the same sizes, and data past the room may only repeat what stands there).
// `written` receives the copies written. The same insertion as InsertPvrTexture (insert.cpp), given the
// copies.
InsertResult InsertPvrTextureWithCopies(const WorkFolders& folders, const std::string& archivePath,
                                        const TextureCatalogue& catalogue, int row, const std::string& pvrPath,
                                        std::vector<int>* written, std::string* refusal);

}  // namespace veskar
