// The browser's side of the emulator's names: the name filter that also finds a texture by its dump's
// name, and dumped pictures dropped on the window, each looked up and the first texture found chosen.
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPointer>

#include "gallery/gallery_window.h"

namespace veskar {

void GalleryWindow::UsePackNames(PackNamesService* service)
{
    if (service != ownPackNames_.get())
        ownPackNames_.reset();
    packNames_ = service;
    connect(packNames_, &PackNamesService::NamesReady, this, [this] { FollowPackNames(); });
    FollowPackNames();
}

void GalleryWindow::FollowPackNames()
{
    if (!packNames_ || !model_.FilterHash())
        return;
    if (const std::shared_ptr<const ArchivePackNames> names = packNames_->Names())
        model_.SetPackNames(names);
    else
        packNames_->Want();
}

void GalleryWindow::dragEnterEvent(QDragEnterEvent* event)
{
    if (catalogue_ != nullptr && event->mimeData()->hasUrls() && !DroppedPictures(event->mimeData()->urls()).empty())
        event->acceptProposedAction();
}

void GalleryWindow::dropEvent(QDropEvent* event)
{
    const std::vector<std::string> paths = DroppedPictures(event->mimeData()->urls());
    if (paths.empty())
        return;
    event->acceptProposedAction();
    FindDumpedPictures(paths);
}

void GalleryWindow::FindDumpedPictures(const std::vector<std::string>& paths)
{
    if (catalogue_ == nullptr || paths.empty())
        return;
    StatusLabel->setText(QString("Looking for the textures of %1 %2...")
                             .arg(paths.size())
                             .arg(paths.size() == 1 ? "picture" : "pictures"));
    StatusLabel->show();
    const QPointer<GalleryWindow> self(this);
    packNames_->FindDumps(paths, [self](std::vector<DumpLookup> found) {
        if (self)
            self->ShowDumpsFound(found);
    });
}

void GalleryWindow::ShowDumpsFound(const std::vector<DumpLookup>& found)
{
    if (catalogue_ == nullptr)
        return;
    QStringList lines;
    int chosen = -1;
    for (const DumpLookup& lookup : found) {
        lines << QString::fromStdString(DumpLookupText(lookup, *catalogue_, archiveFileName_.toStdString()));
        if (chosen < 0 && !lookup.matches.empty())
            chosen = lookup.matches.front().row;
    }
    if (chosen >= 0) {
        // A texture the filter hides is shown: the filter is cleared to show it.
        if (model_.RowOfEntry(chosen) < 0) {
            const QSignalBlocker a(FilterEdit), b(PixelFormatBox), c(DataFormatBox);
            FilterEdit->clear();
            PixelFormatBox->setCurrentIndex(0);
            DataFormatBox->setCurrentIndex(0);
            ApplyFilter();
            lines << "The filter was cleared to show it.";
        }
        const int row = model_.RowOfEntry(chosen);
        if (row >= 0) {
            const int listRow = model_.ListRowAt(row);
            ShowListRow(listRow);
            emit ListRowChosen(listRow);
        }
    }
    StatusLabel->setText(lines.join("\n"));
    StatusLabel->show();
}

}  // namespace veskar
