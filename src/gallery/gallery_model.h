#pragma once
// The texture browser's cells: one row per texture of the list that passes the filter, in the list's
// order. A row holds only the list row it shows; names, sides and formats come from the catalogue when
// asked for, so a large archive costs a few bytes per texture.
#include <QAbstractListModel>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "operations/packs.h"

namespace veskar {

class GalleryModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        EntryRole = Qt::UserRole + 1,  // the catalogue entry (int)
        ListRowRole,                   // the list row (int)
        SidesRole,                     // "W x H"
        BadgeRole,                     // a short text for the picture's corner: "xN" for N identical copies
    };

    // `list` is the main list's model; `entryAt` gives the catalogue entry a list row shows.
    // `reasonOf` gives why an entry cannot be decoded (empty when it can, or is not known yet).
    GalleryModel(const QAbstractItemModel& list, std::function<int(int)> entryAt,
                 std::function<std::string(int)> reasonOf, QObject* parent = nullptr);

    void SetCatalogue(const TextureCatalogue* catalogue);
    // The number of identical copies of each catalogue entry, itself included (below 2: no badge);
    // entries past its end have none.
    void SetCopyCounts(std::vector<int> counts);
    // Part of the name (any case), and the pixel and data format names; empty: any. A name that reads
    // as an emulator's dump name ("1a2b3c4" or "1a2b3c4.png") also passes the textures of that name,
    // once SetPackNames has given the archive's names.
    void SetFilter(const QString& name, const QString& pixelFormat, const QString& dataFormat);
    // The emulator's names of the catalogue's entries (null: not known yet).
    void SetPackNames(std::shared_ptr<const ArchivePackNames> names);
    // The hash the name filter reads as a dump's name, if it reads as one.
    std::optional<std::uint32_t> FilterHash() const { return hash_; }

    int Total() const;  // the list's rows
    int ListRowAt(int row) const { return rows_[static_cast<std::size_t>(row)]; }
    int EntryAt(int row) const;
    int RowOfListRow(int listRow) const;  // -1 when filtered out
    int RowOfEntry(int entry) const;      // -1 when filtered out

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;

signals:
    // The rows were made again (a new archive, another order or filter).
    void Rebuilt();

private:
    void Rebuild();
    bool Passes(std::size_t entry) const;

    const QAbstractItemModel& list_;
    std::function<int(int)> entryAt_;
    std::function<std::string(int)> reasonOf_;
    std::vector<int> copyCounts_;  // per entry: a few bytes, not a string each
    const TextureCatalogue* catalogue_ = nullptr;
    QString name_;
    QString pixelFormat_;
    QString dataFormat_;
    std::string pixelFormatText_;  // the same, as the catalogue holds them
    std::string dataFormatText_;
    std::optional<std::uint32_t> hash_;  // the name filter read as a dump's name
    std::shared_ptr<const ArchivePackNames> packNames_;
    std::vector<int> named_;       // the entries of that name, ascending
    std::vector<int> rows_;        // the list rows shown
    std::vector<int> rowOfEntry_;  // entry -> row, -1 when not shown
};

}  // namespace veskar
