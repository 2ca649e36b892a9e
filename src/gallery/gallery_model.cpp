/*
 * Keeps the gallery's rows as a filtered copy of the main list's row order: each rebuild walks
 * every list row, maps it to a catalogue entry through entryAt_, and keeps the row when the entry
 * passes the name and format filters. Alongside it builds rowOfEntry_, the inverse map from entry
 * to gallery row. Cell data is looked up in the catalogue only when data() asks. A name filter
 * that reads as a dump hash also passes the sorted entries in named_, taken from the pack names.
 * Copy counts only change the badge role and so signal dataChanged instead of rebuilding.
 */
#include "gallery/gallery_model.h"

#include <algorithm>

#include "gallery/pack_names_service.h"
#include "inspector/inspector_model.h"

namespace veskar {

GalleryModel::GalleryModel(const QAbstractItemModel& list, std::function<int(int)> entryAt,
                           std::function<std::string(int)> reasonOf, QObject* parent)
    : QAbstractListModel(parent), list_(list), entryAt_(std::move(entryAt)), reasonOf_(std::move(reasonOf))
{
    // Every change to the list's rows or order rebuilds the whole row vector and resets the model.
    connect(&list_, &QAbstractItemModel::modelReset, this, [this] { Rebuild(); });
    connect(&list_, &QAbstractItemModel::layoutChanged, this, [this] { Rebuild(); });
    connect(&list_, &QAbstractItemModel::rowsInserted, this, [this] { Rebuild(); });
    connect(&list_, &QAbstractItemModel::rowsRemoved, this, [this] { Rebuild(); });
}

void GalleryModel::SetCatalogue(const TextureCatalogue* catalogue)
{
    catalogue_ = catalogue;
    packNames_.reset();  // of the archive shown before
    Rebuild();
}

void GalleryModel::SetFilter(const QString& name, const QString& pixelFormat, const QString& dataFormat)
{
    name_ = name;
    pixelFormat_ = pixelFormat;
    dataFormat_ = dataFormat;
    pixelFormatText_ = pixelFormat.toStdString();
    dataFormatText_ = dataFormat.toStdString();
    // hash_ stays empty unless the typed name reads as a dump name, and Rebuild then skips the
    // pack-name lookup.
    hash_ = HashOfTypedName(name);
    Rebuild();
}

void GalleryModel::SetPackNames(std::shared_ptr<const ArchivePackNames> names)
{
    packNames_ = std::move(names);
    // Pack names only change which entries pass through named_, so with no hash there is nothing
    // to redo.
    if (hash_)
        Rebuild();
}

// Counts list rows whether they pass the filter or not, and is 0 without a catalogue, so
// RowOfListRow then rejects every row.
int GalleryModel::Total() const { return catalogue_ ? list_.rowCount() : 0; }

int GalleryModel::EntryAt(int row) const { return entryAt_(ListRowAt(row)); }

int GalleryModel::RowOfListRow(int listRow) const
{
    if (listRow < 0 || listRow >= Total())
        return -1;
    return RowOfEntry(entryAt_(listRow));
}

int GalleryModel::RowOfEntry(int entry) const
{
    if (entry < 0 || static_cast<std::size_t>(entry) >= rowOfEntry_.size())
        return -1;
    return rowOfEntry_[static_cast<std::size_t>(entry)];
}

// Needs a catalogue and an entry below its Count(), which Rebuild checks first; the binary search
// relies on named_ being ascending.
bool GalleryModel::Passes(std::size_t entry) const
{
    if (!pixelFormat_.isEmpty() && catalogue_->pixelFormats[entry] != pixelFormatText_)
        return false;
    if (!dataFormat_.isEmpty() && catalogue_->dataFormats[entry] != dataFormatText_)
        return false;
    return name_.isEmpty() || QString::fromStdString(catalogue_->names[entry]).contains(name_, Qt::CaseInsensitive) ||
           std::binary_search(named_.begin(), named_.end(), static_cast<int>(entry));
}

void GalleryModel::Rebuild()
{
    beginResetModel();
    rows_.clear();
    rowOfEntry_.clear();
    named_.clear();
    // Pack names whose row count differs from the catalogue's belong to another archive and are
    // ignored.
    if (hash_ && packNames_ && catalogue_ != nullptr && packNames_->Rows().size() == catalogue_->Count())
        named_ = packNames_->RowsNamed(*hash_);
    if (catalogue_ != nullptr) {
        const int total = list_.rowCount();
        rowOfEntry_.assign(catalogue_->Count(), -1);
        const bool filtered = !name_.isEmpty() || !pixelFormat_.isEmpty() || !dataFormat_.isEmpty();
        rows_.reserve(static_cast<std::size_t>(total));
        // Rows keep the list's order. For example, list rows showing entries 5, 2 and 8, with 2
        // filtered out, give rows_ = {0, 2} and rowOfEntry_[5] = 0, [8] = 1, [2] = -1.
        for (int r = 0; r < total; ++r) {
            const int entry = entryAt_(r);
            if (entry < 0 || static_cast<std::size_t>(entry) >= catalogue_->Count())
                continue;
            if (filtered && !Passes(static_cast<std::size_t>(entry)))
                continue;
            rowOfEntry_[static_cast<std::size_t>(entry)] = static_cast<int>(rows_.size());
            rows_.push_back(r);
        }
        // Space was reserved for every list row; after filtering the spare capacity is given back.
        rows_.shrink_to_fit();
    }
    endResetModel();
    emit Rebuilt();
}

int GalleryModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant GalleryModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount() || catalogue_ == nullptr)
        return {};
    const int entry = EntryAt(index.row());
    if (entry < 0 || static_cast<std::size_t>(entry) >= catalogue_->Count())
        return {};
    const auto at = static_cast<std::size_t>(entry);
    switch (role) {
    case Qt::DisplayRole: return QString::fromStdString(PrintableName(catalogue_->names[at]));
    // The catalogue holds the sides as text, joined here as "W x H".
    case SidesRole: return QString::fromStdString(catalogue_->widths[at] + " x " + catalogue_->heights[at]);
    case EntryRole: return entry;
    case ListRowRole: return ListRowAt(index.row());
    case Qt::ToolTipRole: {
        // A known reason the entry cannot be decoded replaces the usual name, sides and formats
        // summary.
        const std::string reason = reasonOf_ ? reasonOf_(entry) : std::string();
        if (!reason.empty())
            return QString::fromStdString(reason);
        return QString::fromStdString(PrintableName(catalogue_->names[at]) + " (" + catalogue_->widths[at] + " x " +
                                      catalogue_->heights[at] + ")\n" + catalogue_->pixelFormats[at] + ", " +
                                      catalogue_->dataFormats[at]);
    }
    case BadgeRole:
        // Only counts of 2 or more show, e.g. 3 gives "x3"; entries past the end of the counts
        // show nothing.
        return at < copyCounts_.size() && copyCounts_[at] >= 2 ? QString("x%1").arg(copyCounts_[at]) : QString();
    default: return {};
    }
}

void GalleryModel::SetCopyCounts(std::vector<int> counts)
{
    copyCounts_ = std::move(counts);
    // Only the badge changes, so one dataChanged over all rows stands in for a reset and leaves
    // selection and scrolling alone.
    if (!rows_.empty())
        emit dataChanged(index(0), index(static_cast<int>(rows_.size()) - 1), {BadgeRole});
}

}  // namespace veskar
