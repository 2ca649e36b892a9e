/*
 * Lays out, reads and checks journal record files. Lay builds a record's head and meta and places
 * each range's old and new bytes one after the other behind them. ReadRecord parses a file on disk
 * back into a Record in stages: head, meta, checksum, seal, then the lengths the ranges claim.
 * Each stage can turn the record Damaged with a reason, while a record whose writing may have been
 * cut off before the archive was touched is returned undamaged. Format 2 hashes with XXH3 and
 * binds its state mark to its checksum through Seal; format 1 hashes with XXH64 and keeps a plain
 * state byte.
 */
#include "journal/record.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <limits>

#include <xxhash.h>

#include "journal/internal.h"
#include "platform/errors.h"
#include "platform/folders.h"
#include "platform/unique_fd.h"

namespace veskar::journal::detail {

namespace {

constexpr char kMagic[7] = {'V', 'S', 'K', 'J', 'R', 'N', 'L'};
constexpr std::size_t kHeadSize1 = 40;
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// Appends numbers in little-endian order (U32 of 0x01020304 pushes 04 03 02 01) and texts as a
// 32-bit length followed by the bytes.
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

// Once any read runs past the end, ok() stays false and every later read returns 0 or an empty
// text, so a caller checks once after a run of reads.
class Reader {
public:
    Reader(const std::uint8_t* p, std::size_t n) : p_(p), n_(n) {}
    bool ok() const { return ok_; }
    std::uint64_t U64() { return Number(8); }
    std::uint32_t U32() { return static_cast<std::uint32_t>(Number(4)); }
    std::string Text()
    {
        const std::uint32_t length = U32();
        // Comparing against the bytes left, rather than adding to the position, keeps a huge
        // length from wrapping around.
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
        // With 100 bytes left and 32-byte items, a count above 3 fails at once, so a damaged count
        // cannot drive a long loop or a large allocation.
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

bool ReadFd(int fd, std::uint64_t pos, std::size_t n, std::uint8_t* out)
{
    // True only when every one of the n bytes was read.
    return ReadAt(fd, pos, out, n) == static_cast<std::ptrdiff_t>(n);
}

// The checksum of an open file's bytes from `from` to `size`, read in pieces.
std::optional<std::uint64_t> FileChecksum(int version, int fd, std::uint64_t from, std::uint64_t size)
{
    // Reads in 1 MiB pieces so that a large record never has to be held in memory to be summed.
    std::vector<std::uint8_t> piece(std::size_t(1) << 20);
    // Must give the same value as Checksum for the same version and bytes, as the sum stored in
    // the head is compared against it.
    if (version >= 2) {
        Summer sum;
        for (std::uint64_t at = from; at < size;) {
            const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), size - at));
            if (!ReadFd(fd, at, n, piece.data()))
                return std::nullopt;
            sum.Add(piece.data(), n);
            at += n;
        }
        return sum.Sum();
    }
    XXH64_state_t* state = XXH64_createState();
    XXH64_reset(state, 0);
    bool ok = true;
    for (std::uint64_t at = from; at < size && ok;) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), size - at));
        ok = ReadFd(fd, at, n, piece.data());
        XXH64_update(state, piece.data(), n);
        at += n;
    }
    const std::uint64_t result = XXH64_digest(state);
    XXH64_freeState(state);
    return ok ? std::optional(result) : std::nullopt;
}

Record Damaged(Record r, std::string why)
{
    r.state = State::Damaged;
    r.damage = std::move(why);
    // A damaged record's bytes are dropped so that nothing downstream can apply them.
    r.file.clear();
    return r;
}

// Every range's lengths against each other, the archive's length before and after, and the data.
std::string CheckLengths(const Record& r, std::uint64_t dataLength)
{
    // Rules a record must keep: at most one cut tail, which ends exactly at the old archive's end;
    // every other range keeps exactly the old bytes it overlaps; and the data section holds
    // exactly the bytes the ranges account for.
    if (r.archiveLength < 0)
        return "its archive length " + std::to_string(r.archiveLength) + " is negative";
    std::uint64_t data = 0;
    std::int64_t end = 0;  // where the ranges that write end
    const RangeRecord* tail = nullptr;
    for (const RangeRecord& range : r.ranges) {
        // The bounds use kMax minus the offset, so that offset plus length can never overflow.
        if (range.offset < 0 || range.newLength > std::uint64_t(kMax - range.offset) ||
            range.oldLength > std::uint64_t(kMax - range.offset))
            return "a range at " + std::to_string(range.offset) + " of " + std::to_string(range.newLength) +
                   " bytes lies outside any archive";
        const std::int64_t rangeEnd = range.offset + std::int64_t(range.newLength);
        // A range with no new bytes but some old ones cuts the archive's tail.
        if (range.newLength == 0 && range.oldLength > 0) {
            if (tail != nullptr || range.offset + std::int64_t(range.oldLength) != r.archiveLength)
                return "its cut tail at " + std::to_string(range.offset) + " does not end at the archive's end (" +
                       std::to_string(r.archiveLength) + " bytes)";
            tail = &range;
        } else if (range.oldLength != std::uint64_t(std::clamp<std::int64_t>(r.archiveLength - range.offset, 0,
                                                                             std::int64_t(range.newLength)))) {
            return "the range at " + std::to_string(range.offset) + " keeps " + std::to_string(range.oldLength) +
                   " old bytes of an archive of " + std::to_string(r.archiveLength) + " bytes";
        } else {
            end = std::max(end, rangeEnd);
        }
        // Old bytes are always stored; new bytes only when the record's format holds them.
        data += range.oldLength + (r.HasNewBytes() ? range.newLength : 0);
        if (data > dataLength)
            return "its ranges hold more bytes than the record";
    }
    if (data != dataLength)
        return "its ranges do not account for its " + std::to_string(dataLength) + " data bytes";
    // The length the ranges leave is the tail's offset when one is cut; otherwise it is the larger
    // of the old length and the furthest range end (100 bytes with 20 written at 90 gives 110).
    const std::int64_t after = tail != nullptr ? tail->offset : std::max(r.archiveLength, end);
    if (tail != nullptr && end > after)
        return "it writes past the length it cuts the archive to";
    // A record with new bytes must state that length; otherwise -1 is allowed only without a cut
    // tail.
    const bool fits = r.HasNewBytes() ? r.length == after : (r.length == -1 ? tail == nullptr : r.length == after);
    if (!fits)
        return "its archive length after the change (" + std::to_string(r.length) + ") does not fit its ranges";
    return {};
}

}  // namespace

// Summer owns one XXH3 streaming state, created here and freed by its destructor.
Summer::Summer() : state_(XXH3_createState()) { XXH3_64bits_reset(static_cast<XXH3_state_t*>(state_)); }
Summer::~Summer() { XXH3_freeState(static_cast<XXH3_state_t*>(state_)); }
void Summer::Add(const std::uint8_t* p, std::size_t n) { XXH3_64bits_update(static_cast<XXH3_state_t*>(state_), p, n); }
std::uint64_t Summer::Sum() const { return XXH3_64bits_digest(static_cast<const XXH3_state_t*>(state_)); }

std::uint64_t Checksum(int version, const std::uint8_t* p, std::size_t n)
{
    return version >= 2 ? XXH3_64bits(p, n) : XXH64(p, n, 0);
}

std::uint64_t Seal(std::uint64_t checksum, std::uint64_t state)
{
    std::uint8_t bytes[8];
    PutLe64(bytes, checksum);
    return XXH3_64bits_withSeed(bytes, sizeof bytes, state);
}

std::int64_t Record::LengthAfter() const
{
    // A length of -1 means no explicit length, so the result comes from the old length and the
    // range ends as in CheckLengths.
    if (length >= 0)
        return length;
    std::int64_t end = archiveLength;
    for (const RangeRecord& range : ranges)
        end = std::max(end, range.offset + std::int64_t(range.newLength));
    return end;
}

std::int64_t Record::BytesWritten() const
{
    std::int64_t bytes = 0;
    for (const RangeRecord& range : ranges)
        bytes += std::int64_t(range.newLength);  // bounded by the checked lengths
    return bytes;
}

std::string Record::TextureOfRange(std::size_t i) const
{
    // Texture i belongs to range i only when the counts match; otherwise every range reports all
    // textures joined, such as "a, b".
    if (textures.size() == ranges.size())
        return textures[i];
    std::string all;
    for (const std::string& t : textures)
        all += (all.empty() ? "" : ", ") + t;
    return all;
}

void Lay(Record& r)
{
    // The field order here is the order ReadMeta parses, field for field.
    Writer meta;
    meta.U64(static_cast<std::uint64_t>(r.time));
    meta.Text(r.archivePath);
    meta.U64(static_cast<std::uint64_t>(r.archiveLength));
    meta.U64(static_cast<std::uint64_t>(r.length));
    meta.Text(r.kind);
    meta.U64(static_cast<std::uint64_t>(r.undoes));
    meta.U32(static_cast<std::uint32_t>(r.textures.size()));
    for (const std::string& t : r.textures)
        meta.Text(t);
    meta.U32(static_cast<std::uint32_t>(r.ranges.size()));
    for (const RangeRecord& range : r.ranges) {
        meta.U64(static_cast<std::uint64_t>(range.offset));
        meta.U64(range.newLength);
        meta.U64(range.newSum);
        meta.U64(range.oldLength);
    }
    // Data follows head and meta: each range's old bytes, then its new bytes. With old 10 and new
    // 20 starting at P, oldAt is P, newAt is P+10 and the next range starts at P+30.
    std::uint64_t at = kHeadSize + meta.out.size();
    for (RangeRecord& range : r.ranges) {
        range.oldAt = at;
        range.newAt = at + range.oldLength;
        at = range.newAt + range.newLength;
    }
    // The head holds the magic bytes, the format character, the meta and data lengths at 24 and 32
    // and the number at 40; everything else in it is left zero, and r.file gets only head and
    // meta.
    r.file.assign(kHeadSize, 0);
    std::memcpy(r.file.data(), kMagic, 7);
    r.file[7] = '2';
    PutLe64(r.file.data() + 24, meta.out.size());
    PutLe64(r.file.data() + 32, at - kHeadSize - meta.out.size());
    PutLe64(r.file.data() + 40, static_cast<std::uint64_t>(r.number));
    r.file.insert(r.file.end(), meta.out.begin(), meta.out.end());
}

std::uint64_t FileLength(const Record& r)
{
    // The file ends where the last range's new bytes end, because Lay places ranges in order.
    return r.ranges.empty() ? r.file.size() : r.ranges.back().newAt + r.ranges.back().newLength;
}

std::string UnreadableText(const std::string& path, int err)
{
    return "The journal " + std::string("\"") + path + "\" cannot be read (" + SystemErrorText(err) +
           "): nothing can tell whether the archive beside it is whole. Nothing was read or written; make it "
           "readable for this user (or run as the user who wrote it) and try again";
}

namespace {

// What a record file's head says, read before anything else of it.
struct Head {
    std::uint64_t size = 0;  // the file's length
    std::uint8_t bytes[kHeadSize] = {};
    std::size_t read = 0;            // the bytes of the head the file holds
    std::size_t length = kHeadSize;  // the head's length in its format
    bool unsealed = false;           // format 2, never sealed
    std::uint64_t metaLength = 0, dataLength = 0;
    bool metaFits = false;  // the meta lies inside the file
    bool whole = false;     // the head's lengths add up to the file's
};

// Opens a record without blocking on what is not a regular file; nothing when it is gone, is a link
// (set aside as a stray) or is not a regular file.
std::optional<UniqueFd> OpenRecord(const std::string& path, std::uint64_t& size)
{
    UniqueFd fd = OpenForReading(path, false);
    if (!fd) {
        if (errno == ENOENT || errno == ELOOP)
            return std::nullopt;
        throw Refusal(UnreadableText(path, errno));
    }
    FdInfo st;
    if (Describe(fd.Get(), st) != 0 || !st.regular)
        return std::nullopt;
    size = static_cast<std::uint64_t>(st.size);
    return fd;
}

// Reads the head into h and the version into r; the damage when it is no record's head (empty: it is).
std::string ReadHead(int fd, Record& r, Head& h)
{
    // A file shorter than a head is read as far as it goes; the magic is compared only over the
    // bytes present, so a record cut off inside its first bytes still passes.
    h.read = static_cast<std::size_t>(std::min<std::uint64_t>(h.size, kHeadSize));
    if (!ReadFd(fd, 0, h.read, h.bytes))
        return "it cannot be read";
    if (std::memcmp(h.bytes, kMagic, std::min<std::size_t>(h.read, 7)) != 0)
        return "it is not a journal record";
    // A file too short to hold the format character counts as format 2.
    r.version = h.read >= 8 ? h.bytes[7] - '0' : 2;
    if (r.version != 1 && r.version != 2)
        return "its format " + std::to_string(r.version) + " is not one this version reads";
    h.length = r.version == 1 ? kHeadSize1 : kHeadSize;
    // A format 2 head whose seal and checksum are both zero was never sealed, so its writing may
    // still have been under way.
    h.unsealed = r.version == 2 && Le64(h.bytes + kSealAt) == 0 && Le64(h.bytes + kSumAt) == 0;
    if (h.size >= h.length) {
        h.metaLength = Le64(h.bytes + 24);
        h.dataLength = Le64(h.bytes + 32);
        // With meta length 50 and data length 10, the file is whole only at head length plus 60
        // bytes.
        h.metaFits = h.metaLength <= h.size - h.length;
        h.whole = h.metaFits && h.dataLength == h.size - h.length - h.metaLength;
    }
    return {};
}

// Parses the meta that r.file holds after the head: whether it describes the change whole. What it
// does not describe whole is dropped (kind, textures, ranges).
bool ReadMeta(Record& r, const Head& h)
{
    Reader in(r.file.data() + h.length, static_cast<std::size_t>(h.metaLength));
    r.time = static_cast<std::int64_t>(in.U64());
    r.archivePath = in.Text();
    r.archiveLength = static_cast<std::int64_t>(in.U64());
    r.length = static_cast<std::int64_t>(in.U64());
    r.kind = in.Text();
    // Format 1 stores undoes as 32 bits, format 2 as 64.
    r.undoes = static_cast<std::int64_t>(r.version == 1 ? in.U32() : in.U64());
    // Each text needs at least its 4-byte length prefix and each range its four 8-byte numbers,
    // which bounds the counts.
    const std::uint32_t textures = in.Count(4);
    for (std::uint32_t i = 0; i < textures && in.ok(); ++i)
        r.textures.push_back(in.Text());
    const std::uint32_t ranges = in.Count(32);
    std::uint64_t at = h.length + h.metaLength;
    for (std::uint32_t i = 0; i < ranges && in.ok(); ++i) {
        RangeRecord range;
        range.offset = static_cast<std::int64_t>(in.U64());
        range.newLength = in.U64();
        range.newSum = in.U64();
        range.oldLength = in.U64();
        range.oldAt = at;
        // Positions saturate at kMax instead of wrapping; RangesUnfit then finds them past the
        // file's end.
        at = range.oldLength > kMax - at ? kMax : at + range.oldLength;
        // Format 1 gives a range no position for new bytes.
        if (r.version >= 2) {
            range.newAt = at;
            at = range.newLength > kMax - at ? kMax : at + range.newLength;
        }
        if (in.ok())
            r.ranges.push_back(range);
    }
    // The meta must be consumed exactly: bytes left over also count as not described.
    const bool described = in.ok() && in.AtEnd();
    if (!described) {
        r.ranges.clear();
        r.textures.clear();
        r.kind.clear();
    }
    return described;
}

// The record's state by its seal, checked against its checksum `sum`; the damage when the seal or its
// number is none the journal writes.
std::string ReadState(Record& r, const Head& h, std::uint64_t sum, std::int64_t number)
{
    if (r.version == 2) {
        const std::uint64_t seal = Le64(h.bytes + kSealAt);
        r.state = seal == Seal(sum, kComplete)   ? State::Complete
                  : seal == Seal(sum, kUnderWay) ? State::Unfinished
                                                 : State::Damaged;
        if (r.state == State::Damaged)
            return "its state mark is none the journal writes";
        // The number written inside must match the one from the file name, so a record copied or
        // renamed to another number is damaged.
        if (Le64(h.bytes + 40) != std::uint64_t(number))
            return "it was written as record " + std::to_string(Le64(h.bytes + 40)) + ", not " + std::to_string(number);
        return {};
    }
    // Format 1 marks its state in byte 8: 1 complete, 0 unfinished, anything else damaged.
    r.state = h.bytes[8] == 1 ? State::Complete : h.bytes[8] == 0 ? State::Unfinished : State::Damaged;
    return r.state == State::Damaged ? "its state mark is none the journal writes" : std::string();
}

// Why the ranges or lengths the meta gives do not fit the file; empty when they do.
std::string RangesUnfit(const Record& r, const Head& h)
{
    for (const RangeRecord& range : r.ranges)
        if (range.oldAt + range.oldLength > h.size || (r.version >= 2 && range.newAt + range.newLength > h.size))
            return "a range holds more bytes than the record";
    return CheckLengths(r, h.dataLength);
}

Record Without(Record r, bool keepData)
{
    if (!keepData)
        r.file.clear();
    return r;
}

}  // namespace

std::optional<Record> ReadRecord(const std::string& path, std::int64_t number, bool keepData, bool verify)
{
    Head h;
    const std::optional<UniqueFd> opened = OpenRecord(path, h.size);
    if (!opened)
        return std::nullopt;
    const int fd = opened->Get();
    Record r;
    r.number = number;
    if (const std::string why = ReadHead(fd, r, h); !why.empty())
        return Damaged(r, why);
    // A head cut short is not damage when it is unsealed or holds at most 8 bytes; it is returned
    // undescribed.
    if (h.size < h.length)
        return h.unsealed || h.size <= 8 ? r : Damaged(r, "it is shorter than a record's head");

    // The head and meta (the whole file when its data is wanted), parsed before the checksum is
    // checked, so that a damaged record can still say which change it is.
    r.file.resize(static_cast<std::size_t>(keepData ? h.size : h.metaFits ? h.length + h.metaLength : h.length));
    if (!ReadFd(fd, 0, r.file.size(), r.file.data()))
        return Damaged(r, "it cannot be read");
    const bool described = h.metaFits && ReadMeta(r, h);
    // A sealed record whose lengths do not add up to its file's length was changed after it was
    // written.
    if (!h.whole && !h.unsealed)
        return Damaged(r, "its length does not match its head");
    if (h.unsealed && (!h.whole || !verify))
        return Without(std::move(r), keepData);  // never sealed; recovery looks at what the archive holds

    // Without verify the stored checksum is taken as it is, which keeps listing cheap but lets a
    // mismatch go unseen.
    const auto sum = verify ? FileChecksum(r.version, fd, kSummedFrom, h.size) : std::optional(Le64(h.bytes + kSumAt));
    if (!sum)
        return Damaged(r, "it cannot be read");
    // Taken from the stored checksum, so it tells what the mark claims even when the bytes turn
    // out not to match.
    r.markedComplete =
        r.version == 2 ? Le64(h.bytes + kSealAt) == Seal(Le64(h.bytes + kSumAt), kComplete) : h.bytes[8] == 1;
    if (*sum != Le64(h.bytes + kSumAt)) {
        // An unsealed record, or a format 1 record not marked complete, with a wrong checksum is
        // treated as cut off mid-write rather than damaged.
        if (h.unsealed || (r.version == 1 && h.bytes[8] != 1))
            return Without(std::move(r), keepData);  // its writing was cut off before the archive was touched
        return Damaged(r, "its checksum does not match its bytes");
    }
    if (const std::string why = ReadState(r, h, *sum, number); !why.empty())
        return Damaged(r, why);
    if (!described)
        return Damaged(r, "its description cannot be read");
    if (const std::string why = RangesUnfit(r, h); !why.empty())
        return Damaged(r, why);
    return Without(std::move(r), keepData);
}

}  // namespace veskar::journal::detail
