#pragma once
// A regular file's bytes mapped read only, whole: one class for every reader that wants a file as
// one span of memory.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "platform/unique_fd.h"

namespace veskar {

class MappedFile {
public:
    // How the bytes will be read: in order from the start (read ahead), or anywhere.
    enum class Access { Sequential, Random };

    // No file: no bytes.
    MappedFile() = default;
    // Maps the first `size` bytes of the file open at fd, its pages read in at once; an empty file
    // maps nothing and gives no bytes. Throws the runtime's I/O error when it cannot be mapped. The
    // mapping keeps no descriptor: fd may be closed after.
    MappedFile(const UniqueFd& fd, std::size_t size, Access access = Access::Random);
    ~MappedFile();
    MappedFile(MappedFile&& other) noexcept;
    MappedFile& operator=(MappedFile&& other) noexcept;
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    // Opens a regular file (without blocking on a FIFO or a device) and maps it whole. Throws "Cannot
    // open file ..." when it cannot be opened or is a folder, "NAME is not a regular file" for anything
    // else.
    static MappedFile Open(const std::string& path, Access access = Access::Random);
    // The same without the errors: none when the name is not a regular file that can be opened and
    // mapped (for readers that read such a file some other way).
    static std::optional<MappedFile> TryOpen(const std::string& path, Access access = Access::Random);

    std::span<const std::uint8_t> Bytes() const { return {data_, size_}; }
    std::size_t Size() const { return size_; }

private:
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace veskar
