/*
 * Runs a long command's work on a second thread while a local event loop keeps the window's thread
 * answering. Steps and the end come back as queued signals, so the progress window is touched only
 * on its own thread.
 */
#include "app/progress_relay.h"

#include <QEventLoop>
#include <QTimer>
#include <thread>

namespace veskar {

void ProgressRelay::Run(ProgressReporter& progress, std::atomic<bool>& cancel,
                        const std::function<void(const Step& step)>& work)
{
    ProgressRelay relay;
    QObject receiver;
    QEventLoop loop;
    QObject::connect(
        &relay, &ProgressRelay::stepDone, &receiver,
        [&](int done, int total) {
            progress.SetProgress(done, total);
            if (progress.Cancelled())
                cancel = true;
        },
        Qt::QueuedConnection);
    QObject::connect(&relay, &ProgressRelay::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    QTimer poll;
    // Cancel is also looked at between steps, so a step that takes long still sees the press
    // within about 100 ms.
    QObject::connect(&poll, &QTimer::timeout, &receiver, [&] {
        if (progress.Cancelled())
            cancel = true;
    });
    poll.start(100);

    std::thread worker([&] {
        work([&](std::size_t done, std::size_t total) {
            emit relay.stepDone(static_cast<int>(done), static_cast<int>(total));
        });
        emit relay.finished();
    });
    // exec returns once finished arrives; the steps posted before it are handled first, since
    // posted events keep their order.
    loop.exec();
    worker.join();  // also when the loop was left early: the work ends whole
    poll.stop();
}

}  // namespace veskar
