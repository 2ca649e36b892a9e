#pragma once
// How far a long command has come: the window that shows it (QtProgressReporter in the viewer, none in
// tests unless they give their own) and its Cancel button.

namespace veskar {

// A window showing how far a long command has come, with a Cancel button. It closes when destroyed.
class ProgressReporter {
public:
    virtual ~ProgressReporter() = default;
    virtual void SetProgress(int done, int total) = 0;
    // Whether the user pressed Cancel.
    virtual bool Cancelled() = 0;
};

}  // namespace veskar
