#pragma once
// The texture browser's grid: a view of uniform cells that a delegate paints from the
// thumbnail cache (a checkerboard behind the picture, the name and the sides under it). The view
// tells which rows are visible, and hands Ctrl+wheel, Enter and right clicks to its window.
#include <QAbstractItemView>
#include <QPixmap>
#include <QStyledItemDelegate>
#include <utility>
#include <vector>

namespace veskar {

class ThumbnailService;

inline constexpr int kSmallestCell = 48;
inline constexpr int kLargestCell = 256;
inline constexpr int kDefaultCell = 96;

class GalleryDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    GalleryDelegate(ThumbnailService& thumbnails, QObject* parent = nullptr);

    void SetSide(int side) { side_ = side; }
    int Side() const { return side_; }
    // The cell's size for the current side: the picture's square and two lines of text.
    QSize CellSize() const;
    // Where the picture's square lies in a cell.
    QRect PictureBox(const QRect& cell) const;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    void PaintFailed(QPainter& painter, const QRect& box) const;
    // A per-row text over the picture's top right corner (the model's BadgeRole), when it has one.
    void PaintBadge(QPainter& painter, const QRect& box, const QString& text) const;

    ThumbnailService& thumbnails_;
    QPixmap checker_;
    int side_ = kDefaultCell;
};

// The grid itself: cells of one size (gridSize) left to right and then down, as many to a line as the
// viewport's width holds. Every cell's rectangle is worked out from its row, so the cost of a layout,
// a scroll or a paint does not grow with the number of cells: only the visible rows are looked at.
// Several cells may be selected (Ctrl and Shift clicks, Ctrl+A, Shift with the arrow keys); a Shift
// click selects every cell between the anchor and the cell clicked, in the grid's order.
class GalleryView : public QAbstractItemView {
    Q_OBJECT
public:
    explicit GalleryView(QWidget* parent = nullptr);

    // The rows whose cells lie in the viewport now, in order.
    std::vector<int> VisibleRows() const;
    // The rows of the selected cells, ascending.
    std::vector<int> SelectedRows() const;

    QSize gridSize() const { return grid_; }
    void setGridSize(QSize size);
    int Columns() const;

    QRect visualRect(const QModelIndex& index) const override;
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
    QModelIndex indexAt(const QPoint& point) const override;

signals:
    void ZoomSteps(int steps);   // Ctrl+wheel: positive to enlarge
    void RowActivated(int row);  // Enter or a double click
    void RowContextMenu(int row, const QPoint& globalPosition);
    void Scrolled();

protected:
    QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;
    int horizontalOffset() const override;
    int verticalOffset() const override;
    bool isIndexHidden(const QModelIndex& index) const override;
    void setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) override;
    QRegion visualRegionForSelection(const QItemSelection& selection) const override;
    void updateGeometries() override;

    void paintEvent(QPaintEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    int Count() const;
    int Lines() const;
    // The row of the cell nearest a point of the contents (the viewport's point plus the offsets).
    int RowNear(QPoint contentsPoint) const;
    // The rows [first, last] of the cells that a rectangle of the viewport touches (first > last: none).
    std::pair<int, int> RowsIn(const QRect& area) const;

    QSize Cell() const { return grid_.expandedTo(QSize(1, 1)); }

    QSize grid_;  // invalid until set, as a list view's
    int wheelRest_ = 0;
};

}  // namespace veskar
