// Export-all: every texture of an archive (or the rows given) written as a picture or PVR file, with the
// table of what was exported.
#include "operations/batch.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <limits>

#include "catalogue/entry.h"
#include "operations/attached_palettes.h"
#include "operations/export_table.h"
#include "operations/outputs.h"
#include "operations/row_order.h"
#include "operations/texture.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/text.h"
#include "pvr/format.h"
#include "pvr/picture.h"

namespace veskar {

using namespace detail;

namespace {

const char* Extension(ExportFormat format)
{
    switch (format) {
    case ExportFormat::Bmp: return ".bmp";
    case ExportFormat::Pvr: return ".pvr";
    case ExportFormat::Png: break;
    }
    return ".png";
}

// A row whose entry or data reaches past the archive's end.
class EntryCut : public Error {
public:
    using Error::Error;
};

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

// Whether the file at `path` must be kept rather than replaced: it differs from what the last export
// wrote (by its record), or, with no record of it, from what this export writes (`same` says whether
// the bytes there are those). No file there, or not a regular file of its own (a link is replaced,
// never followed): nothing to keep.
bool KeepsEdit(const std::string& path, const std::string& fileName, const Recorded* record,
               const std::function<bool(const std::vector<std::uint8_t>& now)>& same)
{
    if (LookAt(path).kind != NameInfo::Kind::Regular)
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

std::string ExportFileName(std::size_t row, const std::string& name, ExportFormat format)
{
    char number[24];
    std::snprintf(number, sizeof number, "%04zu", row);
    return std::string(number) + "_" + FileSafeName(name) + Extension(format);
}

ExportAllResult ExportAll(const WorkFolders& folders, const std::string& archivePath, const TextureCatalogue& catalogue,
                          const std::string& outDir, const ExportAllOptions& options)
{
    CheckExportTargets(options.protect ? *options.protect : ArchiveFiles(folders, archivePath), archivePath, catalogue,
                       outDir, options);
    if (!DirectoryExists(outDir)) {
        std::error_code error;
        std::filesystem::create_directories(outDir, error);
        if (error || !DirectoryExists(outDir))
            throw Error("Cannot create the folder \"" + outDir +
                        "\" for the export: " + (error ? error.message() : std::string("it is not a folder")));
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
            const std::int64_t offset = catalogue.values[i].offset;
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
                // Each worker decodes into its own storage, used again for its next row (and freed when
                // the worker ends with the run).
                static thread_local pvr::Image picture;
                WholePictureInto(picture, t, RowPalette(i, t.header.dataFormat, options.palette, options.palettes));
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
                            std::to_string(t.header.width) + '\t' + std::to_string(t.header.height) + '\t' + row.file +
                            '\t' + checksum + '\t';  // the file's checksum follows once written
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
                    in.ReadExactAt(catalogue.values[i].DataOffset(), data.data(), data.size());
                    return std::equal(data.begin(), data.end(), now.begin() + 32);
                };
                if (!options.overwrite && KeepsEdit(path, row.file, recordOf(i), same)) {
                    keep(row, row.name);
                } else {
                    WritePvrFile(folders.HeaderTemplate(), archivePath, catalogue.values[i].offset, row.pvrBytes, path);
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
        total, options.threads, [&] { return diskFull.load() || (options.cancel && options.cancel->load()); }, work,
        collect);
    result.cancelled = !complete && !result.stopped;
    if (result.stopped)
        result.notTried = total - result.written - result.failed - result.kept;
    othersBefore(std::numeric_limits<std::size_t>::max());
    result.tableError = table.Commit();
    return result;
}

}  // namespace veskar
