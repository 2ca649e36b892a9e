#pragma once
// The terminal a command-line tool runs in: whether standard error is one, and Ctrl+C caught.
#include <memory>

namespace veskar {

bool StandardErrorIsTerminal();

// While one lives, Ctrl+C (SIGINT) ends nothing: it is noted, for the program to finish its work and
// stop. The handling before it comes back when it goes. One at a time.
class InterruptCatch {
public:
    InterruptCatch();
    ~InterruptCatch();
    InterruptCatch(const InterruptCatch&) = delete;
    InterruptCatch& operator=(const InterruptCatch&) = delete;

    // Whether Ctrl+C came since this began.
    bool Interrupted() const;

private:
    struct Previous;
    std::unique_ptr<Previous> previous_;
};

}  // namespace veskar
