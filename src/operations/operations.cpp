/*
 * Helpers for working on one catalogue texture. Extraction builds a stand-alone PVR file from a
 * header template, the entry's first 12 header bytes and its data. PreviewTexture runs a fixed
 * sequence: clear the old temp files, find the row, extract it, write its palette, choose and run
 * the converter, then move a stray BMP into Temp. CurrentTexture keeps the names it used so that
 * the next preview can delete those files. Offset lookups give the next entry and an entry's room,
 * and the export helpers build length-limited target names and copy files.
 */
#include "operations/operations.h"

#include <algorithm>
#include <cstdio>

#include "catalogue/entry.h"
#include "operations/attached_palettes.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/name_limit.h"
#include "platform/text.h"

namespace veskar {

namespace {

// Bytes are tested as unsigned, so only control characters below 0x20 are replaced; UTF-8 bytes
// from 0x80 up pass unchanged.
bool Unsafe(char c)
{
    switch (c) {
    case ' ':
    case '\\':
    case '/':
    case ':':
    case '*':
    case '?':
    case '"':
    case '<':
    case '>':
    case '|': return true;
    default: return static_cast<unsigned char>(c) < 0x20;
    }
}

}  // namespace

std::string FileSafeName(std::string_view name)
{
    std::string safe(name);
    for (char& c : safe)
        if (Unsafe(c))
            c = '_';
    return safe;
}

// A linear search returns the first exact text match. Because a miss falls back to the last
// position, callers that need an exact row compare the text again.
int FindMark(const std::vector<std::string>& offsets, const std::string& offsetText)
{
    for (std::size_t i = 0; i < offsets.size(); ++i)
        if (offsets[i] == offsetText)
            return static_cast<int>(i);
    return static_cast<int>(offsets.size()) - 1;
}

void WritePvrFile(const std::string& headerTemplatePath, const std::string& archivePath, const std::string& offsetText,
                  const std::string& sizeText, const std::string& outPath, ShortArchive shortArchive)
{
    WritePvrFile(headerTemplatePath, archivePath, HexOrZero(offsetText), DecimalOrZero(sizeText), outPath,
                 shortArchive);
}

void WritePvrFile(const std::string& headerTemplatePath, const std::string& archivePath, std::int64_t entry,
                  std::int64_t length, const std::string& outPath, ShortArchive shortArchive)
{
    const FileStream header(headerTemplatePath, FileStream::Mode::ReadExclusive);
    const FileStream archive(archivePath, FileStream::Mode::ReadExclusive);
    OutputFile out(outPath);

    // A FileError is rethrown without Commit. Any other Error, such as a short read, commits what
    // was written only when KeepWhatWasRead is passed.
    try {
        out.CopyFrom(header, 0, header.Size());
        // Only the first 12 bytes of the entry's header follow the template; the data is taken
        // from past the whole header.
        out.CopyFrom(archive, entry, 12);
        if (length > 0)
            out.CopyFrom(archive, entry + static_cast<std::int64_t>(kEntryHeaderSize), length);
    } catch (const FileError&) {
        throw;
    } catch (const Error&) {
        // A read that came short: the file is put in place as far as it got only when asked.
        if (shortArchive == ShortArchive::KeepWhatWasRead)
            out.Commit();
        throw;
    }
    out.Commit();
}

void ExtractTempPvr(const WorkFolders& folders, const TextureCatalogue& catalogue, int mark, const std::string& caption,
                    const std::string& archivePath, CurrentTexture& current)
{
    if (mark < 0 || static_cast<std::size_t>(mark) >= catalogue.Count())
        throw Error("The texture is no longer in the catalogue");
    // pvrFileName is set before the write, so a partial file kept by KeepWhatWasRead is still
    // named for a later DeleteTempFiles.
    current.pvrFileName = FileSafeName(caption) + ".pvr";
    const EntryValues& entry = catalogue.Values(mark);
    WritePvrFile(folders.HeaderTemplate(), archivePath, entry.offset, entry.dataBytes,
                 folders.Temp() + current.pvrFileName, ShortArchive::KeepWhatWasRead);
}

void DeleteTempFiles(const WorkFolders& folders, const CurrentTexture& current)
{
    // Before the first preview every name is empty, so nothing in Temp is touched.
    if (!current.pvrFileName.empty()) {
        DeleteFileQuietly(folders.Temp() + current.pvrFileName);
        DeleteFileQuietly(TempPalettePath(folders, current));
    }
    if (!current.name.empty() || !current.previewExtension.empty())
        DeleteFileQuietly(current.PreviewPath(folders));
}

std::optional<std::int64_t> NextEntryOffset(const std::vector<std::string>& offsets, std::int64_t entry)
{
    std::optional<std::int64_t> next;
    for (const std::string& text : offsets) {
        const std::int64_t offset = HexOrZero(text);
        // The test is strictly greater, so the entry itself and equal offsets are skipped.
        // Example: offsets 0, 900 and 400 (hex) with entry 0 give 400; an unreadable text parses
        // as 0 and never qualifies for a non-negative entry.
        if (offset > entry && (!next || offset < *next))
            next = offset;
    }
    return next;
}

std::optional<std::int64_t> NextEntryOffset(const TextureCatalogue& catalogue, std::int64_t entry)
{
    std::optional<std::int64_t> next;
    for (const EntryValues& v : catalogue.values)
        if (v.offset > entry && (!next || v.offset < *next))
            next = v.offset;
    return next;
}

std::int64_t RoomBytes(const TextureCatalogue& catalogue, std::int64_t entry)
{
    // Example: entry 256 with the next entry at 2304 gives start 288 and a room of 2016 bytes; an
    // entry whose next one lies within its header gets 0.
    const std::int64_t start = entry + std::int64_t(kEntryHeaderSize);
    const std::int64_t end = NextEntryOffset(catalogue, entry).value_or(catalogue.archiveSize);
    return std::max<std::int64_t>(0, end - start);
}

ConverterCommand ChooseConverter(const WorkFolders& folders, const std::string& dataFormatText,
                                 const std::string& widthText, const std::string& pvrFileName)
{
    return ChooseConverter(folders, dataFormatText, DecimalOrZero(widthText), pvrFileName);
}

ConverterCommand ChooseConverter(const WorkFolders& folders, const std::string& dataFormatText, std::int64_t width32,
                                 const std::string& pvrFileName)
{
    ConverterCommand cmd;
    const std::string pvrPath = folders.Temp() + pvrFileName;
    // The text must match exactly. A width of 64 is doubled to 128 for the argument, while a width
    // of 32 stays 32.
    if (dataFormatText == kSmallVqName) {
        float width = static_cast<float>(width32);
        if (width > 32)
            width = width * 2;
        cmd.program = "pvr2png.dll";
        cmd.arguments = {pvrPath, "-" + FloatToText(width), folders.Temp()};
        cmd.previewExtension = ".png";
    } else {
        cmd.program = "pvr2bmp.dll";
        cmd.arguments = {pvrPath};
        cmd.previewExtension = ".bmp";
    }
    // The joined text is only for messages; the arguments themselves stay separate.
    cmd.commandLine = cmd.program;
    for (const std::string& argument : cmd.arguments)
        cmd.commandLine += " " + argument;
    return cmd;
}

std::string ConverterNotFoundMessage(const std::string& commandLine) { return commandLine + " is not found!"; }

void PreviewTexture(const WorkFolders& folders, const TextureCatalogue& catalogue, const SelectedRow& row,
                    const std::string& archivePath, CurrentTexture& current,
                    const std::function<void(const ConverterCommand&)>& runConverter, const RowPalettes* palettes)
{
    // The current folder is set first, so a converter that writes into its current folder leaves
    // the picture in base, where the final move finds it. The old temp files are deleted before
    // current's names are replaced.
    SetCurrentFolder(folders.base);
    DeleteTempFiles(folders, current);
    // FindMark gives the last row when the offset is absent, or -1 for an empty catalogue;
    // ExtractTempPvr throws on -1 before Values is read below.
    current.mark = FindMark(catalogue.offsets, row.offsetText);
    ExtractTempPvr(folders, catalogue, current.mark, row.caption, archivePath, current);
    WriteTempPalette(folders, current, palettes ? palettes->Find(static_cast<std::size_t>(current.mark)) : nullptr);

    current.name = FileSafeName(row.caption);
    const ConverterCommand cmd =
        ChooseConverter(folders, row.dataFormatText, catalogue.Values(current.mark).width, current.pvrFileName);
    current.previewExtension = cmd.previewExtension;
    current.commandLine = cmd.commandLine;

    runConverter(cmd);

    // A converter that writes into its current folder leaves the picture in the base folder.
    MoveFileNoReplace(folders.base + "/" + current.name + ".bmp", folders.Temp() + current.name + ".bmp");
}

std::string ExportTargetName(const std::string& exportFolder, const std::string& archiveFileName,
                             const std::string& exportSource)
{
    return exportFolder + "/" + ExportFileName(archiveFileName, exportSource, LongestFileName(exportFolder));
}

std::string ExportFileName(const std::string& archiveFileName, const std::string& exportSource, std::size_t limit)
{
    std::string name = "(" + archiveFileName + ")_" + exportSource;
    // "(", "~)_" and the texture's file name stay; the archive's name gives up its end.
    const std::size_t kept = 4 + exportSource.size();
    if (name.size() <= limit || kept >= limit)
        return name;
    std::size_t keep = limit - kept;
    // Steps back while the byte at the cut is a UTF-8 continuation byte (10xxxxxx), so the kept
    // prefix ends on a character boundary.
    while (keep > 0 && (static_cast<unsigned char>(archiveFileName[keep]) & 0xC0) == 0x80)
        --keep;  // not inside a character
    return "(" + archiveFileName.substr(0, keep) + "~)_" + exportSource;
}

void ExportCopy(const std::string& sourcePath, const std::string& targetPath)
{
    // A nonzero result is a system error code, turned into text for the thrown message.
    const int err = CopyFileReplace(sourcePath, targetPath);
    if (err != 0)
        throw Error("Cannot copy \"" + sourcePath + "\" to \"" + targetPath + "\". " + SystemErrorText(err));
}

}  // namespace veskar
