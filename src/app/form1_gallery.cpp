// The main window's side of the texture browser: "Browse textures..." and Ctrl+B, the window wired
// to the list (a cell chosen there selects the list's row, the list's selection is shown there), the
// commands on several selected cells ("Export selected...", "Edit selected in image editor..."), the
// archive it follows, and the one place every write reports the rows it wrote.
#include <QAction>
#include <QItemSelectionModel>
#include <QKeySequence>
#include <QMenu>
#include <algorithm>

#include "app/edit_session.h"
#include "app/export_selected_command.h"
#include "app/form1.h"
#include "app/guard.h"
#include "app/import_commands.h"
#include "gallery/gallery_window.h"
#include "gallery/pack_names_service.h"

namespace veskar {

namespace {

// More textures than this opened in the image editor at once are asked about first.
constexpr std::size_t kEditorWindowsAsked = 10;

}  // namespace

void TForm1::AddBrowserCommands()
{
    PopupMenu1->addSeparator()->setObjectName("BrowseSeparator");
    BrowseTextures1 = PopupMenu1->addAction("Browse textures...");
    BrowseTextures1->setObjectName("BrowseTextures1");
    BrowseTextures1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_B));
    BrowseTextures1->setShortcutContext(Qt::WindowShortcut);
    addAction(BrowseTextures1);  // Ctrl+B anywhere in the main window
    connect(BrowseTextures1, &QAction::triggered, this, [this] { ClearStatusLine(); });
    connect(BrowseTextures1, &QAction::triggered, this, [this] { BrowseTextures1Click(); });

    // The commands on the browser's selected cells, in the menu only while the browser shows it on several.
    selectionSeparator_ = new QAction(this);
    selectionSeparator_->setSeparator(true);
    selectionSeparator_->setObjectName("SelectionSeparator");
    ExportSelected1 = new QAction("Export selected...", this);
    ExportSelected1->setObjectName("ExportSelected1");
    EditSelected1 = new QAction("Edit selected in image editor...", this);
    EditSelected1->setObjectName("EditSelected1");
    for (QAction* action : {ExportSelected1, EditSelected1})
        connect(action, &QAction::triggered, this, [this] { ClearStatusLine(); });
    connect(ExportSelected1, &QAction::triggered, this, [this] { ExportSelected1Click(); });
    connect(EditSelected1, &QAction::triggered, this, [this] { EditSelected1Click(); });
    // Taken out again once the menu has closed and its command (if one was chosen) has been handed over.
    connect(PopupMenu1, &QMenu::aboutToHide, this, [this] {
        QMetaObject::invokeMethod(
            this, [this] { ShowSelectionCommands(false); }, Qt::QueuedConnection);
    });
}

void TForm1::ShowSelectionCommands(bool shown)
{
    // After every item of the menu, or out of it.
    for (QAction* action : {selectionSeparator_, ExportSelected1, EditSelected1}) {
        PopupMenu1->removeAction(action);
        if (shown)
            PopupMenu1->addAction(action);
    }
}

void TForm1::ExportSelected1Click()
{
    RunGuarded(dialogs_, [&] {
        if (!Gallery || !state_.indexLoaded)
            return;
        RunExport([&](ExportAllStop* stop) {
            ExportSelectedCommand(dialogs_, state_.folders, state_.catalogue, ArchivePath(), Gallery->SelectedEntries(),
                                  state_.exportFolder, stop);
        });
    });
}

void TForm1::EditSelected1Click()
{
    RunGuarded(dialogs_, [&] {
        if (!Gallery || !state_.indexLoaded)
            return;
        std::vector<int> entries;
        for (const int entry : Gallery->SelectedEntries())
            if (entry >= 0 && static_cast<std::size_t>(entry) < state_.catalogue->Count())
                entries.push_back(entry);
        if (entries.size() > kEditorWindowsAsked &&
            !dialogs_.Ask(kApplicationTitle,
                          DisplayText("Open the " + std::to_string(entries.size()) +
                                      " selected textures in the image editor? Each one opens in a window of its "
                                      "own, and every save is written into its texture."),
                          "Open them", "Cancel"))
            return;
        // One editing each, as "Edit in image editor..." starts it; the first that cannot start ends it.
        std::vector<std::string> names;
        for (const int entry : entries) {
            if (!Edits->Start(state_.folders, ArchivePath(), state_.catalogue, entry))
                break;
            names.push_back(state_.catalogue->names[static_cast<std::size_t>(entry)]);
        }
        if (names.size() > 1) {
            std::string list;
            for (const std::string& name : names)
                list += (list.empty() ? "" : ", ") + name;
            ShowStatus(
                DisplayText(std::to_string(names.size()) + " textures in editing (" + list + "); every save is written")
                    .toStdString());
        }
    });
}

void TForm1::BrowseTextures1Click()
{
    RunGuarded(dialogs_, [&] {
        if (!Gallery) {
            Gallery = new GalleryWindow(
                ListView1->Rows(), [this](int row) { return ListView1->Rows().EntryAt(row); }, this);
            Gallery->UsePackNames(&PackNamesOfArchive());
            connect(Gallery, &GalleryWindow::ListRowChosen, this, [this](int row) { ChooseListRow(row); });
            connect(Gallery, &GalleryWindow::InspectRequested, this, [this](int row) {
                ChooseListRow(row);
                Inspect1Click();
            });
            connect(Gallery, &GalleryWindow::ContextMenuRequested, this, [this](int row, const QPoint& at) {
                ChooseListRow(row);
                if (popupAllowed_ && SelectedListRow() == row) {
                    ShowSelectionCommands(Gallery->SelectedEntries().size() > 1);
                    PopupMenu1->popup(at);
                }
            });
            connect(ListView1->selectionModel(), &QItemSelectionModel::selectionChanged, Gallery,
                    [this] { Gallery->ShowListRow(SelectedListRow()); });
            connect(this, &TForm1::RowsWritten, Gallery, [this](const QList<int>& entries) {
                Gallery->RowsWritten(std::vector<int>(entries.begin(), entries.end()));
            });
            FollowArchiveInBrowser();
            Gallery->ShowListRow(SelectedListRow());
        }
        Gallery->show();
        Gallery->raise();
        Gallery->activateWindow();
        Gallery->RequestVisible();
    });
}

void TForm1::FollowArchiveInBrowser()
{
    const bool shown = state_.indexLoaded && ListView1->Rows().Catalogue() != nullptr;
    if (packNames_)
        packNames_->SetArchive(ArchivePath(), shown ? state_.catalogue : nullptr);
    if (!Gallery)
        return;
    ArchivePalettes();
    Gallery->Thumbnails().SetPalettes(palettes_);  // before the thumbnails of the archive are asked for
    Gallery->SetArchive(QString::fromStdString(state_.archiveFileName), ArchivePath(),
                        shown ? state_.catalogue : nullptr);
}

void TForm1::ChooseListRow(int row)
{
    RunGuarded(dialogs_, [&] {
        if (row < 0 || row >= ListView1->rowCount())
            return;
        // Selected as a click in the list selects it: the selection previews it.
        if (SelectedListRow() != row)
            ListView1->selectRow(row);
        ListView1->scrollTo(ListView1->model()->index(row, 0));
    });
}

void TForm1::NoteRowsWritten(const std::vector<int>& entries)
{
    RememberArchive();  // the viewer's own write (or one it has now seen)
    if (packNames_)
        packNames_->ArchiveWritten();  // the names of what was written change
    emit RowsWritten(QList<int>(entries.begin(), entries.end()));
    // The Display, and an open inspector with it, show the new texture when they show one written; the
    // texture selected in the list is previewed again when it was written before its preview came.
    const int listRow = SelectedListRow();
    const int selected = listRow >= 0 ? ListView1->Rows().EntryAt(listRow) : -1;
    const auto written = [&](int entry) {
        return entry >= 0 && std::find(entries.begin(), entries.end(), entry) != entries.end();
    };
    if (written(state_.current.mark) || written(selected))
        ListView1SelectItem();
}

}  // namespace veskar
