#pragma once
// The table of an export (textures.tsv) as export-all, import-all and mod packs read and write it: its
// fields escaped, written a line at a time through a temporary file, read back a line at a time, and
// what the last export recorded of each row.
#include <cerrno>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "operations/batch.h"
#include "platform/errors.h"
#include "platform/files.h"

namespace veskar::detail {

// Tabs, backslashes and control characters as \xNN, so that every field stays on its line.
std::string Escape(const std::string& text);
std::string Unescape(const std::string& text);

inline bool NoSpace(int err) { return err == ENOSPC || err == EDQUOT; }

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

// A table this tool wrote, read a line at a time as the bytes it holds (UTF-8). Not opened (Opened()
// false) when it is not there or cannot be read; its first line is Header().
class TableFile {
public:
    explicit TableFile(const std::string& path) : in_(OpenInput(path))
    {
        if (!in_.fd)
            return;
        reader_.emplace(in_.fd.Get(), false);
        try {
            if (!reader_->Next(header_))
                header_.clear();
        } catch (const std::exception&) {
            reader_.reset();
        }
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
    bool fileKnown = false;  // the line had a file checksum
    std::uint8_t pixelFormat = 0, dataFormat = 0;
    std::uint16_t width = 0, height = 0;
    std::int64_t offset = 0;
    std::uint32_t textureSum = 0;
    std::uint32_t fileName = 0;  // CRC-32 of the file name the line gave
    std::uint32_t fileSum = 0;
    std::string written = "-";  // the texture's checksum as import-all last wrote the file into it
};

std::optional<std::uint32_t> Hex32(const std::string& text);
std::uint32_t Crc32Of(const std::string& text);
std::string Hex8(std::uint32_t v);

// The folder's table as the last export (or import-all) left it; rows it does not name, lines that do
// not parse and a table that cannot be read give no record.
std::vector<Recorded> ReadRecords(const std::string& tablePath, std::size_t rows);

// The lines of the table at tablePath (of the current header) that name rows not among `rows`
// (ascending), in the table's order; none when it cannot be read.
std::vector<std::pair<std::size_t, std::string>> OtherRowsLines(const std::string& tablePath,
                                                                const std::vector<std::size_t>& rows);

// The table's line of a row whose file is kept: the entry and the texture's checksum its record
// gives, so that import-all writes the file only into the texture it was made from.
std::string KeptLine(std::size_t row, const std::string& name, const std::string& file, const Recorded& r);

// Brings the table's lines of the rows written up to date: their "written" checksum is the one the
// archive now holds (the export's checksum stays, so the table still applies to the archive as it
// was exported: a mod pack to every copy of its original). The rest is kept as it was; a table of an
// earlier version gains the two columns ("-": not known). Returns why it could not be written (empty
// when it was).
std::string UpdateTable(const std::string& tablePath, const std::map<std::size_t, std::string>& checksumOfLine);

}  // namespace veskar::detail
