/*
 * Keeps a write-ahead journal for changes to an archive file. Before any byte of a change reaches
 * the archive, a record holding the change's description and every byte it will replace is
 * written, checksummed and flushed into a folder named after the archive's absolute path. Apply
 * then writes and flushes the archive and flips the record's status byte to complete; a failure
 * after the record exists rolls the archive back from it. RecoverLocked, run at the start of Apply
 * and Undo and by Recover and Forget when they find work, rolls back or discards records an
 * earlier process left unfinished. History and Undo read only completed records, and an undo is
 * itself applied as a journaled change.
 */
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

// A 64-bit checksum: four lanes of multiply-rotate rounds over 32-byte blocks, then the tail (the
// constants and rounds of the well-known xxHash64). Fast enough to be lost beside one flush.
constexpr std::uint64_t kP1 = 11400714785074694791ull, kP2 = 14029467366897019727ull,
                        kP3 = 1609587929392839161ull, kP4 = 9650029242287828579ull, kP5 = 2870177450012600261ull;

// r must lie in 1..63, since a shift by 64 is undefined in C++; every caller passes a fixed count
// in that range.
std::uint64_t Rotl(std::uint64_t v, int r) { return (v << r) | (v >> (64 - r)); }
// memcpy allows a block to start at any byte of the caller's buffer without an unaligned load.
std::uint64_t Load64(const std::uint8_t* p)
{
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;  // the machines the tool runs on are little-endian
}
std::uint32_t Load32(const std::uint8_t* p)
{
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
// One accumulator round; Round(0, x) on its own also scrambles a single lane or tail word before
// it is folded in.
std::uint64_t Round(std::uint64_t acc, std::uint64_t input) { return Rotl(acc + input * kP2, 31) * kP1; }
// Folds one finished lane into the final hash; used only when 32 or more bytes were added.
std::uint64_t Merge(std::uint64_t acc, std::uint64_t lane) { return (acc ^ Round(0, lane)) * kP1 + kP4; }

// The checksum of bytes that come in pieces.
class Summer {
public:
    // Bytes are consumed in 32-byte stripes, one 8-byte word per lane, and a partial stripe waits
    // in held_bytes_ until later bytes complete it, so the sum never depends on how the input was
    // split. Example: Add of 10 bytes holds 10; a following Add of 40 takes 22 to complete the
    // stripe, stripes it and holds the last 18, with total_ at 50.
    void Add(const std::uint8_t* p, std::size_t n)
    {
        total_ += n;
        if (held_ > 0) {
            const std::size_t take = std::min(n, sizeof held_bytes_ - held_);
            std::memcpy(held_bytes_ + held_, p, take);
            held_ += take;
            p += take;
            n -= take;
            if (held_ < sizeof held_bytes_)
                return;
            Stripe(held_bytes_);
            held_ = 0;
        }
        // Nothing is held at this point, so full stripes are taken straight from the caller's
        // buffer.
        for (; n >= 32; p += 32, n -= 32)
            Stripe(p);
        // Fewer than 32 bytes remain, so held_ is always below 32 when Add returns.
        std::memcpy(held_bytes_, p, n);
        held_ = n;
    }

    // Computes the sum from the current state without changing it. With fewer than 32 bytes in all
    // the lanes were never striped, and the hash starts from kP5 instead.
    std::uint64_t Sum() const
    {
        std::uint64_t h = kP5;
        if (total_ >= 32) {
            h = Rotl(v_[0], 1) + Rotl(v_[1], 7) + Rotl(v_[2], 12) + Rotl(v_[3], 18);
            for (const std::uint64_t lane : v_)
                h = Merge(h, lane);
        }
        // The total length is mixed in before the held tail, which is then taken 8, then 4, then 1
        // byte at a time.
        h += total_;
        const std::uint8_t* p = held_bytes_;
        const std::uint8_t* const end = p + held_;
        for (; end - p >= 8; p += 8)
            h = Rotl(h ^ Round(0, Load64(p)), 27) * kP1 + kP4;
        if (end - p >= 4) {
            h = Rotl(h ^ (std::uint64_t(Load32(p)) * kP1), 23) * kP2 + kP3;
            p += 4;
        }
        for (; p < end; ++p)
            h = Rotl(h ^ (*p * kP5), 11) * kP1;
        // Final avalanche: xor-shifts and multiplies spread every input bit over the whole result.
        h ^= h >> 33;
        h *= kP2;
        h ^= h >> 29;
        h *= kP3;
        return h ^ (h >> 32);
    }

private:
    void Stripe(const std::uint8_t* p)
    {
        for (int i = 0; i < 4; ++i)
            v_[i] = Round(v_[i], Load64(p + 8 * i));
    }
    // Lane seeds for a seed of 0; 0 - kP1 wraps modulo 2^64.
    std::uint64_t v_[4] = {kP1 + kP2, kP2, 0, 0 - kP1};
    std::uint8_t held_bytes_[32] = {};
    std::size_t held_ = 0;
    std::uint64_t total_ = 0;
};

// Gives the same sum as a Summer fed the same bytes in any pieces, which lets Apply checksum a
// record written in pieces and ReadRecord check it in one pass.
std::uint64_t Sum64(const std::uint8_t* p, std::size_t n)
{
    Summer summer;
    summer.Add(p, n);
    return summer.Sum();
}

// FNV-1a, 64 bits: the journal folder's name for an absolute archive path.
std::uint64_t PathHash(const std::string& text)
{
    // The 64-bit FNV offset basis; each byte is xored in before the multiply by the FNV prime.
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
    // Empty by default; SetClock replaces it for the whole process.
    static std::function<std::int64_t()> clock;
    return clock;
}

std::function<int(Point, std::size_t)>& Hook()
{
    // Empty by default; SetWriteHook replaces it for the whole process.
    static std::function<int(Point, std::size_t)> hook;
    return hook;
}

// Seconds since the Unix epoch from the system clock, unless a clock was set; setting an empty
// function brings the system clock back.
std::int64_t Now()
{
    if (Clock())
        return Clock()();
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Without a hook every point returns 0, and Check then lets the step go on.
int At(Point point, std::size_t range = 0) { return Hook() ? Hook()(point, range) : 0; }

// ---- Records ----
//
// A record file: 40 bytes of head, then the change's description ("meta") and the old bytes of its
// ranges one after another ("data").
//   0  "VSKJRNL1"
//   8  status: 0 the change is under way, 1 complete (the only byte written after the record)
//  16  checksum (Sum64) of every byte from 24 to the end
//  24  meta length (8 bytes), 32 data length (8 bytes)
// Numbers are little-endian. Meta: time, archive path, archive length before, length after (-1),
// kind, undone change, the textures, and per range: offset, new length, checksum of the new bytes, old
// length (the old bytes the archive held there; fewer where the range reached past its end).

constexpr char kMagic[8] = {'V', 'S', 'K', 'J', 'R', 'N', 'L', '1'};
// Offsets within the head follow the layout above; the status byte lies before kSummedFrom, so
// marking a record complete needs no new checksum.
constexpr std::size_t kHeadSize = 40;
constexpr std::size_t kStatusAt = 8;
constexpr std::size_t kSumAt = 16;
constexpr std::size_t kSummedFrom = 24;
// Any other status byte is read as a change under way.
constexpr std::uint8_t kComplete = 1;

// One range of a change as recorded. newSum lets Undo tell whether the archive still holds the
// change's bytes. oldLength is less than newLength when the range ran past the archive's end, and
// it is the only count of bytes stored for the range.
struct RangeRecord {
    std::int64_t offset = 0;
    std::uint64_t newLength = 0;
    std::uint64_t newSum = 0;
    std::uint64_t oldLength = 0;
    std::size_t oldAt = 0;  // where the old bytes are in the record file
};

// length is the archive length the change sets, -1 when it keeps the length; archiveLength is the
// length before the change, to which a roll-back truncates.
struct Record {
    bool complete = false;
    std::int64_t time = 0;
    std::string archivePath;
    std::int64_t archiveLength = 0;
    std::int64_t length = -1;
    std::string kind;
    int undoes = 0;
    std::vector<std::string> textures;
    std::vector<RangeRecord> ranges;
    std::vector<std::uint8_t> file;  // the record file's bytes, when read with its data or being written

    // Valid only when file holds the old bytes, that is when the record was read with its data;
    // after Lay, file holds only head and meta.
    const std::uint8_t* Old(const RangeRecord& range) const { return file.data() + range.oldAt; }
};

// Appends little-endian numbers; a text is its 32-bit length followed by its bytes.
class Writer {
public:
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

// Bounds-checked parse of the meta. A failed read sets ok_ false for good and every later read
// returns 0 or empty, so the caller can check ok() once after many reads.
class Reader {
public:
    Reader(const std::uint8_t* p, std::size_t n) : p_(p), n_(n) {}
    bool ok() const { return ok_; }
    std::uint64_t U64() { return Number(8); }
    std::uint32_t U32() { return static_cast<std::uint32_t>(Number(4)); }
    std::string Text()
    {
        const std::uint32_t length = U32();
        // Compared against the bytes left rather than computing at_ + length, so the check cannot
        // wrap.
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
        // Example: with 100 bytes left and items of 32 bytes, a count above 3 fails; this bounds
        // ReadRecord's loops and allocations by the file's size.
        if (count > (n_ - at_) / itemSize)
            ok_ = false;
        return ok_ ? count : 0;
    }
    bool AtEnd() const { return at_ == n_; }

private:
    // Reads `bytes` bytes little-endian, or fails when fewer are left.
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

void PutLe64(std::uint8_t* p, std::uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Lays out the record file's head (its checksum still 0) and meta in r.file; the old bytes of the
// ranges follow them in the file, each at its oldAt.
void Lay(Record& r)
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
    // Old bytes are stored back to back in range order. The meta's size is known only after this
    // loop, so oldAt is first relative to the head's end. Example: 100 bytes of meta and old
    // lengths 10 and 20 give oldAt 140 and 150 and a file of 170 bytes.
    for (RangeRecord& range : r.ranges) {
        meta.U64(static_cast<std::uint64_t>(range.offset));
        meta.U64(range.newLength);
        meta.U64(range.newSum);
        meta.U64(range.oldLength);
        range.oldAt = kHeadSize + dataLength;  // moved past the meta below
        dataLength += range.oldLength;
    }
    for (RangeRecord& range : r.ranges)
        range.oldAt += meta.out.size();
    // Status 0 (under way) and checksum 0; Apply writes the sum once all summed bytes are in the
    // file.
    r.file.assign(kHeadSize, 0);
    std::memcpy(r.file.data(), kMagic, 8);
    PutLe64(r.file.data() + 24, meta.out.size());
    PutLe64(r.file.data() + 32, dataLength);
    r.file.insert(r.file.end(), meta.out.begin(), meta.out.end());
}

// Reads n bytes of an open file at pos; false on a read error or a short file.
bool ReadFd(int fd, std::uint64_t pos, std::size_t n, std::uint8_t* out)
{
    std::size_t done = 0;
    while (done < n) {
        const ssize_t got = ::pread(fd, out + done, n - done, static_cast<off_t>(pos + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

// Parses a record file. With `withData` the whole file is read and kept, and its checksum checked;
// without, only the head and the meta are read. Nothing when the file is damaged or cannot be read.
// Nothing is allocated beyond what the file holds.
std::optional<Record> ReadRecord(const std::string& path, bool withData)
{
    // O_CLOEXEC keeps the descriptor out of child processes; Closer closes it on every return
    // below.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    // A non-regular file, or one shorter than the head, is treated as damaged.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || std::uint64_t(st.st_size) < kHeadSize)
        return std::nullopt;
    const auto size = static_cast<std::uint64_t>(st.st_size);
    Record r;
    r.file.resize(kHeadSize);
    if (!ReadFd(fd, 0, kHeadSize, r.file.data()) || std::memcmp(r.file.data(), kMagic, 8) != 0)
        return std::nullopt;
    const std::uint64_t metaLength = Le64(r.file.data() + 24);
    const std::uint64_t dataLength = Le64(r.file.data() + 32);
    // The two lengths must account for the file's size exactly; metaLength is checked first so
    // that the subtraction after it cannot wrap.
    if (metaLength > size - kHeadSize || dataLength != size - kHeadSize - metaLength)
        return std::nullopt;
    // Without data only head and meta are kept, so Old() must not be used on such a record.
    r.file.resize(static_cast<std::size_t>(withData ? size : kHeadSize + metaLength));
    if (!ReadFd(fd, kHeadSize, r.file.size() - kHeadSize, r.file.data() + kHeadSize))
        return std::nullopt;
    // The checksum covers bytes 24 to the end (the lengths, the meta and the old bytes) but not
    // the status byte. Without data it is not checked, so a record is then accepted as far as its
    // meta parses.
    if (withData && Sum64(r.file.data() + kSummedFrom, r.file.size() - kSummedFrom) != Le64(r.file.data() + kSumAt))
        return std::nullopt;

    r.complete = r.file[kStatusAt] == kComplete;
    Reader in(r.file.data() + kHeadSize, static_cast<std::size_t>(metaLength));
    r.time = static_cast<std::int64_t>(in.U64());
    r.archivePath = in.Text();
    r.archiveLength = static_cast<std::int64_t>(in.U64());
    r.length = static_cast<std::int64_t>(in.U64());
    r.kind = in.Text();
    r.undoes = static_cast<int>(in.U32());
    // Each text takes at least its 4-byte length and each range 32 bytes; Count uses this to bound
    // the counts.
    const std::uint32_t textures = in.Count(4);
    for (std::uint32_t i = 0; i < textures && in.ok(); ++i)
        r.textures.push_back(in.Text());
    const std::uint32_t ranges = in.Count(32);
    std::uint64_t oldAt = kHeadSize + metaLength;
    for (std::uint32_t i = 0; i < ranges && in.ok(); ++i) {
        RangeRecord range;
        range.offset = static_cast<std::int64_t>(in.U64());
        range.newLength = in.U64();
        range.newSum = in.U64();
        range.oldLength = in.U64();
        range.oldAt = static_cast<std::size_t>(oldAt);
        // oldAt never exceeds size here, so size - oldAt cannot wrap; a range whose old bytes
        // would run past the file marks the record as damaged.
        if (range.offset < 0 || range.oldLength > size - oldAt)
            return std::nullopt;
        oldAt += range.oldLength;
        r.ranges.push_back(range);
    }
    // The meta must be consumed exactly, and the old bytes must end at the file's end.
    if (!in.ok() || !in.AtEnd() || oldAt != size || r.archiveLength < 0)
        return std::nullopt;
    return r;
}

// The record files of a journal folder, oldest first: number and path.
std::vector<std::pair<int, std::string>> RecordFiles(const std::string& folder)
{
    // A missing or unreadable folder gives an empty list.
    std::vector<std::pair<int, std::string>> files;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr)
        return files;
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        // Accepts 1 to 9 digits followed by .jrn, so std::stoi cannot overflow an int; other
        // entries, . and .. included, are skipped. Example: 000012.jrn gives 12.
        if (name.size() < 5 || name.size() > 13 || name.compare(name.size() - 4, 4, ".jrn") != 0 ||
            name.find_first_not_of("0123456789") != name.size() - 4)
            continue;
        files.emplace_back(std::stoi(name.substr(0, name.size() - 4)), folder + "/" + name);
    }
    ::closedir(dir);
    // Sorted by number, so the last entry holds the highest number.
    std::sort(files.begin(), files.end());
    return files;
}

// Zero-padded to six digits, as in 000012.jrn for 12; larger numbers take more digits, up to the
// nine RecordFiles accepts.
std::string RecordName(int number)
{
    char name[32];
    std::snprintf(name, sizeof name, "%06d.jrn", number);
    return name;
}

// ---- Files ----

int SyncFolder(const std::string& folder)
{
    // fsync on a directory makes the creation or removal of its entries durable, not only the
    // files' contents. Returns 0 or an errno.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    const int result = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return result;
}

// Examples: "a/b" gives "a", "/x" gives "/", and "x" gives ".".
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
    // A new folder's entry is flushed in its parent. An existing directory is accepted as it is,
    // and an existing non-directory is reported as ENOTDIR.
    if (::mkdir(folder.c_str(), 0777) == 0)
        return SyncFolder(ParentFolder(folder));
    return errno == EEXIST && DirectoryExists(folder) ? 0 : (errno == EEXIST ? ENOTDIR : errno);
}

// Writes all n bytes at pos, retrying on EINTR; returns 0 or an errno, with EIO for a write that
// made no progress.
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

// realpath resolves links and dot segments only when the path exists; otherwise a relative path is
// only prefixed with the current folder.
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

// err 0 means the failure came as text from the file streams; the disk is then judged full only
// when statvfs reports no blocks available to unprivileged users.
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
    // An errno, or 0 with the text of an Error.
    int err = 0;
    std::string text;
    std::string Reason() const { return err != 0 ? SystemErrorText(err) : text; }
};

// Turns a nonzero errno, or a hook's nonzero result, into a Failure, which Apply's handlers catch.
void Check(int err)
{
    if (err != 0)
        throw Failure{err, {}};
}

// Gives the record's ranges their old bytes back and the archive its old length, and flushes it.
void RollBack(FileStream& archive, const Record& record)
{
    // Ranges come first and the length after: a range that extended the archive kept only the
    // bytes that existed, and the truncate removes the rest. Example: a 100-byte archive given 20
    // bytes at 90 has oldLength 10; the roll-back writes those 10 and truncates 110 back to 100.
    for (const RangeRecord& range : record.ranges)
        archive.WriteAt(range.offset, record.Old(range), static_cast<std::size_t>(range.oldLength));
    if (archive.Size() != record.archiveLength)
        archive.Truncate(record.archiveLength);
    archive.Flush();
}

// Errors from unlink and from the folder sync are ignored.
void Discard(const std::string& recordPath)
{
    ::unlink(recordPath.c_str());
    SyncFolder(ParentFolder(recordPath));
}

// The journal's notes and repairs, with the archive's lock held by `archive`.
std::vector<std::string> RecoverLocked(const std::string& folder, FileStream& archive)
{
    std::vector<std::string> notes;
    // Newest first, so that each roll-back finds the archive as its change left it.
    auto files = RecordFiles(folder);
    std::reverse(files.begin(), files.end());
    // Complete records are skipped after reading only head and meta. A record under way, or one
    // whose head cannot be read, is read whole. If it then fails its layout or checksum it is
    // discarded, since Apply writes nothing into the archive until the record, with its checksum,
    // has been flushed.
    for (const auto& [number, path] : files) {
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
        // A readable unfinished record is rolled back even if the archive was never written: its
        // old bytes are what the archive held then.
        RollBack(archive, *record);
        Discard(path);
        notes.push_back("An unfinished change to " + archive.Path() + " was rolled back.");
    }
    return notes;
}

std::vector<Entry> EntriesOf(const std::string& folder)
{
    // Only complete records count; unfinished or damaged ones are left out. bytes sums the ranges'
    // new lengths. An undo marks the earlier entry it names as undone, and the list is returned
    // newest first.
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
    // Example: changes 1 and 2 followed by 3, an undo of 2, give 1, because 3 is an undo and 2 is
    // undone. An undo is never itself a target.
    for (const Entry& e : EntriesOf(folder))
        if (e.kind != "undo" && !e.undone)
            return e;
    return std::nullopt;
}

// The texture range i of the record writes.
std::string TextureOfRange(const Record& r, std::size_t i)
{
    // Textures line up with ranges only when the counts match. Otherwise, as with the extra tail
    // range of a cut, every texture is named.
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
    // Names of the hook points; "?" for a value outside the enumeration.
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
// The hook is called at each Point of Apply, with the range index at RangeStart and RangeMiddle
// and 0 elsewhere. A nonzero return fails that step as if with that errno, except at Completed,
// whose result is ignored.
void SetWriteHook(std::function<int(Point, std::size_t)> hook) { Hook() = std::move(hook); }

std::string JournalFolder(const std::string& baseFolder, const std::string& archivePath)
{
    // The path's hash keeps archives with the same file name apart. The readable name is cut to
    // 200 bytes, so the entry is at most 217 bytes with the dash and 16 hex digits. Example:
    // /data/a.pak gives base/Backup/a.pak- followed by 16 hex digits.
    const std::string absolute = AbsolutePath(archivePath);
    // 16 hex digits and the terminating NUL.
    char hash[17];
    std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(PathHash(absolute)));
    std::string name = FileNamePart(absolute).substr(0, 200);
    if (name.empty() || name == "." || name == "..")
        name = "archive";
    return baseFolder + "/Backup/" + name + "-" + hash;
}

void Apply(const std::string& baseFolder, FileStream& archive, const Change& change)
{
    // A change that writes no bytes and keeps the length (any negative length) does nothing and
    // leaves no record.
    const bool writes = std::any_of(change.ranges.begin(), change.ranges.end(),
                                    [](const Range& r) { return !r.bytes.empty(); });
    if (!writes && change.length < 0)
        return;
    for (const Range& range : change.ranges)
        if (range.offset < 0)
            ThrowIoError(io::NegativeSeek);

    // Recovering first leaves no unfinished record ahead of this one, so the archive's current
    // bytes are the ones this record describes.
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
        r.newSum = Sum64(range.bytes.data(), range.bytes.size());
        // Only the bytes the archive holds under the range are kept. Example: in a 100-byte
        // archive, 20 bytes at 90 keep 10, and 20 bytes at 120 keep 0 (the clamp's low bound).
        r.oldLength = static_cast<std::uint64_t>(
            std::clamp<std::int64_t>(record.archiveLength - range.offset, 0, std::int64_t(range.bytes.size())));
        record.ranges.push_back(r);
    }
    // Example: cutting a 100-byte archive to 60 adds a range at 60 with newLength 0 and oldLength
    // 40.
    if (change.length >= 0 && change.length < record.archiveLength) {
        // Cutting the archive replaces its tail: the tail is kept as a range that writes nothing.
        RangeRecord tail;
        tail.offset = change.length;
        tail.oldLength = static_cast<std::uint64_t>(record.archiveLength - change.length);
        record.ranges.push_back(tail);
    }
    Lay(record);

    // (2) The record, flushed with its folder. Nothing is written into the archive when this fails.
    // The old bytes go from the archive to the record in pieces; the checksum is written last.
    int number = 1;
    // One past the highest existing number; O_EXCL below refuses a name that already exists.
    if (const auto files = RecordFiles(folder); !files.empty())
        number = files.back().first + 1;
    const std::string recordPath = folder + "/" + RecordName(number);
    int fd = -1;
    try {
        try {
            // The folders are made inside the try, so their failures are reported like any other
            // failure of step (2).
            Check(MakeFolder(baseFolder + "/Backup"));
            Check(MakeFolder(folder));
            Check(At(Point::RecordStart));
            fd = ::open(recordPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd < 0)
                Check(errno);
            // The sum starts with the head's lengths and the meta, then takes each piece of old
            // bytes in file order, matching the single pass ReadRecord makes over bytes 24 to the
            // end.
            Summer sum;
            sum.Add(record.file.data() + kSummedFrom, record.file.size() - kSummedFrom);
            Check(WriteFd(fd, record.file.data(), record.file.size(), 0));
            std::uint64_t total = record.file.size();
            for (const RangeRecord& range : record.ranges)
                total += range.oldLength;
            bool middle = false;
            // 64 KiB pieces bound memory whatever the ranges' sizes.
            std::vector<std::uint8_t> piece(std::size_t(64) << 10);
            for (const RangeRecord& range : record.ranges) {
                for (std::uint64_t done = 0; done < range.oldLength;) {
                    const auto n =
                        static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), range.oldLength - done));
                    // An Error thrown by the archive stream becomes a Failure in the inner catch.
                    archive.ReadExactAt(range.offset + std::int64_t(done), piece.data(), n);
                    sum.Add(piece.data(), n);
                    Check(WriteFd(fd, piece.data(), n, range.oldAt + done));
                    done += n;
                    // RecordMiddle fires once, when the bytes written reach half the record's
                    // size; with little or no old data it fires after the loop instead.
                    if (!middle && range.oldAt + done >= total / 2) {
                        middle = true;
                        Check(At(Point::RecordMiddle));
                    }
                }
            }
            if (!middle)
                Check(At(Point::RecordMiddle));
            // The sum goes into the head only once every summed byte is in the file.
            std::uint8_t stored[8];
            PutLe64(stored, sum.Sum());
            Check(WriteFd(fd, stored, sizeof stored, kSumAt));
            // fsync flushes the record's bytes; the folder sync then makes its new entry durable
            // before the archive is touched.
            if (::fsync(fd) != 0)
                Check(errno);
            Check(SyncFolder(folder));
            Check(At(Point::RecordFlushed));
        } catch (const Error& error) {
            throw Failure{0, error.what()};
        }
    } catch (const Failure& failure) {
        // Only a record this call created is removed; fd stays -1 when open failed, including when
        // the name already existed.
        if (fd >= 0) {
            ::close(fd);
            Discard(recordPath);
        }
        // The archive is still untouched here, so the error says nothing was written into it.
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
                // Each range is written in two halves so the hook can stop a change with a range
                // half written; a range with no bytes writes 0 bytes twice.
                const std::size_t half = range.bytes.size() / 2;
                Check(At(Point::RangeStart, i));
                archive.WriteAt(range.offset, range.bytes.data(), half);
                Check(At(Point::RangeMiddle, i));
                archive.WriteAt(range.offset + std::int64_t(half), range.bytes.data() + half,
                                range.bytes.size() - half);
            }
            Check(At(Point::ArchiveWritten));
            // The truncate follows the ranges, so a cut also drops any bytes a range wrote past
            // the new length.
            if (change.length >= 0)
                archive.Truncate(change.length);
            archive.Flush();
            Check(At(Point::ArchiveFlushed));
            const std::uint8_t complete = kComplete;
            // Only the status byte changes, and it lies outside the checksummed bytes; fdatasync
            // is used because the file's size stays the same.
            Check(WriteFd(fd, &complete, 1, kStatusAt));
            if (::fdatasync(fd) != 0)
                Check(errno);
        } catch (const Error& error) {
            throw Failure{0, error.what()};
        }
    } catch (const Failure& failure) {
        ::close(fd);
        // A full disk is looked for where the archive lives, not where the journal lives.
        const std::string archiveFolder = ParentFolder(record.archivePath);
        std::string text = "Cannot write the change into " + Quoted(archive.Path()) + ": ";
        text += DiskFull(archiveFolder, failure.err)
                    ? "the disk of " + Quoted(archiveFolder) + " is full"
                    : failure.Reason();
        try {
            // The record is read back from its file because record.file holds only head and meta,
            // not the old bytes.
            const std::optional<Record> written = ReadRecord(recordPath, true);
            if (!written)
                throw Error("its journal record " + Quoted(recordPath) + " cannot be read");
            RollBack(archive, *written);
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
    // The change is already complete, so the hook's result is ignored.
    At(Point::Completed);
}

std::vector<std::string> Recover(const std::string& baseFolder, const std::string& archivePath)
{
    // The archive is opened for writing only when some record is under way or has an unreadable
    // head; otherwise no notes are returned and the archive is not touched. Failing to open it
    // gives a note rather than an error.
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
    // Examples: "edit of 4 textures (a, b, c, ...)" for four textures, and "undo of change 3, x"
    // for an undo with one texture.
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
    // The archive is opened for writing and recovered before the last undoable entry is chosen.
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
    // Each range must still hold exactly the bytes the change wrote, judged by the checksum of
    // newLength bytes; otherwise nothing is written. A cut's tail range has newLength 0 and passes
    // when its offset is within the archive.
    for (std::size_t i = 0; i < record->ranges.size(); ++i) {
        const RangeRecord& range = record->ranges[i];
        std::vector<std::uint8_t> now(static_cast<std::size_t>(range.newLength));
        const bool same = range.offset + std::int64_t(range.newLength) <= size &&
                          archive.ReadAt(range.offset, now.data(), now.size()) == now.size() &&
                          Sum64(now.data(), now.size()) == range.newSum;
        if (!same)
            return {UndoResult::Outcome::ChangedSince,
                    "Cannot undo the last change to " + Quoted(archivePath) + " (" + what + "): the data of " +
                        TextureOfRange(*record, i) +
                        " was changed since by another program. Nothing was written."};
    }

    // The undo goes through Apply as a change of kind undo, so it is journaled itself and can be
    // rolled back. Its ranges write the recorded old bytes, and its length restores the length the
    // archive had before.
    Change undo;
    undo.kind = "undo";
    undo.undoes = target->number;
    undo.textures = record->textures;
    // Example: a change that wrote 20 bytes at 90 into a 100-byte archive kept 10 old bytes; the
    // undo writes those 10 and truncates 110 back to 100.
    undo.length = record->archiveLength;
    for (const RangeRecord& range : record->ranges)
        undo.ranges.push_back(
            Range{range.offset, std::vector<std::uint8_t>(record->Old(range), record->Old(range) + range.oldLength)});
    Apply(baseFolder, archive, undo);
    return {UndoResult::Outcome::Undone, "Undid change " + std::to_string(target->number) + " to " + archivePath +
                                             ": " + what + "."};
}

int Forget(const std::string& baseFolder, const std::string& archivePath)
{
    // Without a journal folder there is nothing to forget and 0 is returned.
    const std::string folder = JournalFolder(baseFolder, archivePath);
    if (!DirectoryExists(folder))
        return 0;
    std::optional<FileStream> archive;
    // When the archive exists it is held open and recovered first, so an unfinished change is
    // rolled back before its record is deleted; without the archive file no recovery is done.
    if (FileExists(archivePath)) {
        archive.emplace(archivePath, FileStream::Mode::WriteExisting);
        RecoverLocked(folder, *archive);
    }
    // Counts the record files left after recovery, taken before the folder is removed.
    const int count = static_cast<int>(RecordFiles(folder).size());
    std::error_code error;
    std::filesystem::remove_all(folder, error);
    if (error)
        throw Error("Cannot delete the journal " + Quoted(folder) + " of " + Quoted(archivePath) + ": " +
                    error.message() + ".");
    // Makes the removal of the folder's entry durable in its parent; the result is ignored.
    SyncFolder(ParentFolder(folder));
    return count;
}

}  // namespace veskar::journal
