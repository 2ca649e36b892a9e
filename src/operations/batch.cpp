#include "operations/batch.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <array>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include <libdeflate.h>

#include "catalogue/entry.h"
#include "journal/journal.h"
#include "operations/attached_palettes.h"
#include "operations/copies.h"
#include "operations/import.h"
#include "operations/outputs.h"
#include "operations/texture.h"
#include "platform/cores.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "pvr/format.h"
#include "pvr/picture.h"

namespace veskar {

namespace {

// Runs work(i) for i in 0..n-1 on worker threads that take the next row from a shared counter, and
// hands each result to collect(i, result) on the calling thread in row order. Workers run at most a
// window of rows ahead of the collection, so that the results held do not grow with n. When stopped()
// becomes true no more rows are started; the rows started are finished and collected. Returns false
// when stopped before the last row.
template <typename T, typename Work, typename Collect, typename Stopped>
bool InRowOrder(std::size_t n, unsigned threads, Stopped stopped, Work work, Collect collect)
{
    if (threads == 0)
        threads = UsableCores();
    threads = static_cast<unsigned>(std::min<std::size_t>(threads, std::max<std::size_t>(1, n)));
    const std::size_t window = std::max<std::size_t>(256, 16 * std::size_t(threads));
    std::vector<std::optional<T>> results(std::min(n, window));
    std::mutex mutex;
    std::condition_variable ready, room;
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> collected{0};  // changed under the mutex
    unsigned waiting = 0;                    // workers waiting for room in the window (under the mutex)
    bool abandoned = false;
    unsigned finished = 0;
    auto worker = [&] {
        for (;;) {
            if (stopped())
                break;
            const std::size_t i = next.fetch_add(1);
            if (i >= n)
                break;
            if (i >= collected.load() + window) {
                std::unique_lock lock(mutex);
                ++waiting;
                room.wait(lock, [&] { return abandoned || i < collected.load() + window; });
                --waiting;
                if (abandoned)
                    break;
            }
            T result = work(i);
            const std::lock_guard lock(mutex);
            results[i % window] = std::move(result);
            ready.notify_one();  // the collecting thread is the only one that waits for results
        }
        const std::lock_guard lock(mutex);
        ++finished;
        ready.notify_all();
    };
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t)
        pool.emplace_back(worker);
    const auto abandon = [&] {
        {
            const std::lock_guard lock(mutex);
            abandoned = true;
        }
        room.notify_all();
        for (std::thread& t : pool)
            t.join();
    };
    bool complete = true;
    try {
        for (std::size_t i = 0; i < n; ++i) {
            std::unique_lock lock(mutex);
            std::optional<T>& slot = results[i % window];
            ready.wait(lock, [&] { return slot.has_value() || finished == threads; });
            if (!slot) {
                complete = false;
                break;
            }
            T result = std::move(*slot);
            slot.reset();
            collected.fetch_add(1);
            const bool wake = waiting > 0;
            lock.unlock();
            if (wake)
                room.notify_all();
            collect(i, result);
        }
    } catch (...) {
        abandon();
        throw;
    }
    abandon();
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
    const std::size_t held = file.size() - std::min(h.dataOffset, file.size());
    if (held < t.LayoutBytes())
        throw ImportRefused(Escaped(path) + " holds " + std::to_string(held) + " bytes of texel data, texture \"" +
                            Escaped(t.header.name) + "\" (row " + std::to_string(t.mark) + ") needs " +
                            std::to_string(t.LayoutBytes()) + " (its " + std::to_string(t.header.width) + " x " +
                            std::to_string(t.header.height) + " " + pvr::HexCode(t.header.dataFormat) +
                            " layout, mip levels included); nothing was written for it. Export the texture again");
    std::vector<std::uint8_t> data(file.begin() + static_cast<std::ptrdiff_t>(h.dataOffset),
                                   file.begin() + static_cast<std::ptrdiff_t>(h.dataOffset + t.LayoutBytes()));
    const pvr::Palette grey = pvr::GreyRamp(t.layout->kind == pvr::Kind::Pal4 ? 16 : 256);
    pvr::DecodeData(h.pixelFormat, h.dataFormat, h.width, h.height, data, palette ? palette : &grey);
    return data;
}

// A row whose entry or data reaches past the archive's end.
class EntryCut : public Error {
public:
    using Error::Error;
};

bool NoSpace(int err) { return err == ENOSPC || err == EDQUOT; }

std::string HexText(std::int64_t value)
{
    char text[24];
    std::snprintf(text, sizeof text, "%llX", static_cast<unsigned long long>(value));
    return text;
}

// Empty when the entry at `offset` (its header, and `data` bytes after it when given) lies inside the
// archive; else what it needs and what the archive holds, for the line that names its row.
std::string CutShort(std::int64_t offset, std::optional<std::int64_t> data, std::int64_t archiveSize,
                     const std::string& archiveName)
{
    if (offset < 0)
        return "its offset " + HexText(static_cast<std::uint32_t>(offset)) +
               " reads as negative: no entry of the archive \"" + archiveName + "\" can stand there";
    const std::int64_t needs = std::int64_t(kEntryHeaderSize) + data.value_or(0);
    if (offset + needs <= archiveSize)
        return {};
    const std::int64_t holds = std::clamp<std::int64_t>(archiveSize - offset, 0, needs);
    return "cut short by the archive's end: its entry at offset " + HexText(offset) + " needs " +
           (data ? "32 + " + std::to_string(*data) + " bytes (its header and its texel data)"
                 : std::string("32 bytes (its header)")) +
           ", the archive \"" + archiveName + "\" (" + std::to_string(archiveSize) + " bytes) holds " +
           std::to_string(holds) + " of them";
}

// textures.tsv written a line at a time into a temporary file that is put in place by Commit (an
// earlier table is kept until then, and when anything fails).
class TableWriter {
public:
    explicit TableWriter(const std::string& path)
    {
        try {
            out_.emplace(path, OutputFile::Existing::Replace, true);
        } catch (const FileError& e) {
            Failed(e);
        } catch (const std::exception& e) {
            error_ = e.what();
        }
    }
    void Line(const std::string& line)
    {
        if (!out_)
            return;
        buffer_ += line;
        buffer_ += '\n';
        if (buffer_.size() >= 64 * 1024)
            Flush();
    }
    bool Failed() const { return !error_.empty(); }
    bool DiskFull() const { return diskFull_; }
    const std::string& ErrorText() const { return error_; }
    // Puts the table in place; returns why it could not be written (empty when it was).
    std::string Commit()
    {
        Flush();
        if (out_) {
            try {
                out_->Commit();
            } catch (const FileError& e) {
                Failed(e);
            } catch (const std::exception& e) {
                error_ = e.what();
            }
            out_.reset();
        }
        return error_;
    }

private:
    void Flush()
    {
        if (!out_ || buffer_.empty())
            return;
        try {
            out_->Write(buffer_.data(), buffer_.size());
        } catch (const FileError& e) {
            Failed(e);
            out_.reset();
        }
        buffer_.clear();
    }
    void Failed(const FileError& e)
    {
        error_ = e.what();
        diskFull_ = NoSpace(e.Errno());
    }

    std::optional<OutputFile> out_;
    std::string buffer_;
    std::string error_;
    bool diskFull_ = false;
};

// The texture's whole picture is the picture (decoded with the palette, or the grey ramp).
bool HoldsPicture(const EntryTexture& t, const pvr::Image& picture, const pvr::Palette* palette)
{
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
    IndexLineReader reader(in.fd, false);
    std::string text;
    if (!reader.Next(text) || (text != kTexturesTableHeader && text != kTexturesTableHeaderWithoutFiles))
        throw Error("\"" + Escaped(tablePath) + "\" is not a table written by export-all: its first line is not \"" +
                    kTexturesTableHeader + "\"");
    const std::size_t fields = text == kTexturesTableHeader ? 11 : 9;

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
                                                    " has 1 fields, not " + std::to_string(fields));
        }
        std::vector<std::string> f = SplitTabs(text);
        const std::string where = "line " + std::to_string(line) + " of " + kTexturesTable;
        if (f.size() != fields) {
            refuse(line, std::nullopt, {}, {},
                   where + " has " + std::to_string(f.size()) + " fields, not " + std::to_string(fields));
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


// A table this tool wrote, read a line at a time as the bytes it holds (UTF-8). Not opened (Opened()
// false) when it is not there or cannot be read; its first line is Header().
class TableFile {
public:
    explicit TableFile(const std::string& path) : in_(OpenInput(path))
    {
        if (in_.fd < 0)
            return;
        reader_.emplace(in_.fd, false);
        try {
            if (!reader_->Next(header_))
                header_.clear();
        } catch (const std::exception&) {
            reader_.reset();
        }
    }
    ~TableFile()
    {
        if (in_.fd >= 0)
            ::close(in_.fd);
    }
    TableFile(const TableFile&) = delete;
    TableFile& operator=(const TableFile&) = delete;

    bool Opened() const { return reader_.has_value(); }
    int Error() const { return in_.error; }
    const std::string& Header() const { return header_; }
    // The next line; false at the end. Throws the runtime's I/O error when the file cannot be read.
    bool Next(std::string& line) { return reader_ && reader_->Next(line); }

private:
    OpenedInput in_;
    std::optional<IndexLineReader> reader_;
    std::string header_;
};

// What the last export into a folder recorded of a row (its line of the folder's textures.tsv): the
// entry it was exported from, the texture's checksum then, and its file's checksum as written. Kept
// small: an export of any size holds one of these a row.
struct Recorded {
    bool present = false;
    bool fileKnown = false;      // the line had a file checksum
    std::uint8_t pixelFormat = 0, dataFormat = 0;
    std::uint16_t width = 0, height = 0;
    std::int64_t offset = 0;
    std::uint32_t textureSum = 0;
    std::uint32_t fileName = 0;  // CRC-32 of the file name the line gave
    std::uint32_t fileSum = 0;
    std::string written = "-";   // the texture's checksum as import-all last wrote the file into it
};

std::optional<std::uint32_t> Hex32(const std::string& text)
{
    if (text.empty() || text.size() > 8 || text.find_first_not_of("0123456789ABCDEFabcdef") != std::string::npos)
        return std::nullopt;
    return static_cast<std::uint32_t>(std::stoul(text, nullptr, 16));
}

std::uint32_t Crc32Of(const std::string& text)
{
    return libdeflate_crc32(0, text.data(), text.size());
}

// The folder's table as the last export (or import-all) left it; rows it does not name, lines that do
// not parse and a table that cannot be read give no record.
std::vector<Recorded> ReadRecords(const std::string& tablePath, std::size_t rows)
{
    std::vector<Recorded> records;
    TableFile table(tablePath);
    if (table.Header() != kTexturesTableHeader && table.Header() != kTexturesTableHeaderWithoutFiles)
        return records;
    try {
        const std::size_t fields = table.Header() == kTexturesTableHeader ? 11 : 9;
        records.resize(rows);
        std::string text;
        while (table.Next(text)) {
            const std::vector<std::string> f = SplitTabs(text);
            if (f.size() != fields || f[0].empty() || f[0].size() > 9 ||
                f[0].find_first_not_of("0123456789") != std::string::npos)
                continue;
            const std::size_t row = std::stoul(f[0]);
            const std::optional<std::uint32_t> pf = f[3].size() == 4 ? Hex32(f[3].substr(2)) : std::nullopt;
            const std::optional<std::uint32_t> df = f[4].size() == 4 ? Hex32(f[4].substr(2)) : std::nullopt;
            const std::optional<std::int32_t> w = ParseDecimal(f[5]), h = ParseDecimal(f[6]);
            const std::optional<std::uint32_t> sum = Hex32(f[8]);
            if (row >= rows || !pf || !df || !w || !h || *w < 0 || *w > 0xFFFF || *h < 0 || *h > 0xFFFF || !sum ||
                f[1].empty() || f[1].size() > 15 || f[1].find_first_not_of("0123456789ABCDEFabcdef") != std::string::npos)
                continue;
            Recorded& r = records[row];
            r.present = true;
            r.offset = static_cast<std::int64_t>(std::stoull(f[1], nullptr, 16));
            r.pixelFormat = static_cast<std::uint8_t>(*pf);
            r.dataFormat = static_cast<std::uint8_t>(*df);
            r.width = static_cast<std::uint16_t>(*w);
            r.height = static_cast<std::uint16_t>(*h);
            r.textureSum = *sum;
            r.fileName = Crc32Of(f[7]);
            const std::optional<std::uint32_t> fileSum = fields == 11 ? Hex32(f[9]) : std::nullopt;
            r.fileKnown = fileSum.has_value();
            r.fileSum = fileSum.value_or(0);
            r.written = fields == 11 && Hex32(f[10]) ? f[10] : "-";
        }
    } catch (const std::exception&) {
        return {};
    }
    return records;
}

std::string Hex8(std::uint32_t v)
{
    char text[9];
    std::snprintf(text, sizeof text, "%08lX", static_cast<unsigned long>(v));
    return text;
}

// The lines of the table at tablePath (of the current header) that name rows not among `rows`
// (ascending), in the table's order; none when it cannot be read.
std::vector<std::pair<std::size_t, std::string>> OtherRowsLines(const std::string& tablePath,
                                                                const std::vector<std::size_t>& rows)
{
    std::vector<std::pair<std::size_t, std::string>> lines;
    TableFile table(tablePath);
    if (table.Header() != kTexturesTableHeader)
        return lines;
    try {
        std::string text;
        while (table.Next(text)) {
            const std::size_t tab = text.find('\t');
            const std::string first = text.substr(0, tab);
            if (tab == std::string::npos || first.empty() || first.size() > 9 ||
                first.find_first_not_of("0123456789") != std::string::npos)
                continue;
            const std::size_t row = std::stoul(first);
            if (!std::binary_search(rows.begin(), rows.end(), row))
                lines.emplace_back(row, text);
        }
    } catch (const std::exception&) {
        return {};
    }
    return lines;
}

// The table's line of a row whose file is kept: the entry and the texture's checksum its record
// gives, so that import-all writes the file only into the texture it was made from.
std::string KeptLine(std::size_t row, const std::string& name, const std::string& file, const Recorded& r)
{
    char offset[24];
    std::snprintf(offset, sizeof offset, "%llX", static_cast<unsigned long long>(r.offset));
    return std::to_string(row) + '\t' + offset + '\t' + Escape(name) + '\t' + pvr::HexCode(r.pixelFormat) + '\t' +
           pvr::HexCode(r.dataFormat) + '\t' + std::to_string(r.width) + '\t' + std::to_string(r.height) + '\t' +
           file + '\t' + Hex8(r.textureSum) + '\t' + (r.fileKnown ? Hex8(r.fileSum) : std::string("-")) + '\t' +
           r.written;
}

// Whether the file at `path` must be kept rather than replaced: it differs from what the last export
// wrote (by its record), or, with no record of it, from what this export writes (`same` says whether
// the bytes there are those). No file there, or not a regular file of its own (a link is replaced,
// never followed): nothing to keep.
bool KeepsEdit(const std::string& path, const std::string& fileName, const Recorded* record,
               const std::function<bool(const std::vector<std::uint8_t>& now)>& same)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    std::vector<std::uint8_t> now;
    try {
        now = pvr::ReadFileBytes(path, pvr::kMaxPngFileBytes);
    } catch (const std::exception&) {
        return true;  // too large or unreadable: not what an export wrote
    }
    if (record && record->present && record->fileKnown && record->fileName == Crc32Of(fileName))
        return Crc32(now) != record->fileSum;
    return !same(now);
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
    return libdeflate_crc32(0, bytes.data(), bytes.size());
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
    CheckExportTargets(options.protect ? *options.protect : ArchiveFiles(folders, archivePath), archivePath,
                       catalogue, outDir, options);
    if (!DirectoryExists(outDir)) {
        std::error_code error;
        std::filesystem::create_directories(outDir, error);
        if (error || !DirectoryExists(outDir))
            throw Error("Cannot create the folder \"" + outDir + "\" for the export: " +
                        (error ? error.message() : std::string("it is not a folder")));
    }
    const std::string folder = outDir.size() > 1 && outDir.back() == '/' ? outDir : outDir + "/";
    ExportAllResult result;
    result.tablePath = folder + kTexturesTable;
    const std::size_t total = options.rows ? options.rows->size() : catalogue.Count();
    const EntryReader reader(archivePath, catalogue);
    std::error_code sizeError;
    const auto fileSize = std::filesystem::file_size(archivePath, sizeError);
    // An archive whose length cannot be had: its reads name what is wrong with it.
    const std::int64_t archiveSize =
        sizeError ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(fileSize);
    const std::string archiveName = Escaped(FileNamePart(archivePath));

    // What the last export here wrote, so that a file edited since is kept, not replaced.
    const std::vector<Recorded> records = ReadRecords(result.tablePath, catalogue.Count());
    const auto recordOf = [&](std::size_t i) { return i < records.size() ? &records[i] : nullptr; };
    const auto keep = [&](ExportRow& row, const std::string& name) {
        row.kept = true;
        const Recorded* r = recordOf(row.row);
        row.tableLine = r && r->present ? KeptLine(row.row, name, row.file, *r) : std::string();
    };

    // The other rows' lines of the table there, when they stay: put back in row order among the new ones.
    const std::vector<std::pair<std::size_t, std::string>> others =
        options.rows && options.keepOtherLines ? OtherRowsLines(result.tablePath, *options.rows)
                                               : std::vector<std::pair<std::size_t, std::string>>{};
    std::size_t nextOther = 0;

    // The table is written as rows finish, through a temporary file put in place at the end.
    TableWriter table(result.tablePath);
    table.Line(kTexturesTableHeader);
    const auto othersBefore = [&](std::size_t row) {
        for (; nextOther < others.size() && others[nextOther].first < row; ++nextOther)
            table.Line(others[nextOther].second);
    };

    std::atomic<bool> diskFull{false};
    auto work = [&](std::size_t n) {
        const std::size_t i = options.rows ? (*options.rows)[n] : n;
        ExportRow row;
        row.row = i;
        if (i < catalogue.names.size())
            row.name = catalogue.names[i];
        row.file = ExportFileName(i, row.name, options.format);
        try {
            const std::int64_t offset = HexOrZero(catalogue.offsets[i]);
            if (std::string cut = CutShort(offset, std::nullopt, archiveSize, archiveName); !cut.empty())
                throw EntryCut(cut);
            const EntryTexture t = reader.Read(static_cast<int>(i));
            row.name = t.header.name;
            row.file = ExportFileName(i, row.name, options.format);
            // The data size by the size rule, as extraction copies it (none when it is not whole).
            const double rule = EntryDataSize(t.header.dataFormat, t.header.width, t.header.height);
            const std::int64_t sizeRule = rule == std::floor(rule) ? static_cast<std::int64_t>(rule) : 0;
            const std::int64_t needs = t.layout ? static_cast<std::int64_t>(t.LayoutBytes()) : sizeRule;
            if (std::string cut = CutShort(offset, needs, archiveSize, archiveName); !cut.empty())
                throw EntryCut(cut);
            if (options.format == ExportFormat::Pvr) {
                // The size rule's bytes, or the whole layout where it is longer (as far as the room holds
                // it), never past the archive's end.
                const std::int64_t layout = t.layout ? std::min<std::int64_t>(needs, t.roomBytes) : 0;
                row.pvrBytes = std::min(std::max(sizeRule, layout), archiveSize - t.DataOffset());
            } else {
                const pvr::Image picture =
                    WholePicture(t, RowPalette(i, t.header.dataFormat, options.palette, options.palettes));
                const std::vector<std::uint8_t> bytes =
                    options.format == ExportFormat::Bmp ? pvr::EncodeBmp(picture) : pvr::EncodePng(picture);
                if (!options.overwrite &&
                    KeepsEdit(folder + row.file, row.file, recordOf(i),
                              [&](const std::vector<std::uint8_t>& now) { return now == bytes; })) {
                    keep(row, t.header.name);
                    return row;
                }
                OutputFile out(folder + row.file);
                out.Write(bytes.data(), bytes.size());
                out.Commit();
                row.written = true;
                row.fileSum = Crc32(bytes);
            }
            char offsetText[24];
            std::snprintf(offsetText, sizeof offsetText, "%llX", static_cast<unsigned long long>(t.offset));
            std::string checksum;
            if (options.checksums)
                if (const auto it = options.checksums->find(i); it != options.checksums->end())
                    checksum = it->second;
            if (checksum.empty())
                checksum = Checksum(t.data);
            row.tableLine = std::to_string(i) + '\t' + offsetText + '\t' + Escape(t.header.name) + '\t' +
                            pvr::HexCode(t.header.pixelFormat) + '\t' + pvr::HexCode(t.header.dataFormat) + '\t' +
                            std::to_string(t.header.width) + '\t' + std::to_string(t.header.height) + '\t' +
                            row.file + '\t' + checksum + '\t';  // the file's checksum follows once written
        } catch (const EntryCut& e) {
            row.cut = true;
            row.error = e.what();
        } catch (const FileError& e) {
            row.error = e.what();
            row.diskFull = NoSpace(e.Errno());
        } catch (const std::exception& e) {
            row.error = e.what();
        }
        if (row.diskFull)
            diskFull = true;
        return row;
    };
    auto collect = [&](std::size_t n, ExportRow& row) {
        const std::size_t i = row.row;
        // PVR files are copies of the archive's bytes, written one after another (the archive is read
        // exclusively while a copy is made).
        if (options.format == ExportFormat::Pvr && row.error.empty() && !diskFull && !row.kept) {
            try {
                const std::string path = folder + row.file;
                // The same PVR file: its texel data is the archive's (its header is the template's).
                const auto same = [&](const std::vector<std::uint8_t>& now) {
                    if (now.size() != std::size_t(32 + row.pvrBytes))
                        return false;
                    std::vector<std::uint8_t> data(static_cast<std::size_t>(row.pvrBytes));
                    const FileStream in(archivePath, FileStream::Mode::ReadShared);
                    in.ReadExactAt(HexOrZero(catalogue.offsets[i]) + 32, data.data(), data.size());
                    return std::equal(data.begin(), data.end(), now.begin() + 32);
                };
                if (!options.overwrite && KeepsEdit(path, row.file, recordOf(i), same)) {
                    keep(row, row.name);
                } else {
                    WritePvrFile(folders.HeaderTemplate(), archivePath, catalogue.offsets[i],
                                 std::to_string(row.pvrBytes), path);
                    row.written = true;
                    row.fileSum = Crc32(pvr::ReadFileBytes(path));
                }
            } catch (const FileError& e) {
                row.error = e.what();  // the name keeps what it had: nothing half-written is left
                row.diskFull = NoSpace(e.Errno());
            } catch (const std::exception& e) {
                row.error = e.what();
            }
        } else if (options.format == ExportFormat::Pvr && row.error.empty()) {
            return;  // the disk is full: this row is not tried
        }
        const bool after = result.stopped;  // a row that failed as the rows before it did is not told again
        if (row.diskFull && !result.stopped) {
            result.stopped = true;
            result.stopError = row.error;
            diskFull = true;
        }
        if (row.kept || row.written)
            othersBefore(row.row);
        if (row.kept) {
            ++result.kept;
            if (!row.tableLine.empty())
                table.Line(row.tableLine);
            if (result.keptRows.size() < kKeptExportFailures)
                result.keptRows.push_back(row);
        } else if (row.written) {
            ++result.written;
            table.Line(row.tableLine + Hex8(row.fileSum) + "\t-");
            if (table.Failed() && !result.stopped && table.DiskFull()) {
                result.stopped = true;
                result.stopError = table.ErrorText();
                diskFull = true;
            }
        } else {
            ++result.failed;
            if (row.cut)
                ++result.cut;
            if (after && row.diskFull)
                return;
            if (result.failures.size() < kKeptExportFailures)
                result.failures.push_back(row);
        }
        if (options.rowDone)
            options.rowDone(row, n + 1, total);
    };
    const bool complete = InRowOrder<ExportRow>(
        total, options.threads,
        [&] { return diskFull.load() || (options.cancel && options.cancel->load()); }, work, collect);
    result.cancelled = !complete && !result.stopped;
    if (result.stopped)
        result.notTried = total - result.written - result.failed - result.kept;
    othersBefore(std::numeric_limits<std::size_t>::max());
    result.tableError = table.Commit();
    return result;
}

std::string ImportAllResult::Summary() const
{
    return std::to_string(imported) + " imported, " + std::to_string(unchanged) + " unchanged, " +
           std::to_string(failed) + " failed";
}

std::string ImportAllResult::ReencodedNote() const
{
    if (reencoded == 0)
        return {};
    return std::to_string(reencoded) + " of the imported rows " + (reencoded == 1 ? "is a picture" : "are pictures") +
           " encoded anew in a lossy layout (VQ, palettised, YUV or bump): close to the picture, not byte for byte. "
           "PVR files are written as they stand (a mod pack written with diff --as pvr is exact).";
}

namespace {

// Brings the table's lines of the rows written up to date: their "written" checksum is the one the
// archive now holds (the export's checksum stays, so the table still applies to the archive as it
// was exported: a mod pack to every copy of its original). The rest is kept as it was; a table of an
// earlier version gains the two columns ("-": not known). Returns why it could not be written (empty
// when it was).
std::string UpdateTable(const std::string& tablePath, const std::map<std::size_t, std::string>& checksumOfLine)
{
    try {
        std::string out;
        {
            TableFile table(tablePath);
            if (!table.Opened())
                ThrowCannotOpen(tablePath, table.Error());
            const bool upgrade = table.Header() == kTexturesTableHeaderWithoutFiles;
            out += std::string(kTexturesTableHeader) + '\n';
            std::string text;
            for (std::size_t line = 2; table.Next(text); ++line) {
                std::vector<std::string> f = SplitTabs(text);
                if (upgrade && f.size() == 9) {
                    f.push_back("-");
                    f.push_back("-");
                }
                if (const auto it = checksumOfLine.find(line); it != checksumOfLine.end() && f.size() == 11)
                    f[10] = it->second;
                for (std::size_t i = 0; i < f.size(); ++i)
                    out += (i ? "\t" : "") + f[i];
                out += '\n';
            }
        }
        WriteWholeFile(tablePath, out, true);
        return {};
    } catch (const std::exception& e) {
        return e.what();
    }
}

}  // namespace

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
        std::string checksum;  // the texture's checksum once written (and of a texture found holding the file)
        bool reencoded = false;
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
            const pvr::Palette* palette = RowPalette(row, t.header.dataFormat, options.palette, options.palettes);
            char offset[24];
            std::snprintf(offset, sizeof offset, "%llX", static_cast<unsigned long long>(t.offset));
            const std::string wasEntry = f[1] + " " + f[3] + " " + f[4] + " " + f[5] + "x" + f[6];
            const std::string nowEntry = std::string(offset) + " " + pvr::HexCode(t.header.pixelFormat) + " " +
                                         pvr::HexCode(t.header.dataFormat) + " " + std::to_string(t.header.width) +
                                         "x" + std::to_string(t.header.height);
            const std::string checksum = Checksum(t.data);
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
            const bool checked = f[8] == checksum || (rewritten && f[10] == checksum);
            const std::string path = folder + f[7];
            const bool pvrFile = EndsWithNoCase(path, ".pvr");
            EncodedPicture encoded;
            if (!checked) {
                const bool held = pvrFile ? PvrFileLayout(path, t, palette) == t.data
                                          : HoldsPicture(t, ReadPicture(path), palette);
                if (!held)
                    throw changedSince();
                out.row.status = ImportStatus::Unchanged;
                out.row.reason = "it already holds the file's bytes";
                out.checksum = checksum;
                return out;
            }
            if (pvrFile) {
                encoded.bytes = PvrFileLayout(path, t, palette);
                encoded.unchanged = encoded.bytes == t.data;
            } else {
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
                out.checksum = Checksum(out.bytes);
                out.reencoded = !pvrFile;
            }
        } catch (const std::exception& e) {
            out.row.status = ImportStatus::Failed;
            out.row.reason = e.what();
        }
        return out;
    };

    journal::Change change;
    change.kind = "import-all";
    std::map<std::size_t, std::string> checksumOfLine;  // the table's lines to bring up to date
    std::size_t encoded = 0;
    auto collect = [&](std::size_t, Outcome& out) {
        if (!out.checksum.empty())
            checksumOfLine[out.row.line] = out.checksum;
        switch (out.row.status) {
        case ImportStatus::Imported:
            ++result.imported;
            if (out.reencoded && out.row.psnr)
                ++result.reencoded;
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
        if (options.rowDone)
            options.rowDone(++encoded, table.rows.size());
    };
    const auto stopped = [&] { return options.cancel && options.cancel->load(); };
    if (!InRowOrder<Outcome>(table.rows.size(), options.threads, stopped, work, collect)) {
        result.cancelled = true;
        return result;
    }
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

    // Two rows on one entry (an offset named twice): written once when they bring the same bytes,
    // refused before anything is written when they do not.
    SettleOverlaps(change);
    if (archive && !change.ranges.empty())
        journal::Apply(folders.base, *archive, change);
    if (archive && !checksumOfLine.empty())
        result.tableError = UpdateTable(tablePath, checksumOfLine);
    return result;
}

}  // namespace veskar
