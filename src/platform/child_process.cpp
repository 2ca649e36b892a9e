/*
 * Starts programs straight from an argument list with posix_spawnp, either left to run
 * (ChildProcess) or with their standard output captured through a pipe (RunForOutput). Both go
 * through Spawn, which puts standard input on the null device and, when given an output
 * descriptor, makes it standard output with standard error on the null device. CodeOf turns a wait
 * status into one exit code that both paths use.
 */
#include "platform/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/errors.h"

extern char** environ;

namespace veskar {

namespace {

// The argv pointers point into `arguments`' strings, so they hold only while `arguments` lives,
// which spans the spawn call.
int Spawn(const std::vector<std::string>& arguments, int outFd)
{
    std::vector<char*> argv;
    for (const std::string& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (outFd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, outFd, 1);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    pid_t pid = -1;
    // posix_spawnp returns its error number instead of setting errno; copying it into errno lets
    // callers use strerror(errno), as the constructor does.
    const int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        errno = error;
        return -1;
    }
    return pid;
}

std::optional<int> CodeOf(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    // A child ended by SIGKILL (9) gives 137, as a shell reports it.
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    // A stopped or continued status has no exit code.
    return std::nullopt;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& arguments)
{
    if (arguments.empty() || arguments[0].empty())
        throw Error("No program was given to start");
    pid_ = Spawn(arguments, -1);
    if (pid_ < 0)
        throw Error("Cannot start \"" + arguments[0] + "\": " + std::strerror(errno) +
                    "; check the editor command (a program in PATH, with %f for the file)");
}

ChildProcess::~ChildProcess()
{
    // Reaps a child that has already ended; WNOHANG means a running one is not waited for.
    if (!exitCode_)
        Running();
}

bool ChildProcess::Running()
{
    if (exitCode_)
        return false;
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
        // A status that is neither an exit nor a signal counts as code 1.
        exitCode_ = CodeOf(status).value_or(1);
        return false;
    }
    // ECHILD means the pid is no longer a child to wait for, so it counts as ended with code 1
    // rather than running forever.
    if (done < 0 && errno == ECHILD) {
        exitCode_ = 1;
        return false;
    }
    return true;
}

std::optional<std::string> RunForOutput(const std::vector<std::string>& arguments, int timeoutMs)
{
    if (arguments.empty())
        return std::nullopt;
    int fds[2];
    // O_CLOEXEC keeps both ends out of the child; dup2 onto descriptor 1 clears the flag on the
    // copy, so the child still writes there.
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return std::nullopt;
    const int pid = Spawn(arguments, fds[1]);
    ::close(fds[1]);
    if (pid < 0) {
        ::close(fds[0]);
        return std::nullopt;
    }
    ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
    std::string out;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int status = 0;
    bool ended = false;
    while (!ended) {
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0)
            out.append(buffer, static_cast<std::size_t>(n));
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            ended = true;
            // What the child wrote just before ending is still in the pipe and is drained here.
            while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0)
                out.append(buffer, static_cast<std::size_t>(n));
        } else if (std::chrono::steady_clock::now() > end) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            ::close(fds[0]);
            return std::nullopt;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ::close(fds[0]);
    // An optional without a value compares unequal to 0, so a status with no code also gives none.
    if (CodeOf(status) != 0)
        return std::nullopt;
    return out;
}

}  // namespace veskar
