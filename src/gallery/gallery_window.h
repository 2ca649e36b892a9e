#pragma once
// The texture browser: every texture of the open archive as a thumbnail, in the list's order, with a
// filter by name and by format and a cell size from 48 to 256 pixels. It follows the main list: a
// cell chosen here is asked to be selected there (which previews it), and the list's selection is
// shown here in turn. Several cells may be selected (Ctrl and Shift clicks, Ctrl+A): the current one
// is the list's row, and the commands on a selection act on all of them. Thumbnails are made by worker threads and
// arrive through queued signals.
//
// The room of src/gallery: the window (this file), its list of cells (gallery_model.h) and the grid
// that draws them (gallery_view.h). It may use Qt and the rooms below it: platform, catalogue, pvr,
// journal, operations (the thumbnail workers) and inspector (a texture's name text); never the
// display or app rooms. It knows the main list only as a Qt item model handed to it.
#include <QString>
#include <QWidget>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "catalogue/catalogue.h"
#include "gallery/gallery_model.h"
#include "gallery/pack_names_service.h"
#include "operations/thumbnails.h"

class QComboBox;
class QDragEnterEvent;
class QDropEvent;
class QLabel;
class QLineEdit;
class QSlider;
class QTimer;

namespace veskar {

class GalleryDelegate;
class GalleryView;

inline const char* const kAnyFormat = "any";

class GalleryWindow : public QWidget {
    Q_OBJECT
public:
    // `list` is the main list's model and `entryAt` the catalogue entry a list row shows.
    GalleryWindow(const QAbstractItemModel& list, std::function<int(int)> entryAt, QWidget* parent = nullptr,
                  std::size_t cacheBytes = kDefaultThumbnailCacheBytes);
    ~GalleryWindow() override;

    // The archive shown (its file name for the caption); null catalogue: none.
    void SetArchive(const QString& archiveFileName, const std::string& archivePath,
                    std::shared_ptr<const TextureCatalogue> catalogue);
    // Shows the list's selected row (-1: none) without asking the list for anything. The row the
    // browser itself last chose keeps the cells selected with it.
    void ShowListRow(int listRow);
    // The catalogue entries of the selected cells, in the browser's order (the current cell's alone when
    // none is selected).
    std::vector<int> SelectedEntries() const;
    // The archive's bytes of these catalogue entries were written: their thumbnails are made again.
    void RowsWritten(const std::vector<int>& entries);

    int Side() const;
    void SetSide(int side);

    // The emulator's names come from this service, which its owner keeps following the archive; without
    // one the window makes its own and feeds it from SetArchive and RowsWritten.
    void UsePackNames(PackNamesService* service);
    PackNamesService& PackNames() { return *packNames_; }
    // Dumped pictures (or pack pictures) dropped here: each looked up (by name, else by picture), the
    // first texture found chosen in the list, and what was found said in StatusLabel.
    void FindDumpedPictures(const std::vector<std::string>& paths);

    GalleryModel& Model() { return model_; }
    ThumbnailService& Thumbnails() { return *thumbnails_; }
    // Asks for the thumbnails of the visible cells first, then of the cells a page around them.
    void RequestVisible();

    QLineEdit* FilterEdit = nullptr;
    QComboBox* PixelFormatBox = nullptr;
    QComboBox* DataFormatBox = nullptr;
    QSlider* SizeSlider = nullptr;
    QLabel* SizeLabel = nullptr;
    GalleryView* View = nullptr;
    QLabel* StatusLabel = nullptr;  // under the grid: what a drop of pictures found

signals:
    // A cell was chosen by a click or a key: the list row to select.
    void ListRowChosen(int listRow);
    // Enter or a double click: the list row to inspect.
    void InspectRequested(int listRow);
    // A right click on a cell: the list row and where the menu goes.
    void ContextMenuRequested(int listRow, const QPoint& globalPosition);
    // From the thumbnail workers (queued to this window's thread).
    void ThumbnailReady(int entry, quint64 change);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    // The widgets, made in this order (the order of the keyboard focus chain), laid out and connected.
    void MakeFilterBar();
    void MakeView();
    void LayOut();
    void ConnectControls();
    void ConnectRequests();

    void ThumbnailArrived(int entry);
    void ApplyFilter();
    void FillFormatChoosers();
    void UpdateCaption();
    void CellChosen();
    void Relayout();
    // Finds the archive's identical copies on a thread of its own, at the lowest priority, once the
    // visible cells are made (the first screen goes first); their counts come back as badges. Hiding
    // the window stops a search under way; it starts again when the window is shown.
    void FindCopies(const std::string& archivePath);
    void StartCopiesWhenScreenMade();
    void StopCopies();
    void hideEvent(QHideEvent* event) override;
    // The model given the names when its filter reads as a dump's name; the names wanted if not made.
    void FollowPackNames();
    void ShowDumpsFound(const std::vector<DumpLookup>& found);

    QString archiveFileName_;
    std::shared_ptr<const TextureCatalogue> catalogue_;  // shared with the main window and the workers
    std::uint64_t generation_ = 0;                       // goes up with every archive shown
    int listRowShown_ = -1;
    int listRowChosen_ = -1;  // the list row last asked for by a click or a key here
    bool showing_ = false;    // the list's selection is being shown: not a choice of the user
    QTimer* requestTimer_ = nullptr;
    GalleryModel model_;
    GalleryDelegate* delegate_ = nullptr;
    std::unique_ptr<ThumbnailService> thumbnails_;
    std::string archivePath_;
    std::thread copiesFinder_;
    std::atomic<bool> stopCopies_{false};   // asks the finder to end early
    std::atomic<bool> copiesFound_{false};  // the finder went through the whole archive
    bool copiesPending_ = false;            // a search is wanted and not yet started
    std::unique_ptr<PackNamesService> ownPackNames_;
    PackNamesService* packNames_ = nullptr;
};

// "Textures - ARCHIVE (N textures)", or "(M of N textures)" while a filter hides some.
QString GalleryCaption(const QString& archiveFileName, int shown, int total);

}  // namespace veskar
