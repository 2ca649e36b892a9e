#pragma once
// File streams and file-system operations with the tool's error texts.
#include <cstddef>
#include <cstdint>
#include <string>

namespace veskar {

// A file opened as a stream. Opening errors throw "Cannot open file ..." / "Cannot create file ...";
// a copy that reads less than asked for throws "Stream read error", a failed write "Stream write error".
class FileStream {
public:
    enum class Mode {
        ReadShared,     // read only, others may read and write meanwhile
        ReadExclusive,  // read only, no other exclusive open at the same time
        WriteExisting,  // an existing file, read and written in place, not truncated; exclusive
        Create,         // created or truncated, written; others may read it
    };

    FileStream(const std::string& path, Mode mode);
    ~FileStream();
    FileStream(const FileStream&) = delete;
    FileStream& operator=(const FileStream&) = delete;

    const std::string& Path() const { return path_; }
    std::int64_t Size() const;

    // Reads up to n bytes at pos; returns how many were read (short only at the end of the file).
    std::size_t ReadAt(std::int64_t pos, void* buffer, std::size_t n) const;
    // Reads exactly n bytes at pos, else throws "Stream read error".
    void ReadExactAt(std::int64_t pos, void* buffer, std::size_t n) const;
    // Writes all of buffer at pos, else throws "Stream write error".
    void WriteAt(std::int64_t pos, const void* buffer, std::size_t n);
    // Appends n bytes read from source at sourcePos to the end of what this stream has written so far.
    // Copies in chunks; a short read throws "Stream read error" after writing what was read.
    void AppendFrom(const FileStream& source, std::int64_t sourcePos, std::int64_t n);
    void Append(const void* buffer, std::size_t n);
    // Makes what was written so far durable, its data and the length (fdatasync); throws "Stream write
    // error" when it cannot.
    void Flush();
    // Cuts the file to length bytes (or extends it with zeros); throws "Stream write error".
    void Truncate(std::int64_t length);

private:
    std::string path_;
    int fd_ = -1;
    std::int64_t appendPos_ = 0;
};

// Reads a whole file; throws "Cannot open file ..." when it cannot be opened.
std::string ReadWholeFile(const std::string& path);
void WriteWholeFile(const std::string& path, const std::string& bytes);

bool FileExists(const std::string& path);        // a regular file (or a link to one)
bool DirectoryExists(const std::string& path);

// Moves a file; never replaces an existing target. Returns false on any failure.
bool MoveFileNoReplace(const std::string& from, const std::string& to);
// Copies a file, replacing the target. Returns the errno of a failure, 0 on success.
int CopyFileReplace(const std::string& from, const std::string& to);
// Deletes a file; a missing file or one that cannot be deleted is passed over.
void DeleteFileQuietly(const std::string& path);

// The process's current folder, and changing it (throws the runtime's I/O error).
std::string CurrentFolder();
void SetCurrentFolder(const std::string& path);

// The text after the last '/' of a path.
std::string FileNamePart(const std::string& path);

}  // namespace veskar
