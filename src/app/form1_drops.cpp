// Files dropped on the main window: each kind of drop has a handler of its own, asked in turn; the
// first that takes the files handles the drop.
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>

#include "app/form1.h"
#include "app/guard.h"

namespace veskar {

void TForm1::dragEnterEvent(QDragEnterEvent* event)
{
    const QMimeData* data = event->mimeData();
    if (data->hasUrls() && AreEmulatorPictures(data->urls())) {
        event->acceptProposedAction();
        return;
    }
    QWidget::dragEnterEvent(event);
}

void TForm1::dropEvent(QDropEvent* event)
{
    const QMimeData* data = event->mimeData();
    if (data->hasUrls() && AreEmulatorPictures(data->urls())) {
        event->acceptProposedAction();
        const QList<QUrl> urls = data->urls();
        RunGuarded(dialogs_, [&] { FindEmulatorPictures(urls); });
        return;
    }
    QWidget::dropEvent(event);
}

}  // namespace veskar
