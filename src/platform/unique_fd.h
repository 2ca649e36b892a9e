#pragma once
// An open file descriptor owned by one handle, and the few things done with one: opening a name,
// reading and writing at a position, flushing, asking what it is. Every call that fails returns its
// errno (or leaves it in errno where it says so); nothing here throws.
#include <cstddef>
#include <cstdint>
#include <string>

namespace veskar {

// Owns a descriptor: closes it once, when the handle goes or is reset; a moved-from handle owns
// nothing. release() hands the descriptor over without closing it.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { Reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept
    {
        if (this != &other)
            Reset(other.Release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int Get() const { return fd_; }
    bool Valid() const { return fd_ >= 0; }
    explicit operator bool() const { return Valid(); }
    // The descriptor, no longer owned (-1 when there was none).
    int Release()
    {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Closes what is owned (once) and takes fd instead; returns the errno of the close, 0 when it went
    // well or nothing was open.
    int Reset(int fd = -1);

private:
    int fd_ = -1;
};

// Opening a name. Each returns an empty handle with errno set when the open fails; every descriptor is
// closed on exec.
//
// For reading, never blocking on a FIFO or a device (the descriptor stays non-blocking: for regular
// files that changes nothing); followLinks false fails with ELOOP when the name is a symbolic link.
UniqueFd OpenForReading(const std::string& path, bool followLinks = true);
// A new file for writing (mode 0666 before the umask); fails with EEXIST when anything has the name.
UniqueFd CreateNewFile(const std::string& path);

// What an open descriptor is.
struct FdInfo {
    bool regular = false;
    bool directory = false;
    std::int64_t size = 0;
};
// 0, or the errno of fstat.
int Describe(int fd, FdInfo& info);

// Reads up to n bytes (retrying interrupted reads): how many were read, 0 at the end, -1 with errno set.
std::ptrdiff_t ReadSome(int fd, void* buffer, std::size_t n);
// Reads n bytes at pos, fewer only at the end of the file: how many were read, -1 with errno set.
std::ptrdiff_t ReadAt(int fd, std::uint64_t pos, void* buffer, std::size_t n);
// Writes all n bytes at pos: 0, or the errno (EIO for a write that put nothing).
int WriteAllAt(int fd, const void* buffer, std::size_t n, std::uint64_t pos);
// Makes the file's data and length durable (SyncData), or everything about it (SyncAll): 0 or errno.
int SyncData(int fd);
int SyncAll(int fd);

// Whether another open descriptor holds an exclusive lock on the file at path just now (FileStream's
// ReadExclusive and WriteExisting take one); false when the file cannot be opened.
bool ExclusivelyLockedByAnother(const std::string& path);

}  // namespace veskar
