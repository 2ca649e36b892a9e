/*
 * Maps a whole file read-only and private, owning the mapping until munmap in the destructor. Open
 * and TryOpen classify the name with OpenInput and pass its descriptor and size to the
 * constructor. The descriptor can close afterwards because the mapping stands without it. A move
 * hands over the pointer and size and leaves the source empty, so only one object ever unmaps a
 * region.
 */
#include "platform/mapped_file.h"

#include <sys/mman.h>

#include <cerrno>
#include <utility>

#include "platform/errors.h"
#include "platform/files.h"

namespace veskar {

MappedFile::MappedFile(const UniqueFd& fd, std::size_t size, Access access)
{
    // mmap refuses a length of 0. An empty file therefore keeps a null pointer and size 0, and the
    // destructor unmaps nothing.
    if (size == 0)
        return;
    void* p = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd.Get(), 0);
    if (p == MAP_FAILED)
        ThrowIoErrno(errno);
    // A hint only: its result is not checked.
    if (access == Access::Sequential)
        ::madvise(p, size, MADV_SEQUENTIAL);
    data_ = static_cast<const std::uint8_t*>(p);
    size_ = size;
}

MappedFile::~MappedFile()
{
    if (data_ != nullptr)
        ::munmap(const_cast<std::uint8_t*>(data_), size_);
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0))
{
}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept
{
    if (this != &other) {
        // The old mapping moves into gone and is unmapped when the block ends, after the new one
        // has been taken over.
        MappedFile gone(std::move(*this));
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

MappedFile MappedFile::Open(const std::string& path, Access access)
{
    const OpenedInput in = OpenInput(path);
    if (in.kind == OpenedInput::Kind::Directory)
        ThrowCannotOpen(path, EISDIR);
    if (in.kind == OpenedInput::Kind::Other)
        throw Error(NotRegularFileMessage(path));
    if (!in.fd)
        ThrowCannotOpen(path, in.error);
    return MappedFile(in.fd, static_cast<std::size_t>(in.size), access);
}

std::optional<MappedFile> MappedFile::TryOpen(const std::string& path, Access access)
{
    const OpenedInput in = OpenInput(path);
    // No descriptor, whatever the reason, gives none. A mapping failure thrown as Error gives none
    // too.
    if (!in.fd)
        return std::nullopt;
    try {
        return MappedFile(in.fd, static_cast<std::size_t>(in.size), access);
    } catch (const Error&) {
        return std::nullopt;
    }
}

}  // namespace veskar
