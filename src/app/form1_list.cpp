/*
 * Shows the archive's textures in a table view backed by a CatalogueModel and previews the
 * selected row. The view counts how deeply it is inside its own mouse and key handlers, so a
 * selection made by input is previewed only after the handler returns, and a deferred preview is
 * dropped when state_.catalogueGeneration has changed meanwhile. Sorting reorders the model's rows
 * while reordering_ keeps the moved selection from previewing again. A texture cut short by the
 * archive's end takes its own preview path, and the context menu's items are enabled just before
 * it opens.
 */
#include "app/form1.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QProgressBar>

#include "app/converter_run.h"
#include "app/form1_parts.h"
#include "app/guard.h"
#include "app/journal_actions.h"
#include "app/list_sort.h"
#include "display/form2.h"
#include "inspector/inspector_window.h"
#include "platform/files.h"

// The list of textures: the view's own input handling, filling it from the catalogue, a selection
// previewed, sorting by a column, and the context menu.

namespace veskar {

using namespace form1;

// The model is parented to the view, so the view owns and destroys it.
TListView::TListView(QWidget* parent) : QTableView(parent), rows_(new CatalogueModel(this)) { setModel(rows_); }

QString TListView::Text(int row, int column) const { return QString::fromStdString(rows_->CellText(row, column)); }

QString TListView::HeaderText(int column) const
{
    return rows_->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
}

// Leave's destructor lowers the depth on any exit from the handler, an exception included, so
// nested handlers count up and back down correctly.
template <typename Handler> void TListView::InInput(Handler&& handler)
{
    ++inputDepth_;
    struct Leave {
        int& depth;
        ~Leave() { --depth; }
    } leave{inputDepth_};
    handler();
}

void TListView::mousePressEvent(QMouseEvent* event)
{
    InInput([&] {
        // A press on empty space below the rows clears the selection before the table's own
        // handling runs.
        if (!indexAt(event->position().toPoint()).isValid())
            clearSelection();
        QTableView::mousePressEvent(event);
    });
}

void TListView::mouseReleaseEvent(QMouseEvent* event)
{
    InInput([&] { QTableView::mouseReleaseEvent(event); });
}

void TListView::mouseMoveEvent(QMouseEvent* event)
{
    InInput([&] { QTableView::mouseMoveEvent(event); });
}

void TListView::mouseDoubleClickEvent(QMouseEvent* event)
{
    InInput([&] { QTableView::mouseDoubleClickEvent(event); });
}

void TListView::keyPressEvent(QKeyEvent* event)
{
    // Home and End go to the first and the last row, as in a list (a table's go along the row).
    if ((event->key() == Qt::Key_Home || event->key() == Qt::Key_End) && !(event->modifiers() & Qt::ControlModifier)) {
        // A copy of the key with Ctrl added makes QTableView move to the first or last row;
        // whether the copy was accepted is passed back to the original event.
        QKeyEvent row(event->type(), event->key(), event->modifiers() | Qt::ControlModifier, event->text(),
                      event->isAutoRepeat(), static_cast<ushort>(event->count()));
        InInput([&] { QTableView::keyPressEvent(&row); });
        event->setAccepted(row.isAccepted());
        return;
    }
    InInput([&] { QTableView::keyPressEvent(event); });
}

void TForm1::FillCatalogueList()
{
    const int count = static_cast<int>(state_.catalogue->Count());
    // An empty catalogue makes an empty list; the progress bar has nothing to count.
    if (count > 0) {
        // With 5 entries the range is 0 to 4; the bar is set to its end once the model has the
        // catalogue, then hidden.
        ProgressBar1->setRange(0, count - 1);
        ProgressBar1->setValue(0);
        ProgressBar1->show();
    }
    ListView1->Rows().SetCatalogue(*state_.catalogue);
    if (count > 0)
        ProgressBar1->setValue(count - 1);
    ProgressBar1->hide();
}

int TForm1::SelectedListRow() const
{
    const QModelIndexList rows = ListView1->selectionModel()->selectedRows();
    // Only the first selected row counts; -1 means nothing is selected.
    return rows.isEmpty() ? -1 : rows.first().row();
}

std::string TForm1::CellText(int row, int column) const { return ListView1->Rows().CellText(row, column); }

// The row is mapped to its catalogue entry through EntryAt because sorting moves rows away from
// their entry numbers.
int TForm1::FirstEntryAtOffsetOf(int row) const
{
    // The first index line with the row's offset text, as the preview finds its texture.
    return FindMark(state_.catalogue->offsets,
                    state_.catalogue->offsets[static_cast<std::size_t>(ListView1->Rows().EntryAt(row))]);
}

void TForm1::RunConverter(const ConverterCommand& command)
{
    const QString program = FindConverter(Text(command.program), ConverterFolders());
    QStringList arguments;
    for (const std::string& argument : command.arguments)
        arguments << Text(argument);
    // A converter that is not found and one whose process fails both end in the same message,
    // which quotes the command line.
    if (program.isEmpty() || !RunConverterProcess(program, arguments, Text(state_.folders.base)))
        ShowMessage(MessageKind::Error, ConverterNotFoundMessage(command.commandLine));
}

void TForm1::ListView1SelectItem()
{
    // ApplyRowOrder sets this while it reselects the moved row, so that reselection does not
    // preview again.
    if (reordering_)
        return;
    const int row = SelectedListRow();
    if (row < 0)
        return;
    const SelectedRow selected{CellText(row, kNameColumn), CellText(row, kOffsetColumn),
                               CellText(row, kDataFormatColumn)};
    // Outside an input handler the row is previewed at once.
    if (!ListView1->InInputHandler()) {
        PreviewSelectedRow(selected);
        return;
    }
    // Selected by a click or a key: previewed as soon as the view's handler has returned. A preview of
    // an archive that was replaced meanwhile is dropped.
    const std::uint64_t generation = state_.catalogueGeneration;
    QMetaObject::invokeMethod(
        this,
        [this, selected, generation] {
            if (generation == state_.catalogueGeneration)
                PreviewSelectedRow(selected);
        },
        Qt::QueuedConnection);
}

void TForm1::PreviewSelectedRow(const SelectedRow& selected)
{
    RunGuarded(dialogs_, [&] {
        const std::uint64_t generation = state_.catalogueGeneration;
        // Checked against the archive's current length rather than only the catalogue's size;
        // currentCut is reset on every preview, and ShowExportDone reads it afterwards.
        state_.currentCut = FindCutTexture(*state_.catalogue, FindMark(state_.catalogue->offsets, selected.offsetText),
                                           ArchiveLengthNow(ArchivePath(), state_.catalogue->archiveSize));
        if (state_.currentCut) {
            PreviewCutTexture(selected, *state_.currentCut);
            return;
        }
        PreviewTexture(
            state_.folders, *state_.catalogue, selected, ArchivePath(), state_.current,
            [this](const ConverterCommand& command) { RunConverter(command); }, &ArchivePalettes());
        // An archive opened during the converter's wait replaced the catalogue and emptied the
        // display; this preview belongs to the old one and shows nothing.
        if (generation != state_.catalogueGeneration)
            return;
        // An open inspector follows the preview.
        if (Inspector && Inspector->isVisible())
            Inspector->ShowTexture(ArchivePath(), *state_.catalogue, state_.current.mark);

        Form2->ShowForPreview();
        Form2->Image1->show();
        popupAllowed_ = true;

        const std::string preview = state_.current.PreviewPath(state_.folders);
        // With no preview file, the Display shows its no-preview notice and no size.
        if (!FileExists(preview)) {
            Form2->ShowNoPreview(Text(std::string(kNoPreviewAvailable)));
            return;
        }
        const TextureCatalogue& catalogue = *state_.catalogue;
        const int mark = state_.current.mark;
        QString sizeText;
        // The size text stays empty when mark is outside the catalogue, for example -1.
        if (mark >= 0 && static_cast<std::size_t>(mark) < catalogue.Count())
            sizeText = Text(catalogue.widths[static_cast<std::size_t>(mark)] + " x " +
                            catalogue.heights[static_cast<std::size_t>(mark)]);
        Form2->ShowPicture(Text(preview), sizeText);
    });
}

void TForm1::ListView1ColumnClick(int column)
{
    RunGuarded(dialogs_, [&] {
        const int count = ListView1->rowCount();
        std::vector<int> order;
        if (column == kNameColumn) {
            // Names are read once before sorting, so the comparator does not query the model on
            // every comparison.
            std::vector<QString> names;
            names.reserve(static_cast<std::size_t>(count));
            for (int r = 0; r < count; ++r)
                names.push_back(ListView1->Text(r, kNameColumn));
            order = SortedOrder(count, [&](int a, int b) {
                return QString::localeAwareCompare(names[static_cast<std::size_t>(a)],
                                                   names[static_cast<std::size_t>(b)]);
            });
        } else if (column == kOffsetColumn || column == kSizeColumn) {
            std::vector<std::string> texts;
            for (int r = 0; r < count; ++r)
                texts.push_back(CellText(r, column));
            // Offset and size texts each use their own comparison; a click on any other column
            // changes nothing.
            const auto compare = column == kOffsetColumn ? CompareOffsetTexts : CompareSizeTexts;
            order = SortedOrder(count, [&](int a, int b) {
                return compare(texts[static_cast<std::size_t>(a)], texts[static_cast<std::size_t>(b)]);
            });
        } else {
            return;
        }
        ApplyRowOrder(order);
    });
}

void TForm1::ApplyRowOrder(const std::vector<int>& order)
{
    const int selected = SelectedListRow();
    int selectedAt = -1;
    // order[r] is the old row now at position r: with order {2, 0, 1} and row 0 selected,
    // selectedAt becomes 1.
    for (std::size_t r = 0; r < order.size(); ++r)
        if (order[r] == selected)
            selectedAt = static_cast<int>(r);
    reordering_ = true;
    // Selection changes made while the rows move are ignored by ListView1SelectItem.
    ListView1->Rows().Reorder(order);
    // The selected texture stays selected where it went; that is no new selection.
    if (selectedAt >= 0)
        ListView1->selectRow(selectedAt);
    else
        ListView1->clearSelection();
    reordering_ = false;
}

void TForm1::ContextMenuRequested(const QPoint& position)
{
    // popupAllowed_ becomes true only once a preview has been shown.
    if (!popupAllowed_)
        return;
    PopupMenu1->popup(ListView1->viewport()->mapToGlobal(position));
}

void TForm1::PopupMenu1Popup()
{
    RunGuarded(dialogs_, [&] {
        // Convert to BMP needs the current preview file, while undo and redo depend on the
        // archive's recorded changes.
        ConverttoBMP1->setEnabled(FileExists(state_.current.PreviewPath(state_.folders)));
        ExtractPVRtexture1->setEnabled(true);
        InsertPVRtexture1->setEnabled(true);
        UndoLastChange1->setEnabled(HasChangeToUndo(ArchivePath()));
        RedoLastUndo1->setEnabled(HasUndoToRedo(ArchivePath()));
    });
}

}  // namespace veskar
