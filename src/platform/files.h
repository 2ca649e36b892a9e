#pragma once
// File streams and file-system operations with the tool's error texts.
//
// The room of src/platform, the lowest: the operating system behind every room above. Files and
// folders (streams, whole-file writes through a temporary file and a rename, inputs opened without
// blocking; descriptors owned by UniqueFd and their calls in unique_fd.h, names and folders in
// folders.h, files mapped whole in mapped_file.h), memory pages (pages.h), the thread pool
// (thread_pool.h) and the processors (cores.h), small texts (text.h), the terminal (terminal.h), the
// errors and their texts (errors.h), child processes, the file watcher and the editor's command line.
// It alone includes POSIX headers; it uses the C++ library and POSIX only: no other room, no Qt.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/errors.h"
#include "platform/unique_fd.h"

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
    // How many names (hard links) the open file has.
    std::int64_t Names() const;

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
    UniqueFd fd_;
    std::int64_t appendPos_ = 0;
};

// Names from outside (file names, texture names, paths) as texts for the user show them: backslash and
// control characters (C0, DEL and the C1 range as UTF-8 writes it) become \xNN, so that a NUL cannot
// cut a message and no escape sequence reaches a terminal. Everything else is kept as it is.
std::string Escaped(std::string_view text);

// "NAME is not a regular file", the name escaped.
std::string NotRegularFileMessage(const std::string& path);

// An input opened without blocking (a FIFO or a device never holds the open), then checked to be a
// regular file. fd is the descriptor in blocking mode again, or none: error holds the errno of a failed
// open, or kind tells what else was found there (the descriptor is closed then).
struct OpenedInput {
    enum class Kind { Regular, Directory, Other };
    UniqueFd fd;
    int error = 0;
    Kind kind = Kind::Regular;
    std::int64_t size = 0;
};
OpenedInput OpenInput(const std::string& path, bool forWriting = false);

// A failure of OutputFile: the text for the user and the errno behind it.
class FileError : public Error {
public:
    FileError(const std::string& text, int err) : Error(text), errno_(err) {}
    int Errno() const { return errno_; }

private:
    int errno_;
};

// A whole file written under its name only once it is complete: the bytes go to a new temporary file
// in the target's folder, which Commit() renames over the name (a link standing at the name is
// replaced, never followed, unless it leads to a device or a FIFO: see below). Until then, and when anything fails, the
// name keeps what it had and the temporary file is removed. Creating or renaming fails as "Cannot create file ..."; a
// failed write throws an Error naming the file, its folder and the reason ("No space left on device").
//
// With Existing::Replace, a character device or a FIFO at the name, or a link that leads to one
// (/dev/stdout), is written into as it stands, the way cp writes into one (never replaced by a file):
// a FIFO that no program reads from fails at once with a message naming it, never waiting for a
// reader. A folder, a block device or a socket at the name is refused, naming it, before anything is
// written (a folder as "Cannot create file ..."); a link to anything else is replaced as above.
class OutputFile {
public:
    enum class Existing {
        Replace,  // the new file replaces whatever file or link has the name
        Refuse,   // Commit() returns false, writing nothing, when anything has the name
    };
    explicit OutputFile(std::string path, Existing existing = Existing::Replace, bool durable = false);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    const std::string& Path() const { return path_; }
    void Write(const void* buffer, std::size_t n);
    // Appends n bytes of source from sourcePos; a short read throws "Stream read error" after
    // appending what was read.
    void CopyFrom(const FileStream& source, std::int64_t sourcePos, std::int64_t n);
    // Puts the file under its name (durable: its data made durable first). Returns false only for
    // Existing::Refuse when the name is taken.
    bool Commit();

private:
    [[noreturn]] void WriteFailed(int err);
    [[noreturn]] void CreateFailed(int err);
    void Discard();
    // For a name that holds something other than a file (or a link to a device or FIFO): opens the
    // device or FIFO to write into (true), throws for what cannot be written, or returns false when a
    // file stands there now.
    bool OpenInPlace(unsigned mode, bool throughLink);

    std::string path_;
    std::string temp_;
    Existing existing_;
    bool durable_;
    UniqueFd fd_;
    const char* inPlace_ = nullptr;  // "FIFO" or "device": written into the name as it stands
};

// "Cannot write the file "NAME" in the folder "FOLDER": REASON. Nothing there was replaced"
std::string WriteFailedMessage(const std::string& path, int err);

// Reads a whole file; throws "Cannot open file ..." when it cannot be opened, and the runtime's text
// for a file that is not a regular one.
std::string ReadWholeFile(const std::string& path);
// Writes the whole file through OutputFile, replacing what had the name; durable when asked.
void WriteWholeFile(const std::string& path, const std::string& bytes, bool durable = false);

bool FileExists(const std::string& path);  // a regular file (or a link to one)
bool DirectoryExists(const std::string& path);
// Both names lead to the same file (after links).
bool SameFile(const std::string& a, const std::string& b);

// Moves a file; never replaces an existing target. Returns false on any failure.
bool MoveFileNoReplace(const std::string& from, const std::string& to);
// Copies a file, replacing the target (through OutputFile: a link at the target is replaced, a failed
// copy leaves the target as it was). Returns the errno of a failure, 0 on success.
int CopyFileReplace(const std::string& from, const std::string& to);
// Deletes a file; a missing file or one that cannot be deleted is passed over.
void DeleteFileQuietly(const std::string& path);

// The process's current folder, and changing it (throws the runtime's I/O error).
std::string CurrentFolder();
void SetCurrentFolder(const std::string& path);

// The text after the last '/' of a path, and the text up to it ("" for a bare name).
std::string FileNamePart(const std::string& path);
std::string FolderPart(const std::string& path);

}  // namespace veskar
