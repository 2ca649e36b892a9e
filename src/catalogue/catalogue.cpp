/*
 * Builds an archive's catalogue. LoadIndexFile finds the index file in the System folder (the
 * exact name, else a case-insensitive match) and reads its lines through IndexLineReader.
 * ReadEntryHeaders then reads the fixed-size entry header at each offset through
 * EntryHeaderReader, which keeps a window of the archive in memory. SplitIndexLines applies the
 * reader's line rules to bytes already in memory. The remaining functions check offsets against
 * the archive's length and word the messages for an unsupported archive.
 */
#include "catalogue/catalogue.h"

#include <cstring>

#include <cerrno>
#include <filesystem>
#include <memory>

#include "catalogue/entry.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/text.h"

namespace veskar {

namespace {

// At a line start a Ctrl-Z ends the file; inside a line it cuts off the rest of that line.
constexpr char kCtrlZ = 0x1A;

}  // namespace

UniqueFd OpenForInput(const std::string& path)
{
    OpenedInput in = OpenInput(path);
    if (in.kind == OpenedInput::Kind::Directory)
        ThrowIoError(io::AccessDenied);
    if (in.kind == OpenedInput::Kind::Other)
        throw Error(NotRegularFileMessage(path));
    // Only a regular file reaches this point, so an empty descriptor means the open itself failed,
    // and its errno is reported.
    if (!in.fd)
        ThrowIoErrno(in.error);
    return std::move(in.fd);
}

int IndexLineReader::Peek()
{
    // The buffer is refilled only when every byte in it is used. At end of file both positions are
    // left at 0 and -1 is returned, so a later call reads again.
    if (pos_ == length_) {
        pos_ = length_ = 0;
        const std::ptrdiff_t got = ReadSome(fd_, buffer_.data(), buffer_.size());
        if (got < 0)
            ThrowIoErrno(errno);
        length_ = static_cast<std::size_t>(got);
        if (length_ == 0)
            return -1;
    }
    // The cast through unsigned char makes bytes above 0x7F come back as 128 to 255, never
    // negative like the end marker.
    return static_cast<unsigned char>(buffer_[pos_]);
}

bool IndexLineReader::Next(std::string& line)
{
    // Once a Ctrl-Z at a line start has been seen, Next keeps returning false even though bytes
    // follow it.
    if (ended_)
        return false;
    int c = Peek();
    if (c < 0 || c == kCtrlZ) {
        ended_ = true;
        return false;
    }
    raw_.clear();
    bool cut = false;
    for (;;) {
        c = Peek();
        if (c < 0)
            break;
        ++pos_;
        if (c == '\n')
            break;
        if (c == '\r') {
            // This peeks past the CR and refills the buffer if the CR was its last byte, so a CR
            // LF split across two reads still ends one line.
            if (Peek() == '\n') {
                ++pos_;
                break;
            }
            continue;  // a lone CR is dropped
        }
        // Bytes after a Ctrl-Z are read up to the line end but kept out of the line: "ab", Ctrl-Z,
        // "cd", LF gives "ab".
        if (c == kCtrlZ)
            cut = true;
        if (!cut)
            raw_.push_back(static_cast<char>(c));
    }
    line = latin1_ ? Latin1ToUtf8(raw_) : raw_;
    return true;
}

std::string FindIndexFile(const std::string& systemFolder, const std::string& archiveFileName)
{
    const std::string wanted = archiveFileName + ".txt";
    const std::string exact = systemFolder + wanted;
    if (FileExists(exact))
        return exact;

    // Index files are often copied from systems that ignore letter case.
    std::vector<FolderEntry> entries;
    // A folder that cannot be listed gives an empty result, the same as no match.
    if (ListFolder(systemFolder, entries) != 0)
        return {};
    std::string found;
    for (const FolderEntry& entry : entries) {
        if (!EqualNoCase(entry.name, wanted))
            continue;
        const std::string candidate = systemFolder + entry.name;
        // When several names match without case, the smallest path by byte comparison wins, so the
        // result does not depend on the listing order.
        if (FileExists(candidate) && (found.empty() || candidate < found))
            found = candidate;
    }
    return found;
}

std::vector<std::string> SplitIndexLines(const std::string& bytes)
{
    std::vector<std::string> lines;
    std::size_t pos = 0;
    const std::size_t n = bytes.size();
    std::string line;
    // The loop stops at a Ctrl-Z starting a line or at the end of the bytes, so a trailing line
    // end adds no empty last line: "a\n" gives one line.
    while (pos < n && bytes[pos] != kCtrlZ) {
        line.clear();
        bool cut = false;
        while (pos < n) {
            const char c = bytes[pos];
            if (c == '\n') {
                ++pos;
                break;
            }
            if (c == '\r') {
                // A CR as the very last byte counts as a lone CR and is dropped.
                if (pos + 1 < n && bytes[pos + 1] == '\n') {
                    pos += 2;
                    break;
                }
                ++pos;  // a lone CR is dropped
                continue;
            }
            if (c == kCtrlZ)
                cut = true;
            if (!cut)
                line.push_back(c);
            ++pos;
        }
        // Unlike IndexLineReader, this always converts from Latin-1.
        lines.push_back(Latin1ToUtf8(line));
    }
    return lines;
}

IndexFileResult LoadIndexFile(const std::string& systemFolder, const std::string& archivePath)
{
    IndexFileResult result;
    result.archiveFileName = FileNamePart(archivePath);
    const std::string path = FindIndexFile(systemFolder, result.archiveFileName);
    // With no index file, indexLoaded stays false and offsets stay empty. An index file that
    // exists but cannot be read throws instead.
    if (path.empty())
        return result;
    const UniqueFd fd = OpenForInput(path);
    IndexLineReader lines(fd.Get());
    for (std::string line; lines.Next(line);)
        result.offsets.push_back(std::move(line));
    // An empty index file still counts as loaded, with no offsets.
    result.indexLoaded = true;
    return result;
}

EntryHeaderReader::EntryHeaderReader(const std::string& archivePath) : fd_(OpenForInput(archivePath)), window_(kWindow)
{
    FdInfo st;
    if (const int err = Describe(fd_.Get(), st); err != 0)
        ThrowIoErrno(err);
    // The archive's length is taken once, at open.
    archiveSize_ = st.size;
}

EntryHeaderReader::~EntryHeaderReader() = default;

EntryHeader EntryHeaderReader::Read(const std::string& offsetText)
{
    // A negative value is refused before any read.
    const std::int32_t offset = HexOrZero(offsetText);
    if (offset < 0)
        ThrowIoError(io::NegativeSeek);
    // Headers are copied out of a window of the archive read in one go: entries mostly follow each other,
    // so a large archive costs a few reads instead of one per entry.
    if (offset < windowStart_ || offset + std::int64_t(kEntryHeaderSize) > windowStart_ + std::int64_t(windowLength_)) {
        // The window is reread from this offset whenever the header does not lie wholly inside it.
        // For example, if the window holds bytes 0 to 262143, a header starting at 262140 runs
        // past it, so the window is reread from 262140.
        windowStart_ = offset;
        // The window is emptied before reading, so a read that throws leaves no stale window for a
        // later call to use.
        windowLength_ = 0;
        const std::ptrdiff_t r = ReadAt(fd_.Get(), static_cast<std::uint64_t>(offset), window_.data(), kWindow);
        if (r < 0)
            ThrowIoErrno(errno);
        windowLength_ = static_cast<std::size_t>(r);
        // A short read near the end of the archive is kept as long as one whole header fits; fewer
        // bytes mean the header runs past the end.
        if (windowLength_ < kEntryHeaderSize)
            ThrowIoError(io::ReadBeyondEnd);
    }
    std::uint8_t bytes[kEntryHeaderSize];
    // The test above guarantees that the header starts and ends inside the bytes read.
    std::memcpy(bytes, window_.data() + (offset - windowStart_), kEntryHeaderSize);
    return EntryHeader::Parse(bytes);
}

TextureCatalogue ReadEntryHeaders(const std::string& archivePath, const std::vector<std::string>& offsets)
{
    TextureCatalogue c;
    const std::size_t count = offsets.size();
    for (auto* list : {&c.offsets, &c.names, &c.pixelFormats, &c.dataFormats, &c.sizes, &c.widths, &c.heights})
        list->reserve(count);
    c.values.reserve(count);

    // Read only: an archive on read-only media can still be browsed.
    EntryHeaderReader reader(archivePath);
    // If any read throws, c is never returned, so callers never receive a partly filled catalogue.
    for (const std::string& text : offsets)
        c.Add(text, reader.Read(text));
    // SetArchiveSize must come after every Add, because it works out each entry's next offset and
    // room.
    c.SetArchiveSize(reader.ArchiveSize());
    return c;
}

std::string FirstOffsetPastArchiveEnd(const std::string& archivePath, const std::vector<std::string>& offsets)
{
    std::error_code error;
    const auto size = std::filesystem::file_size(archivePath, error);
    // Without the archive's length no row is checked, and the result is empty.
    if (error)
        return {};
    // Negative offsets are skipped here and left to the reading, which throws for them.
    for (std::size_t row = 0; row < offsets.size(); ++row)
        if (HexOrZero(offsets[row]) >= 0)
            if (std::string problem =
                    OffsetOutsideArchive(archivePath, row, offsets[row], static_cast<std::int64_t>(size));
                !problem.empty())
                return problem;
    return {};
}

std::string OffsetOutsideArchive(const std::string& archivePath, std::size_t row, const std::string& offsetText,
                                 std::int64_t archiveSize)
{
    const std::int32_t offset = HexOrZero(offsetText);
    // An offset fits only when the whole header lies inside the archive: with header size S and
    // length L, the largest offset accepted is L - S.
    if (offset >= 0 && offset + std::int64_t(kEntryHeaderSize) <= archiveSize)
        return {};
    return "Row " + std::to_string(row) + " (line " + std::to_string(row + 1) + " of the index file) has the offset " +
           Escaped(offsetText) + ", outside the archive \"" + Escaped(FileNamePart(archivePath)) + "\" (" +
           std::to_string(archiveSize) +
           " bytes): its 32-byte entry header is not there. Mend that line of the "
           "index file";
}

std::string UnsupportedArchiveMessage(const std::string& archiveFileName)
{
    // The \r between the two sentences becomes a line break when DisplayText shows the message.
    return "The file \"" + archiveFileName + "\" is not supported!\rSelect the correct file!";
}

}  // namespace veskar
