// The main window as a daily tool: "Import all...", "Reload archive" and "Choose image editor..." after
// the other items behind their own separator; the keys of the window's commands (shown in the menu's
// shortcut column); Tab out of the list and a focus frame on the buttons; files dropped onto the window
// and onto the list's rows; the Open dialog starting at the archives opened last.
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QFocusFrame>
#include <QKeySequence>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QShortcut>

#include "app/edit_session.h"
#include "app/editor_launch.h"
#include "app/file_drop.h"
#include "app/form1.h"

#include "app/guard.h"
#include "app/picture_import_commands.h"
#include "app/viewer_settings.h"
#include "operations/picture_files.h"
#include <QUrl>

namespace veskar {

void TForm1::AddDailyCommands()
{
    PopupMenu1->addSeparator()->setObjectName("DailySeparator");
    ImportAll1 = PopupMenu1->addAction("Import all...");
    ImportAll1->setObjectName("ImportAll1");
    ReloadArchive1 = PopupMenu1->addAction("Reload archive");
    ReloadArchive1->setObjectName("ReloadArchive1");
    ChooseEditor1 = PopupMenu1->addAction("Choose image editor...");
    ChooseEditor1->setObjectName("ChooseEditor1");
    for (QAction* command : {ImportAll1, ReloadArchive1, ChooseEditor1})
        connect(command, &QAction::triggered, this, [this] { ClearStatusLine(); });
    connect(ImportAll1, &QAction::triggered, this, [this] { ImportAll1Click(); });
    connect(ReloadArchive1, &QAction::triggered, this, [this] { ReloadArchive1Click(); });
    connect(ChooseEditor1, &QAction::triggered, this, [this] { ChooseEditor1Click(); });

    // The keys desktop programs use, each for its menu item as the menu would run it.
    AddShortcut(UndoLastChange1, QKeySequence(Qt::CTRL | Qt::Key_Z), &TForm1::ArchiveShown);
    AddShortcut(RedoLastUndo1, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), &TForm1::ArchiveShown);
    AddShortcut(EditInEditor1, QKeySequence(Qt::CTRL | Qt::Key_E), &TForm1::ArchiveShown);
    AddShortcut(ImportPicture1, QKeySequence(Qt::CTRL | Qt::Key_I), &TForm1::ArchiveShown);
    AddShortcut(ReloadArchive1, QKeySequence(Qt::Key_F5), &TForm1::ArchiveNamed);
    auto* open = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_O), this);
    open->setObjectName("OpenShortcut");
    connect(open, &QShortcut::activated, this, [this] { Button1Click(); });
    Button1->setToolTip("Open an archive (Ctrl+O)");
    auto* menu = new QShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F10), this);
    menu->setObjectName("MenuShortcut");
    connect(menu, &QShortcut::activated, this, [this] { ShowContextMenuFromKeys(); });

    // Tab and Shift+Tab leave the list for the "Load file" box and the buttons, in the window's tab
    // order; a button with the focus shows it by a frame around it.
    ListView1->setTabKeyNavigation(false);
    auto* frame = new QFocusFrame(this);
    frame->setObjectName("ButtonFocusFrame");
    // (The buttons by value: focus moves while the window is being destroyed.)
    connect(qApp, &QApplication::focusChanged, frame, [frame, open = Button1, about = Button2](QWidget*, QWidget* now) {
        frame->setWidget(now == open || now == about ? now : nullptr);
    });

    // Files dropped onto the window, and onto the list, whose rows take a picture each.
    const auto wants = [this](const QStringList& paths, const QPoint&) { return WantsDrop(paths); };
    new FileDrop(this, wants, [this](const QStringList& paths, const QPoint&) { DropFiles(paths, -1); });
    new FileDrop(ListView1->viewport(), wants, [this](const QStringList& paths, const QPoint& at) {
        DropFiles(paths, ListView1->indexAt(at).row());
    });
}

bool TForm1::ArchiveNamed() const { return !ArchivePath().empty(); }

void TForm1::AddShortcut(QAction* action, const QKeySequence& key, bool (TForm1::*available)() const)
{
    // The key is shown beside the item; it works anywhere in the main window once an archive is there,
    // with the item enabled as the menu would enable it.
    action->setShortcut(key);
    action->setShortcutContext(Qt::WidgetShortcut);
    auto* shortcut = new QShortcut(key, this);
    shortcut->setObjectName(action->objectName() + "Shortcut");
    connect(shortcut, &QShortcut::activated, this, [this, action, available] {
        if (!(this->*available)())
            return;
        PopupMenu1Popup();
        if (action->isEnabled())
            action->trigger();
    });
}

void TForm1::ShowContextMenuFromKeys()
{
    if (!popupAllowed_)
        return;
    // Under the selected row, or at the top of the list without one.
    const int row = SelectedListRow();
    QPoint at(8, 8);
    if (row >= 0) {
        const QRect cell = ListView1->visualRect(ListView1->model()->index(row, 0));
        if (ListView1->viewport()->rect().intersects(cell))
            at = cell.bottomLeft() + QPoint(8, 0);
    }
    PopupMenu1->popup(ListView1->viewport()->mapToGlobal(at));
}

// ---- Files dropped ----

// One file that is not a picture is an archive to open; pictures are written into an open archive.
bool TForm1::WantsDrop(const QStringList& paths) const
{
    // Dumps named by the emulator's hashes are looked up, not imported (form1_drops.cpp).
    QList<QUrl> urls;
    for (const QString& path : paths)
        urls << QUrl::fromLocalFile(path);
    if (AreEmulatorPictures(urls))
        return false;
    bool pictures = true;
    for (const QString& path : paths)
        pictures = pictures && IsPictureFileName(QFileInfo(path).fileName().toStdString());
    if (pictures)
        return state_.indexLoaded;
    return paths.size() == 1 && QFileInfo(paths.first()).isFile();
}

void TForm1::DropFiles(const QStringList& paths, int listRow)
{
    if (!WantsDrop(paths))
        return;
    if (!IsPictureFileName(QFileInfo(paths.first()).fileName().toStdString())) {
        OpenArchive(QFileInfo(paths.first()).absoluteFilePath());
        return;
    }
    ClearStatusLine();
    RunGuarded(dialogs_, [&] {
        OwnWrite own(*this);
        const auto show = [this](const std::vector<int>& rows) { NoteRowsWritten(rows); };
        // One picture onto a row goes into that row; any other drop of pictures by their names.
        if (paths.size() == 1 && listRow >= 0 && listRow < ListView1->rowCount())
            ImportDroppedPictureCommand(dialogs_, state_.folders, *state_.catalogue, ArchivePath(),
                                        ListView1->Rows().EntryAt(listRow), paths.first().toStdString(), show);
        else
            ImportDroppedPicturesCommand(dialogs_, state_.folders, *state_.catalogue, ArchivePath(), paths, show);
    });
}

// ---- The commands ----

void TForm1::ImportAll1Click()
{
    RunGuarded(dialogs_, [&] {
        if (!state_.indexLoaded)
            return;
        OwnWrite own(*this);
        ImportAllCommand(dialogs_, state_.folders, state_.catalogue, ArchivePath(), state_.exportFolder,
                         [this](const std::vector<int>& rows) { NoteRowsWritten(rows); });
    });
}

void TForm1::ReloadArchive1Click()
{
    if (!ArchiveNamed())
        return;
    if (!state_.indexLoaded) {
        OpenArchive(QString::fromStdString(ArchivePath()));  // not supported before: asked again, with its box
        return;
    }
    RunGuarded(dialogs_, [&] {
        ReloadArchive();
        if (state_.indexLoaded)
            ShowStatus(state_.archiveFileName + " reloaded: " + std::to_string(state_.catalogue->Count()) +
                       " textures");
        else
            ShowStatus(state_.archiveFileName + " has no index file now: open it again");
    });
}

void TForm1::ChooseEditor1Click()
{
    RunGuarded(dialogs_, [&] {
        const std::optional<QString> chosen = dialogs_.ChooseEditor(EditorOffers());
        if (!chosen || chosen->trimmed().isEmpty())
            return;
        StoreEditorCommand(chosen->trimmed());
        std::string text =
            "Image editor: " + chosen->trimmed().toStdString() + " (kept in " + SettingsFilePath().toStdString() + ")";
        if (const QString environment = qEnvironmentVariable("VESKAR_EDITOR"); !environment.trimmed().isEmpty())
            text += "; VESKAR_EDITOR (" + environment.toStdString() + ") is used instead while it is set";
        ShowStatus(text);
    });
}

OpenPlaces TForm1::ArchivePlaces() const
{
    OpenPlaces places;
    const QStringList recent = RecentArchives();
    for (const QString& archive : recent) {
        const QFileInfo info(archive);
        if (!info.dir().exists())
            continue;
        if (places.folder.isEmpty()) {
            places.folder = info.absolutePath();
            if (info.exists())
                places.file = info.fileName();
        }
        if (!places.sideBar.contains(info.absolutePath()))
            places.sideBar << info.absolutePath();
    }
    return places;
}

}  // namespace veskar
