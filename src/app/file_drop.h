#pragma once
// Local files dragged onto a widget: an event filter that takes a drag when its handler wants the files
// at that point and hands them to it on the drop (a drag it does not want goes on to the widget and its
// other filters). Each kind of drop is a FileDrop of its own on its own
// widget (an archive or pictures onto the main window, pictures onto the list's rows), so that a new
// kind is added beside the others without changing them.
#include <QObject>
#include <QPoint>
#include <QStringList>
#include <functional>

class QMimeData;
class QWidget;

namespace veskar {

class FileDrop : public QObject {
    Q_OBJECT
public:
    // Whether the files (local paths, in the drag's order) may be dropped at `at` (in the widget's
    // coordinates); asked as the drag enters and as it moves.
    using Wants = std::function<bool(const QStringList& paths, const QPoint& at)>;
    // The files dropped at `at`; run once the drop's event has been answered.
    using Dropped = std::function<void(const QStringList& paths, const QPoint& at)>;

    // Makes `target` accept drops and filters its drag events; owned by it.
    FileDrop(QWidget* target, Wants wants, Dropped dropped);

    // The local files a drag carries; empty when it carries anything else too (a web address, text).
    static QStringList LocalFiles(const QMimeData* data);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Wants wants_;
    Dropped dropped_;
};

}  // namespace veskar
