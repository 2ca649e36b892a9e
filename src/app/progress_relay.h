#pragma once
// Long commands of the viewer run on a worker thread while the window's thread keeps its events going
// and a progress window shows the steps done. ProgressRelay carries the worker's steps and its end to
// the window's thread: its signals are emitted on the worker and received through queued connections.
#include <QObject>
#include <atomic>
#include <cstddef>
#include <functional>

#include "app/progress_reporter.h"

namespace veskar {

class ProgressRelay : public QObject {
    Q_OBJECT
public:
    // How the work tells how far it has come (called on the worker).
    using Step = std::function<void(std::size_t done, std::size_t total)>;

    // Runs work on a worker thread and returns once it has ended. Meanwhile the window's events go on,
    // progress shows each step the work reports, and cancel is set when the progress window's Cancel
    // is pressed (looked at with every step and every 100 ms). work catches what it throws.
    static void Run(ProgressReporter& progress, std::atomic<bool>& cancel,
                    const std::function<void(const Step& step)>& work);

signals:
    void stepDone(int done, int total);
    void finished();
};

}  // namespace veskar
