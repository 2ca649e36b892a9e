#include "operations/operations.h"

#include <algorithm>

#include "catalogue/entry.h"
#include "platform/errors.h"
#include "platform/files.h"

namespace veskar {

namespace {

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
    case '|':
        return true;
    default:
        return static_cast<unsigned char>(c) < 0x20;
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

int FindMark(const std::vector<std::string>& offsets, const std::string& offsetText)
{
    for (std::size_t i = 0; i < offsets.size(); ++i)
        if (offsets[i] == offsetText)
            return static_cast<int>(i);
    return static_cast<int>(offsets.size()) - 1;
}

void WritePvrFile(const std::string& headerTemplatePath, const std::string& archivePath,
                  const std::string& offsetText, const std::string& sizeText, const std::string& outPath)
{
    const std::int64_t entry = HexOrZero(offsetText);
    const std::int64_t length = DecimalOrZero(sizeText);

    const FileStream header(headerTemplatePath, FileStream::Mode::ReadExclusive);
    const FileStream archive(archivePath, FileStream::Mode::ReadExclusive);
    FileStream out(outPath, FileStream::Mode::Create);

    out.AppendFrom(header, 0, header.Size());
    out.AppendFrom(archive, entry, 12);
    if (length > 0)
        out.AppendFrom(archive, entry + static_cast<std::int64_t>(kEntryHeaderSize), length);
}

void ExtractTempPvr(const WorkFolders& folders, const TextureCatalogue& catalogue, int mark,
                    const std::string& caption, const std::string& archivePath, CurrentTexture& current)
{
    if (mark < 0 || static_cast<std::size_t>(mark) >= catalogue.Count())
        throw Error("The texture is no longer in the catalogue");
    current.pvrFileName = FileSafeName(caption) + ".pvr";
    WritePvrFile(folders.HeaderTemplate(), archivePath, catalogue.offsets[mark], catalogue.sizes[mark],
                 folders.Temp() + current.pvrFileName);
}

void DeleteTempFiles(const WorkFolders& folders, const CurrentTexture& current)
{
    if (!current.pvrFileName.empty())
        DeleteFileQuietly(folders.Temp() + current.pvrFileName);
    if (!current.name.empty() || !current.previewExtension.empty())
        DeleteFileQuietly(current.PreviewPath(folders));
}

InsertResult InsertPvrTexture(const std::string& archivePath, const std::string& offsetText,
                              const std::string& sizeText, const std::string& pvrPath)
{
    const std::int64_t length = DecimalOrZero(sizeText);
    const std::int64_t entry = HexOrZero(offsetText);

    const FileStream pvr(pvrPath, FileStream::Mode::ReadExclusive);
    FileStream archive(archivePath, FileStream::Mode::WriteExisting);

    // The whole length is compared, so a file longer by a multiple of 4 GiB cannot slip through.
    if (pvr.Size() != length + static_cast<std::int64_t>(kEntryHeaderSize))
        return InsertResult::SizesDoNotMatch;
    if (entry < 0)
        ThrowIoError(io::NegativeSeek);

    std::vector<char> chunk(static_cast<std::size_t>(std::min<std::int64_t>(std::max<std::int64_t>(length, 1), 1 << 20)));
    std::int64_t done = 0;
    while (done < length) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(length - done, std::int64_t(chunk.size())));
        pvr.ReadExactAt(std::int64_t(kEntryHeaderSize) + done, chunk.data(), want);
        archive.WriteAt(entry + std::int64_t(kEntryHeaderSize) + done, chunk.data(), want);
        done += static_cast<std::int64_t>(want);
    }
    return InsertResult::Completed;
}

ConverterCommand ChooseConverter(const WorkFolders& folders, const std::string& dataFormatText,
                                 const std::string& widthText, const std::string& pvrFileName)
{
    ConverterCommand cmd;
    const std::string pvrPath = folders.Temp() + pvrFileName;
    if (dataFormatText == kSmallVqName) {
        float width = static_cast<float>(DecimalOrZero(widthText));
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
    cmd.commandLine = cmd.program;
    for (const std::string& argument : cmd.arguments)
        cmd.commandLine += " " + argument;
    return cmd;
}

std::string ConverterNotFoundMessage(const std::string& commandLine) { return commandLine + " is not found!"; }

void PreviewTexture(const WorkFolders& folders, const TextureCatalogue& catalogue, const SelectedRow& row,
                    const std::string& archivePath, CurrentTexture& current,
                    const std::function<void(const ConverterCommand&)>& runConverter)
{
    SetCurrentFolder(folders.base);
    DeleteTempFiles(folders, current);
    current.mark = FindMark(catalogue.offsets, row.offsetText);
    ExtractTempPvr(folders, catalogue, current.mark, row.caption, archivePath, current);

    current.name = FileSafeName(row.caption);
    const ConverterCommand cmd =
        ChooseConverter(folders, row.dataFormatText, catalogue.widths[current.mark], current.pvrFileName);
    current.previewExtension = cmd.previewExtension;
    current.commandLine = cmd.commandLine;

    runConverter(cmd);

    // A converter that writes into its current folder leaves the picture in the base folder.
    MoveFileNoReplace(folders.base + "/" + current.name + ".bmp", folders.Temp() + current.name + ".bmp");
}

std::string ExportTargetName(const std::string& exportFolder, const std::string& archiveFileName,
                             const std::string& exportSource)
{
    return exportFolder + "/(" + archiveFileName + ")_" + exportSource;
}

void ExportCopy(const std::string& sourcePath, const std::string& targetPath)
{
    const int err = CopyFileReplace(sourcePath, targetPath);
    if (err != 0)
        throw Error("Cannot copy \"" + sourcePath + "\" to \"" + targetPath + "\". " + SystemErrorText(err));
}

}  // namespace veskar
