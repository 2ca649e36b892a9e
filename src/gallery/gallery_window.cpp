/*
 * Runs the texture browser window: the constructor makes the filter bar, the grid and its
 * delegate, lays them out and wires them together, and SetArchive hands a catalogue to the
 * thumbnail service, the model, the format choosers and the copy finder. Thumbnails are asked for
 * by RequestVisible (visible rows first, then neighbours) and repaint their cells through queued
 * signals. A background thread counts identical copies once the first screen's thumbnails are
 * current. Every deferred call captures generation_, and SetArchive raises it, so results meant
 * for an archive already replaced are dropped.
 */
#include "gallery/gallery_window.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QShortcut>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <set>

#include "catalogue/entry.h"
#include "gallery/gallery_view.h"
#include "operations/copies.h"
#include "platform/cores.h"

namespace veskar {

namespace {

// One Ctrl+wheel step changes the cell side by this many pixels: side 96 and two steps give 128,
// and SetSide clamps the result.
constexpr int kSideStep = 16;

// Only exactly one takes the singular; 0 reads "textures".
QString Textures(int n) { return n == 1 ? QStringLiteral("texture") : QStringLiteral("textures"); }

// The names of the formats the catalogue uses, in the order of their codes.
QStringList NamesInUse(const std::vector<std::string>& column, std::string (*nameOf)(unsigned))
{
    // The set only answers membership; the loop over codes 0 to 255 gives the order, and the
    // contains check keeps a name once when several codes share it.
    const std::set<std::string> used(column.begin(), column.end());
    QStringList names;
    for (unsigned code = 0; code < 256; ++code)
        if (const std::string name = nameOf(code); used.count(name) && !names.contains(QString::fromStdString(name)))
            names << QString::fromStdString(name);
    return names;
}

void Refill(QComboBox& box, const QStringList& names)
{
    // Without the blocker, clearing and refilling would emit currentIndexChanged and run
    // ApplyFilter while the box is half made.
    const QSignalBlocker quiet(box);
    box.clear();
    // The first item carries empty data, the same value SetArchive passes to SetFilter for both
    // formats.
    box.addItem(kAnyFormat, QString());
    for (const QString& name : names)
        box.addItem(name, name);
    // After a refill the chooser always rests on kAnyFormat.
    box.setCurrentIndex(0);
}

}  // namespace

QString GalleryCaption(const QString& archiveFileName, int shown, int total)
{
    if (archiveFileName.isEmpty())
        return QStringLiteral("Textures");
    // The plural follows the total: ("a.arc", 3, 10) gives "Textures - a.arc (3 of 10 textures)",
    // and (1, 1) gives "(1 texture)".
    const QString count = shown == total
                              ? QString::number(total) + " " + Textures(total)
                              : QString::number(shown) + " of " + QString::number(total) + " " + Textures(total);
    return "Textures - " + archiveFileName + " (" + count + ")";
}

GalleryWindow::GalleryWindow(const QAbstractItemModel& list, std::function<int(int)> entryAt, QWidget* parent,
                             std::size_t cacheBytes)
    : QWidget(parent, Qt::Window),
      model_(list, std::move(entryAt),
             [this](int entry) {
                 // model_ is built before thumbnails_, so this callback may run while thumbnails_
                 // is still null; an entry without a failed thumbnail gets an empty text.
                 const std::shared_ptr<const Thumbnail> t = thumbnails_ ? thumbnails_->Find(entry) : nullptr;
                 return t && t->Failed() ? t->error : std::string();
             }),
      thumbnails_(std::make_unique<ThumbnailService>(
          [this](int entry, std::uint64_t change) { emit ThumbnailReady(entry, change); }, cacheBytes))
{
    setObjectName("Gallery");
    resize(900, 640);
    setAcceptDrops(true);
    // Set before ConnectControls, which hands packNames_ to UsePackNames.
    ownPackNames_ = std::make_unique<PackNamesService>();
    packNames_ = ownPackNames_.get();

    // The view must exist before LayOut places it and before ConnectControls reaches its selection
    // model.
    MakeFilterBar();
    MakeView();
    LayOut();
    ConnectControls();
    ConnectRequests();

    // The delegate already holds kDefaultCell, but the grid size is still invalid, so SetSide does
    // not return early and the view gets its grid.
    SetSide(kDefaultCell);
    UpdateCaption();
}

// The name filter, the two format choosers and the cell size.
void GalleryWindow::MakeFilterBar()
{
    FilterEdit = new QLineEdit(this);
    FilterEdit->setObjectName("FilterEdit");
    FilterEdit->setPlaceholderText("Part of the name (Ctrl+F)");
    FilterEdit->setClearButtonEnabled(true);
    PixelFormatBox = new QComboBox(this);
    PixelFormatBox->setObjectName("PixelFormatBox");
    DataFormatBox = new QComboBox(this);
    DataFormatBox->setObjectName("DataFormatBox");
    Refill(*PixelFormatBox, {});
    Refill(*DataFormatBox, {});
    SizeSlider = new QSlider(Qt::Horizontal, this);
    SizeSlider->setObjectName("SizeSlider");
    // The same bounds SetSide clamps to.
    SizeSlider->setRange(kSmallestCell, kLargestCell);
    SizeSlider->setSingleStep(8);
    SizeSlider->setPageStep(32);
    SizeSlider->setFixedWidth(160);
    SizeLabel = new QLabel(this);
    SizeLabel->setObjectName("SizeLabel");
    // Sized for the widest text, so the bar does not shift as the label changes.
    SizeLabel->setMinimumWidth(QFontMetrics(SizeLabel->font()).horizontalAdvance("256 px") + 4);
}

// The grid of cells, drawn by the delegate from the thumbnails.
void GalleryWindow::MakeView()
{
    View = new GalleryView(this);
    View->setObjectName("GalleryView");
    delegate_ = new GalleryDelegate(*thumbnails_, View);
    View->setItemDelegate(delegate_);
    // setModel makes the view's selection model, which ConnectControls connects to.
    View->setModel(&model_);
}

// The filter bar above the grid.
void GalleryWindow::LayOut()
{
    auto* bar = new QHBoxLayout;
    bar->addWidget(new QLabel("Filter:", this));
    bar->addWidget(FilterEdit, 1);
    bar->addWidget(new QLabel("Pixel format:", this));
    bar->addWidget(PixelFormatBox);
    bar->addWidget(new QLabel("Data format:", this));
    bar->addWidget(DataFormatBox);
    bar->addSpacing(12);
    bar->addWidget(new QLabel("Size:", this));
    bar->addWidget(SizeSlider);
    bar->addWidget(SizeLabel);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->addLayout(bar);
    layout->addWidget(View, 1);
    StatusLabel = new QLabel(this);
    StatusLabel->setObjectName("StatusLabel");
    StatusLabel->setWordWrap(true);
    StatusLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Shown only when a drop has something to report; SetArchive hides it again.
    StatusLabel->hide();
    layout->addWidget(StatusLabel);
}

// The filter, the size and the view's scrolling and selection; thumbnails asked for and arrived.
void GalleryWindow::ConnectControls()
{
    requestTimer_ = new QTimer(this);
    requestTimer_->setSingleShot(true);
    // A zero-interval single shot folds many scroll or size changes in one event loop turn into
    // one RequestVisible.
    requestTimer_->setInterval(0);
    connect(requestTimer_, &QTimer::timeout, this, [this] { RequestVisible(); });

    auto* find = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_F), this);
    connect(find, &QShortcut::activated, this, [this] {
        FilterEdit->setFocus(Qt::ShortcutFocusReason);
        FilterEdit->selectAll();
    });
    // Escape closes the window, as it closes the inspector and a dialog.
    auto* close = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    close->setObjectName("CloseShortcut");
    connect(close, &QShortcut::activated, this, &QWidget::close);
    connect(FilterEdit, &QLineEdit::textChanged, this, [this] { ApplyFilter(); });
    connect(PixelFormatBox, &QComboBox::currentIndexChanged, this, [this] { ApplyFilter(); });
    connect(DataFormatBox, &QComboBox::currentIndexChanged, this, [this] { ApplyFilter(); });
    connect(SizeSlider, &QSlider::valueChanged, this, [this](int side) { SetSide(side); });
    connect(View, &GalleryView::ZoomSteps, this, [this](int steps) { SetSide(Side() + steps * kSideStep); });
    // qOverload<> picks start() without an interval.
    connect(View, &GalleryView::Scrolled, requestTimer_, qOverload<>(&QTimer::start));
    connect(View->selectionModel(), &QItemSelectionModel::currentChanged, this, [this] { CellChosen(); });
    connect(&model_, &GalleryModel::Rebuilt, this, [this] {
        UpdateCaption();
        // A rebuild renumbers the cells, so the list's row is shown again at its new place.
        ShowListRow(listRowShown_);
        requestTimer_->start();
    });
    // ThumbnailReady is emitted from worker threads; the queued connection runs ThumbnailArrived
    // on the window's thread. The change value is not used here.
    connect(
        this, &GalleryWindow::ThumbnailReady, this, [this](int entry) { ThumbnailArrived(entry); },
        Qt::QueuedConnection);
    UsePackNames(packNames_);
}

void GalleryWindow::ConnectRequests()
{
    // Enter, a double click and a right click act once the view's handler has returned.
    connect(View, &GalleryView::RowActivated, this, [this](int row) {
        // The row is turned into a list row now, while the model's rows still match it; the
        // captured generation drops the request if another archive is set first.
        const int listRow = model_.ListRowAt(row);
        const std::uint64_t generation = generation_;
        QMetaObject::invokeMethod(
            this,
            [this, listRow, generation] {
                if (generation == generation_)
                    emit InspectRequested(listRow);
            },
            Qt::QueuedConnection);
    });
    connect(View, &GalleryView::RowContextMenu, this, [this](int row, const QPoint& at) {
        // A cell of the selection becomes the current one and the selection stays; another is selected alone.
        const QModelIndex index = model_.index(row);
        if (!View->selectionModel()->isSelected(index))
            View->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
        else if (View->currentIndex() != index)
            View->selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
        const int listRow = model_.ListRowAt(row);
        const std::uint64_t generation = generation_;
        QMetaObject::invokeMethod(
            this,
            [this, listRow, at, generation] {
                if (generation == generation_)
                    emit ContextMenuRequested(listRow, at);
            },
            Qt::QueuedConnection);
    });
}

GalleryWindow::~GalleryWindow()
{
    // The workers stop before the cells they would report to go.
    thumbnails_.reset();
    // The copy finder polls stopCopies_; joining it here keeps it from using this window after it
    // is gone.
    stopCopies_ = true;
    if (copiesFinder_.joinable())
        copiesFinder_.join();
    // Children are otherwise deleted by the QWidget destructor, which runs after model_ is
    // destroyed; deleting the view here keeps it from outliving its model.
    delete View;
    View = nullptr;
}

void GalleryWindow::SetArchive(const QString& archiveFileName, const std::string& archivePath,
                               std::shared_ptr<const TextureCatalogue> catalogue)
{
    // Deferred calls captured with the old value now do nothing.
    ++generation_;
    archiveFileName_ = archiveFileName;
    catalogue_ = catalogue;
    listRowShown_ = -1;
    if (catalogue != nullptr)
        thumbnails_->SetArchive(archivePath, *catalogue);
    else
        thumbnails_->Clear();
    FillFormatChoosers();
    // The format choosers were just refilled with signals blocked, so the filter keeps only its
    // name text.
    model_.SetFilter(FilterEdit->text(), QString(), QString());
    model_.SetCatalogue(catalogue.get());
    // The old archive's counts go; FindCopies brings new ones.
    model_.SetCopyCounts({});
    // Empty with no catalogue, so FindCopies leaves no search pending.
    archivePath_ = catalogue != nullptr ? archivePath : std::string();
    if (ownPackNames_)
        ownPackNames_->SetArchive(archivePath_, catalogue);
    StatusLabel->clear();
    StatusLabel->hide();
    FollowPackNames();
    FindCopies(archivePath_);
}

void GalleryWindow::FindCopies(const std::string& archivePath)
{
    // A search under way is of the archive as it was: it ends at its next row.
    StopCopies();
    copiesPending_ = !archivePath.empty() && catalogue_ != nullptr;
    StartCopiesWhenScreenMade();
}

void GalleryWindow::StopCopies()
{
    stopCopies_ = true;
    if (copiesFinder_.joinable())
        copiesFinder_.join();
    // Cleared only after the join, so the next thread does not start already stopped.
    stopCopies_ = false;
}

void GalleryWindow::hideEvent(QHideEvent* event)
{
    // A closed browser reads nothing more; the search is begun again when it is shown.
    const bool running = copiesFinder_.joinable();
    StopCopies();
    // Only a search cut short is wanted again; one that went through the archive is not repeated.
    if (running && !copiesFound_)
        copiesPending_ = !archivePath_.empty() && catalogue_ != nullptr;
    QWidget::hideEvent(event);
}

void GalleryWindow::StartCopiesWhenScreenMade()
{
    if (!copiesPending_ || !isVisible())
        return;
    // Cells not laid out yet show nothing: the first screen is still to come.
    const std::vector<int> visible = View->VisibleRows();
    // No visible rows while the model has some means the view is not laid out yet; an empty model
    // has nothing to wait for.
    if (visible.empty() && model_.rowCount() > 0)
        return;
    // Any visible thumbnail not yet current defers the search; ThumbnailArrived and RequestVisible
    // call this again.
    for (const int row : visible)
        if (!thumbnails_->Current(model_.EntryAt(row)))
            return;
    copiesPending_ = false;
    StopCopies();
    copiesFound_ = false;
    const std::string archivePath = archivePath_;
    const std::uint64_t generation = generation_;
    // The thread takes its own catalogue pointer and path, so SetArchive may replace both
    // meanwhile.
    copiesFinder_ = std::thread([this, archivePath, catalogue = catalogue_, generation]() mutable {
        LowerThisThreadsPriority();  // after the thumbnails, never before them
        std::vector<int> counts(catalogue->Count(), 0);
        try {
            const std::shared_ptr<const TextureCatalogue> searched =
                std::move(catalogue);  // released before the pages are given back
            // Each row of a group gets the group's size: rows {2, 5, 9} each get 3, and rows in no
            // group keep 0.
            for (const CopyGroup& group : FindIdenticalCopies(archivePath, *searched, &stopCopies_))
                for (const int row : group.rows)
                    counts[static_cast<std::size_t>(row)] = static_cast<int>(group.rows.size());
        } catch (const std::exception&) {
            return;  // an archive that cannot be read has no badges; its cells say what is wrong
        }
        // A stopped search leaves its partial counts unused.
        if (stopCopies_)
            return;
        // Tells hideEvent that this archive needs no new search.
        copiesFound_ = true;
#ifdef __GLIBC__
        malloc_trim(0);  // the search's pages go back to the system
#endif
        // The counts go to the window's thread; the generation check drops them if the archive
        // changed.
        QMetaObject::invokeMethod(
            this,
            [this, generation, counts = std::move(counts)]() mutable {
                if (generation == generation_)
                    model_.SetCopyCounts(std::move(counts));
            },
            Qt::QueuedConnection);
    });
}

void GalleryWindow::FillFormatChoosers()
{
    if (catalogue_ == nullptr) {
        Refill(*PixelFormatBox, {});
        Refill(*DataFormatBox, {});
        return;
    }
    Refill(*PixelFormatBox, NamesInUse(catalogue_->pixelFormats, PixelFormatName));
    Refill(*DataFormatBox, NamesInUse(catalogue_->dataFormats, DataFormatName));
}

void GalleryWindow::ApplyFilter()
{
    // The "any" items carry empty data, so those format filters are left off.
    model_.SetFilter(FilterEdit->text(), PixelFormatBox->currentData().toString(),
                     DataFormatBox->currentData().toString());
    FollowPackNames();
}

void GalleryWindow::UpdateCaption()
{
    setWindowTitle(GalleryCaption(archiveFileName_, model_.rowCount(), model_.Total()));
}

void GalleryWindow::ShowListRow(int listRow)
{
    listRowShown_ = listRow;
    // A negative row clears the selection below.
    const int row = model_.RowOfListRow(listRow);
    // The list following a cell chosen here (a Ctrl or Shift click among others) leaves the selection be.
    const bool chosenHere = listRow >= 0 && listRow == listRowChosen_ && row >= 0 &&
                            View->currentIndex() == model_.index(row) && View->selectionModel()->hasSelection();
    // The mark counts for one echo only.
    listRowChosen_ = -1;
    // The selection changes below emit currentChanged; CellChosen sees this flag and does not ask
    // the list again.
    showing_ = true;
    if (row < 0) {
        View->selectionModel()->clear();
    } else {
        const QModelIndex index = model_.index(row);
        const QItemSelection selected = View->selectionModel()->selection();
        // Several cells: more than one range, or one range over several rows, as rows 3 to 5 with
        // height 3.
        const bool several = selected.size() > 1 || (selected.size() == 1 && selected.first().height() > 1);
        // The cell is selected alone only when something differs, so a matching single selection
        // is left untouched.
        if (!chosenHere && (View->currentIndex() != index || !View->selectionModel()->isSelected(index) || several))
            View->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
        View->scrollTo(index);
    }
    showing_ = false;
}

std::vector<int> GalleryWindow::SelectedEntries() const
{
    std::vector<int> rows = View->SelectedRows();
    if (rows.empty() && View->currentIndex().isValid())
        rows.push_back(View->currentIndex().row());
    std::vector<int> entries;
    entries.reserve(rows.size());
    // Rows past the model's end are skipped.
    for (const int row : rows)
        if (row < model_.rowCount())
            entries.push_back(model_.EntryAt(row));
    return entries;
}

void GalleryWindow::CellChosen()
{
    // Changes made by ShowListRow are the list's own and are not sent back to it.
    if (showing_)
        return;
    const QModelIndex index = View->currentIndex();
    if (!index.isValid())
        return;
    const int listRow = model_.ListRowAt(index.row());
    // A rebuild re-shows this row, and ShowListRow's echo of it keeps the selection.
    listRowShown_ = listRow;
    listRowChosen_ = listRow;
    const std::uint64_t generation = generation_;
    // Asked once the view's own handler has returned: selecting the list's row previews it, and a
    // preview waits for its converter.
    QMetaObject::invokeMethod(
        this,
        [this, listRow, generation] {
            if (generation == generation_)
                emit ListRowChosen(listRow);
        },
        Qt::QueuedConnection);
}

void GalleryWindow::RowsWritten(const std::vector<int>& entries)
{
    // The service is told first, so the repaints and requests below find the old pictures gone.
    thumbnails_->RowsWritten(entries);
    FindCopies(archivePath_);  // a write may make or end copies
    if (ownPackNames_)
        ownPackNames_->ArchiveWritten();  // and changes the names of what it wrote
    FollowPackNames();
    // Repainting now drops the old picture before the new one is made.
    for (const int entry : entries)
        ThumbnailArrived(entry);  // the old picture goes at once
    RequestVisible();
}

int GalleryWindow::Side() const { return delegate_->Side(); }

void GalleryWindow::SetSide(int side)
{
    // 300 becomes 256 and 40 becomes 48.
    side = std::clamp(side, kSmallestCell, kLargestCell);
    {
        // Without the blocker, setValue would emit valueChanged and call SetSide again.
        const QSignalBlocker quiet(SizeSlider);
        SizeSlider->setValue(side);
    }
    SizeLabel->setText(QString::number(side) + " px");
    // An unchanged side returns early, unless the view has no grid yet.
    if (side == delegate_->Side() && View->gridSize().isValid())
        return;
    delegate_->SetSide(side);
    thumbnails_->SetSide(side);
    View->setGridSize(delegate_->CellSize());
    // The current cell stays in view after the cells change size.
    if (View->currentIndex().isValid())
        View->scrollTo(View->currentIndex());
    // Asked after the next layout, once the visible rows are those of the new size.
    requestTimer_->start();
}

void GalleryWindow::ThumbnailArrived(int entry)
{
    const int row = model_.RowOfEntry(entry);
    if (row >= 0)
        View->update(model_.index(row));
    // An entry not shown still counts toward the first screen.
    StartCopiesWhenScreenMade();
}

void GalleryWindow::RequestVisible()
{
    const std::vector<int> visible = View->VisibleRows();
    std::vector<int> entries;
    entries.reserve(visible.size());
    for (const int row : visible)
        entries.push_back(model_.EntryAt(row));
    // Then the rest, nearest first, ahead and back in turn, as far as half the cache holds them: the
    // next pages are ready before they are scrolled to, and the visible ones are not pushed out.
    if (!visible.empty()) {
        const int side = Side();
        // An estimate of one thumbnail's bytes: side 96 gives 96 * 96 * 4 + 256 = 37,120.
        const std::size_t each = static_cast<std::size_t>(side) * static_cast<std::size_t>(side) * 4 + 256;
        // With a bound of 74,240,000 bytes, half is 37,120,000, which holds 1,000 cells of side
        // 96.
        const int budget = static_cast<int>(thumbnails_->CacheBound() / 2 / each);
        // Zero or less when the visible cells fill the budget; the loop then adds none.
        const int around = budget - static_cast<int>(visible.size());
        const int first = visible.front(), last = visible.back(), count = model_.rowCount();
        // With rows 10 to 19 visible it adds 20, 9, 21, 8 and so on, going on one side when the
        // other reaches its end.
        for (int d = 1, added = 0; added < around && (last + d < count || first - d >= 0); ++d) {
            if (last + d < count) {
                entries.push_back(model_.EntryAt(last + d));
                ++added;
            }
            if (added < around && first - d >= 0) {
                entries.push_back(model_.EntryAt(first - d));
                ++added;
            }
        }
    }
    // Visible entries lead the list, so they are asked for first.
    thumbnails_->Want(entries);
    StartCopiesWhenScreenMade();
}

}  // namespace veskar
