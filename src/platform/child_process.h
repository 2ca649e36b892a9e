#pragma once
// A child process started with an argument list (never through a shell), for the command-line tool.
#include <optional>
#include <string>
#include <vector>

namespace veskar {

class ChildProcess {
public:
    // Starts arguments[0] (looked up in PATH when it holds no '/') with the rest as its arguments, its
    // standard input on the null device. Throws Error naming the program when it cannot be started.
    explicit ChildProcess(const std::vector<std::string>& arguments);
    ~ChildProcess();  // waits for a child that has ended; a running one is left running
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Whether it still runs (an ended child is reaped).
    bool Running();
    // Its exit code once it has ended (128 + the signal when a signal ended it).
    std::optional<int> ExitCode() const { return exitCode_; }

private:
    int pid_ = -1;
    std::optional<int> exitCode_;
};

// Runs the program and returns what it wrote on standard output; none when it cannot be started or
// does not end with 0 within timeoutMs (it is killed then).
std::optional<std::string> RunForOutput(const std::vector<std::string>& arguments, int timeoutMs = 2000);

}  // namespace veskar
