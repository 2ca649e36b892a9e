/*
 * Serves the catalogue's parallel string lists to Qt views without copying them, through a
 * non-owning pointer and order_, which maps each view row to a catalogue entry. SetCatalogue
 * resets order_ to index order, Reorder permutes it, and Clear drops both. CellText picks the list
 * by column and the entry through order_, and data only wraps its result for display.
 */
#include "app/catalogue_model.h"

#include "app/legacy_texts.h"

namespace veskar {

namespace {

// Returned by reference for empty cells, so it needs static lifetime.
const std::string kNoText;

}  // namespace

CatalogueModel::CatalogueModel(QObject* parent) : QAbstractTableModel(parent) {}

void CatalogueModel::SetCatalogue(const TextureCatalogue& catalogue)
{
    beginResetModel();
    catalogue_ = &catalogue;
    // Index order: row i shows entry i.
    order_.resize(catalogue.Count());
    for (std::size_t i = 0; i < order_.size(); ++i)
        order_[i] = static_cast<int>(i);
    endResetModel();
}

void CatalogueModel::Clear()
{
    beginResetModel();
    catalogue_ = nullptr;
    order_.clear();
    // Also frees the memory of a large list.
    order_.shrink_to_fit();
    endResetModel();
}

void CatalogueModel::Reorder(const std::vector<int>& order)
{
    // Composed before the reset so views never see a half-built order; for example, order_ {2,0,1}
    // with order {1,2,0} gives {0,1,2}. Each order value must be a row below order_.size().
    std::vector<int> next(order.size());
    for (std::size_t r = 0; r < order.size(); ++r)
        next[r] = order_[static_cast<std::size_t>(order[r])];
    beginResetModel();
    order_ = std::move(next);
    endResetModel();
}

const std::string& CatalogueModel::CellText(int row, int column) const
{
    // With no catalogue, or with a row outside the list, the cell is empty.
    if (catalogue_ == nullptr || row < 0 || static_cast<std::size_t>(row) >= order_.size())
        return kNoText;
    const auto at = static_cast<std::size_t>(order_[static_cast<std::size_t>(row)]);
    switch (column) {
    case Name: return catalogue_->names[at];
    case Offset: return catalogue_->offsets[at];
    // The Palette column shows the pixel format list.
    case Palette: return catalogue_->pixelFormats[at];
    case DataFormat: return catalogue_->dataFormats[at];
    case Size: return catalogue_->sizes[at];
    default: return kNoText;
    }
}

int CatalogueModel::rowCount(const QModelIndex& parent) const
{
    // A flat table: only the root index has rows.
    return parent.isValid() ? 0 : static_cast<int>(order_.size());
}

int CatalogueModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kColumnCount; }

QVariant CatalogueModel::data(const QModelIndex& index, int role) const
{
    if (role != Qt::DisplayRole || !index.isValid())
        return {};
    return QString::fromStdString(CellText(index.row(), index.column()));
}

QVariant CatalogueModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // There must be exactly one caption per column, checked at compile time.
    static_assert(kListColumnCaptions.size() == kColumnCount);
    const auto& captions = kListColumnCaptions;
    if (orientation != Qt::Horizontal || section < 0 || section >= kColumnCount)
        return QAbstractTableModel::headerData(section, orientation, role);
    if (role == Qt::DisplayRole)
        return QString(captions[section]);
    return {};
}

Qt::ItemFlags CatalogueModel::flags(const QModelIndex& index) const
{
    // Valid cells can be selected but not edited.
    return index.isValid() ? Qt::ItemIsSelectable | Qt::ItemIsEnabled : Qt::NoItemFlags;
}

}  // namespace veskar
