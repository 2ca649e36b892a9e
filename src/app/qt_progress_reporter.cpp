/*
 * Wraps a QProgressDialog that opens at once over the active window and stays open until the
 * reporter is destroyed.
 */
#include "app/qt_progress_reporter.h"

#include <QApplication>

namespace veskar {

QtProgressReporter::QtProgressReporter(const QString& caption, const QString& text, int total)
    : dialog_(text, "Cancel", 0, total, QApplication::activeWindow())
{
    dialog_.setWindowTitle(caption);
    dialog_.setWindowModality(Qt::WindowModal);
    dialog_.setMinimumDuration(0);
    // Reaching the maximum neither hides nor resets the dialog.
    dialog_.setAutoClose(false);
    dialog_.setAutoReset(false);
    dialog_.setValue(0);
    dialog_.show();
}

void QtProgressReporter::SetProgress(int done, int total)
{
    // The maximum is set first so that a done above the old total is not ignored.
    dialog_.setMaximum(total);
    dialog_.setValue(done);
}

bool QtProgressReporter::Cancelled() { return dialog_.wasCanceled(); }

}  // namespace veskar
