/*
 * Draws the texture browser as a fixed grid: the delegate paints one cell (thumbnail over a
 * checkerboard, a failure mark or an empty frame, a copy badge, then the name and sides lines),
 * and the view places cells in a grid of Cell()-sized cells. Row r sits at column r % Columns()
 * and line r / Columns(), where Columns() follows the viewport width. Offsets are the scroll bars'
 * pixel values, which updateGeometries sizes to the grid. RowsIn narrows painting and selection
 * repaints to whole visible lines. Ctrl-wheel zooming, activation, context menus and scrolling are
 * passed on as signals.
 */
#include "gallery/gallery_view.h"

#include <QContextMenuEvent>
#include <QImage>
#include <QKeyEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>
#include <algorithm>
#include <cstdint>
#include <limits>

#include "gallery/gallery_model.h"
#include "operations/thumbnails.h"

namespace veskar {

namespace {

// Margin between a cell's edge and its picture, and between the picture and the text.
constexpr int kPad = 6;
constexpr int kCheckerSquare = 8;

// A white tile twice kCheckerSquare wide with grey squares on one diagonal; tiled behind a
// thumbnail, it shows transparent pixels as a checkerboard.
QPixmap CheckerTile()
{
    QPixmap tile(2 * kCheckerSquare, 2 * kCheckerSquare);
    tile.fill(QColor(255, 255, 255));
    QPainter p(&tile);
    const QColor grey(204, 204, 204);
    p.fillRect(0, 0, kCheckerSquare, kCheckerSquare, grey);
    p.fillRect(kCheckerSquare, kCheckerSquare, kCheckerSquare, kCheckerSquare, grey);
    return tile;
}

}  // namespace

GalleryDelegate::GalleryDelegate(ThumbnailService& thumbnails, QObject* parent)
    : QStyledItemDelegate(parent), thumbnails_(thumbnails), checker_(CheckerTile())
{
}

QSize GalleryDelegate::CellSize() const
{
    // A cell is at least 84 px wide (72 plus both pads) and holds the picture plus two text lines,
    // e.g. side 64 with 16 px lines gives 84 x 108.
    const int line = QFontMetrics(QFont()).height();
    return {std::max(side_, 72) + 2 * kPad, side_ + 2 * kPad + 2 * line};
}

QRect GalleryDelegate::PictureBox(const QRect& cell) const
{
    // The square picture area, centred across the cell and kPad below its top.
    return {cell.x() + (cell.width() - side_) / 2, cell.y() + kPad, side_, side_};
}

QSize GalleryDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const { return CellSize(); }

void GalleryDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QPainter& p = *painter;
    const QRect cell = option.rect;
    const bool selected = option.state & QStyle::State_Selected;
    if (selected)
        p.fillRect(cell, option.palette.highlight());

    const QRect box = PictureBox(cell);
    const int entry = index.data(GalleryModel::EntryRole).toInt();
    const std::shared_ptr<const Thumbnail> thumbnail = thumbnails_.Find(entry);
    if (!thumbnail) {
        // Not decoded yet: an empty frame.
        p.setPen(QColor(200, 200, 200));
        p.drawRect(box.adjusted(0, 0, -1, -1));
    } else if (thumbnail->Failed()) {
        PaintFailed(p, box);
    } else {
        // A thumbnail made for another side is drawn to this one until its own arrives.
        QSize size(thumbnail->width, thumbnail->height);
        if (thumbnail->side != side_)
            size = size.scaled(QSize(side_, side_), Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
        const QRect target(QPoint(box.x() + (side_ - size.width()) / 2, box.y() + (side_ - size.height()) / 2), size);
        p.drawTiledPixmap(target, checker_);
        // QImage wraps the thumbnail's bytes without copying them, 4 bytes per pixel and
        // premultiplied, so they must outlive the draw; the shared pointer held here keeps them
        // alive.
        const QImage picture(reinterpret_cast<const uchar*>(thumbnail->pixels.data()), thumbnail->width,
                             thumbnail->height, thumbnail->width * 4, QImage::Format_ARGB32_Premultiplied);
        p.drawImage(target, picture);
    }
    if (const QString badge = index.data(GalleryModel::BadgeRole).toString(); !badge.isEmpty())
        PaintBadge(p, box, badge);

    const QFontMetrics metrics(option.font);
    const int line = metrics.height();
    // The name line sits half a pad below the picture; the sides line is the same rectangle one
    // line lower.
    const QRect nameRect(cell.x() + 2, box.bottom() + 1 + kPad / 2, cell.width() - 4, line);
    p.setPen(selected ? option.palette.highlightedText().color() : option.palette.text().color());
    p.drawText(nameRect, Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextSingleLine,
               metrics.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideMiddle, nameRect.width()));
    // Unselected cells show the sides in the placeholder colour; selected ones keep the
    // highlighted text pen.
    if (!selected)
        p.setPen(option.palette.placeholderText().color());
    p.drawText(nameRect.translated(0, line), Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextSingleLine,
               index.data(GalleryModel::SidesRole).toString());
}

void GalleryDelegate::PaintFailed(QPainter& p, const QRect& box) const
{
    // A red-edged square with a cross: the texture cannot be decoded (the tool tip says why).
    const QRect inner = box.adjusted(box.width() / 6, box.height() / 6, -box.width() / 6, -box.height() / 6);
    p.fillRect(inner, QColor(255, 232, 232));
    // The render hint and pens are saved and restored so they do not carry over to the text drawn
    // after.
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(200, 30, 30), 2));
    p.drawRect(inner.adjusted(1, 1, -1, -1));
    const QRect cross = inner.adjusted(inner.width() / 4, inner.height() / 4, -inner.width() / 4, -inner.height() / 4);
    // The cross's stroke grows with the box, a twenty-fourth of its width and at least 2 px, e.g.
    // 4 px for a 96 px box.
    p.setPen(QPen(QColor(200, 30, 30), std::max(2, box.width() / 24), Qt::SolidLine, Qt::RoundCap));
    p.drawLine(cross.topLeft(), cross.bottomRight());
    p.drawLine(cross.topRight(), cross.bottomLeft());
    p.restore();
}

void GalleryDelegate::PaintBadge(QPainter& p, const QRect& box, const QString& text) const
{
    const QFontMetrics metrics(p.font());
    // The badge hugs the box's top right corner, 6 px wider than the text and one line high.
    const QRect badge(box.right() - metrics.horizontalAdvance(text) - 8, box.top() + 2,
                      metrics.horizontalAdvance(text) + 6, metrics.height());
    p.fillRect(badge, QColor(40, 40, 40, 200));
    p.setPen(Qt::white);
    p.drawText(badge, Qt::AlignCenter, text);
}

// ---- The view ----

GalleryView::GalleryView(QWidget* parent) : QAbstractItemView(parent)
{
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Per-pixel scrolling, because visualRect and indexAt use the bars' values directly as pixel
    // offsets.
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setMouseTracking(true);
}

int GalleryView::Count() const { return model() != nullptr ? model()->rowCount(rootIndex()) : 0; }

int GalleryView::Columns() const
{
    // The width a list view in icon mode lays its cells out in: the viewport's without scroll bars, less
    // the vertical bar's (so that the lines do not change as it comes and goes) and the frame around it.
    int width = maximumViewportSize().width();
    // The bar's width is taken off only when it can appear and takes space rather than overlapping
    // the content.
    if (verticalScrollBarPolicy() == Qt::ScrollBarAsNeeded &&
        style()->pixelMetric(QStyle::PM_ScrollView_ScrollBarOverlap, nullptr, verticalScrollBar()) == 0) {
        int frame = 0;
        if (style()->styleHint(QStyle::SH_ScrollView_FrameOnlyAroundContents, nullptr, this)) {
            QStyleOption option;
            option.initFrom(this);
            frame = 2 * style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option);
        }
        width -= style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, verticalScrollBar()) + frame;
    }
    // E.g. a width of 400 with 100 px cells gives 399 / 100 = 3 columns; never fewer than 1, so
    // the divisions by the column count elsewhere are safe.
    return std::max(1, (width - 1) / Cell().width());  // a cell ending on the last pixel wraps, as there
}

int GalleryView::Lines() const
{
    const int columns = Columns();
    // Rounded up, e.g. 10 rows in 3 columns take 4 lines.
    return (Count() + columns - 1) / columns;
}

void GalleryView::setGridSize(QSize size)
{
    grid_ = size;
    // The scroll ranges depend on the cell size, so they are recomputed before the repaint.
    updateGeometries();
    viewport()->update();
}

QRect GalleryView::visualRect(const QModelIndex& index) const
{
    if (!index.isValid() || index.model() != model() || index.row() >= Count())
        return {};
    const int columns = Columns();
    const int row = index.row();
    return {(row % columns) * Cell().width() - horizontalOffset(), (row / columns) * Cell().height() - verticalOffset(),
            Cell().width(), Cell().height()};
}

QModelIndex GalleryView::indexAt(const QPoint& point) const
{
    // Moves to content coordinates; points right of the last column or past the last row hit
    // nothing.
    const int x = point.x() + horizontalOffset(), y = point.y() + verticalOffset();
    if (x < 0 || y < 0 || model() == nullptr)
        return {};
    const int column = x / Cell().width();
    if (column >= Columns())
        return {};
    // Computed in 64 bits so that line times columns cannot overflow an int.
    const std::int64_t row = std::int64_t{y / Cell().height()} * Columns() + column;
    return row < Count() ? model()->index(static_cast<int>(row), 0, rootIndex()) : QModelIndex();
}

int GalleryView::RowNear(QPoint contentsPoint) const
{
    const int count = Count();
    if (count == 0)
        return -1;
    const int columns = Columns();
    // Clamping maps a point beyond any edge, as during a drag, to the nearest cell, and a point
    // past the last row of a short line to the last row.
    const int column = std::clamp(contentsPoint.x() / Cell().width(), 0, columns - 1);
    const int line = std::clamp(contentsPoint.y() / Cell().height(), 0, Lines() - 1);
    return std::min(line * columns + column, count - 1);
}

// Takes whole lines: from the first cell of the top line to the last cell of the bottom line,
// capped at the last row. E.g. 100 px lines, 4 columns and an area from y 50 to 249 give rows 0 to
// 11. The empty range {0, -1} makes callers' loops do nothing.
std::pair<int, int> GalleryView::RowsIn(const QRect& area) const
{
    const int count = Count();
    if (count == 0 || area.isEmpty())
        return {0, -1};
    const int columns = Columns();
    const int top = std::max(0, area.top() + verticalOffset()) / Cell().height();
    const int bottom = std::max(0, area.bottom() + verticalOffset()) / Cell().height();
    const std::int64_t first = std::int64_t{top} * columns;
    const std::int64_t last = std::min<std::int64_t>(count - 1, (std::int64_t{bottom} + 1) * columns - 1);
    if (first >= count)
        return {0, -1};
    return {static_cast<int>(first), static_cast<int>(last)};
}

std::vector<int> GalleryView::VisibleRows() const
{
    std::vector<int> rows;
    const QRect area = viewport()->rect();
    const auto [first, last] = RowsIn(area);
    // RowsIn ignores horizontal scrolling, so each cell is also tested against the viewport.
    for (int r = first; r <= last; ++r)
        if (visualRect(model()->index(r, 0, rootIndex())).intersects(area))
            rows.push_back(r);
    return rows;
}

std::vector<int> GalleryView::SelectedRows() const
{
    std::vector<int> rows;
    if (selectionModel() == nullptr)
        return rows;
    for (const QItemSelectionRange& range : selectionModel()->selection())
        for (int r = range.top(); r <= range.bottom(); ++r)
            rows.push_back(r);
    // Selection ranges may overlap, so the rows are sorted and made unique.
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return rows;
}

void GalleryView::scrollTo(const QModelIndex& index, ScrollHint hint)
{
    updateGeometries();  // the bars' ranges of the rows there are now
    const QRect cell = visualRect(index);
    if (cell.isEmpty())
        return;
    const QRect area = viewport()->rect();
    int dy = 0;
    switch (hint) {
    // visualRect is relative to the viewport's top, so the cell's top is how far to scroll.
    case PositionAtTop: dy = cell.top(); break;
    case PositionAtBottom: dy = cell.bottom() - area.bottom(); break;
    case PositionAtCenter: dy = cell.center().y() - area.center().y(); break;
    case EnsureVisible:
        if (cell.top() < area.top())
            dy = cell.top() - area.top();
        else if (cell.bottom() > area.bottom())
            dy = std::min(cell.top() - area.top(), cell.bottom() - area.bottom());
        break;
    }
    int dx = 0;
    if (cell.left() < area.left())
        dx = cell.left() - area.left();
    else if (cell.right() > area.right())
        dx = std::min(cell.left() - area.left(), cell.right() - area.right());
    // The bars clamp their values to their ranges, so overshooting near the ends is harmless.
    verticalScrollBar()->setValue(verticalScrollBar()->value() + dy);
    horizontalScrollBar()->setValue(horizontalScrollBar()->value() + dx);
}

QModelIndex GalleryView::moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers)
{
    const int count = Count();
    if (count == 0)
        return {};
    const QModelIndex current = currentIndex();
    if (!current.isValid())
        return model()->index(0, 0, rootIndex());
    const int columns = Columns();
    // A page is the number of whole visible lines (at least 1) times the columns.
    const int page = std::max(1, viewport()->height() / Cell().height()) * columns;
    const int row = current.row();
    int to = row;
    switch (cursorAction) {
    case MoveLeft:
    case MovePrevious: to = row - 1; break;
    case MoveRight:
    case MoveNext: to = row + 1; break;
    case MoveUp: to = row >= columns ? row - columns : row; break;
    case MoveDown:
        // Onto the last cell when the line below is shorter than this one's column.
        to = row + columns < count ? row + columns : (row / columns < (count - 1) / columns ? count - 1 : row);
        break;
    // Page up stops in the same column on the first line.
    case MovePageUp: to = std::max(row % columns, row - page); break;
    case MovePageDown: to = std::min(count - 1, row + page); break;
    case MoveHome: to = 0; break;
    case MoveEnd: to = count - 1; break;
    }
    // The clamp keeps moves past either end, such as left from row 0, on the first or last row.
    return model()->index(std::clamp(to, 0, count - 1), 0, rootIndex());
}

int GalleryView::horizontalOffset() const { return horizontalScrollBar()->value(); }

int GalleryView::verticalOffset() const { return verticalScrollBar()->value(); }

bool GalleryView::isIndexHidden(const QModelIndex&) const { return false; }

void GalleryView::setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command)
{
    if (model() == nullptr || selectionModel() == nullptr)
        return;
    // A click names its point; a Shift click, Shift with a key and a drag go from the anchor's cell (the
    // rectangle's first corner) to the cell at the other corner: every cell between, in the grid's order.
    int first = -1, last = -1;
    // A 1 x 1 rectangle is a click; on empty space the selection stays empty.
    if (rect.width() == 1 && rect.height() == 1) {
        if (const QModelIndex at = indexAt(rect.topLeft()); at.isValid())
            first = last = at.row();
    } else {
        const QPoint offset(horizontalOffset(), verticalOffset());
        // The rectangle is in viewport coordinates and RowNear takes content coordinates, hence
        // the offsets. The result is a range of rows, not a box: 2 to 9 in 4 columns takes the
        // rest of row 2's line too.
        const int from = RowNear(rect.topLeft() + offset), to = RowNear(rect.bottomRight() + offset);
        first = std::min(from, to);
        last = std::max(from, to);
    }
    QItemSelection selection;
    if (first >= 0)
        selection.select(model()->index(first, 0, rootIndex()), model()->index(last, 0, rootIndex()));
    // The empty selection is still passed on, so clearing flags in the command still apply.
    selectionModel()->select(selection, command);
}

QRegion GalleryView::visualRegionForSelection(const QItemSelection& selection) const
{
    // The lines of the visible cells each range touches.
    QRegion region;
    const auto [shownFirst, shownLast] = RowsIn(viewport()->rect());
    const int columns = Columns();
    for (const QItemSelectionRange& range : selection) {
        const int top = std::max(range.top(), shownFirst), bottom = std::min(range.bottom(), shownLast);
        if (top > bottom)
            continue;
        const int firstLine = top / columns, lastLine = bottom / columns;
        // Each range repaints full-width lines, so partial lines at either end are covered.
        region += QRect(-horizontalOffset(), firstLine * Cell().height() - verticalOffset(), columns * Cell().width(),
                        (lastLine - firstLine + 1) * Cell().height());
    }
    return region;
}

void GalleryView::updateGeometries()
{
    const QSize area = viewport()->size();
    // In 64 bits, since lines times cell height can pass the int range; the range is clamped to
    // int.
    const std::int64_t height = std::int64_t{Lines()} * Cell().height();
    verticalScrollBar()->setSingleStep(Cell().height());
    verticalScrollBar()->setPageStep(area.height());
    verticalScrollBar()->setRange(
        0, static_cast<int>(std::clamp<std::int64_t>(height - area.height(), 0, std::numeric_limits<int>::max())));
    const int width = Count() > 0 ? Columns() * Cell().width() : 0;
    horizontalScrollBar()->setSingleStep(std::max(1, Cell().width() / 4));
    horizontalScrollBar()->setPageStep(area.width());
    horizontalScrollBar()->setRange(0, std::max(0, width - area.width()));
    QAbstractItemView::updateGeometries();
}

void GalleryView::paintEvent(QPaintEvent* event)
{
    if (model() == nullptr)
        return;
    QPainter painter(viewport());
    // Only the damaged area is repainted, and RowsIn limits the loop to its lines.
    const QRect area = event->rect();
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    const QStyle::State state = option.state;
    const QModelIndex current = currentIndex();
    const bool focus = (hasFocus() || viewport()->hasFocus()) && current.isValid();
    const auto [first, last] = RowsIn(area);
    for (int r = first; r <= last; ++r) {
        const QModelIndex index = model()->index(r, 0, rootIndex());
        option.rect = visualRect(index);
        if (!option.rect.intersects(area))
            continue;
        // The state is reset for each cell so that selection and focus do not carry over from the
        // previous one.
        option.state = state;
        if (selectionModel() != nullptr && selectionModel()->isSelected(index))
            option.state |= QStyle::State_Selected;
        if (state & QStyle::State_Enabled)
            option.palette.setCurrentColorGroup(QPalette::Normal);
        if (focus && index == current)
            option.state |= QStyle::State_HasFocus;
        itemDelegateForIndex(index)->paint(&painter, option, index);
    }
}

void GalleryView::wheelEvent(QWheelEvent* event)
{
    if (!(event->modifiers() & Qt::ControlModifier)) {
        QAbstractItemView::wheelEvent(event);
        return;
    }
    // Wheels that send less than 120 per event add up here; each full 120 is one zoom step and the
    // rest is kept, e.g. three events of 50 give one step and leave 30.
    wheelRest_ += event->angleDelta().y();
    const int steps = wheelRest_ / 120;
    wheelRest_ -= steps * 120;
    if (steps != 0)
        emit ZoomSteps(steps);
    event->accept();
}

void GalleryView::keyPressEvent(QKeyEvent* event)
{
    // Return and Enter activate the current cell; other keys go to the base, which moves through
    // moveCursor.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && currentIndex().isValid()) {
        emit RowActivated(currentIndex().row());
        event->accept();
        return;
    }
    QAbstractItemView::keyPressEvent(event);
}

void GalleryView::mouseDoubleClickEvent(QMouseEvent* event)
{
    // The base runs first so the click has updated the selection before RowActivated is emitted.
    QAbstractItemView::mouseDoubleClickEvent(event);
    const QModelIndex index = indexAt(event->position().toPoint());
    if (index.isValid() && event->button() == Qt::LeftButton)
        emit RowActivated(index.row());
}

void GalleryView::contextMenuEvent(QContextMenuEvent* event)
{
    const QModelIndex index = indexAt(event->pos());
    if (index.isValid())
        emit RowContextMenu(index.row(), event->globalPos());
    // Accepted even over empty space, so the menu request does not go further.
    event->accept();
}

void GalleryView::scrollContentsBy(int dx, int dy)
{
    QAbstractItemView::scrollContentsBy(dx, dy);
    // Emitted after the contents have moved, so the rows VisibleRows now gives are current for
    // listeners.
    emit Scrolled();
}

void GalleryView::resizeEvent(QResizeEvent* event)
{
    QAbstractItemView::resizeEvent(event);  // the bars follow the width's lines of cells
    // The column count may change with the width, which moves every cell, so the whole viewport is
    // repainted.
    viewport()->update();
    emit Scrolled();
}

}  // namespace veskar
