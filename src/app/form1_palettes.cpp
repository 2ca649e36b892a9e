// "Attach PVP palette...": a PVP file attached to the selected texture or to every palettised texture of
// the archive, or taken off again, kept in System/NAME.palettes (operations/attached_palettes.h). The
// Display's preview, the inspector and the browser's thumbnails show the palettes attached; import,
// export-all and import-all read them from the file when they run.
#include <QAction>
#include <QMenu>

#include "app/form1.h"
#include "app/guard.h"
#include "gallery/gallery_window.h"
#include "inspector/inspector_window.h"
#include "operations/attached_palettes.h"
#include "platform/files.h"

namespace veskar {

namespace {

// The caption of the dialog that asks where to attach or detach.
inline const char* const kAttachPaletteCaption = "Attach palette";
// The filter pairs each description with its patterns, separated by '|'.
inline const char* const kPaletteFilter = "PVP palettes|*.pvp;*.PVP|All files|*.*";

}  // namespace

void TForm1::AddPaletteCommands()
{
    PopupMenu1->addSeparator()->setObjectName("PaletteSeparator");
    AttachPalette1 = PopupMenu1->addAction("Attach PVP palette...");
    AttachPalette1->setObjectName("AttachPalette1");
    connect(AttachPalette1, &QAction::triggered, this, [this] { ClearStatusLine(); });
    connect(AttachPalette1, &QAction::triggered, this, [this] { AttachPalette1Click(); });
}

// The palettes are cached. They are read again when there are none yet, when catalogueGeneration
// has changed (a reload raises it), or when the archive path has changed.
const RowPalettes& TForm1::ArchivePalettes()
{
    if (!palettes_ || palettesGeneration_ != state_.catalogueGeneration || palettesArchive_ != ArchivePath())
        ReadPalettes();
    return *palettes_;
}

void TForm1::ReadPalettes()
{
    // The cache key is recorded before reading, so ArchivePalettes accepts this result.
    palettesGeneration_ = state_.catalogueGeneration;
    palettesArchive_ = ArchivePath();
    // With no index loaded, the result is an empty RowPalettes. The gallery's thumbnails and the
    // inspector are handed the same shared object.
    palettes_ = std::make_shared<const RowPalettes>(
        state_.indexLoaded ? RowPalettes::Read(state_.folders, palettesArchive_) : RowPalettes());
    if (Gallery)
        Gallery->Thumbnails().SetPalettes(palettes_);
    if (Inspector)
        UsePalettesIn(*Inspector);
    // Only the first problem is shown, and the rest are counted: 3 problems show the first and
    // "(and 2 more problems in the file)".
    const std::vector<std::string>& problems = palettes_->Problems();
    if (!problems.empty())
        ShowStatus(problems.front() +
                   (problems.size() > 1 ? " (and " + std::to_string(problems.size() - 1) + " more problems in the file)"
                                        : std::string()));
}

// The inspector asks by mark. A negative mark gets nullptr. Lookups go through ArchivePalettes, so
// a stale cache is read again at the moment of the call.
void TForm1::UsePalettesIn(InspectorWindow& inspector)
{
    inspector.UsePalettes(
        [this](int mark) { return mark >= 0 ? ArchivePalettes().Find(static_cast<std::size_t>(mark)) : nullptr; });
}

void TForm1::AttachPalette1Click()
{
    RunGuarded(dialogs_, [&] {
        const int listRow = SelectedListRow();
        const int mark = listRow >= 0 ? ListView1->Rows().EntryAt(listRow) : -1;
        // A selected row within the catalogue and a loaded index are required.
        if (!state_.indexLoaded || mark < 0 || static_cast<std::size_t>(mark) >= state_.catalogue->Count())
            return;
        const auto row = static_cast<std::size_t>(mark);
        const std::string archive = ArchivePath();
        const std::string texture =
            "\"" + Escaped(state_.catalogue->names[row]) + "\" (row " + std::to_string(row) + ")";
        const std::string all = "all palettised textures of " + Escaped(state_.archiveFileName);
        ReadPalettes();  // the file as it stands now
        const RowPalettes& palettes = *palettes_;

        // answers and steps are parallel lists. For example, when the row has no palette of its
        // own but the all-palette exists, answer 2 is DetachAll.
        enum class Step { Own, All, DetachOwn, DetachAll };
        QStringList answers{"This texture", "All palettised textures"};
        std::vector<Step> steps{Step::Own, Step::All};
        if (palettes.HasOwn(row)) {
            answers << "Detach from this texture";
            steps.push_back(Step::DetachOwn);
        }
        if (palettes.HasAll()) {
            answers << "Detach from all";
            steps.push_back(Step::DetachAll);
        }
        const std::string now = palettes.SourceText(row);
        std::string question = "Attach a PVP palette to " + texture + " alone, or to " + all + "? " + texture +
                               " now uses " + (now.empty() ? std::string("none (the grey ramp)") : now) + ".";
        for (const std::string& problem : palettes.Problems())
            question += "\n" + problem + ".";
        const std::optional<int> chosen = dialogs_.Choose(kAttachPaletteCaption, DisplayText(question), answers);
        // A cancelled choice or an index outside steps ends the command.
        if (!chosen || *chosen < 0 || static_cast<std::size_t>(*chosen) >= steps.size())
            return;
        const Step step = steps[static_cast<std::size_t>(*chosen)];
        const bool own = step == Step::Own || step == Step::DetachOwn;
        // An empty target means the palette for all palettised textures.
        const std::optional<std::size_t> target = own ? std::optional(row) : std::nullopt;
        const std::string whom = own ? texture : all;
        std::string said;
        if (step == Step::Own || step == Step::All) {
            const std::optional<QString> file = dialogs_.OpenFile("OpenPaletteDialog", kPaletteFilter);
            if (!file)
                return;
            AttachPalette(state_.folders, archive, target, file->toStdString());
            said = "Palette " + Escaped(file->toStdString()) + " attached to " + whom + " in " +
                   Escaped(PalettesFilePath(state_.folders, archive));
        } else {
            DetachPalette(state_.folders, archive, target);
            said = "Palette detached from " + whom;
        }
        // Reading again makes the cache, the thumbnails and the inspector reflect the file as just
        // written.
        ReadPalettes();
        // The thumbnails, the Display and the inspector show the texture again in its new colours.
        std::vector<int> rows;
        // For the all-textures palette, every catalogue row is refreshed, not only the palettised
        // ones.
        if (own)
            rows.push_back(mark);
        else
            for (std::size_t i = 0; i < state_.catalogue->Count(); ++i)
                rows.push_back(static_cast<int>(i));
        if (Gallery) {
            Gallery->Thumbnails().RowsWritten(rows);
            Gallery->RequestVisible();
        }
        ListView1SelectItem();
        ShowStatus(said + ".");
    });
}

}  // namespace veskar
