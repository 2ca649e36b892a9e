#include "journal/journal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "platform/errors.h"

namespace veskar::journal {

namespace {

// ---- Checksums ----

// CRC-32 (the polynomial of zip and PNG), eight bytes at a time.
const std::array<std::array<std::uint32_t, 256>, 8>& CrcTables()
{
    static const auto tables = [] {
        std::array<std::array<std::uint32_t, 256>, 8> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[0][i] = c;
        }
        for (std::uint32_t i = 0; i < 256; ++i)
            for (std::size_t s = 1; s < 8; ++s)
                t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xFF];
        return t;
    }();
    return tables;
}

std::uint32_t Crc32(const std::uint8_t* p, std::size_t n, std::uint32_t crc = 0)
{
    const auto& t = CrcTables();
    crc = ~crc;
    while (n >= 8) {
        const std::uint32_t a = crc ^ (std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
                                       std::uint32_t(p[3]) << 24);
        crc = t[7][a & 0xFF] ^ t[6][(a >> 8) & 0xFF] ^ t[5][(a >> 16) & 0xFF] ^ t[4][a >> 24] ^ t[3][p[4]] ^
              t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
        p += 8;
        n -= 8;
    }
    while (n--)
        crc = t[0][(crc ^ *p++) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

// FNV-1a, 64 bits: the journal folder's name for an absolute archive path.
std::uint64_t PathHash(const std::string& text)
{
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (const char c : text) {
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001b3ull;
    }
    return h;
}

// ---- Seams ----

std::function<std::int64_t()>& Clock()
{
    static std::function<std::int64_t()> clock;
    return clock;
}

std::function<int(Point, std::size_t)>& Hook()
{
    static std::function<int(Point, std::size_t)> hook;
    return hook;
}

std::int64_t Now()
{
    if (Clock())
        return Clock()();
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

int At(Point point, std::size_t range = 0) { return Hook() ? Hook()(point, range) : 0; }

// ---- Records ----
//
// A record file: 32 bytes of head, then the change's description ("meta") and the old bytes of its
// ranges one after another ("data").
//   0  "VSKJRNL1"
//   8  status: 0 the change is under way, 1 complete (the only byte written after the record)
//  12  CRC-32 of every byte from 16 to the end
//  16  meta length (8 bytes), 24 data length (8 bytes)
// Numbers are little-endian. Meta: time, archive path, archive length before, length after (-1),
// kind, undone change, the textures, and per range: offset, new length, CRC-32 of the new bytes, old
// length (the old bytes the archive held there; fewer where the range reached past its end).

constexpr char kMagic[8] = {'V', 'S', 'K', 'J', 'R', 'N', 'L', '1'};
constexpr std::size_t kHeadSize = 32;
constexpr std::size_t kStatusAt = 8;
constexpr std::uint8_t kComplete = 1;

struct RangeRecord {
    std::int64_t offset = 0;
    std::uint64_t newLength = 0;
    std::uint32_t newCrc = 0;
    std::uint64_t oldLength = 0;
    std::vector<std::uint8_t> old;  // read only with the data
};

struct Record {
    int number = 0;
    std::string file;
    bool complete = false;
    std::int64_t time = 0;
    std::string archivePath;
    std::int64_t archiveLength = 0;
    std::int64_t length = -1;
    std::string kind;
    int undoes = 0;
    std::vector<std::string> textures;
    std::vector<RangeRecord> ranges;
};

class Writer {
public:
    void U8(std::uint8_t v) { out.push_back(v); }
    void U32(std::uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    void U64(std::uint64_t v)
    {
        for (int i = 0; i < 8; ++i)
            out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    void Text(const std::string& s)
    {
        U32(static_cast<std::uint32_t>(s.size()));
        out.insert(out.end(), s.begin(), s.end());
    }
    std::vector<std::uint8_t> out;
};

class Reader {
public:
    Reader(const std::uint8_t* p, std::size_t n) : p_(p), n_(n) {}
    bool ok() const { return ok_; }
    std::uint64_t U64() { return Number(8); }
    std::uint32_t U32() { return static_cast<std::uint32_t>(Number(4)); }
    std::string Text()
    {
        const std::uint32_t length = U32();
        if (!ok_ || length > n_ - at_) {
            ok_ = false;
            return {};
        }
        std::string s(reinterpret_cast<const char*>(p_ + at_), length);
        at_ += length;
        return s;
    }
    // A count of items of at least `itemSize` bytes each, never more than the bytes left can hold.
    std::uint32_t Count(std::size_t itemSize)
    {
        const std::uint32_t count = U32();
        if (count > (n_ - at_) / itemSize)
            ok_ = false;
        return ok_ ? count : 0;
    }
    bool AtEnd() const { return at_ == n_; }

private:
    std::uint64_t Number(std::size_t bytes)
    {
        if (!ok_ || n_ - at_ < bytes) {
            ok_ = false;
            return 0;
        }
        std::uint64_t v = 0;
        for (std::size_t i = 0; i < bytes; ++i)
            v |= std::uint64_t(p_[at_ + i]) << (8 * i);
        at_ += bytes;
        return v;
    }
    const std::uint8_t* p_;
    std::size_t n_;
    std::size_t at_ = 0;
    bool ok_ = true;
};

std::uint64_t Le64(const std::uint8_t* p)
{
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i)
        v |= std::uint64_t(p[i]) << (8 * i);
    return v;
}

std::vector<std::uint8_t> EncodeRecord(const Record& r)
{
    Writer meta;
    meta.U64(static_cast<std::uint64_t>(r.time));
    meta.Text(r.archivePath);
    meta.U64(static_cast<std::uint64_t>(r.archiveLength));
    meta.U64(static_cast<std::uint64_t>(r.length));
    meta.Text(r.kind);
    meta.U32(static_cast<std::uint32_t>(r.undoes));
    meta.U32(static_cast<std::uint32_t>(r.textures.size()));
    for (const std::string& t : r.textures)
        meta.Text(t);
    meta.U32(static_cast<std::uint32_t>(r.ranges.size()));
    std::uint64_t dataLength = 0;
    for (const RangeRecord& range : r.ranges) {
        meta.U64(static_cast<std::uint64_t>(range.offset));
        meta.U64(range.newLength);
        meta.U32(range.newCrc);
        meta.U64(range.old.size());
        dataLength += range.old.size();
    }

    Writer head;
    head.out.assign(kMagic, kMagic + 8);
    head.U32(0);  // status and three spare bytes
    head.U32(0);  // checksum, set below
    head.U64(meta.out.size());
    head.U64(dataLength);
    std::vector<std::uint8_t> file = std::move(head.out);
    file.reserve(kHeadSize + meta.out.size() + dataLength);
    file.insert(file.end(), meta.out.begin(), meta.out.end());
    for (const RangeRecord& range : r.ranges)
        file.insert(file.end(), range.old.begin(), range.old.end());
    const std::uint32_t crc = Crc32(file.data() + 16, file.size() - 16);
    for (int i = 0; i < 4; ++i)
        file[12 + i] = static_cast<std::uint8_t>(crc >> (8 * i));
    return file;
}

// Reads an open file whole, or its first n bytes; empty on a read error.
bool ReadFd(int fd, std::uint64_t pos, std::size_t n, std::vector<std::uint8_t>& out)
{
    out.resize(n);
    std::size_t done = 0;
    while (done < n) {
        const ssize_t got = ::pread(fd, out.data() + done, n - done, static_cast<off_t>(pos + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

// Parses a record file. With `withData` the whole file is read, its checksum checked and the old
// bytes kept; without, only the head and the meta are read. Nothing when the file is damaged or
// cannot be read. Nothing is allocated beyond what the file holds.
std::optional<Record> ReadRecord(const std::string& path, bool withData)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || std::uint64_t(st.st_size) < kHeadSize)
        return std::nullopt;
    const auto size = static_cast<std::uint64_t>(st.st_size);
    std::vector<std::uint8_t> head;
    if (!ReadFd(fd, 0, kHeadSize, head) || std::memcmp(head.data(), kMagic, 8) != 0)
        return std::nullopt;
    const std::uint64_t metaLength = Le64(head.data() + 16);
    const std::uint64_t dataLength = Le64(head.data() + 24);
    if (metaLength > size - kHeadSize || dataLength != size - kHeadSize - metaLength)
        return std::nullopt;

    std::vector<std::uint8_t> body;
    if (!ReadFd(fd, kHeadSize, static_cast<std::size_t>(withData ? size - kHeadSize : metaLength), body))
        return std::nullopt;
    if (withData) {
        const std::uint32_t stored = static_cast<std::uint32_t>(head[12]) | std::uint32_t(head[13]) << 8 |
                                     std::uint32_t(head[14]) << 16 | std::uint32_t(head[15]) << 24;
        if (Crc32(body.data(), body.size(), Crc32(head.data() + 16, 16)) != stored)
            return std::nullopt;
    }

    Record r;
    r.complete = head[kStatusAt] == kComplete;
    Reader in(body.data(), static_cast<std::size_t>(metaLength));
    r.time = static_cast<std::int64_t>(in.U64());
    r.archivePath = in.Text();
    r.archiveLength = static_cast<std::int64_t>(in.U64());
    r.length = static_cast<std::int64_t>(in.U64());
    r.kind = in.Text();
    r.undoes = static_cast<int>(in.U32());
    const std::uint32_t textures = in.Count(4);
    for (std::uint32_t i = 0; i < textures && in.ok(); ++i)
        r.textures.push_back(in.Text());
    const std::uint32_t ranges = in.Count(28);
    std::uint64_t dataAt = metaLength;
    for (std::uint32_t i = 0; i < ranges && in.ok(); ++i) {
        RangeRecord range;
        range.offset = static_cast<std::int64_t>(in.U64());
        range.newLength = in.U64();
        range.newCrc = in.U32();
        range.oldLength = in.U64();
        if (range.offset < 0 || range.oldLength > metaLength + dataLength - dataAt)
            return std::nullopt;
        if (withData)
            range.old.assign(body.begin() + static_cast<std::ptrdiff_t>(dataAt),
                             body.begin() + static_cast<std::ptrdiff_t>(dataAt + range.oldLength));
        dataAt += range.oldLength;
        r.ranges.push_back(std::move(range));
    }
    if (!in.ok() || !in.AtEnd() || dataAt != metaLength + dataLength || r.archiveLength < 0)
        return std::nullopt;
    return r;
}

// The record files of a journal folder, oldest first: number and path.
std::vector<std::pair<int, std::string>> RecordFiles(const std::string& folder)
{
    std::vector<std::pair<int, std::string>> files;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr)
        return files;
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name.size() < 5 || name.size() > 13 || name.compare(name.size() - 4, 4, ".jrn") != 0 ||
            name.find_first_not_of("0123456789") != name.size() - 4)
            continue;
        files.emplace_back(std::stoi(name.substr(0, name.size() - 4)), folder + "/" + name);
    }
    ::closedir(dir);
    std::sort(files.begin(), files.end());
    return files;
}

std::string RecordName(int number)
{
    char name[32];
    std::snprintf(name, sizeof name, "%06d.jrn", number);
    return name;
}

// ---- Files ----

int SyncFolder(const std::string& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    const int result = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return result;
}

std::string ParentFolder(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Makes the folder when it is missing, and makes its entry in the parent durable. Returns an errno.
int MakeFolder(const std::string& folder)
{
    if (::mkdir(folder.c_str(), 0777) == 0)
        return SyncFolder(ParentFolder(folder));
    return errno == EEXIST && DirectoryExists(folder) ? 0 : (errno == EEXIST ? ENOTDIR : errno);
}

int WriteFd(int fd, const std::uint8_t* p, std::size_t n, std::uint64_t pos)
{
    std::size_t done = 0;
    while (done < n) {
        const ssize_t put = ::pwrite(fd, p + done, n - done, static_cast<off_t>(pos + done));
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0)
            return errno;
        if (put == 0)
            return EIO;
        done += static_cast<std::size_t>(put);
    }
    return 0;
}

std::string AbsolutePath(const std::string& path)
{
    if (char* real = ::realpath(path.c_str(), nullptr)) {
        std::string absolute = real;
        std::free(real);
        return absolute;
    }
    if (!path.empty() && path[0] == '/')
        return path;
    return CurrentFolder() + "/" + path;
}

bool DiskFull(const std::string& folder, int err)
{
    if (err == ENOSPC || err == EDQUOT)
        return true;
    struct statvfs st {};
    return err == 0 && ::statvfs(folder.c_str(), &st) == 0 && st.f_bavail == 0;
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// ---- Changes ----

// Why a step of a change failed: an errno value, or a text from the file streams.
struct Failure {
    int err = 0;
    std::string text;
    std::string Reason() const { return err != 0 ? SystemErrorText(err) : text; }
};

void Check(int err)
{
    if (err != 0)
        throw Failure{err, {}};
}

// Gives the record's ranges their old bytes back and the archive its old length, and flushes it.
void RollBack(FileStream& archive, const Record& record)
{
    for (const RangeRecord& range : record.ranges)
        archive.WriteAt(range.offset, range.old.data(), range.old.size());
    if (archive.Size() != record.archiveLength)
        archive.Truncate(record.archiveLength);
    archive.Flush();
}

void Discard(const std::string& recordPath)
{
    ::unlink(recordPath.c_str());
    SyncFolder(ParentFolder(recordPath));
}

// The journal's notes and repairs, with the archive's lock held by `archive`.
std::vector<std::string> RecoverLocked(const std::string& folder, FileStream& archive)
{
    std::vector<std::string> notes;
    for (const auto& [number, path] : RecordFiles(folder)) {
        const std::optional<Record> meta = ReadRecord(path, false);
        if (meta && meta->complete)
            continue;
        const std::optional<Record> record = ReadRecord(path, true);
        if (!record) {
            Discard(path);
            notes.push_back("A damaged record of the journal of " + archive.Path() + " was discarded (" + path +
                            "); the archive was not changed by it.");
            continue;
        }
        RollBack(archive, *record);
        Discard(path);
        notes.push_back("An unfinished change to " + archive.Path() + " was rolled back.");
    }
    return notes;
}

std::vector<Entry> EntriesOf(const std::string& folder)
{
    std::vector<Entry> entries;
    for (const auto& [number, path] : RecordFiles(folder)) {
        const std::optional<Record> r = ReadRecord(path, false);
        if (!r || !r->complete)
            continue;
        Entry e;
        e.number = number;
        e.time = r->time;
        e.kind = r->kind;
        e.textures = r->textures;
        for (const RangeRecord& range : r->ranges)
            e.bytes += static_cast<std::int64_t>(range.newLength);
        e.undoes = r->undoes;
        if (e.kind == "undo")
            for (Entry& earlier : entries)
                if (earlier.number == e.undoes)
                    earlier.undone = true;
        entries.push_back(std::move(e));
    }
    std::reverse(entries.begin(), entries.end());
    return entries;
}

std::optional<Entry> LastUndoableIn(const std::string& folder)
{
    for (const Entry& e : EntriesOf(folder))
        if (e.kind != "undo" && !e.undone)
            return e;
    return std::nullopt;
}

// The texture range i of the record writes.
std::string TextureOfRange(const Record& r, std::size_t i)
{
    if (r.textures.size() == r.ranges.size())
        return r.textures[i];
    std::string all;
    for (const std::string& t : r.textures)
        all += (all.empty() ? "" : ", ") + t;
    return all;
}

}  // namespace

const char* PointName(Point point)
{
    switch (point) {
    case Point::RecordStart: return "record-start";
    case Point::RecordMiddle: return "record-middle";
    case Point::RecordFlushed: return "record-flushed";
    case Point::RangeStart: return "range-start";
    case Point::RangeMiddle: return "range-middle";
    case Point::ArchiveWritten: return "archive-written";
    case Point::ArchiveFlushed: return "archive-flushed";
    case Point::Completed: return "completed";
    }
    return "?";
}

void SetClock(std::function<std::int64_t()> clock) { Clock() = std::move(clock); }
void SetWriteHook(std::function<int(Point, std::size_t)> hook) { Hook() = std::move(hook); }

std::string JournalFolder(const std::string& baseFolder, const std::string& archivePath)
{
    const std::string absolute = AbsolutePath(archivePath);
    char hash[17];
    std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(PathHash(absolute)));
    std::string name = FileNamePart(absolute).substr(0, 200);
    if (name.empty() || name == "." || name == "..")
        name = "archive";
    return baseFolder + "/Backup/" + name + "-" + hash;
}

void Apply(const std::string& baseFolder, FileStream& archive, const Change& change)
{
    const bool writes = std::any_of(change.ranges.begin(), change.ranges.end(),
                                    [](const Range& r) { return !r.bytes.empty(); });
    if (!writes && change.length < 0)
        return;
    for (const Range& range : change.ranges)
        if (range.offset < 0)
            ThrowIoError(io::NegativeSeek);

    const std::string folder = JournalFolder(baseFolder, archive.Path());
    RecoverLocked(folder, archive);

    // The record: what the change is and every byte it replaces.
    Record record;
    record.time = Now();
    record.archivePath = AbsolutePath(archive.Path());
    record.archiveLength = archive.Size();
    record.length = change.length;
    record.kind = change.kind;
    record.undoes = change.undoes;
    record.textures = change.textures;
    for (const Range& range : change.ranges) {
        RangeRecord r;
        r.offset = range.offset;
        r.newLength = range.bytes.size();
        r.newCrc = Crc32(range.bytes.data(), range.bytes.size());
        if (range.offset < record.archiveLength) {
            r.old.resize(static_cast<std::size_t>(
                std::min<std::int64_t>(record.archiveLength - range.offset, std::int64_t(range.bytes.size()))));
            archive.ReadExactAt(range.offset, r.old.data(), r.old.size());
        }
        record.ranges.push_back(std::move(r));
    }
    if (change.length >= 0 && change.length < record.archiveLength) {
        // Cutting the archive replaces its tail: the tail is kept as a range that writes nothing.
        RangeRecord tail;
        tail.offset = change.length;
        tail.old.resize(static_cast<std::size_t>(record.archiveLength - change.length));
        archive.ReadExactAt(tail.offset, tail.old.data(), tail.old.size());
        record.ranges.push_back(std::move(tail));
    }

    // (2) The record, flushed with its folder. Nothing is written into the archive when this fails.
    int number = 1;
    if (const auto files = RecordFiles(folder); !files.empty())
        number = files.back().first + 1;
    const std::string recordPath = folder + "/" + RecordName(number);
    int fd = -1;
    try {
        Check(MakeFolder(baseFolder + "/Backup"));
        Check(MakeFolder(folder));
        const std::vector<std::uint8_t> bytes = EncodeRecord(record);
        Check(At(Point::RecordStart));
        fd = ::open(recordPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0)
            Check(errno);
        const std::size_t half = bytes.size() / 2;
        Check(WriteFd(fd, bytes.data(), half, 0));
        Check(At(Point::RecordMiddle));
        Check(WriteFd(fd, bytes.data() + half, bytes.size() - half, half));
        if (::fsync(fd) != 0)
            Check(errno);
        Check(SyncFolder(folder));
        Check(At(Point::RecordFlushed));
    } catch (const Failure& failure) {
        if (fd >= 0) {
            ::close(fd);
            Discard(recordPath);
        }
        if (DiskFull(folder, failure.err))
            throw Error("Cannot record the change to " + Quoted(archive.Path()) + " in its journal: the disk of " +
                        Quoted(baseFolder + "/Backup") +
                        " is full. Nothing was written into the archive; free some space on that disk and try "
                        "again.");
        throw Error("Cannot record the change to " + Quoted(archive.Path()) + " in its journal " +
                    Quoted(recordPath) + ": " + failure.Reason() + ". Nothing was written into the archive.");
    }

    // (3) The archive, flushed; (4) the record marked complete, flushed. A failure rolls back at once.
    try {
        try {
            for (std::size_t i = 0; i < change.ranges.size(); ++i) {
                const Range& range = change.ranges[i];
                const std::size_t half = range.bytes.size() / 2;
                Check(At(Point::RangeStart, i));
                archive.WriteAt(range.offset, range.bytes.data(), half);
                Check(At(Point::RangeMiddle, i));
                archive.WriteAt(range.offset + std::int64_t(half), range.bytes.data() + half,
                                range.bytes.size() - half);
            }
            Check(At(Point::ArchiveWritten));
            if (change.length >= 0)
                archive.Truncate(change.length);
            archive.Flush();
            Check(At(Point::ArchiveFlushed));
            const std::uint8_t complete = kComplete;
            Check(WriteFd(fd, &complete, 1, kStatusAt));
            if (::fdatasync(fd) != 0)
                Check(errno);
        } catch (const Error& error) {
            throw Failure{0, error.what()};
        }
    } catch (const Failure& failure) {
        ::close(fd);
        const std::string archiveFolder = ParentFolder(record.archivePath);
        std::string text = "Cannot write the change into " + Quoted(archive.Path()) + ": ";
        text += DiskFull(archiveFolder, failure.err)
                    ? "the disk of " + Quoted(archiveFolder) + " is full"
                    : failure.Reason();
        try {
            RollBack(archive, record);
            Discard(recordPath);
            text += ". The archive was rolled back to what it was before";
        } catch (const Error& error) {
            text += ". The archive could not be rolled back at once (" + std::string(error.what()) +
                    "); it is rolled back from its journal the next time it is opened";
        }
        if (DiskFull(archiveFolder, failure.err))
            text += "; free some space on that disk and try again";
        throw Error(text + ".");
    }
    ::close(fd);
    At(Point::Completed);
}

std::vector<std::string> Recover(const std::string& baseFolder, const std::string& archivePath)
{
    const std::string folder = JournalFolder(baseFolder, archivePath);
    bool needed = false;
    for (const auto& [number, path] : RecordFiles(folder)) {
        const std::optional<Record> meta = ReadRecord(path, false);
        needed = needed || !meta || !meta->complete;
    }
    if (!needed)
        return {};
    try {
        FileStream archive(archivePath, FileStream::Mode::WriteExisting);
        return RecoverLocked(folder, archive);
    } catch (const Error& error) {
        return {"An unfinished change to " + archivePath + " could not be rolled back now: " +
                WithFullStop(error.what()) + " It is rolled back the next time the archive is opened."};
    }
}

std::vector<Entry> History(const std::string& baseFolder, const std::string& archivePath)
{
    return EntriesOf(JournalFolder(baseFolder, archivePath));
}

std::optional<Entry> LastUndoable(const std::string& baseFolder, const std::string& archivePath)
{
    return LastUndoableIn(JournalFolder(baseFolder, archivePath));
}

std::string Describe(const Entry& entry)
{
    std::string text = entry.kind;
    if (entry.kind == "undo")
        text += " of change " + std::to_string(entry.undoes);
    if (entry.textures.size() == 1) {
        text += (entry.kind == "undo" ? ", " : " of ") + entry.textures[0];
    } else if (!entry.textures.empty()) {
        text += (entry.kind == "undo" ? ", " : " of ") + std::to_string(entry.textures.size()) + " textures (";
        for (std::size_t i = 0; i < entry.textures.size() && i < 3; ++i)
            text += (i ? ", " : "") + entry.textures[i];
        text += entry.textures.size() > 3 ? ", ...)" : ")";
    }
    return text;
}

UndoResult Undo(const std::string& baseFolder, const std::string& archivePath)
{
    FileStream archive(archivePath, FileStream::Mode::WriteExisting);
    const std::string folder = JournalFolder(baseFolder, archivePath);
    RecoverLocked(folder, archive);
    const std::optional<Entry> target = LastUndoableIn(folder);
    if (!target)
        return {UndoResult::Outcome::NothingToUndo, archivePath + " has no change to undo."};
    const std::string what = Describe(*target);
    const std::string recordPath = folder + "/" + RecordName(target->number);
    const std::optional<Record> record = ReadRecord(recordPath, true);
    if (!record)
        throw Error("Cannot undo the last change to " + Quoted(archivePath) + " (" + what + "): its journal record " +
                    Quoted(recordPath) + " is damaged. Nothing was written.");

    const std::int64_t size = archive.Size();
    for (std::size_t i = 0; i < record->ranges.size(); ++i) {
        const RangeRecord& range = record->ranges[i];
        std::vector<std::uint8_t> now(static_cast<std::size_t>(range.newLength));
        const bool same = range.offset + std::int64_t(range.newLength) <= size &&
                          archive.ReadAt(range.offset, now.data(), now.size()) == now.size() &&
                          Crc32(now.data(), now.size()) == range.newCrc;
        if (!same)
            return {UndoResult::Outcome::ChangedSince,
                    "Cannot undo the last change to " + Quoted(archivePath) + " (" + what + "): the data of " +
                        TextureOfRange(*record, i) +
                        " was changed since by another program. Nothing was written."};
    }

    Change undo;
    undo.kind = "undo";
    undo.undoes = target->number;
    undo.textures = record->textures;
    undo.length = record->archiveLength;
    for (const RangeRecord& range : record->ranges)
        undo.ranges.push_back(Range{range.offset, range.old});
    Apply(baseFolder, archive, undo);
    return {UndoResult::Outcome::Undone, "Undid change " + std::to_string(target->number) + " to " + archivePath +
                                             ": " + what + "."};
}

int Forget(const std::string& baseFolder, const std::string& archivePath)
{
    const std::string folder = JournalFolder(baseFolder, archivePath);
    if (!DirectoryExists(folder))
        return 0;
    std::optional<FileStream> archive;
    if (FileExists(archivePath)) {
        archive.emplace(archivePath, FileStream::Mode::WriteExisting);
        RecoverLocked(folder, *archive);
    }
    const int count = static_cast<int>(RecordFiles(folder).size());
    std::error_code error;
    std::filesystem::remove_all(folder, error);
    if (error)
        throw Error("Cannot delete the journal " + Quoted(folder) + " of " + Quoted(archivePath) + ": " +
                    error.message() + ".");
    SyncFolder(ParentFolder(folder));
    return count;
}

}  // namespace veskar::journal
