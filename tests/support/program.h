#pragma once
// Running a program of the build from a test: argument list, captured output, exit code.
#include <functional>
#include <string>
#include <vector>

namespace veskar::test {

struct ProgramRun {
    int status = -1;    // the wait status (-1: the program could not be started)
    int exitCode = -1;  // the exit code, 128 + the signal for a program killed by one
    std::string out;
    std::string err;
    bool timedOut = false;  // killed by RunProgramWithin's time limit
};

// Runs program with the arguments (never through a shell), standard output and error captured through
// files in scratchFolder (removed afterwards); in workingFolder when one is given.
ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::string& scratchFolder, const std::string& workingFolder = {});

// The same, but a program still running after `seconds` is killed (timedOut set): a test of something
// that could hang ends by its own limit.
ProgramRun RunProgramWithin(double seconds, const std::string& program, const std::vector<std::string>& args,
                            const std::string& scratchFolder, const std::string& workingFolder = {});

// The same, with standard input a pipe that is closed once `closeWhen` says yes to what the program has
// written on standard output so far (looked at every 50 ms), or when the program ends.
ProgramRun RunProgramClosingInput(double seconds, const std::string& program, const std::vector<std::string>& args,
                                  const std::string& scratchFolder, const std::string& workingFolder,
                                  const std::function<bool(const std::string& out)>& closeWhen);

// How long a run of one of the build's programs on a test's base folder may take at the most (make-demo
// in the sanitizer build on a busy machine takes tens of seconds): a run that waits forever fails its
// test instead of holding it.
inline constexpr double kRunLimit = 120;

// A program of the build that takes "--base BASE" (veskar-tex) run on the base folder: "--base BASE"
// and the arguments, started in the base folder, its output captured there, killed after `seconds`.
ProgramRun RunOnBase(const std::string& program, const std::string& base, const std::vector<std::string>& args,
                     double seconds = kRunLimit);

// The text of the veskar::Error that f throws, or "(no error)".
std::string ErrorText(const std::function<void()>& f);

}  // namespace veskar::test
