/*
 * Runs a program of the build as a child through posix_spawn. Its standard output and error go
 * into files in a scratch folder, which are read and deleted once the child is done. RunProgram
 * and RunProgramWithin pass an empty closeWhen to RunProgramClosingInput, while RunOnBase puts
 * "--base" first and uses the base folder as both scratch and working folder. The wait either
 * blocks, or polls until a deadline and then kills the child, or polls the output so far to decide
 * when to close the child's input pipe.
 */
#include "program.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <thread>

#include "platform/errors.h"
#include "platform/files.h"

// The child gets the test's own environment.
extern char** environ;

namespace veskar::test {

namespace {

std::string TakeFile(const std::string& path)
{
    // A file that was never created gives empty text; the file is removed so the scratch folder
    // holds nothing of the run.
    std::string text = FileExists(path) ? ReadWholeFile(path) : std::string();
    ::unlink(path.c_str());
    return text;
}

}  // namespace

ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::string& scratchFolder, const std::string& workingFolder)
{
    return RunProgramWithin(0, program, args, scratchFolder, workingFolder);
}

ProgramRun RunProgramWithin(double seconds, const std::string& program, const std::vector<std::string>& args,
                            const std::string& scratchFolder, const std::string& workingFolder)
{
    return RunProgramClosingInput(seconds, program, args, scratchFolder, workingFolder, {});
}

ProgramRun RunProgramClosingInput(double seconds, const std::string& program, const std::vector<std::string>& args,
                                  const std::string& scratchFolder, const std::string& workingFolder,
                                  const std::function<bool(const std::string& out)>& closeWhen)
{
    const std::string outPath = scratchFolder + "/.stdout";
    const std::string errPath = scratchFolder + "/.stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child opens these by path at spawn time, and O_TRUNC keeps an earlier run's output out.
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int input[2] = {-1, -1};
    // O_CLOEXEC keeps both pipe ends out of the child except as descriptor 0, because dup2 clears
    // the flag on its copy. The child therefore sees end of input once the parent closes input[1].
    // If pipe2 fails, both stay -1 and the child inherits standard input.
    if (closeWhen && ::pipe2(input, O_CLOEXEC) == 0)
        posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    if (!workingFolder.empty())
        posix_spawn_file_actions_addchdir_np(&actions, workingFolder.c_str());
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // argv needs char*; the pointers stay valid because all is not changed again.
    for (std::string& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    ProgramRun run;
    pid_t pid = 0;
    const bool spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) == 0;
    // The parent drops its read end right away so that the child holds the only one.
    if (input[0] >= 0)
        ::close(input[0]);
    if (spawned && input[1] >= 0) {
        // With seconds 0 the deadline is never checked, because of the seconds > 0 test below, so
        // the run has no limit.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (waitpid(pid, &run.status, WNOHANG) == 0) {
            // closeWhen is consulted only while the write end is still open.
            if (input[1] >= 0 && closeWhen(FileExists(outPath) ? ReadWholeFile(outPath) : std::string())) {
                ::close(input[1]);
                input[1] = -1;
            }
            if (seconds > 0 && std::chrono::steady_clock::now() >= deadline) {
                run.timedOut = true;
                kill(pid, SIGKILL);
                waitpid(pid, &run.status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // A child killed by SIGKILL (9) gives 128 + 9 = 137.
        run.exitCode = WIFEXITED(run.status) ? WEXITSTATUS(run.status) : 128 + WTERMSIG(run.status);
    } else if (spawned) {
        // Without a limit the parent blocks until the child ends.
        if (seconds <= 0) {
            waitpid(pid, &run.status, 0);
        } else {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
            while (waitpid(pid, &run.status, WNOHANG) == 0) {
                if (std::chrono::steady_clock::now() >= deadline) {
                    run.timedOut = true;
                    kill(pid, SIGKILL);
                    waitpid(pid, &run.status, 0);
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        // When the spawn fails, none of this runs and status and exitCode stay -1.
        run.exitCode = WIFEXITED(run.status) ? WEXITSTATUS(run.status) : 128 + WTERMSIG(run.status);
    }
    if (input[1] >= 0)
        ::close(input[1]);
    posix_spawn_file_actions_destroy(&actions);
    run.out = TakeFile(outPath);
    run.err = TakeFile(errPath);
    return run;
}

ProgramRun RunOnBase(const std::string& program, const std::string& base, const std::vector<std::string>& args,
                     double seconds)
{
    std::vector<std::string> all = {"--base", base};
    all.insert(all.end(), args.begin(), args.end());
    return RunProgramWithin(seconds, program, all, base, base);
}

std::string ErrorText(const std::function<void()>& f)
{
    try {
        f();
    } catch (const Error& e) {
        return e.what();
    }
    return "(no error)";
}

}  // namespace veskar::test
