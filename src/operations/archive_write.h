#pragma once
// The one road of every write into an archive: insertion, import (one texture, or it and its identical
// copies), import-all, the pictures dropped on the viewer, edit saves and pack import. The archive is
// opened for writing once, before any entry is read from it; the new layout bytes of the rows written
// are gathered as one change, each range naming its texture; the overlaps are settled; the change goes
// through the journal. And the texts that say what a write did, built here alone, so that every name
// in them (picture paths, texture names) is escaped one way (Escaped, platform/files.h).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "journal/journal.h"
#include "platform/files.h"

namespace veskar {

class ArchiveWrite {
public:
    // Opens the archive for writing (its lock taken); a dry run opens nothing and writes nothing.
    ArchiveWrite(const std::string& archivePath, const TextureCatalogue& catalogue, journal::Kind kind,
                 bool dryRun = false);
    ArchiveWrite(const ArchiveWrite&) = delete;
    ArchiveWrite& operator=(const ArchiveWrite&) = delete;

    // The archive held for writing; null on a dry run.
    FileStream* Archive() { return archive_ ? &*archive_ : nullptr; }
    // New bytes for row's texture at `offset` (its data offset); a row < 0 names no texture.
    void Add(int row, std::int64_t offset, std::vector<std::uint8_t> bytes);
    // The same bytes at the data offset of each copy.
    void AddCopies(const std::vector<int>& copies, const std::vector<std::uint8_t>& bytes);
    const journal::Change& Change() const { return change_; }
    bool Empty() const { return change_.ranges.empty(); }

    enum class Overlaps { Settle, AsTheyAre };
    // Writes the change through the journal (overlapping ranges that bring the same bytes settled into
    // one, SettleOverlaps; different bytes refused before anything is written). Nothing on a dry run or
    // an empty change. Returns whether it wrote.
    bool Commit(Overlaps overlaps = Overlaps::Settle);

private:
    const TextureCatalogue& catalogue_;
    std::optional<FileStream> archive_;
    journal::Change change_;
};

// ---- The texts of the writes ----

// "\"NAME\" (row N)".
std::string RowLabel(const std::string& name, int row);
// "its 1 identical copy (row 4)" / "its 2 identical copies (rows 0, 4)".
std::string CopiesLabel(const std::vector<int>& copies);

// What a picture written into a texture (and its copies) did, as its messages tell it.
struct PictureWritten {
    std::string name;  // the texture's name
    int row = -1;
    std::int64_t offset = 0;  // where its layout bytes were written
    std::size_t bytes = 0;
    std::uint8_t pixelFormat = 0, dataFormat = 0;
    std::optional<double> psnr;  // lossy layouts
    std::vector<int> copies;     // the copies written with it
    std::string paletteFile;     // a palette chosen from the picture was written here
    std::size_t paletteColours = 0;
};

// "Imported PICTURE into texture "NAME" (row N)[ and its K identical copies (rows ...)]: B bytes at
// offset O (PIXEL FORMAT, DATA FORMAT)[, the same into each copy][, PSNR][; palette ...]".
std::string ImportedText(const std::string& picturePath, const PictureWritten& written);
// "Texture "NAME" (row N) unchanged: the picture equals it[; palette ...]".
std::string UnchangedText(const PictureWritten& written);
// "Texture "NAME" (row N) was left as it was: PICTURE was not imported."
std::string DeclinedText(const std::string& picturePath, const PictureWritten& written);
// "NAME: saved edit written[ (PSNR)][, and into its K identical copies (rows ...)]".
std::string EditWrittenText(const PictureWritten& written);
// "Inserting completed![ Also into the identical copies (rows ...).]" (the first sentence is the
// viewer's box; the line ends there without copies).
std::string InsertedText(const std::vector<int>& copies);

}  // namespace veskar
