#include "operations/batch.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include <unistd.h>

#include <zlib.h>

#include "catalogue/entry.h"
#include "journal/journal.h"
#include "operations/copies.h"
#include "operations/import.h"
#include "operations/texture.h"
#include "platform/cores.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "pvr/format.h"
#include "pvr/picture.h"

namespace veskar {

namespace {

// Runs work(i) for i in 0..n-1 on worker threads that take the next row from a shared counter, and
// hands each result to collect(i, result) on the calling thread in row order. A set cancel flag
// stops rows from being started; the rows started are finished and collected. Returns false when
// cancelled before the last row.
template <typename T, typename Work, typename Collect>
bool InRowOrder(std::size_t n, unsigned threads, const std::atomic<bool>* cancel, Work work, Collect collect)
{
    if (threads == 0)
        threads = UsableCores();
    threads = static_cast<unsigned>(std::min<std::size_t>(threads, std::max<std::size_t>(1, n)));
    std::vector<std::optional<T>> results(n);
    std::mutex mutex;
    std::condition_variable ready;
    std::atomic<std::size_t> next{0};
    unsigned finished = 0;
    auto worker = [&] {
        for (;;) {
            if (cancel && cancel->load())
                break;
            const std::size_t i = next.fetch_add(1);
            if (i >= n)
                break;
            T result = work(i);
            const std::lock_guard lock(mutex);
            results[i] = std::move(result);
            ready.notify_all();
        }
        const std::lock_guard lock(mutex);
        ++finished;
        ready.notify_all();
    };
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t)
        pool.emplace_back(worker);
    bool complete = true;
    for (std::size_t i = 0; i < n; ++i) {
        std::unique_lock lock(mutex);
        ready.wait(lock, [&] { return results[i].has_value() || finished == threads; });
        if (!results[i]) {
            complete = false;
            break;
        }
        T result = std::move(*results[i]);
        results[i].reset();
        lock.unlock();
        collect(i, result);
    }
    for (std::thread& t : pool)
        t.join();
    return complete;
}

// Tabs, backslashes and control characters as \xNN, so that every field stays on its line.
std::string Escape(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F || c == '\\') {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", u);
            out += hex;
        } else {
            out += c;
        }
    }
    return out;
}

std::string Unescape(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x') {
            const std::string hex = text.substr(i + 2, 2);
            if (hex.size() == 2 && std::isxdigit(static_cast<unsigned char>(hex[0])) &&
                std::isxdigit(static_cast<unsigned char>(hex[1]))) {
                out += static_cast<char>(std::stoi(hex, nullptr, 16));
                i += 3;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

const char* Extension(ExportFormat format)
{
    switch (format) {
    case ExportFormat::Bmp:
        return ".bmp";
    case ExportFormat::Pvr:
        return ".pvr";
    case ExportFormat::Png:
        break;
    }
    return ".png";
}

std::string Quoted(const TextureCatalogue& c, std::size_t row)
{
    return "row " + std::to_string(row) + " \"" + (row < c.Count() ? Escaped(c.names[row]) : std::string()) + "\"";
}

// A file name of the table that stays inside its folder.
bool IsPlainFileName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

bool EndsWithNoCase(const std::string& text, const std::string& tail)
{
    return text.size() >= tail.size() &&
           std::equal(tail.begin(), tail.end(), text.end() - static_cast<std::ptrdiff_t>(tail.size()),
                      [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

// The picture of a PVR file written for the entry: its codes and sides must be the entry's; texel
// data the file lacks (extraction copies only the catalogue's size) is taken as the room holds it.
pvr::Image PvrFilePicture(const std::string& path, const EntryTexture& t, const pvr::Palette* palette)
{
    const std::vector<std::uint8_t> file = pvr::ReadFileBytes(path);
    pvr::Header h;
    try {
        h = pvr::ReadHeader(file);
    } catch (const pvr::FormatError& e) {
        throw ImportRefused(Escaped(path) + " is not a readable PVR file: " + e.what());
    }
    if (h.pixelFormat != t.header.pixelFormat || h.dataFormat != t.header.dataFormat || h.width != t.header.width ||
        h.height != t.header.height)
        throw ImportRefused(Escaped(path) + " holds a " + std::to_string(h.width) + " x " +
                            std::to_string(h.height) + " " +
                            pvr::HexCode(h.pixelFormat) + "/" + pvr::HexCode(h.dataFormat) + " texture, \"" +
                            Escaped(t.header.name) + "\" (row " + std::to_string(t.mark) + ") is " +
                            std::to_string(t.header.width) + " x " + std::to_string(t.header.height) + " " +
                            pvr::HexCode(t.header.pixelFormat) + "/" + pvr::HexCode(t.header.dataFormat));
    std::vector<std::uint8_t> data(file.begin() + static_cast<std::ptrdiff_t>(std::min(h.dataOffset, file.size())),
                                   file.end());
    data.resize(std::min(data.size(), t.LayoutBytes()));
    if (data.size() < t.data.size())
        data.insert(data.end(), t.data.begin() + static_cast<std::ptrdiff_t>(data.size()), t.data.end());
    const pvr::Palette grey = pvr::GreyRamp(t.layout && t.layout->kind == pvr::Kind::Pal4 ? 16 : 256);
    return pvr::DecodeData(h.pixelFormat, h.dataFormat, h.width, h.height, data, palette ? palette : &grey);
}

// A line of the table that names a row of the archive, with its fields.
struct TableRow {
    std::size_t line = 0;
    std::size_t row = 0;
    std::vector<std::string> fields;
};

struct TableLines {
    std::vector<TableRow> rows;        // in table order
    std::vector<ImportRow> refused;    // lines refused as they were read (unless reported at once)
    std::size_t refusedReported = 0;   // lines handed to options.rowFailed instead
};

// Reads the table a line at a time: what is kept is a line for each row named, never the file. A row
// named by two lines refuses the whole table.
TableLines ReadTable(const std::string& tablePath, const TextureCatalogue& catalogue, const ImportAllOptions& options)
{
    const OpenedInput in = OpenInput(tablePath);
    if (in.kind == OpenedInput::Kind::Directory)
        ThrowCannotOpen(tablePath, EISDIR);
    if (in.kind == OpenedInput::Kind::Other)
        throw Error(NotRegularFileMessage(tablePath));
    if (in.fd < 0)
        ThrowCannotOpen(tablePath, in.error);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{in.fd};
    IndexLineReader reader(in.fd);
    std::string text;
    if (!reader.Next(text) || text != kTexturesTableHeader)
        throw Error("\"" + Escaped(tablePath) + "\" is not a table written by export-all: its first line is not \"" +
                    kTexturesTableHeader + "\"");

    TableLines out;
    std::vector<std::size_t> lineOfRow(catalogue.Count(), 0);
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
            refuse(empty, std::nullopt, {}, {}, "line " + std::to_string(empty) + " of " + kTexturesTable +
                                                    " has 1 fields, not 9");
        }
        std::vector<std::string> f = SplitTabs(text);
        const std::string where = "line " + std::to_string(line) + " of " + kTexturesTable;
        if (f.size() != 9) {
            refuse(line, std::nullopt, {}, {}, where + " has " + std::to_string(f.size()) + " fields, not 9");
            continue;
        }
        const std::optional<std::int32_t> number = ParseDecimal(f[0]);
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
        if (lineOfRow[row] != 0)
            throw Error("Lines " + std::to_string(lineOfRow[row]) + " and " + std::to_string(line) + " of \"" +
                        Escaped(tablePath) + "\" both name row " + std::to_string(row) + " \"" +
                        Escaped(catalogue.names[row]) + "\"; nothing was written. Keep one line for each row");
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

// The layout bytes a PVR file written for the entry holds, completed from the room where it is shorter.
EncodedPicture PvrFileBytes(const std::string& path, const EntryTexture& t)
{
    if (!t.Fits())
        throw ImportRefused("The layout of texture \"" + t.header.name + "\" (row " + std::to_string(t.mark) +
                            ") needs " + std::to_string(t.LayoutBytes()) + " bytes, its room holds " +
                            std::to_string(t.roomBytes) + "; nothing was written");
    const std::vector<std::uint8_t> file = pvr::ReadFileBytes(path);
    const pvr::Header h = pvr::ReadHeader(file);
    std::vector<std::uint8_t> data(file.begin() + static_cast<std::ptrdiff_t>(std::min(h.dataOffset, file.size())),
                                   file.end());
    data.resize(std::min(data.size(), t.LayoutBytes()));
    if (data.size() < t.data.size())
        data.insert(data.end(), t.data.begin() + static_cast<std::ptrdiff_t>(data.size()), t.data.end());
    EncodedPicture out;
    out.unchanged = data == t.data;
    if (!out.unchanged)
        out.bytes = std::move(data);
    return out;
}

}  // namespace

std::vector<std::string> SplitTabs(const std::string& line)
{
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos)
            return fields;
        start = tab + 1;
    }
}

std::uint32_t Crc32(const std::vector<std::uint8_t>& bytes)
{
    uLong crc = ::crc32(0L, Z_NULL, 0);
    for (std::size_t done = 0; done < bytes.size();) {
        const auto n = static_cast<uInt>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
        crc = ::crc32(crc, bytes.data() + done, n);
        done += n;
    }
    return static_cast<std::uint32_t>(crc);
}

std::string Checksum(const std::vector<std::uint8_t>& bytes)
{
    char text[9];
    std::snprintf(text, sizeof text, "%08lX", static_cast<unsigned long>(Crc32(bytes)));
    return text;
}

std::string ExportFileName(std::size_t row, const std::string& name, ExportFormat format)
{
    char number[24];
    std::snprintf(number, sizeof number, "%04zu", row);
    return std::string(number) + "_" + FileSafeName(name) + Extension(format);
}

ExportAllResult ExportAll(const WorkFolders& folders, const std::string& archivePath,
                          const TextureCatalogue& catalogue, const std::string& outDir,
                          const ExportAllOptions& options)
{
    if (!DirectoryExists(outDir)) {
        std::error_code error;
        std::filesystem::create_directories(outDir, error);
        if (error || !DirectoryExists(outDir))
            throw Error("Cannot create the folder \"" + outDir + "\" for the export: " +
                        (error ? error.message() : std::string("it is not a folder")));
    }
    const std::string folder = outDir.size() > 1 && outDir.back() == '/' ? outDir : outDir + "/";
    ExportAllResult result;
    std::vector<std::string> table{kTexturesTableHeader};
    const std::size_t total = options.rows ? options.rows->size() : catalogue.Count();
    const EntryReader reader(archivePath, catalogue);

    auto work = [&](std::size_t n) {
        const std::size_t i = options.rows ? (*options.rows)[n] : n;
        ExportRow row;
        row.row = i;
        row.file = ExportFileName(i, catalogue.names[i], options.format);
        try {
            const EntryTexture t = reader.Read(static_cast<int>(i));
            if (options.format != ExportFormat::Pvr) {
                const pvr::Image picture = WholePicture(t);
                if (options.format == ExportFormat::Bmp)
                    pvr::WriteBmp(folder + row.file, picture);
                else
                    pvr::WritePng(folder + row.file, picture);
                row.written = true;
            }
            char offset[24];
            std::snprintf(offset, sizeof offset, "%llX", static_cast<unsigned long long>(t.offset));
            row.tableLine = std::to_string(i) + '\t' + offset + '\t' + Escape(t.header.name) + '\t' +
                            pvr::HexCode(t.header.pixelFormat) + '\t' + pvr::HexCode(t.header.dataFormat) + '\t' +
                            std::to_string(t.header.width) + '\t' + std::to_string(t.header.height) + '\t' +
                            row.file + '\t' + Checksum(t.data);
        } catch (const std::exception& e) {
            row.error = e.what();
        }
        return row;
    };
    auto collect = [&](std::size_t n, ExportRow& row) {
        const std::size_t i = row.row;
        // PVR files are copies of the archive's bytes, written one after another (the archive is read
        // exclusively while a copy is made).
        if (options.format == ExportFormat::Pvr && row.error.empty()) {
            try {
                WritePvrFile(folders.HeaderTemplate(), archivePath, catalogue.offsets[i], catalogue.sizes[i],
                             folder + row.file);
                row.written = true;
            } catch (const std::exception& e) {
                row.error = e.what();  // the name keeps what it had: nothing half-written is left
            }
        }
        if (row.written) {
            ++result.written;
            table.push_back(row.tableLine);
        } else {
            ++result.failed;
            result.failures.push_back(row);
        }
        if (options.rowDone)
            options.rowDone(row, n + 1, total);
    };
    result.cancelled = !InRowOrder<ExportRow>(total, options.threads, options.cancel, work, collect);

    std::string text;
    for (const std::string& line : table)
        text += line + '\n';
    result.tablePath = folder + kTexturesTable;
    try {
        WriteWholeFile(result.tablePath, text, true);
    } catch (const Error& e) {
        result.tableError = e.what();
    }
    return result;
}

std::string ImportAllResult::Summary() const
{
    return std::to_string(imported) + " imported, " + std::to_string(unchanged) + " unchanged, " +
           std::to_string(failed) + " failed";
}

ImportAllResult ImportAll(const WorkFolders& folders, const std::string& archivePath,
                          const TextureCatalogue& catalogue, const std::string& dir,
                          const ImportAllOptions& options)
{
    const std::string folder = dir.size() > 1 && dir.back() == '/' ? dir : dir + "/";
    const std::string tablePath = folder + kTexturesTable;
    TableLines table = ReadTable(tablePath, catalogue, options);
    ImportAllResult result;
    for (ImportRow& refused : table.refused) {
        ++result.failed;
        result.rows.push_back(std::move(refused));
    }
    result.failed += table.refusedReported;

    // The archive is held for writing from before the first entry is read to the last write.
    std::optional<FileStream> archive;
    if (!options.dryRun)
        archive.emplace(archivePath, FileStream::Mode::WriteExisting);

    struct Outcome {
        ImportRow row;
        std::int64_t offset = 0;
        std::vector<std::uint8_t> bytes;
    };
    const EntryReader reader(archivePath, catalogue);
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
            char offset[24];
            std::snprintf(offset, sizeof offset, "%llX", static_cast<unsigned long long>(t.offset));
            const std::string was = f[1] + " " + f[3] + " " + f[4] + " " + f[5] + "x" + f[6] + " " + f[8];
            const std::string now = std::string(offset) + " " + pvr::HexCode(t.header.pixelFormat) + " " +
                                    pvr::HexCode(t.header.dataFormat) + " " + std::to_string(t.header.width) + "x" +
                                    std::to_string(t.header.height) + " " + Checksum(t.data);
            if (was != now)
                throw ImportRefused("Texture " + Quoted(catalogue, row) +
                                    " changed since the export (offset, formats, size, checksum: exported " + was +
                                    ", now " + now + "); left alone");
            const std::string path = folder + f[7];
            EncodedPicture encoded;
            if (EndsWithNoCase(path, ".pvr")) {
                PvrFilePicture(path, t, options.palette);  // the codes, sides and data are checked
                encoded = PvrFileBytes(path, t);
            } else {
                ImportOptions importOptions;
                importOptions.palette = options.palette;
                importOptions.dither = options.dither;
                encoded = EncodeForEntry(t, ReadPicture(path), importOptions);
            }
            if (encoded.unchanged) {
                out.row.status = ImportStatus::Unchanged;
            } else {
                out.row.status = ImportStatus::Imported;
                out.row.psnr = encoded.psnr;
                out.offset = t.DataOffset();
                out.bytes = std::move(encoded.bytes);
            }
        } catch (const std::exception& e) {
            out.row.status = ImportStatus::Failed;
            out.row.reason = e.what();
        }
        return out;
    };

    journal::Change change;
    change.kind = "import-all";
    auto collect = [&](std::size_t, Outcome& out) {
        switch (out.row.status) {
        case ImportStatus::Imported:
            ++result.imported;
            change.textures.push_back(JournalTexture(catalogue, static_cast<int>(out.row.row)));
            change.ranges.push_back({out.offset, std::move(out.bytes)});
            break;
        case ImportStatus::Unchanged:
            ++result.unchanged;
            break;
        case ImportStatus::Failed:
            ++result.failed;
            break;
        }
        result.rows.push_back(std::move(out.row));
    };
    InRowOrder<Outcome>(table.rows.size(), options.threads, nullptr, work, collect);
    std::stable_sort(result.rows.begin(), result.rows.end(),
                     [](const ImportRow& a, const ImportRow& b) { return a.line < b.line; });

    if (options.allCopies && !change.ranges.empty()) {
        // The copies as the archive holds them before the change; a copy the table writes itself, or
        // one an earlier texture's copies already took, is left to that write.
        const std::vector<CopyGroup> groups = FindIdenticalCopies(archivePath, catalogue);
        std::set<std::int64_t> taken;
        for (const journal::Range& range : change.ranges)
            taken.insert(range.offset);
        std::size_t range = 0;
        const std::size_t imported = change.ranges.size();
        for (ImportRow& row : result.rows) {
            if (row.status != ImportStatus::Imported || range >= imported)
                continue;
            for (const int copy : CopiesOf(groups, static_cast<int>(row.row))) {
                const std::int64_t offset = HexOrZero(catalogue.offsets[static_cast<std::size_t>(copy)]) + 32;
                if (!taken.insert(offset).second)
                    continue;
                const std::vector<std::uint8_t> bytes = change.ranges[range].bytes;
                AddCopyRanges(change, catalogue, {copy}, bytes);
                row.copies.push_back(copy);
            }
            ++range;
        }
    }

    if (archive && !change.ranges.empty())
        journal::Apply(folders.base, *archive, change);
    return result;
}

}  // namespace veskar
