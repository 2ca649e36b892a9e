// The main window's side of the emulator's texture packs: "Import texture pack..." (a pack's pictures
// written into the archive's textures after a dry run and a question), and dumped pictures named by
// the emulator's hashes dropped on the window, each selecting the texture it is.
#include <QAction>
#include <QMenu>
#include <algorithm>
#include <set>

#include "app/form1.h"
#include "app/form1_parts.h"
#include "app/guard.h"
#include "gallery/pack_names_service.h"
#include "inspector/inspector_model.h"
#include "operations/import.h"
#include "operations/packs.h"
#include "platform/files.h"

namespace veskar {

using namespace form1;

namespace {

// The caption of the question asked between the dry run and the real import.
inline const char* const kImportPackCaption = "Import texture pack";
// The most problem lines PackSummary lists; the remaining ones are only counted.
constexpr std::size_t kListedPictures = 5;

// The rows the pack's imported pictures write (or, dry, would write).
std::set<int> RowsImported(const PackImportResult& r)
{
    // A std::set merges rows written by more than one picture and keeps them in ascending order,
    // so its size is the number of distinct rows. Only pictures with Imported status add rows.
    std::set<int> rows;
    for (const PackPicture& p : r.pictures)
        if (p.status == PackPictureStatus::Imported)
            rows.insert(p.rows.begin(), p.rows.end());
    return rows;
}

// Returns the text after the last '/'. With no '/', npos + 1 wraps to 0 and the whole path is
// returned: "/p/ab.png" gives "ab.png", and "ab.png" stays "ab.png".
std::string FileOf(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

// "N imported, M unchanged, K not in this archive, F failed", then the first failures and refusals.
std::string PackSummary(const PackImportResult& r, bool dry)
{
    std::string text = std::to_string(r.imported) + (dry ? " would be imported, " : " imported, ") +
                       std::to_string(r.unchanged) + " unchanged, " + std::to_string(r.notInArchive) +
                       " not in this archive, " + std::to_string(r.failed) + " failed";
    // listed counts the lines appended to the text; problems counts every line found, so the
    // difference is what "(and N more)" reports.
    std::size_t listed = 0, problems = 0;
    for (const PackPicture& p : r.pictures) {
        std::vector<std::string> lines;
        // A failed picture gives one line with its reason. An imported or unchanged picture gives
        // one line for each row it was refused.
        if (p.status == PackPictureStatus::Failed)
            lines.push_back(FileOf(p.path) + " failed: " + p.reason);
        if (p.status == PackPictureStatus::Imported || p.status == PackPictureStatus::Unchanged)
            for (const std::string& refusal : p.rowRefusals)
                lines.push_back(FileOf(p.path) + " is not written into " + refusal);
        for (const std::string& line : lines) {
            ++problems;
            if (listed < kListedPictures) {
                text += "\n" + line;
                ++listed;
            }
        }
    }
    // For example, 8 problem lines with 5 listed add "(and 3 more)".
    if (problems > listed)
        text += "\n(and " + std::to_string(problems - listed) + " more)";
    return text;
}

}  // namespace

// The menu action has two slots. Qt calls them in the order they were connected, so the status
// line is cleared before the click handler runs, and the handler's own status is not wiped.
void TForm1::AddPackCommands()
{
    PopupMenu1->addSeparator()->setObjectName("PackSeparator");
    ImportTexturePack1 = PopupMenu1->addAction("Import texture pack...");
    ImportTexturePack1->setObjectName("ImportTexturePack1");
    connect(ImportTexturePack1, &QAction::triggered, this, [this] { ClearStatusLine(); });
    connect(ImportTexturePack1, &QAction::triggered, this, [this] { ImportTexturePack1Click(); });
    setAcceptDrops(true);  // dumped pictures (form1_drops.cpp)
}

// The service is created on first use, with the window as its Qt parent. SetArchive is called only
// at that moment, and it receives the catalogue only when an index is loaded and the list shows a
// catalogue. Otherwise it receives nullptr.
PackNamesService& TForm1::PackNamesOfArchive()
{
    if (!packNames_) {
        packNames_ = new PackNamesService(this);
        const bool shown = state_.indexLoaded && ListView1->Rows().Catalogue() != nullptr;
        packNames_->SetArchive(ArchivePath(), shown ? state_.catalogue : nullptr);
    }
    return *packNames_;
}

void TForm1::ImportTexturePack1Click()
{
    RunGuarded(dialogs_, [&] {
        // Does nothing unless an index is loaded and the list shows a catalogue.
        if (!state_.indexLoaded || ListView1->Rows().Catalogue() == nullptr)
            return;
        // The dialog opens on the last pack folder chosen, if that folder still exists.
        const std::optional<QString> chosen =
            dialogs_.SelectFolder("Select the texture pack's folder: its pictures are named by the emulator's hashes",
                                  DirectoryExists(packFolder_) ? Text(packFolder_) : QString());
        if (!chosen)
            return;
        std::string folder = chosen->toStdString();
        // Trailing slashes are trimmed but a lone "/" is kept: "/packs/x//" becomes "/packs/x".
        while (folder.size() > 1 && folder.back() == '/')
            folder.pop_back();
        packFolder_ = folder;
        const std::string archive = ArchivePath();
        // When no archive file name is known, the messages name the archive by its full path.
        const std::string archiveName = state_.archiveFileName.empty() ? archive : state_.archiveFileName;
        try {
            PackImportOptions options;
            // The dry run counts what would be imported without writing, and the question is built
            // from it.
            options.dryRun = true;
            const PackImportResult plan = ImportPack(state_.folders, archive, *state_.catalogue, folder, options);
            const std::set<int> planned = RowsImported(plan);
            const std::string summary =
                "Texture pack " + folder + " into " + archiveName + ":\n" + PackSummary(plan, true);
            // When nothing would be imported, the command stops with a message. The message is an
            // error only if some picture failed.
            if (plan.imported == 0) {
                ShowOwnMessage(dialogs_, plan.failed > 0 ? MessageKind::Error : MessageKind::Information,
                               summary + "\nNothing was written: no picture of the pack changes a texture.");
                return;
            }
            // Counts both pictures and distinct rows. For example, 3 pictures writing rows {4, 7}
            // ask "Import 3 pictures into 2 rows of ...".
            const std::string question = summary + "\n\nImport " + std::to_string(plan.imported) +
                                         (plan.imported == 1 ? " picture into " : " pictures into ") +
                                         std::to_string(planned.size()) + (planned.size() == 1 ? " row" : " rows") +
                                         " of " + archiveName + "? (Undo last change takes them back.)";
            if (!dialogs_.Ask(Text(kImportPackCaption), DisplayText(question), "Import", "Cancel")) {
                ShowStatus("The texture pack " + folder + " was not imported: " + archiveName + " was left as it was.");
                return;
            }
            // OwnWrite's destructor runs when this try block ends. It lowers ownWrites_ and, at
            // zero, remembers the archive as the import left it. While ownWrites_ is above zero,
            // ArchiveChangedOutside returns early, so this write is not reported as another
            // program's.
            OwnWrite own(*this);
            options.dryRun = false;
            // The real run repeats the same call with the same options. Everything reported
            // afterwards comes from its result, not from the plan.
            const PackImportResult done = ImportPack(state_.folders, archive, *state_.catalogue, folder, options);
            const std::set<int> rows = RowsImported(done);
            // Only rows really written are passed on, so the views refresh just those.
            if (!rows.empty())
                NoteRowsWritten(std::vector<int>(rows.begin(), rows.end()));
            ShowOwnMessage(dialogs_, done.failed > 0 ? MessageKind::Error : MessageKind::Information,
                           "Texture pack " + folder + " into " + archiveName + ":\n" + PackSummary(done, false) + "\n" +
                               std::to_string(rows.size()) + (rows.size() == 1 ? " row" : " rows") + " written, " +
                               std::to_string(done.bytes) + " bytes.");
        } catch (const ImportRefused& e) {
            // An ImportRefused from either run is shown here. Any other exception reaches
            // RunGuarded.
            ShowOwnMessage(dialogs_, MessageKind::Error,
                           std::string("The texture pack ") + folder + " was not imported: " + e.what());
        }
    });
}

// Returns false for an empty drop. Otherwise it returns true only when every URL is a local file
// whose name is a pack picture name with a readable hash.
bool TForm1::AreEmulatorPictures(const QList<QUrl>& urls)
{
    if (urls.isEmpty())
        return false;
    return std::all_of(urls.begin(), urls.end(), [](const QUrl& url) {
        const std::string path = url.toLocalFile().toStdString();
        return url.isLocalFile() && IsPackPictureName(path) && HashOfPackFileName(path).has_value();
    });
}

void TForm1::FindEmulatorPictures(const QList<QUrl>& urls)
{
    if (!state_.indexLoaded || ListView1->Rows().Catalogue() == nullptr) {
        ShowStatus("No archive is open: open one to find the textures of the pictures dropped.");
        return;
    }
    // The count of dropped pictures is shown at once. The textures are reported later, when the
    // lookup's callback runs.
    const std::vector<std::string> paths = DroppedPictures(urls);
    ShowStatus("Looking for the textures of " + std::to_string(paths.size()) +
               (paths.size() == 1 ? " picture..." : " pictures..."));
    // The callback checks this generation. ReloadArchive raises catalogueGeneration, so an answer
    // that arrives after the catalogue was replaced is dropped.
    const std::uint64_t generation = state_.catalogueGeneration;
    PackNamesOfArchive().FindDumps(paths, [this, generation](std::vector<DumpLookup> found) {
        if (generation != state_.catalogueGeneration)
            return;
        const std::string archiveName = state_.archiveFileName;
        std::string text;
        // The texture selected is the first match of the first lookup that has any. The text joins
        // every lookup's text with spaces.
        int chosen = -1;
        for (const DumpLookup& lookup : found) {
            text += (text.empty() ? "" : " ") + DumpLookupText(lookup, *state_.catalogue, archiveName);
            if (chosen < 0 && !lookup.matches.empty())
                chosen = lookup.matches.front().row;
        }
        // List rows are mapped to entries through EntryAt, so the list is scanned for the row
        // holding the chosen entry. If no row holds it, nothing is selected.
        if (chosen >= 0)
            for (int r = 0; r < ListView1->rowCount(); ++r)
                if (ListView1->Rows().EntryAt(r) == chosen) {
                    ChooseListRow(r);
                    break;
                }
        ShowStatus(text);  // after the selection, which empties the line
    });
}

}  // namespace veskar
