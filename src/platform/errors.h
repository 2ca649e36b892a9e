#pragma once
// Errors that reach the user. Every failure the tool does not expect is thrown as veskar::Error
// carrying the exact text the user sees; the windows and the command-line tool only show it.
#include <optional>
#include <stdexcept>
#include <string>

namespace veskar {

class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A request refused before anything was written, because going on could lose data or act on what
// cannot be trusted (a journal that cannot be read, an archive with several names). The command-line
// tool exits with 2 for it.
class Refusal : public Error {
public:
    using Error::Error;
};

// Runtime I/O error numbers, as the file input routines report them.
namespace io {
inline constexpr int FileNotFound = 2;
inline constexpr int InvalidFileName = 3;
inline constexpr int TooManyOpenFiles = 4;
inline constexpr int AccessDenied = 5;
inline constexpr int ReadBeyondEnd = 100;
inline constexpr int DiskFull = 101;
inline constexpr int InvalidNumericInput = 106;
inline constexpr int NegativeSeek = 131;
}  // namespace io

// Maps an errno value to the runtime's I/O error number; none for errors the runtime has no number for.
std::optional<int> IoCodeFromErrno(int err);

// The text of a runtime I/O error number ("Read beyond end of file", "I/O error 131", ...).
std::string IoErrorText(int code);

[[noreturn]] void ThrowIoError(int code);
// The runtime's error for an errno value it has a number for, else "I/O error N" with the system's number.
[[noreturn]] void ThrowIoErrno(int err);

// The system's own text for an errno value, as used inside stream errors.
std::string SystemErrorText(int err);

// "Cannot open file \"path\". <system text>" and the create variant.
[[noreturn]] void ThrowCannotOpen(const std::string& path, int err);
[[noreturn]] void ThrowCannotCreate(const std::string& path, int err);

inline const char* const kStreamReadError = "Stream read error";
inline const char* const kStreamWriteError = "Stream write error";

// The text an error box shows for an uncaught error: a full stop is appended when the last character
// has a higher code than the full stop itself (so texts ending in '!', ')', '.' or a blank get none).
std::string WithFullStop(const std::string& text);

}  // namespace veskar
