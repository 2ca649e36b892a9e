/*
 * InterruptCatch installs a SIGINT handler that only sets a flag, and keeps the previous action in
 * a heap struct so that signal.h stays out of the header. The destructor puts that action back.
 * The flag is shared by the whole file, which is why only one may exist at a time.
 */
#include "platform/terminal.h"

#include <signal.h>
#include <unistd.h>

namespace veskar {

namespace {

// A volatile sig_atomic_t is the type a signal handler may write to portably.
volatile sig_atomic_t interrupted = 0;

void OnInterrupt(int) { interrupted = 1; }

}  // namespace

bool StandardErrorIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

struct InterruptCatch::Previous {
    struct sigaction action {};
};

InterruptCatch::InterruptCatch() : previous_(std::make_unique<Previous>())
{
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    // sa_flags stays 0, without SA_RESTART, so a blocking call cut short by Ctrl+C may fail with
    // EINTR.
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, &previous_->action);
    // Cleared after installing, so a Ctrl+C noted by an earlier catch does not carry over.
    interrupted = 0;
}

InterruptCatch::~InterruptCatch() { ::sigaction(SIGINT, &previous_->action, nullptr); }

bool InterruptCatch::Interrupted() const { return interrupted != 0; }

}  // namespace veskar
