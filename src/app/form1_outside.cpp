// The main window and other programs' writes into the open archive (veskar-tex, another viewer): the
// archive and its journal are watched; a change that is not the viewer's own refreshes the textures the
// journal's new records name, or reloads the archive when the journal does not tell, and the line under
// the list says which.
#include <QLineEdit>

#include "app/archive_watcher.h"
#include "app/form1.h"
#include "app/guard.h"
#include "display/form2.h"
#include "platform/files.h"

namespace veskar {

namespace {

// "row 9 logo_vq" / "rows 1 a, 2 b, 3 c and 4 more".
std::string RowsText(const std::vector<int>& rows, const TextureCatalogue& catalogue)
{
    constexpr std::size_t kNamed = 3;
    std::string text = rows.size() == 1 ? "row " : "rows ";
    for (std::size_t i = 0; i < rows.size() && i < kNamed; ++i)
        text += (i ? ", " : "") + std::to_string(rows[i]) + " " + catalogue.names[static_cast<std::size_t>(rows[i])];
    if (rows.size() > kNamed)
        text += " and " + std::to_string(rows.size() - kNamed) + " more";
    return text;
}

}  // namespace

TForm1::OwnWrite::~OwnWrite()
{
    if (--form_.ownWrites_ == 0)
        form_.RememberArchive();
}

void TForm1::WatchArchive(bool loaded)
{
    archiveWatcher_->Watch(loaded ? QString::fromStdString(ArchivePath()) : QString());
    if (loaded)
        RememberArchive();
}

void TForm1::RememberArchive()
{
    if (state_.indexLoaded)
        seen_ = SeeArchive(ArchivePath());
}

void TForm1::ArchiveChangedOutside()
{
    // The viewer's own commands remember what they leave when they end.
    if (ownWrites_ > 0 || !state_.indexLoaded)
        return;
    RunGuarded(dialogs_, [&] {
        const std::string path = ArchivePath();
        const ArchiveSeen now = SeeArchive(path);
        if (now == seen_)
            return;
        const ArchiveSeen before = seen_;
        seen_ = now;
        if (now.archive == before.archive)
            return;  // only the journal changed (forgotten, a record set aside): nothing shown is different
        const std::string name = state_.archiveFileName;
        if (!now.archive.exists) {
            ShowStatus(name + " was removed or renamed by another program; the list shows it as it was opened");
            return;
        }
        if (const std::optional<std::vector<int>> rows = RowsWrittenSince(path, *state_.catalogue, before)) {
            NoteRowsWritten(*rows);
            ShowStatus(name + " was changed by another program: " + RowsText(*rows, *state_.catalogue) + " refreshed");
            return;
        }
        ReloadArchive();
        if (state_.indexLoaded)
            ShowStatus(name + " was changed by another program: reloaded (its journal does not say which textures "
                              "were written)");
        else
            ShowStatus(name + " was changed by another program and has no index file now: open it again");
    });
}

void TForm1::ReloadArchive()
{
    const int listRow = SelectedListRow();
    const int entry = listRow >= 0 ? ListView1->Rows().EntryAt(listRow) : -1;
    // The windows that show the catalogue keep it until they follow the new one at the end.
    const std::shared_ptr<const TextureCatalogue> shown = state_.catalogue;
    // The edits under way go on: their saves are written by what they know of their texture.
    DeleteTempFiles(state_.folders, state_.current);
    ListView1->Rows().Clear();
    state_.catalogue = std::make_shared<const TextureCatalogue>();
    state_.current = CurrentTexture{};
    ++state_.catalogueGeneration;
    const IndexFileResult index = LoadIndexFile(state_.folders.System(), ArchivePath());
    state_.indexLoaded = index.indexLoaded;
    if (!index.indexLoaded) {
        Form2->HideUnsupported();
        popupAllowed_ = false;
        WatchArchive(false);
        FollowArchiveInBrowser();
        return;
    }
    state_.catalogue = std::make_shared<const TextureCatalogue>(ReadEntryHeaders(ArchivePath(), index.offsets));
    ++state_.catalogueGeneration;
    FillCatalogueList();
    Form2->ShowLoaded();
    FillStatusBar();
    RememberArchive();
    FollowArchiveInBrowser();
    if (entry >= 0 && entry < ListView1->rowCount())
        ListView1->selectRow(entry);  // index order again: the row of the entry
}

}  // namespace veskar
