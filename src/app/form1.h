#pragma once
// The main window: the texture list, the archive path, the Open and "?" buttons, the status bar, the
// list's context menu, and the state that every command of the viewer shares.
//
// The room of src/app, the top: the main window (form1*.cpp: its widgets, the list, the browser, the
// editing, cut textures), the list's model and sorting, the dialogs seam, the converter run, the viewer's
// import, journal and editing commands, and main. It may use every room below it and Qt.
#include <QIcon>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QWidget>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/catalogue_model.h"
#include "app/journal_actions.h"
#include "app/legacy_texts.h"
#include "app/list_view.h"
#include "app/user_dialogs.h"
#include "catalogue/catalogue.h"
#include "operations/cut_texture.h"
#include "operations/operations.h"

class QAction;
class QKeySequence;
class QDragEnterEvent;
class QDropEvent;
class QLabel;
class QLineEdit;
class QMenu;
class QPainter;
class QProgressBar;
class QPushButton;

namespace veskar {

class ArchiveWatcher;
class PackNamesService;
class RowPalettes;
class GalleryWindow;
class InspectorWindow;
struct ExportAllStop;
class EditSession;
class EditorLauncher;
class InspectorWindow;
class SaveWatcher;
class TForm2;
class TStatusBar;

struct ViewerOptions {
    // Where the converters are looked for, in order. Empty: the program's own folder, the installed
    // converters' folder (libexec/veskar beside bin/), then BaseFolder.
    QStringList converterFolders;
    // The seams of editing in a paint program; null: QFileSystemWatcher and detached processes.
    SaveWatcher* saveWatcher = nullptr;
    EditorLauncher* editorLauncher = nullptr;
    // The seam of other programs' writes into the open archive; null: QFileSystemWatcher.
    ArchiveWatcher* archiveWatcher = nullptr;
};

// What the commands of the main window share; it lives as long as the window.
struct ViewerState {
    WorkFolders folders;  // BaseFolder: the current folder when the window was created
    // The catalogue of the open archive, never null (empty before the first Open); commands that outlive a
    // reload (the edit session, workers) keep it by sharing it.
    std::shared_ptr<const TextureCatalogue> catalogue = std::make_shared<const TextureCatalogue>();
    CurrentTexture current;
    // The archive path the "Load file" box shows, kept as the Open command put it there.
    std::string archivePath;
    std::string archiveFileName;
    bool indexLoaded = false;
    std::string exportSource;
    std::string exportFolder;
    // Counts the catalogues loaded; a preview that finds it changed after its wait shows nothing.
    std::uint64_t catalogueGeneration = 0;
    // The previewed texture when its entry runs past the archive's end.
    std::optional<CutTexture> currentCut;
};

class TForm1 : public QWidget {
    Q_OBJECT
public:
    explicit TForm1(UserDialogs& dialogs, ViewerOptions options = {}, QWidget* parent = nullptr);
    ~TForm1() override;

    TListView* ListView1 = nullptr;
    QProgressBar* ProgressBar1 = nullptr;
    QLineEdit* LabeledEdit1 = nullptr;
    QLabel* LabeledEdit1Label = nullptr;
    QPushButton* Button1 = nullptr;
    QPushButton* Button2 = nullptr;
    TStatusBar* StatusBar1 = nullptr;
    QMenu* PopupMenu1 = nullptr;
    QAction* ExtractPVRtexture1 = nullptr;
    QAction* ConverttoBMP1 = nullptr;
    QAction* InsertPVRtexture1 = nullptr;
    QAction* ImportPicture1 = nullptr;
    QAction* ExportAll1 = nullptr;
    QAction* UndoLastChange1 = nullptr;
    QAction* RedoLastUndo1 = nullptr;
    std::array<QIcon, 3> ImageList1;
    TForm2* Form2 = nullptr;
    QAction* Inspect1 = nullptr;
    InspectorWindow* Inspector = nullptr;  // made when first opened
    QAction* BrowseTextures1 = nullptr;
    GalleryWindow* Gallery = nullptr;  // made when first opened
    // The browser's commands on several selected cells: last in the menu behind their own separator,
    // shown only when the browser opens it on such a selection (form1_gallery.cpp).
    QAction* ExportSelected1 = nullptr;
    QAction* EditSelected1 = nullptr;
    // Editing in a paint program, behind its own separator; its status line under the list.
    QAction* EditInEditor1 = nullptr;
    QLabel* StatusLine1 = nullptr;
    EditSession* Edits = nullptr;
    // The daily tool's items, after the others behind their own separator (form1_daily.cpp).
    QAction* ImportAll1 = nullptr;
    QAction* ReloadArchive1 = nullptr;
    QAction* ChooseEditor1 = nullptr;
    // Emulator texture packs, behind their own separator after the browser (form1_packs.cpp).
    QAction* ImportTexturePack1 = nullptr;
    // Palettes attached to the archive's textures, behind their own separator last (form1_palettes.cpp).
    QAction* AttachPalette1 = nullptr;

    // Event handlers.
    void FormCreate();
    void FormClose();
    void Button1Click();
    void Button2Click();
    void StatusBar1DrawPanel(QPainter& painter, int panel, const QRect& rect);
    void ListView1SelectItem();
    void ListView1ColumnClick(int column);
    void PopupMenu1Popup();
    void ExtractPVRtexture1Click();
    void ConverttoBMP1Click();
    void InsertPVRtexture1Click();
    void ImportPicture1Click();
    void ExportAll1Click();
    void Inspect1Click();
    void UndoLastChange1Click();
    void RedoLastUndo1Click();
    // After an undo or a redo: the rows it wrote reported, the selected texture read again from the
    // archive, and the message.
    void JournalChanged(const std::string& message, const std::vector<int>& rows);
    void BrowseTextures1Click();
    void ExportSelected1Click();
    void EditSelected1Click();
    void EditInEditor1Click();
    void ImportAll1Click();
    void ReloadArchive1Click();
    void ChooseEditor1Click();
    void ImportTexturePack1Click();
    void AttachPalette1Click();
    // The emulator's names of the open archive's textures, shared with the browser (made when first used).
    PackNamesService& PackNamesOfArchive();

    // The Open command from its second step on, for a path picked in OpenDialog1 or given at start-up.
    void OpenArchive(const QString& path);

    // Whether a right click on the list opens PopupMenu1.
    bool PopupMenuAllowed() const { return popupAllowed_; }
    const ViewerState& State() const { return state_; }

    static QString InformationText();

signals:
    // The archive's bytes of these catalogue entries were written (by an insertion, an import or an
    // undo); emitted by NoteRowsWritten only.
    void RowsWritten(const QList<int>& entries);

protected:
    void closeEvent(QCloseEvent* event) override;
    // Files dropped on the window go to the handler of their kind (form1_drops.cpp).
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void FillCatalogueList();
    void RunConverter(const ConverterCommand& command);
    void ExportToFolder();
    void InsertPvrTexture(const QString& pvrPath);
    void ShowMessage(MessageKind kind, std::string_view text);
    void ContextMenuRequested(const QPoint& position);
    int SelectedListRow() const;
    std::string CellText(int row, int column) const;
    // The catalogue entry a list row stands for, as the preview finds it: the first line of its offset.
    int FirstEntryAtOffsetOf(int row) const;
    std::string ArchivePath() const;
    QStringList ConverterFolders() const;
    void ApplyRowOrder(const std::vector<int>& order);
    void PreviewSelectedRow(const SelectedRow& row);
    // The window's widgets, group by group (form1_build.cpp).
    void BuildList();
    void BuildPathBar();
    void BuildStatusBar();
    void BuildContextMenu();
    void ConnectCommands();
    // The texture browser (form1_gallery.cpp): its menu item and shortcut, the window made and
    // wired on first use, the archive it follows, the list row it asks for.
    void AddBrowserCommands();
    void FollowArchiveInBrowser();
    void ChooseListRow(int row);
    void ShowSelectionCommands(bool shown);
    // Every write into the archive ends here, with the catalogue entries it wrote: the browser's
    // thumbnails of them are made again, and the Display and the inspector show the new texture when
    // they show one of them.
    void NoteRowsWritten(const std::vector<int>& entries);
    // The line under the list (form1_editing.cpp): what the last edit save or outside change did; every
    // command and Open empties it.
    void ShowStatus(const std::string& text);
    void ClearStatusLine();
    // The open archive watched for other programs' writes (form1_outside.cpp): the state the viewer
    // last saw (after an Open and after each of its own writes), a change of it refreshed or reloaded.
    void WatchArchive(bool loaded);
    void RememberArchive();
    void ArchiveChangedOutside();
    void ReloadArchive();
    void FillStatusBar();
    // An archive without an index: a scan of it offered, and its index written (form1.cpp).
    bool OfferIndexScan(const std::string& archivePath);
    // While the viewer's own commands write, a change seen is theirs; at the end the state is remembered.
    struct OwnWrite {
        explicit OwnWrite(TForm1& form) : form_(form) { ++form_.ownWrites_; }
        ~OwnWrite();
        OwnWrite(const OwnWrite&) = delete;
        OwnWrite& operator=(const OwnWrite&) = delete;
        TForm1& form_;
    };
    // The daily tool (form1_daily.cpp): its menu items, the keys of the window's commands, the focus
    // that Tab moves, files dropped onto the window and the list, and the Open dialog's places.
    void AddDailyCommands();
    void AddShortcut(QAction* action, const QKeySequence& key, bool (TForm1::*available)() const);
    bool ArchiveShown() const { return state_.indexLoaded; }
    bool ArchiveNamed() const;
    void ShowContextMenuFromKeys();
    bool WantsDrop(const QStringList& paths) const;
    void DropFiles(const QStringList& paths, int listRow);
    OpenPlaces ArchivePlaces() const;
    // Dumped pictures named by the emulator's hashes (form1_packs.cpp): whether these files are ones, and
    // their textures looked up, the first found selected and what was found said on the status line.
    static bool AreEmulatorPictures(const QList<QUrl>& urls);
    void FindEmulatorPictures(const QList<QUrl>& urls);
    void AddPackCommands();
    void PreviewCutTexture(const SelectedRow& row, const CutTexture& cut);
    // The palettes attached to the open archive (form1_palettes.cpp): read when the catalogue or the
    // archive changed since, and after Attach PVP palette...; what cannot be read of them is said on the
    // status line. The browser's thumbnails and the inspector are handed them.
    void AddPaletteCommands();
    const RowPalettes& ArchivePalettes();
    void ReadPalettes();
    void UsePalettesIn(InspectorWindow& inspector);
    void ShowExportDone(const std::string& targetPath);
    // Runs an export that closing the window stops (exportStop_ while it runs); quits after it when the
    // window was closed meanwhile.
    void RunExport(const std::function<void(ExportAllStop*)>& exportWith);

    UserDialogs& dialogs_;
    ViewerOptions options_;
    ViewerState state_;
    void SetUpEditing();
    void EditRow(int mark);

    std::unique_ptr<EditorLauncher> ownLauncher_;
    ArchiveWatcher* archiveWatcher_ = nullptr;
    ArchiveSeen seen_;
    int ownWrites_ = 0;
    bool popupAllowed_ = false;
    bool reordering_ = false;
    ExportAllStop* exportStop_ = nullptr;    // while "Export all..." or "Export selected..." runs
    QAction* selectionSeparator_ = nullptr;  // before ExportSelected1
    PackNamesService* packNames_ = nullptr;
    std::string packFolder_;  // the folder of the last texture pack imported
    std::shared_ptr<const RowPalettes> palettes_;
    std::uint64_t palettesGeneration_ = 0;  // the catalogue they were read for
    std::string palettesArchive_;
};

}  // namespace veskar
