#include "gallery/gallery_view.h"

#include <QContextMenuEvent>
#include <QImage>
#include <QKeyEvent>
#include <QPainter>
#include <QWheelEvent>
#include <algorithm>

#include "gallery/gallery_model.h"
#include "operations/thumbnails.h"

namespace veskar {

namespace {

constexpr int kPad = 6;
constexpr int kCheckerSquare = 8;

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
    const int line = QFontMetrics(QFont()).height();
    return {std::max(side_, 72) + 2 * kPad, side_ + 2 * kPad + 2 * line};
}

QRect GalleryDelegate::PictureBox(const QRect& cell) const
{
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
        const QImage picture(reinterpret_cast<const uchar*>(thumbnail->pixels.data()), thumbnail->width,
                             thumbnail->height, thumbnail->width * 4, QImage::Format_ARGB32_Premultiplied);
        p.drawImage(target, picture);
    }
    if (const QString badge = index.data(GalleryModel::BadgeRole).toString(); !badge.isEmpty())
        PaintBadge(p, box, badge);

    const QFontMetrics metrics(option.font);
    const int line = metrics.height();
    const QRect nameRect(cell.x() + 2, box.bottom() + 1 + kPad / 2, cell.width() - 4, line);
    p.setPen(selected ? option.palette.highlightedText().color() : option.palette.text().color());
    p.drawText(nameRect, Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextSingleLine,
               metrics.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideMiddle, nameRect.width()));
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
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(200, 30, 30), 2));
    p.drawRect(inner.adjusted(1, 1, -1, -1));
    const QRect cross = inner.adjusted(inner.width() / 4, inner.height() / 4, -inner.width() / 4, -inner.height() / 4);
    p.setPen(QPen(QColor(200, 30, 30), std::max(2, box.width() / 24), Qt::SolidLine, Qt::RoundCap));
    p.drawLine(cross.topLeft(), cross.bottomRight());
    p.drawLine(cross.topRight(), cross.bottomLeft());
    p.restore();
}

void GalleryDelegate::PaintBadge(QPainter& p, const QRect& box, const QString& text) const
{
    const QFontMetrics metrics(p.font());
    const QRect badge(box.right() - metrics.horizontalAdvance(text) - 8, box.top() + 2,
                      metrics.horizontalAdvance(text) + 6, metrics.height());
    p.fillRect(badge, QColor(40, 40, 40, 200));
    p.setPen(Qt::white);
    p.drawText(badge, Qt::AlignCenter, text);
}

// ---- The view ----

GalleryView::GalleryView(QWidget* parent) : QListView(parent)
{
    setViewMode(QListView::IconMode);
    setMovement(QListView::Static);
    setResizeMode(QListView::Adjust);
    setFlow(QListView::LeftToRight);
    setWrapping(true);
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setSpacing(0);
    setMouseTracking(true);
}

std::vector<int> GalleryView::VisibleRows() const
{
    std::vector<int> rows;
    if (model() == nullptr)
        return rows;
    const int count = model()->rowCount();
    const QRect area = viewport()->rect();
    if (count == 0 || area.isEmpty())
        return rows;
    // Cells run left to right and then down, so their tops never decrease with the row: the first
    // and the last visible row are found by halving.
    const auto top = [&](int row) { return visualRect(model()->index(row, 0)).top(); };
    const auto bottom = [&](int row) { return visualRect(model()->index(row, 0)).bottom(); };
    int lo = 0, hi = count;
    while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        if (bottom(mid) < area.top())
            lo = mid + 1;
        else
            hi = mid;
    }
    const int first = lo;
    hi = count;
    while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        if (top(mid) <= area.bottom())
            lo = mid + 1;
        else
            hi = mid;
    }
    for (int r = first; r < lo; ++r)
        if (visualRect(model()->index(r, 0)).intersects(area))
            rows.push_back(r);
    return rows;
}

void GalleryView::wheelEvent(QWheelEvent* event)
{
    if (!(event->modifiers() & Qt::ControlModifier)) {
        QListView::wheelEvent(event);
        return;
    }
    wheelRest_ += event->angleDelta().y();
    const int steps = wheelRest_ / 120;
    wheelRest_ -= steps * 120;
    if (steps != 0)
        emit ZoomSteps(steps);
    event->accept();
}

void GalleryView::keyPressEvent(QKeyEvent* event)
{
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && currentIndex().isValid()) {
        emit RowActivated(currentIndex().row());
        event->accept();
        return;
    }
    QListView::keyPressEvent(event);
}

void GalleryView::mouseDoubleClickEvent(QMouseEvent* event)
{
    QListView::mouseDoubleClickEvent(event);
    const QModelIndex index = indexAt(event->position().toPoint());
    if (index.isValid() && event->button() == Qt::LeftButton)
        emit RowActivated(index.row());
}

void GalleryView::contextMenuEvent(QContextMenuEvent* event)
{
    const QModelIndex index = indexAt(event->pos());
    if (index.isValid())
        emit RowContextMenu(index.row(), event->globalPos());
    event->accept();
}

void GalleryView::scrollContentsBy(int dx, int dy)
{
    QListView::scrollContentsBy(dx, dy);
    emit Scrolled();
}

void GalleryView::resizeEvent(QResizeEvent* event)
{
    QListView::resizeEvent(event);
    emit Scrolled();
}

}  // namespace veskar
