#pragma once
// The texture browser's grid: a list view in icon mode whose cells a delegate paints from the
// thumbnail cache (a checkerboard behind the picture, the name and the sides under it). The view
// tells which rows are visible, and hands Ctrl+wheel, Enter and right clicks to its window.
#include <QListView>
#include <QPixmap>
#include <QStyledItemDelegate>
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

class GalleryView : public QListView {
    Q_OBJECT
public:
    explicit GalleryView(QWidget* parent = nullptr);

    // The rows whose cells lie in the viewport now, in order.
    std::vector<int> VisibleRows() const;

signals:
    void ZoomSteps(int steps);  // Ctrl+wheel: positive to enlarge
    void RowActivated(int row);  // Enter or a double click
    void RowContextMenu(int row, const QPoint& globalPosition);
    void Scrolled();

protected:
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    int wheelRest_ = 0;
};

}  // namespace veskar
