// Import-all: the pictures of an export folder that changed since written back into their textures, as
// one change through the journal.
#include "operations/batch.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <optional>
#include <set>

#include "catalogue/entry.h"
#include "journal/journal.h"
#include "operations/archive_write.h"
#include "operations/attached_palettes.h"
#include "operations/copies.h"
#include "operations/export_table.h"
#include "operations/import.h"
#include "operations/row_order.h"
#include "operations/texture.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/text.h"
#include "pvr/format.h"
#include "pvr/picture.h"

namespace veskar {

using namespace detail;

namespace {

std::string Quoted(const TextureCatalogue& c, std::size_t row)
{
    // A row past the catalogue still gets a label with an empty name, for example row 7 "".
    return "row " + std::to_string(row) + " \"" + (row < c.Count() ? Escaped(c.names[row]) : std::string()) + "\"";
}

// A file name of the table that stays inside its folder.
bool IsPlainFileName(const std::string& name)
{
    // Rejects "", "." and "..", any slash and any NUL byte, so "../x.png" or "sub/x.png" cannot
    // reach outside the folder.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// The layout bytes of a PVR file written for the entry: its codes and sides must be the entry's, and
// it must carry the whole layout (mip levels included); bytes past the layout are not used. The data is
// decoded once, so that a file the viewer could not show is refused too.
std::vector<std::uint8_t> PvrFileLayout(const std::string& path, const EntryTexture& t, const pvr::Palette* palette)
{
    if (!t.layout)
        throw ImportRefused("Texture \"" + Escaped(t.header.name) + "\" (row " + std::to_string(t.mark) +
                            ") cannot be written from a PVR file: " + t.layoutError);
    if (!t.Fits())
        throw ImportRefused("The layout of texture \"" + Escaped(t.header.name) + "\" (row " + std::to_string(t.mark) +
                            ") needs " + std::to_string(t.LayoutBytes()) + " bytes, its room holds " +
                            std::to_string(t.roomBytes) + "; nothing was written");
    // The whole file is read into memory before its header is parsed.
    const std::vector<std::uint8_t> file = pvr::ReadFileBytes(path);
    pvr::Header h;
    try {
        h = pvr::ReadHeader(file);
    } catch (const pvr::FormatError& e) {
        // A header that cannot be parsed becomes a refusal naming the file, so only this row
        // fails.
        throw ImportRefused(Escaped(path) + " is not a readable PVR file: " + e.what());
    }
    // Codes and sides must all match the entry's, because the bytes are copied in without being
    // re-encoded.
    if (h.pixelFormat != t.header.pixelFormat || h.dataFormat != t.header.dataFormat || h.width != t.header.width ||
        h.height != t.header.height)
        throw ImportRefused(Escaped(path) + " holds a " + std::to_string(h.width) + " x " + std::to_string(h.height) +
                            " " + pvr::HexCode(h.pixelFormat) + "/" + pvr::HexCode(h.dataFormat) + " texture, \"" +
                            Escaped(t.header.name) + "\" (row " + std::to_string(t.mark) + ") is " +
                            std::to_string(t.header.width) + " x " + std::to_string(t.header.height) + " " +
                            pvr::HexCode(t.header.pixelFormat) + "/" + pvr::HexCode(t.header.dataFormat));
    // Counts the bytes after the header's data offset, clamped so that an offset past the end
    // gives 0: a 100-byte file whose data offset is 120 holds 0 bytes.
    const std::size_t held = file.size() - std::min(h.dataOffset, file.size());
    if (held < t.LayoutBytes())
        throw ImportRefused(Escaped(path) + " holds " + std::to_string(held) + " bytes of texel data, texture \"" +
                            Escaped(t.header.name) + "\" (row " + std::to_string(t.mark) + ") needs " +
                            std::to_string(t.LayoutBytes()) + " (its " + std::to_string(t.header.width) + " x " +
                            std::to_string(t.header.height) + " " + pvr::HexCode(t.header.dataFormat) +
                            " layout, mip levels included); nothing was written for it. Export the texture again");
    // Takes exactly the layout's bytes from the data offset; the length check above keeps this
    // range inside the file.
    std::vector<std::uint8_t> data(file.begin() + static_cast<std::ptrdiff_t>(h.dataOffset),
                                   file.begin() + static_cast<std::ptrdiff_t>(h.dataOffset + t.LayoutBytes()));
    const pvr::Palette grey = pvr::GreyRamp(t.layout->kind == pvr::Kind::Pal4 ? 16 : 256);
    // The decoded picture is discarded; the call only throws for data the viewer could not show.
    pvr::DecodeData(h.pixelFormat, h.dataFormat, h.width, h.height, data, palette ? palette : &grey);
    return data;
}

// The texture's whole picture is the picture (decoded with the palette, or the grey ramp).
bool HoldsPicture(const EntryTexture& t, const pvr::Image& picture, const pvr::Palette* palette)
{
    // Sides that differ, or a layout that does not fit, answer false instead of throwing.
    if (!t.Fits() || picture.width != t.header.width || picture.height != t.header.height)
        return false;
    const pvr::Palette grey = pvr::GreyRamp(t.layout->kind == pvr::Kind::Pal4 ? 16 : 256);
    try {
        return WholePicture(t, palette ? palette : &grey).pixels == picture.pixels;
    } catch (const pvr::FormatError&) {
        return false;
    }
}

// A line of the table that names a row of the archive, with its fields.
struct TableRow {
    std::size_t line = 0;
    std::size_t row = 0;
    // Exactly as many tab-split fields as the header calls for.
    std::vector<std::string> fields;
};

struct TableLines {
    std::vector<TableRow> rows;       // in table order
    std::vector<ImportRow> refused;   // lines refused as they were read (unless reported at once)
    std::size_t refusedReported = 0;  // lines handed to options.rowFailed instead
};

// Reads the table a line at a time: what is kept is a line for each row named, never the file. A row
// named by two lines refuses the whole table.
TableLines ReadTable(const std::string& tablePath, const TextureCatalogue& catalogue, const ImportAllOptions& options)
{
    // A directory, a non-regular file and a failed open each throw, before the archive is held.
    const OpenedInput in = OpenInput(tablePath);
    if (in.kind == OpenedInput::Kind::Directory)
        ThrowCannotOpen(tablePath, EISDIR);
    if (in.kind == OpenedInput::Kind::Other)
        throw Error(NotRegularFileMessage(tablePath));
    if (!in.fd)
        ThrowCannotOpen(tablePath, in.error);
    IndexLineReader reader(in.fd.Get(), false);
    std::string text;
    // An empty file, or any other first line, refuses the whole table.
    if (!reader.Next(text) || (text != kTexturesTableHeader && text != kTexturesTableHeaderWithoutFiles))
        throw Error("\"" + Escaped(tablePath) + "\" is not a table written by export-all: its first line is not \"" +
                    kTexturesTableHeader + "\"");
    // The current header has 11 fields; the other has 9, so columns 9 and 10 exist only in
    // 11-field lines, and work reads column 10 only after checking the count.
    const std::size_t fields = text == kTexturesTableHeader ? 11 : 9;

    TableLines out;
    // 0 means the row has not been named yet; this works because data lines start at 2.
    std::vector<std::size_t> lineOfRow(catalogue.Count(), 0);
    // A refused line goes either straight to options.rowFailed, where it is only counted, or into
    // out.refused for the caller.
    auto refuse = [&](std::size_t line, std::optional<std::size_t> row, std::string name, std::string file,
                      std::string reason) {
        ImportRow r;
        r.line = line;
        r.rowKnown = row.has_value();
        r.row = row.value_or(0);
        r.name = std::move(name);
        r.file = std::move(file);
        r.reason = std::move(reason);
        if (options.rowFailed) {
            options.rowFailed(r);
            ++out.refusedReported;
        } else {
            out.refused.push_back(std::move(r));
        }
    };
    std::size_t line = 1;
    std::size_t emptyLines = 0;  // empty lines count only when a line follows them
    while (reader.Next(text)) {
        ++line;
        if (text.empty()) {
            ++emptyLines;
            continue;
        }
        for (; emptyLines > 0; --emptyLines) {
            const std::size_t empty = line - emptyLines;
            refuse(empty, std::nullopt, {}, {},
                   "line " + std::to_string(empty) + " of " + kTexturesTable + " has 1 fields, not " +
                       std::to_string(fields));
        }
        std::vector<std::string> f = SplitTabs(text);
        const std::string where = "line " + std::to_string(line) + " of " + kTexturesTable;
        if (f.size() != fields) {
            refuse(line, std::nullopt, {}, {},
                   where + " has " + std::to_string(f.size()) + " fields, not " + std::to_string(fields));
            continue;
        }
        const std::optional<std::int32_t> number = ParseDecimal(f[0]);
        // Also requires plain digits, so "+3" or " 3" is refused even if ParseDecimal accepts it.
        if (!number || *number < 0 || f[0].find_first_not_of("0123456789") != std::string::npos) {
            refuse(line, std::nullopt, {}, f[7], where + " has no row number");
            continue;
        }
        const auto row = static_cast<std::size_t>(*number);
        if (row >= catalogue.Count()) {
            refuse(line, row, Unescape(f[2]), f[7],
                   where + ": the archive has no row " + std::to_string(row) + " (it has " +
                       std::to_string(catalogue.Count()) + ")");
            continue;
        }
        // A duplicate throws for the whole table while nothing is held or written yet.
        if (lineOfRow[row] != 0)
            throw Error("Lines " + std::to_string(lineOfRow[row]) + " and " + std::to_string(line) + " of \"" +
                        Escaped(tablePath) + "\" both name row " + std::to_string(row) + " \"" +
                        Escaped(catalogue.names[row]) + "\"; nothing was written. Keep one line for each row");
        // Recorded before the file-name check, so a row named again is caught even when its first
        // line was refused.
        lineOfRow[row] = line;
        if (!IsPlainFileName(f[7])) {
            refuse(line, row, catalogue.names[row], f[7],
                   where + ": \"" + Escaped(f[7]) + "\" is not a file name inside the folder");
            continue;
        }
        out.rows.push_back({line, row, std::move(f)});
    }
    return out;
}

}  // namespace

std::string ImportAllResult::Summary() const
{
    // Example: "3 imported, 1 unchanged, 0 failed".
    return std::to_string(imported) + " imported, " + std::to_string(unchanged) + " unchanged, " +
           std::to_string(failed) + " failed";
}

std::string ImportAllResult::ReencodedNote() const
{
    // Empty when no row was re-encoded, so callers can skip the note.
    if (reencoded == 0)
        return {};
    return std::to_string(reencoded) + " of the imported rows " + (reencoded == 1 ? "is a picture" : "are pictures") +
           " encoded anew in a lossy layout (VQ, palettised, YUV or bump): close to the picture, not byte for byte. "
           "PVR files are written as they stand (a mod pack written with diff --as pvr is exact).";
}

ImportAllResult ImportAll(const WorkFolders&, const std::string& archivePath, const TextureCatalogue& catalogue,
                          const std::string& dir, const ImportAllOptions& options)
{
    // Adds the separator the file names are joined with, for example "out" becomes "out/".
    const std::string folder = dir.size() > 1 && dir.back() == '/' ? dir : dir + "/";
    const std::string tablePath = folder + kTexturesTable;
    // Read before the archive is held, so a table that cannot be read or that names a row twice
    // throws with nothing written.
    TableLines table = ReadTable(tablePath, catalogue, options);
    ImportAllResult result;
    for (ImportRow& refused : table.refused) {
        ++result.failed;
        result.rows.push_back(std::move(refused));
    }
    // Lines handed to rowFailed count as failed but have no entry in result.rows.
    result.failed += table.refusedReported;

    // The archive is held for writing from before the first entry is read to the last write.
    ArchiveWrite write(archivePath, catalogue, journal::Kind::ImportAll, options.dryRun);

    struct Outcome {
        ImportRow row;
        std::int64_t offset = 0;
        std::vector<std::uint8_t> bytes;
        std::string checksum;  // the texture's checksum once written (and of a texture found holding the file)
        bool reencoded = false;
    };
    const EntryReader reader(archivePath, catalogue);
    // Turns one table line into an Outcome without throwing: any exception becomes a Failed row
    // with its text. It reads the archive and the catalogue only; all the shared results are
    // changed by collect.
    auto work = [&](std::size_t i) {
        Outcome out;
        const TableRow& line = table.rows[i];
        const std::vector<std::string>& f = line.fields;
        const std::size_t row = line.row;
        out.row.row = row;
        out.row.line = line.line;
        out.row.name = catalogue.names[row];
        out.row.file = f[7];
        try {
            const EntryTexture t = reader.Read(static_cast<int>(row));
            const pvr::Palette* palette = RowPalette(row, t.header.dataFormat, options.palette, options.palettes);
            char offset[24];
            // The offset is printed as uppercase hex so it can be compared as text with the
            // table's field; wasEntry and nowEntry match only when the table wrote every field in
            // the same form.
            std::snprintf(offset, sizeof offset, "%llX", static_cast<unsigned long long>(t.offset));
            const std::string wasEntry = f[1] + " " + f[3] + " " + f[4] + " " + f[5] + "x" + f[6];
            const std::string nowEntry = std::string(offset) + " " + pvr::HexCode(t.header.pixelFormat) + " " +
                                         pvr::HexCode(t.header.dataFormat) + " " + std::to_string(t.header.width) +
                                         "x" + std::to_string(t.header.height);
            const std::string checksum = Checksum(t.data);
            // Only an 11-field line whose written column is not "-" records a later import-all
            // write.
            const bool rewritten = f.size() == 11 && f[10] != "-";  // import-all wrote the file since
            const std::string was = wasEntry + " " + f[8] + (rewritten ? " or, as last written, " + f[10] : ""),
                              now = nowEntry + " " + checksum;
            const auto changedSince = [&] {
                return ImportRefused("Texture " + Quoted(catalogue, row) +
                                     " changed since the export (offset, formats, size, checksum: exported " + was +
                                     ", now " + now + "); left alone");
            };
            // The same entry with other bytes: unchanged when it already holds the file's, else refused.
            if (wasEntry != nowEntry)
                throw changedSince();
            // The texture may hold either the exported checksum or the one import-all last wrote;
            // either way the file is taken as made from it.
            const bool checked = f[8] == checksum || (rewritten && f[10] == checksum);
            const std::string path = folder + f[7];
            const bool pvrFile = EndsWithNoCase(path, ".pvr");
            EncodedPicture encoded;
            // An unexpected checksum is still accepted when the texture already holds the file's
            // content, either as PVR layout bytes or as its decoded picture; its checksum is kept
            // so the table's line is brought up to date.
            if (!checked) {
                const bool held =
                    pvrFile ? PvrFileLayout(path, t, palette) == t.data : HoldsPicture(t, ReadPicture(path), palette);
                if (!held)
                    throw changedSince();
                out.row.status = ImportStatus::Unchanged;
                out.row.reason = "it already holds the file's bytes";
                out.checksum = checksum;
                return out;
            }
            // PVR files are written byte for byte and are unchanged only when they equal the
            // entry's data.
            if (pvrFile) {
                encoded.bytes = PvrFileLayout(path, t, palette);
                encoded.unchanged = encoded.bytes == t.data;
            } else {
                // Only the palette and dither apply here; makePalette, confirm and copies are left
                // unset.
                ImportOptions importOptions;
                importOptions.palette = palette;
                importOptions.dither = options.dither;
                encoded = EncodeForEntry(t, ReadPicture(path), importOptions);
            }
            if (encoded.unchanged) {
                out.row.status = ImportStatus::Unchanged;
            } else {
                out.row.status = ImportStatus::Imported;
                out.row.psnr = encoded.psnr;
                out.row.warnings = encoded.warnings;
                out.offset = t.DataOffset();
                out.bytes = std::move(encoded.bytes);
                // The checksum of the new bytes becomes the line's "written" value when the table
                // is updated.
                out.checksum = Checksum(out.bytes);
                // Only re-encoded pictures count toward the lossy note; PVR layouts are exact.
                out.reencoded = !pvrFile;
            }
        } catch (const std::exception& e) {
            out.row.status = ImportStatus::Failed;
            out.row.reason = e.what();
        }
        return out;
    };

    std::map<std::size_t, std::string> checksumOfLine;  // the table's lines to bring up to date
    std::size_t encoded = 0;
    // Receives each Outcome from InRowOrder and applies it to result, write and the table's
    // checksums.
    auto collect = [&](std::size_t, Outcome& out) {
        // Failed rows, and rows whose encoding came out unchanged, have no checksum, so their
        // lines are left as they were.
        if (!out.checksum.empty())
            checksumOfLine[out.row.line] = out.checksum;
        switch (out.row.status) {
        case ImportStatus::Imported:
            ++result.imported;
            if (out.reencoded && out.row.psnr)
                ++result.reencoded;
            write.Add(static_cast<int>(out.row.row), out.offset, std::move(out.bytes));
            break;
        case ImportStatus::Unchanged: ++result.unchanged; break;
        case ImportStatus::Failed: ++result.failed; break;
        }
        result.rows.push_back(std::move(out.row));
        if (options.rowDone)
            options.rowDone(++encoded, table.rows.size());
    };
    const auto stopped = [&] { return options.cancel && options.cancel->load(); };
    // A cancel returns before Commit, so nothing is written and the table is left as it was.
    if (!InRowOrder<Outcome>(table.rows.size(), options.threads, stopped, work, collect)) {
        result.cancelled = true;
        return result;
    }
    // Refused lines were added before the worked ones; a stable sort by line puts every row back
    // in table order.
    std::stable_sort(result.rows.begin(), result.rows.end(),
                     [](const ImportRow& a, const ImportRow& b) { return a.line < b.line; });

    const journal::Change& change = write.Change();
    if (options.allCopies && !change.ranges.empty()) {
        // The copies as the archive holds them before the change; a copy the table writes itself, or
        // one an earlier texture's copies already took, is left to that write.
        const std::vector<CopyGroup> groups = FindIdenticalCopies(archivePath, catalogue);
        // The offsets this change already writes; a copy at one of them is not written a second
        // time.
        std::set<std::int64_t> taken;
        for (const journal::Range& range : change.ranges)
            taken.insert(range.offset);
        // The k-th Imported row in line order is paired with the k-th range of the change, the
        // order in which collect added them.
        std::size_t range = 0;
        const std::size_t imported = change.ranges.size();
        for (ImportRow& row : result.rows) {
            if (row.status != ImportStatus::Imported || range >= imported)
                continue;
            for (const int copy : CopiesOf(groups, static_cast<int>(row.row))) {
                const std::int64_t offset = catalogue.Values(copy).DataOffset();
                // Skips a copy whose offset another row or an earlier row's copy already took.
                if (!taken.insert(offset).second)
                    continue;
                // Each copy gets its own copy of the texture's new bytes, added to the same
                // change.
                const std::vector<std::uint8_t> bytes = change.ranges[range].bytes;
                write.AddCopies({copy}, bytes);
                row.copies.push_back(copy);
            }
            ++range;
        }
    }

    // Two rows on one entry (an offset named twice): written once when they bring the same bytes,
    // refused before anything is written when they do not.
    write.Commit();
    // The table is updated only after the commit and only when write.Archive() is true and some
    // line has a checksum; a failure is returned in tableError instead of being thrown, because
    // the archive has already changed.
    if (write.Archive() && !checksumOfLine.empty())
        result.tableError = UpdateTable(tablePath, checksumOfLine);
    return result;
}

}  // namespace veskar
