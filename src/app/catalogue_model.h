#pragma once
// The list's rows, straight from the catalogue: one model, no object per cell. Row r shows the catalogue
// entry order[r]; the catalogue's own lists keep their order.
#include <QAbstractTableModel>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"

namespace veskar {

class CatalogueModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { Name = 0, Offset = 1, Palette = 2, DataFormat = 3, Size = 4 };
    static constexpr int kColumnCount = 5;

    explicit CatalogueModel(QObject* parent = nullptr);

    // Shows the catalogue's entries in index order; the catalogue must outlive the rows (Clear first
    // when it is replaced).
    void SetCatalogue(const TextureCatalogue& catalogue);
    void Clear();
    // Row r shows the entry that row order[r] showed before.
    void Reorder(const std::vector<int>& order);

    // The catalogue entry row r shows, and the catalogue shown (null when cleared).
    int EntryAt(int row) const { return order_[static_cast<std::size_t>(row)]; }
    const TextureCatalogue* Catalogue() const { return catalogue_; }

    // The text of a cell, as the catalogue holds it (UTF-8).
    const std::string& CellText(int row, int column) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    const TextureCatalogue* catalogue_ = nullptr;
    std::vector<int> order_;
};

}  // namespace veskar
