/*
 * Filters drag events on one widget. Drag-enter and drag-move are accepted only when every URL is
 * a local file and the Wants callback agrees for that point. A drop that passes the same test is
 * handed to Dropped from a zero-delay timer, and refused events return false so the widget and its
 * other filters still get them.
 */
#include "app/file_drop.h"

#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QTimer>
#include <QUrl>
#include <QWidget>

namespace veskar {

FileDrop::FileDrop(QWidget* target, Wants wants, Dropped dropped)
    : QObject(target), wants_(std::move(wants)), dropped_(std::move(dropped))
{
    target->setAcceptDrops(true);
    target->installEventFilter(this);
}

QStringList FileDrop::LocalFiles(const QMimeData* data)
{
    QStringList paths;
    if (!data || !data->hasUrls())
        return paths;
    for (const QUrl& url : data->urls()) {
        if (!url.isLocalFile())
            return {};
        paths << url.toLocalFile();
    }
    return paths;
}

bool FileDrop::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        auto* drag = static_cast<QDragMoveEvent*>(event);
        const QStringList paths = LocalFiles(drag->mimeData());
        if (paths.isEmpty() || !wants_(paths, drag->position().toPoint()))
            return false;  // another kind of drop may take it
        drag->acceptProposedAction();
        return true;
    }
    case QEvent::DragLeave: return false;
    case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        const QStringList paths = LocalFiles(drop->mimeData());
        const QPoint at = drop->position().toPoint();
        // The test is repeated at the drop because the drop point can differ from the last move's.
        if (paths.isEmpty() || !wants_(paths, at))
            return false;
        drop->acceptProposedAction();
        // The questions and boxes of the drop come after the drag has ended, not inside its event.
        QTimer::singleShot(0, this, [this, paths, at] { dropped_(paths, at); });
        return true;
    }
    default: return QObject::eventFilter(watched, event);
    }
}

}  // namespace veskar
