#pragma once
// Noticing that a file was saved, for the command-line tool: the file's size, modification time and
// inode are polled (an editor that writes a new file and renames it over the old one changes the inode).
#include <cstdint>
#include <string>

namespace veskar {

struct FileStamp {
    bool exists = false;
    std::int64_t size = 0;
    std::int64_t modifiedNs = 0;
    std::uint64_t inode = 0;
    bool operator==(const FileStamp&) const = default;
};

FileStamp StampOf(const std::string& path);

// The seam: whether the watched file was saved since the last call.
class FileWatch {
public:
    virtual ~FileWatch() = default;
    // True once for every save: a change that has stood still for the settle time.
    virtual bool Saved() = 0;
};

// Compares the stamp at every call; a change is reported once the stamp has been the same for
// `settlePolls` calls in a row (a file still being written keeps changing), and only while the file
// exists (a rename over it is seen when the new file is in place).
class PollingFileWatch : public FileWatch {
public:
    explicit PollingFileWatch(std::string path, int settlePolls = 2);
    bool Saved() override;

private:
    std::string path_;
    int settlePolls_;
    FileStamp reported_;  // the stamp of the last save reported (or of the start)
    FileStamp seen_;
    int still_ = 0;
};

// What standard input brought while a watch waits on it: nothing yet, a line (Enter), or its end (closed,
// or Ctrl+D on a terminal).
enum class InputEvent { None, Line, Closed };
// Waits up to timeoutMs for standard input; a signal ends the wait early with None.
InputEvent WaitForInput(int timeoutMs);

}  // namespace veskar
