#pragma once
// The record file of one change, as the journal writes and reads it.
//
// Format 2 (written): 48 bytes of head, then the change's description ("meta"), then per range its
// old bytes followed by its new bytes ("data").
//   0  "VSKJRNL" and the format's version as a digit ('2')
//   8  seal: 0 while the record is being written; Seal(checksum, kUnderWay) once it is written and
//      flushed (the archive may now be written); Seal(checksum, kComplete) once the archive is
//  16  checksum (XXH3, 64 bits) of every byte from 24 to the end
//  24  meta length, 32 data length, 40 the record's number (its file name)
// Meta: time, archive path, archive length before, archive length after, kind, the change it takes
// back, the textures, and per range: offset, new length, checksum of the new bytes, old length (the
// bytes the archive held there; fewer where the range reached past its end).
//
// Format 1 (read only, left by earlier versions): 40 bytes of head ("VSKJRNL1", a status byte at 8:
// 1 complete, checksum at 16 of the bytes from 24, meta and data lengths), meta as above without the
// length after (-1 unless the change cut the archive), only old bytes in the data; its checksums are
// xxHash64 with seed 0.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace veskar::journal::detail {

constexpr std::uint64_t kUnderWay = 1;
constexpr std::uint64_t kComplete = 2;

struct RangeRecord {
    std::int64_t offset = 0;
    std::uint64_t newLength = 0;
    std::uint64_t newSum = 0;
    std::uint64_t oldLength = 0;
    std::uint64_t oldAt = 0;  // where the old bytes are in the record file
    std::uint64_t newAt = 0;  // where the new bytes are (format 2)
};

enum class State {
    Writing,     // never finished being written: nothing of it reached the archive
    Unfinished,  // written; the archive may be partly written
    Complete,
    Damaged,  // not to be trusted: `damage` says why
};

struct Record {
    int version = 2;
    State state = State::Writing;
    std::string damage;
    bool markedComplete = false;  // damaged, but its seal still says the change was completed
    std::int64_t number = 0;
    std::int64_t time = 0;
    std::string archivePath;
    std::int64_t archiveLength = 0;
    std::int64_t length = -1;  // the archive's length after the change (format 1: -1 unless cut)
    std::string kind;
    std::int64_t undoes = 0;
    std::vector<std::string> textures;
    std::vector<RangeRecord> ranges;
    std::vector<std::uint8_t> file;  // the record file's bytes, when read with its data or being written

    bool HasNewBytes() const { return version >= 2; }
    const std::uint8_t* Old(const RangeRecord& range) const { return file.data() + range.oldAt; }
    const std::uint8_t* New(const RangeRecord& range) const { return file.data() + range.newAt; }
    // The archive's length after the change.
    std::int64_t LengthAfter() const;
    // The bytes the change writes.
    std::int64_t BytesWritten() const;
    // "ROW NAME" of the texture range i writes (all of them when the change does not say).
    std::string TextureOfRange(std::size_t i) const;
};

// The checksums: of the format's version, and the seal of a record's state.
std::uint64_t Checksum(int version, const std::uint8_t* p, std::size_t n);
std::uint64_t Seal(std::uint64_t checksum, std::uint64_t state);

// The checksum of bytes that come in pieces (format 2).
class Summer {
public:
    Summer();
    ~Summer();
    Summer(const Summer&) = delete;
    Summer& operator=(const Summer&) = delete;
    void Add(const std::uint8_t* p, std::size_t n);
    std::uint64_t Sum() const;

private:
    void* state_;
};

constexpr std::size_t kHeadSize = 48;
constexpr std::size_t kSealAt = 8;
constexpr std::size_t kSumAt = 16;
constexpr std::size_t kSummedFrom = 24;

// Lays out the record file's head (seal and checksum 0) and meta in r.file and gives every range
// the places of its old and new bytes; the data follows in the file.
void Lay(Record& r);
// The record file's whole length once its data is written.
std::uint64_t FileLength(const Record& r);

// Reads a record file without blocking on what is not a regular file. With `keepData` its bytes are
// kept in file (for a record never sealed: as much as was written); its checksum is checked unless
// `verify` is false (then only its head and meta are read: for a quick look, never for acting on it).
// Every length is checked against the file's size before use. A damaged record keeps what its head and
// meta still say (kind, textures) where they can be read. Nothing when the file is gone; a record that
// exists but cannot be opened throws veskar::Refusal naming it: nothing can tell then whether the archive
// is whole. Which archive the record was written under does not matter: it is trusted only by what the
// archive beside it proves.
std::optional<Record> ReadRecord(const std::string& path, std::int64_t number, bool keepData, bool verify = true);

// The text of a journal, or one of its records, that exists but cannot be read.
std::string UnreadableText(const std::string& path, int err);

// The record files of a journal folder, oldest first, by number; what is named like a record but is not
// a regular file goes into `strays`. No folder (or a file in its place): no records. A folder that
// cannot be read, or a symbolic link in the folder's place, throws veskar::Refusal naming it.
struct RecordFile {
    std::int64_t number = 0;
    std::string path;
};
std::vector<RecordFile> RecordFiles(const std::string& folder, std::vector<std::string>* strays = nullptr);
std::string RecordName(std::int64_t number);

}  // namespace veskar::journal::detail
