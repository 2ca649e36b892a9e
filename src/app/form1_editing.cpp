// The main window's part in editing textures in a paint program: the command, its status line under
// the list and the Display following each save.
#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>

#include "app/edit_session.h"
#include "app/editor_launch.h"
#include "app/form1.h"
#include "app/guard.h"
#include "app/qt_editor_launcher.h"
#include "app/qt_save_watcher.h"
#include "app/save_watcher.h"
#include "inspector/inspector_window.h"

namespace veskar {

void TForm1::SetUpEditing()
{
    // Beside the import it repeats at every save, before "Export all...".
    EditInEditor1 = new QAction("Edit in image editor...", PopupMenu1);
    EditInEditor1->setObjectName("EditInEditor1");
    PopupMenu1->insertAction(ExportAll1, EditInEditor1);
    connect(EditInEditor1, &QAction::triggered, this, [this] { ClearStatusLine(); });
    connect(EditInEditor1, &QAction::triggered, this, [this] { EditInEditor1Click(); });

    // One line beside the "Load file" caption, under the list; the progress bar of a loading list
    // covers it for that time.
    StatusLine1 = new QLabel(this);
    StatusLine1->setObjectName("StatusLine1");
    StatusLine1->setGeometry(60, 455, 519, 16);
    StatusLine1->setTextFormat(Qt::PlainText);
    StatusLine1->setForegroundRole(QPalette::WindowText);
    StatusLine1->stackUnder(ProgressBar1);

    SaveWatcher* watcher = options_.saveWatcher;
    if (!watcher)
        watcher = new QtSaveWatcher(this);
    EditorLauncher* launcher = options_.editorLauncher;
    if (!launcher) {
        ownLauncher_ = std::make_unique<QtEditorLauncher>();
        launcher = ownLauncher_.get();
    }
    Edits = new EditSession(dialogs_, *watcher, *launcher);
    connect(Edits, &EditSession::Status, this, [this](const QString& text) { ShowStatus(text.toStdString()); });
    connect(Edits, &EditSession::Written, this, [this](int row, const QList<int>& copies) {
        std::vector<int> rows{row};
        rows.insert(rows.end(), copies.begin(), copies.end());
        NoteRowsWritten(rows);
    });
    // After the session has handled a save (connected after it): whatever it wrote was the viewer's own.
    connect(watcher, &SaveWatcher::Saved, this, [this] { RememberArchive(); });
}

void TForm1::ShowStatus(const std::string& text)
{
    const QString shown = QString::fromStdString(text);
    StatusLine1->setToolTip(shown);
    StatusLine1->setText(StatusLine1->fontMetrics().elidedText(shown, Qt::ElideMiddle, StatusLine1->width()));
}

void TForm1::ClearStatusLine()
{
    StatusLine1->clear();
    StatusLine1->setToolTip(QString());
}

void TForm1::EditRow(int mark)
{
    RunGuarded(dialogs_, [&] {
        if (mark < 0 || static_cast<std::size_t>(mark) >= state_.catalogue->Count())
            return;
        Edits->Start(state_.folders, ArchivePath(), state_.catalogue, mark);
    });
}

void TForm1::EditInEditor1Click()
{
    const int row = SelectedListRow();
    if (row < 0)
        return;
    EditRow(FirstEntryAtOffsetOf(row));
}

}  // namespace veskar
