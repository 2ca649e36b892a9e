#pragma once
// The viewer's ProgressReporter: a window-modal QProgressDialog over the active window, shown at once
// and kept open until the reporter is destroyed.
#include <QProgressDialog>
#include <QString>

#include "app/progress_reporter.h"

namespace veskar {

class QtProgressReporter : public ProgressReporter {
public:
    QtProgressReporter(const QString& caption, const QString& text, int total);
    void SetProgress(int done, int total) override;
    bool Cancelled() override;

private:
    QProgressDialog dialog_;
};

}  // namespace veskar
