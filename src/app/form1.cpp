/*
 * Builds the main window and carries out its commands: opening an archive, the About box, the
 * inspector, and exporting, inserting, importing, undoing and redoing textures. Every command
 * reads and updates the shared `state_`, and most run their work inside `RunGuarded` with
 * `dialogs_`. Commands that write into the archive hold an `OwnWrite` while they write, so the
 * archive watcher counts the change as the viewer's own. Every write ends in `NoteRowsWritten`
 * with the catalogue entries it touched. Opening goes in a fixed order: load the index (offering a
 * scan when there is none), check the offsets, read the entry headers, then fill the list and the
 * status bar and start watching the archive.
 */
#include "app/form1.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStyle>

#include "app/accelerated_menu.h"
#include "app/archive_watcher.h"
#include "app/converter_run.h"
#include "app/edit_session.h"
#include "app/editor_launch.h"
#include "app/form1_parts.h"
#include "app/guard.h"
#include "app/import_commands.h"
#include "app/journal_actions.h"
#include "app/list_sort.h"
#include "app/qt_archive_watcher.h"
#include "app/save_watcher.h"
#include "app/status_bar.h"
#include "app/viewer_settings.h"
#include "catalogue/entry.h"
#include "display/form2.h"
#include "inspector/inspector_window.h"
#include "operations/outputs.h"
#include "operations/scan.h"
#include "platform/files.h"

namespace veskar {

using namespace form1;

// The widgets are built before `ConnectCommands` wires them. `FormCreate` must run before the
// `Form2` connection below, because it is what makes `Form2`.
TForm1::TForm1(UserDialogs& dialogs, ViewerOptions options, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      dialogs_(dialogs), options_(std::move(options))
{
    setObjectName("Form1");
    setWindowTitle(kMainWindowCaption);
    setWindowIcon(WindowIcon());
    // The height 522 matches the status bar, which `BuildStatusBar` places at y = 522 - 19.
    setFixedSize(586, 522);
    setFont(TahomaFont(11));

    BuildList();
    BuildPathBar();
    BuildStatusBar();
    BuildContextMenu();
    ConnectCommands();

    // The whole frame, title bar included, is centred on the screen's available area. Without a
    // primary screen the window stays where Qt put it.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }

    FormCreate();
    connect(Form2, &TForm2::PictureDoubleClicked, this, [this] { Inspect1Click(); });
    SetUpEditing();
    AddDailyCommands();
    AddPaletteCommands();

    // A watcher given in the options is used as it is; otherwise a `QtArchiveWatcher` is made here
    // with this window passed to it.
    archiveWatcher_ = options_.archiveWatcher;
    if (!archiveWatcher_)
        archiveWatcher_ = new QtArchiveWatcher(this);
    connect(archiveWatcher_, &ArchiveWatcher::Changed, this, [this] { ArchiveChangedOutside(); });
}

TForm1::~TForm1() { delete Edits; }

void TForm1::FormCreate()
{
    RunGuarded(dialogs_, [&] {
        // `OpenArchive` returns to this folder before each load.
        state_.folders.base = CurrentFolder();
        if (Form2 == nullptr)
            Form2 = new TForm2(this);
    });
}

void TForm1::FormClose()
{
    RunGuarded(dialogs_, [&] {
        // Edit sessions are stopped before the temporary files of the current texture are deleted.
        Edits->StopAll();
        DeleteTempFiles(state_.folders, state_.current);
        Form2->hide();
    });
}

void TForm1::closeEvent(QCloseEvent* event)
{
    // A running "Export all..." is cancelled and ends without a box; the program exits after it.
    if (exportStop_) {
        // `RunExport` reads `windowClosed` once the export returns, and quits the program then.
        exportStop_->windowClosed = true;
        exportStop_->cancel = true;
    }
    FormClose();
    event->accept();
}

void TForm1::ShowMessage(MessageKind kind, std::string_view text)
{
    // Only `Error` gets the error caption; every other kind gets the information caption.
    dialogs_.Message(kind, kind == MessageKind::Error ? kErrorCaption : kInformationCaption, DisplayText(text));
}

std::string TForm1::ArchivePath() const { return state_.archivePath; }

QStringList TForm1::ConverterFolders() const
{
    if (!options_.converterFolders.isEmpty())
        return options_.converterFolders;
    // VESKAR_CONVERTER_FOLDER: where an install puts the converters, relative to the viewer's folder.
    const QString own = QCoreApplication::applicationDirPath();
    // The macro is a string literal joined to "/" at compile time, and `cleanPath` folds any ".."
    // in the joined path. The base folder comes last.
    return {own, QDir::cleanPath(own + "/" VESKAR_CONVERTER_FOLDER), Text(state_.folders.base)};
}

void TForm1::Button1Click()
{
    // Cleared before the dialog, so the line is empty even when the dialog is cancelled.
    ClearStatusLine();
    RunGuarded(dialogs_, [&] {
        const std::optional<QString> path = dialogs_.OpenFileIn("OpenDialog1", kOpenDialog1Filter, ArchivePlaces());
        if (path)
            OpenArchive(*path);
    });
}

void TForm1::OpenArchive(const QString& path)
{
    // The windows that show the catalogue keep it until they follow the new one at the end.
    const std::shared_ptr<const TextureCatalogue> shown = state_.catalogue;
    // The catalogue read above keeps the old one alive for this whole call.
    ClearStatusLine();
    RunGuarded(dialogs_, [&] {
        WatchArchive(false);
        SetCurrentFolder(state_.folders.base);
        LabeledEdit1->setText(path);
        state_.archivePath = path.toStdString();
        state_.archiveFileName = FileNamePart(state_.archivePath);
        // These are the temporary files of the texture previewed before this Open.
        DeleteTempFiles(state_.folders, state_.current);
        Edits->StopAll();

        // The list is emptied and an empty catalogue is put in with a new generation, so a preview
        // still waiting on the old catalogue shows nothing.
        ListView1->Rows().Clear();
        state_.catalogue = std::make_shared<const TextureCatalogue>();
        ++state_.catalogueGeneration;
        {
            // The `OwnWrite` ends with this block, so a roll-back counts as the viewer's own write
            // before the index is read.
            OwnWrite own(*this);  // a roll-back is the viewer's own write
            RecoverOnOpen(dialogs_, ArchivePath());
        }

        IndexFileResult index = LoadIndexFile(state_.folders.System(), ArchivePath());
        state_.archiveFileName = index.archiveFileName;
        state_.indexLoaded = index.indexLoaded;
        // No index: the error is shown, then a scan is offered. When the scan writes an index,
        // `OpenArchive` calls itself again and this time finds it.
        if (!index.indexLoaded) {
            Form2->HideUnsupported();
            popupAllowed_ = false;
            ShowMessage(MessageKind::Error, UnsupportedArchiveMessage(state_.archiveFileName));
            if (OfferIndexScan(ArchivePath()))
                OpenArchive(path);
            // This leaves only the lambda, so `FollowArchiveInBrowser` below still runs for both
            // calls.
            return;
        }

        // An offset past the archive's end is named with its row and line, not only as a short read.
        if (const std::string problem = FirstOffsetPastArchiveEnd(ArchivePath(), index.offsets); !problem.empty())
            throw Error(problem);
        // A second generation bump, so previews started against the empty catalogue show nothing
        // either.
        state_.catalogue = std::make_shared<const TextureCatalogue>(ReadEntryHeaders(ArchivePath(), index.offsets));
        ++state_.catalogueGeneration;
        FillCatalogueList();

        Form2->ShowLoaded();
        FillStatusBar();
        // Watching starts only after the load, so the state remembered is that of the archive just
        // read.
        WatchArchive(true);
        RememberRecentArchive(path);
    });
    // This is outside `RunGuarded`, so it also runs after a throw or an early return.
    FollowArchiveInBrowser();
}

void TForm1::FillStatusBar()
{
    // Panels 1, 3 and 5 hold the values; panels 0, 2 and 4 are the drawn labels in front of them.
    StatusBar1->SetPanelText(1, QString::number(state_.catalogue->archiveSize));
    StatusBar1->SetPanelText(3, Text(FloatToText(state_.catalogue->totalSize)));
    StatusBar1->SetPanelText(5, QString::number(ListView1->rowCount()));
}

// Returns true only when the index file was written; the caller then opens the archive again.
bool TForm1::OfferIndexScan(const std::string& archivePath)
{
    // Only where the index could be written, and only for entries that are there to be listed; an
    // archive that cannot be read has had its answer in the box.
    if (!DirectoryExists(state_.folders.System()))
        return false;
    ScanResult found;
    try {
        // A scan that throws `Error` just declines the offer, with no second box.
        found = ScanArchive(archivePath);
    } catch (const Error&) {
        return false;
    }
    if (found.offsets.empty())
        return false;
    const std::string name = FileNamePart(archivePath);
    const std::string index = state_.folders.System() + name + ".txt";
    // For example, 3 offsets and 1 cut header give "found 3 texture entries by their headers (and
    // 1 header whose data runs past the archive's end, left out). Write their offsets...".
    std::string text = "\"" + name + "\" has no index file. A scan of the archive found " +
                       std::to_string(found.offsets.size()) +
                       (found.offsets.size() == 1 ? " texture entry" : " texture entries") + " by their headers";
    if (found.cutCount > 0)
        text += " (and " + std::to_string(found.cutCount) +
                (found.cutCount == 1 ? " header whose data runs" : " headers whose data run") +
                " past the archive's end, left out)";
    text += ". Write their offsets to the index file \"" + index + "\" and open the archive?";
    if (!dialogs_.Ask(kApplicationTitle, DisplayText(text), "Write index", "Cancel"))
        return false;
    std::string refusal;
    // On failure `WriteIndexFile` puts its reason in `refusal`.
    if (!WriteIndexFile(state_.folders, archivePath, found.offsets, refusal)) {
        ShowOwnMessage(dialogs_, MessageKind::Error, refusal);
        return false;
    }
    return true;
}

void TForm1::Button2Click()
{
    RunGuarded(dialogs_, [&] { dialogs_.Message(MessageKind::Information, kAboutCaption, InformationText()); });
}

QString TForm1::InformationText()
{
    // Appended piece by piece: GCC 12 warns wrongly of the chained operator+ on a temporary here.
    std::string text = kProgrammedByText;
    text += "the Veskar textures viewer project\r\r";
    text += kTechnicalSupportText;
    text += "the project's README.md";
    return DisplayText(text);
}

// ---- The inspector ----

void TForm1::Inspect1Click()
{
    RunGuarded(dialogs_, [&] {
        // A mark below zero means no texture is selected.
        if (state_.current.mark < 0)
            return;
        // The inspector's output check and its edit request are wired once, when the inspector is
        // first made. Each later call only shows the current texture.
        if (!Inspector) {
            Inspector = new InspectorWindow(this);
            UsePalettesIn(*Inspector);
            Inspector->SetOutputCheck(
                [this](const std::string& path) { ArchiveFiles(state_.folders, ArchivePath()).Check(path); });
            connect(Inspector, &InspectorWindow::EditRequested, this, [this](int mark) { EditRow(mark); });
        }
        Inspector->ShowTexture(ArchivePath(), *state_.catalogue, state_.current.mark);
        Inspector->show();
        Inspector->raise();
        Inspector->activateWindow();
    });
}

// ---- Export and insertion ----

void TForm1::ExtractPVRtexture1Click()
{
    RunGuarded(dialogs_, [&] {
        // The folder is forgotten, so the PVR export's folder dialog opens with nothing
        // preselected. The BMP conversion keeps the last folder instead.
        state_.exportSource = state_.current.pvrFileName;
        state_.exportFolder.clear();
        ExportToFolder();
    });
}

void TForm1::ConverttoBMP1Click()
{
    RunGuarded(dialogs_, [&] {
        state_.exportSource = state_.current.name + state_.current.previewExtension;
        ExportToFolder();
    });
}

void TForm1::ExportToFolder()
{
    // A remembered folder that no longer exists is not offered to the dialog.
    if (!DirectoryExists(state_.exportFolder))
        state_.exportFolder.clear();
    const std::optional<QString> chosen = dialogs_.SelectFolder(kSelectFolderText, Text(state_.exportFolder));
    if (!chosen)
        return;
    std::string folder = chosen->toStdString();
    // Trailing slashes are trimmed but a lone "/" is kept. For example, "/data/out//" becomes
    // "/data/out".
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    state_.exportFolder = folder;
    const std::string target = ExportTargetName(state_.exportFolder, state_.archiveFileName, state_.exportSource);
    // The target is checked against the archive's own files before anything is copied.
    ArchiveFiles(state_.folders, ArchivePath()).Check(target);
    ExportCopy(state_.folders.Temp() + state_.exportSource, target);
    ShowExportDone(target);
}

void TForm1::InsertPVRtexture1Click()
{
    RunGuarded(dialogs_, [&] {
        const std::optional<QString> path = dialogs_.OpenFile("OpenDialog2", kOpenDialog2Filter);
        OwnWrite own(*this);
        if (path)
            InsertPvrTexture(*path);
    });
}

void TForm1::UndoLastChange1Click()
{
    RunGuarded(dialogs_, [&] {
        OwnWrite own(*this);
        // The rows are taken before the undo, so they describe the change about to be undone.
        const std::vector<int> rows = UndoableRows(ArchivePath());
        if (const std::optional<std::string> undone = UndoLastChange(dialogs_, ArchivePath()))
            JournalChanged(*undone, rows);
    });
}

void TForm1::RedoLastUndo1Click()
{
    RunGuarded(dialogs_, [&] {
        OwnWrite own(*this);
        const std::vector<int> rows = RedoableRows(ArchivePath());
        if (const std::optional<std::string> redone = RedoLastUndo(dialogs_, ArchivePath()))
            JournalChanged(*redone, rows);
    });
}

void TForm1::JournalChanged(const std::string& message, const std::vector<int>& rows)
{
    NoteRowsWritten(rows);
    ShowOwnMessage(dialogs_, MessageKind::Information, message);
}

void TForm1::InsertPvrTexture(const QString& pvrPath)
{
    // With no row selected the picked file is ignored.
    const int row = SelectedListRow();
    if (row < 0)
        return;
    std::string refusal;
    const InsertResult result =
        veskar::InsertPvrTexture(state_.folders, ArchivePath(), *state_.catalogue, ListView1->Rows().EntryAt(row),
                                 pvrPath.toStdString(), &refusal);
    if (result == InsertResult::SizesDoNotMatch)
        ShowMessage(MessageKind::Error, kSizesDoNotMatch);
    else if (result == InsertResult::WouldOverwrite)
        ShowOwnMessage(dialogs_, MessageKind::Error, refusal);
    else {
        // The entry reported is the first one at the row's offset, as the preview finds it.
        NoteRowsWritten({FirstEntryAtOffsetOf(row)});
        ShowMessage(MessageKind::Information, kInsertingCompleted);
    }
}

// ---- Edited pictures (import_commands.h) ----

void TForm1::ImportPicture1Click()
{
    RunGuarded(dialogs_, [&] {
        const int row = SelectedListRow();
        if (row < 0)
            return;
        const int mark = FirstEntryAtOffsetOf(row);
        OwnWrite own(*this);
        // The new texture shows before the box that tells of it.
        ImportPictureCommand(
            dialogs_, state_.folders, *state_.catalogue, ArchivePath(), mark,
            [this](const std::vector<int>& rows) { NoteRowsWritten(rows); },
            [this](const std::string& text) { ShowStatus(text); });
    });
}

void TForm1::ExportAll1Click()
{
    RunGuarded(dialogs_, [&] {
        RunExport([&](ExportAllStop* stop) {
            ExportAllCommand(dialogs_, state_.folders, state_.catalogue, ArchivePath(), state_.exportFolder, stop);
        });
    });
}

// `stop` lives on this stack frame, and `exportStop_` points at it only while `exportWith` runs.
// The `Leave` destructor resets the pointer even when `exportWith` throws, so `closeEvent` never
// sets flags on a stop that has gone.
void TForm1::RunExport(const std::function<void(ExportAllStop*)>& exportWith)
{
    ExportAllStop stop;
    exportStop_ = &stop;
    struct Leave {
        ExportAllStop*& running;
        ~Leave() { running = nullptr; }
    } leave{exportStop_};
    // A close during the export sets flags in `stop` through `exportStop_`.
    exportWith(&stop);
    // The window was closed during the export: nothing is left to wait for.
    if (stop.windowClosed)
        QCoreApplication::quit();
}

}  // namespace veskar
