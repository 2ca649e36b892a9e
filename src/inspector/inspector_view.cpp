/*
 * Draws the model's current level as magnified texels in a scroll area, turns mouse and key input
 * into zoom and pan on the model, and draws the palette or VQ codebook beside it. The scroll bar
 * values hold the pan, and ContentOrigin turns them into a drawing offset or centres a smaller
 * picture. Each zoom or resize goes through Relayout, then RefreshHover maps the remembered
 * pointer to a texel again. Both widgets hold a reference to one InspectorModel, which must
 * outlive them.
 */
#include "inspector/inspector_view.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>
#include <cmath>

namespace veskar {

namespace {

// Behind transparency: 8-pixel squares of light grey and white.
QPixmap CheckerTile(int cell)
{
    // The tile is two cells square, grey at top-left and bottom-right, so a brush repeating it
    // alternates the two; cell 8 gives a 16 x 16 tile.
    QPixmap tile(cell * 2, cell * 2);
    tile.fill(Qt::white);
    QPainter p(&tile);
    const QColor grey(204, 204, 204);
    p.fillRect(0, 0, cell, cell, grey);
    p.fillRect(cell, cell, cell, cell, grey);
    return tile;
}

const QColor kViewBackground(88, 88, 88);
constexpr int kSwatchPitch = 14;  // one palette entry or codebook block, with its gap
constexpr int kSwatchColumns = 16;

}  // namespace

// ---- The picture ----

InspectorView::InspectorView(InspectorModel& model, QWidget* parent)
    : QAbstractScrollArea(parent), model_(model), checker_(CheckerTile(8))
{
    setObjectName("InspectorView");
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setMouseTracking(true);
    // paintEvent fills the whole dirty rectangle itself, so Qt need not clear it first.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    viewport()->setCursor(Qt::CrossCursor);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
}

QPoint InspectorView::ContentOrigin() const
{
    // Each axis is handled on its own: content narrower than the viewport is centred and its
    // scroll bar ignored, otherwise it is shifted by the scroll value. Content 200 wide in a 512
    // viewport starts at x = 156.
    const QSize content = model_.ContentSize();
    const QSize view = viewport()->size();
    const int x =
        content.width() < view.width() ? (view.width() - content.width()) / 2 : -horizontalScrollBar()->value();
    const int y =
        content.height() < view.height() ? (view.height() - content.height()) / 2 : -verticalScrollBar()->value();
    return {x, y};
}

void InspectorView::Relayout()
{
    // Scroll bars take room from the viewport; two rounds settle whether they are needed.
    for (int round = 0; round < 2; ++round) {
        // The model's fit scale depends on the viewport, and a scroll bar shown in the first round
        // can shrink the viewport.
        model_.SetViewport(viewport()->size());
        const QSize content = model_.ContentSize();
        const QSize view = viewport()->size();
        horizontalScrollBar()->setRange(0, std::max(0, content.width() - view.width()));
        verticalScrollBar()->setRange(0, std::max(0, content.height() - view.height()));
        horizontalScrollBar()->setPageStep(view.width());
        verticalScrollBar()->setPageStep(view.height());
        const int step = std::max(16, static_cast<int>(model_.Scale()));
        horizontalScrollBar()->setSingleStep(step);
        verticalScrollBar()->setSingleStep(step);
    }
    viewport()->update();
    RefreshHover();
}

void InspectorView::ZoomAround(bool in, QPoint anchor)
{
    if (!model_.HasPicture())
        return;
    const double before = model_.Scale();
    const QPoint origin = ContentOrigin();
    // The anchor's texel, fractional, before the zoom; afterwards the scroll value texel * after -
    // anchor puts it back under the anchor. Anchor x 100, origin 0 and scale 2 give texel 50; at
    // scale 4 the scroll becomes 100. setValue keeps to the range, so near an edge the texel can
    // move.
    const QPointF texel((anchor.x() - origin.x()) / before, (anchor.y() - origin.y()) / before);
    if (in)
        model_.ZoomIn();
    else
        model_.ZoomOut();
    Relayout();
    const double after = model_.Scale();
    horizontalScrollBar()->setValue(static_cast<int>(std::lround(texel.x() * after - anchor.x())));
    verticalScrollBar()->setValue(static_cast<int>(std::lround(texel.y() * after - anchor.y())));
    RefreshHover();
    emit ZoomChanged();
}

void InspectorView::paintEvent(QPaintEvent* event)
{
    QPainter p(viewport());
    const QRect dirty = event->rect();
    p.fillRect(dirty, kViewBackground);
    if (!model_.HasPicture())
        return;
    const QImage& image = model_.Drawn();
    const double s = model_.Scale();
    const QPoint o = ContentOrigin();
    const QRect visible = QRect(o, model_.ContentSize()) & dirty;
    if (visible.isEmpty())
        return;
    // The checkerboard shows only under the RGBA choice, as in the swatches, and it is anchored at
    // the content origin so its squares scroll with the picture.
    if (model_.Checkerboard() && model_.CurrentChannel() == Channel::Rgba) {
        p.setBrushOrigin(o);
        p.fillRect(visible, QBrush(checker_));
    }
    // Only the texels in sight are drawn, each as a square of the zoom's side.
    const int x0 = std::max(0, static_cast<int>(std::floor((visible.left() - o.x()) / s)));
    const int y0 = std::max(0, static_cast<int>(std::floor((visible.top() - o.y()) / s)));
    const int x1 = std::min(image.width(), static_cast<int>(std::ceil((visible.right() + 1 - o.x()) / s)));
    const int y1 = std::min(image.height(), static_cast<int>(std::ceil((visible.bottom() + 1 - o.y()) / s)));
    if (x1 <= x0 || y1 <= y0)
        return;
    // Only whole texels are drawn, so the edge ones may reach past the visible area; hence the
    // clip.
    const QRectF target(o.x() + x0 * s, o.y() + y0 * s, (x1 - x0) * s, (y1 - y0) * s);
    p.setClipRect(visible);
    p.drawImage(target, image, QRectF(x0, y0, x1 - x0, y1 - y0));
    if (model_.GridShown()) {
        p.setPen(QPen(QColor(128, 128, 128, 140), 0));
        QVector<QLineF> lines;
        lines.reserve((x1 - x0) + (y1 - y0) + 2);
        for (int x = x0; x <= x1; ++x)
            lines.append(QLineF(o.x() + x * s, target.top(), o.x() + x * s, target.bottom()));
        for (int y = y0; y <= y1; ++y)
            lines.append(QLineF(target.left(), o.y() + y * s, target.right(), o.y() + y * s));
        p.drawLines(lines);
    }
}

void InspectorView::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    // In fit mode the new viewport changes the scale, so the zoom box's text must follow; at a
    // fixed step the scale stays.
    const bool fit = model_.Fit();
    Relayout();
    if (fit)
        emit ZoomChanged();
}

void InspectorView::scrollContentsBy(int, int)
{
    // paintEvent reads the scroll values through ContentOrigin, so the offsets are not needed: the
    // whole viewport is redrawn, and the picture has moved under a still pointer.
    viewport()->update();
    RefreshHover();
}

void InspectorView::wheelEvent(QWheelEvent* event)
{
    // Ctrl with the wheel zooms one step per event around the pointer, whatever the delta's size;
    // without Ctrl the wheel scrolls.
    if (event->modifiers() & Qt::ControlModifier) {
        const int delta = event->angleDelta().y();
        pointer_ = event->position().toPoint();
        if (delta != 0)
            ZoomAround(delta > 0, *pointer_);
        event->accept();
        return;
    }
    QAbstractScrollArea::wheelEvent(event);
}

void InspectorView::mousePressEvent(QMouseEvent* event)
{
    // A left drag pans; any press takes the focus so that the zoom keys reach this view.
    if (event->button() == Qt::LeftButton) {
        dragFrom_ = event->position().toPoint();
        viewport()->setCursor(Qt::ClosedHandCursor);
    }
    setFocus(Qt::MouseFocusReason);
}

void InspectorView::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint at = event->position().toPoint();
    pointer_ = at;
    if (dragFrom_ && (event->buttons() & Qt::LeftButton)) {
        // dragFrom_ moves along, so the delta is the one since the last move; scrolling against it
        // makes the picture follow the pointer.
        const QPoint d = at - *dragFrom_;
        dragFrom_ = at;
        horizontalScrollBar()->setValue(horizontalScrollBar()->value() - d.x());
        verticalScrollBar()->setValue(verticalScrollBar()->value() - d.y());
    }
    UpdateHover(at);
}

void InspectorView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        dragFrom_.reset();
        viewport()->setCursor(Qt::CrossCursor);
    }
}

void InspectorView::leaveEvent(QEvent* event)
{
    QAbstractScrollArea::leaveEvent(event);
    // The pointer is forgotten, so a later key zoom clears the hover rather than reading a stale
    // point.
    pointer_.reset();
    if (model_.Hover()) {
        model_.SetHover(std::nullopt);
        emit HoverChanged();
    }
}

void InspectorView::keyPressEvent(QKeyEvent* event)
{
    const QPoint centre = viewport()->rect().center();
    switch (event->key()) {
    case Qt::Key_Plus:
    case Qt::Key_Equal: ZoomAround(true, centre); return;
    case Qt::Key_Minus: ZoomAround(false, centre); return;
    case Qt::Key_0:
        model_.SetFit();
        Relayout();
        emit ZoomChanged();
        return;
    case Qt::Key_1: {
        const double before = model_.Scale();
        const QPoint origin = ContentOrigin();
        const QPointF texel((centre.x() - origin.x()) / before, (centre.y() - origin.y()) / before);
        model_.SetZoom(1);
        Relayout();
        // At 1 x a texel's content coordinate is the texel itself, so the scroll that keeps the
        // centre texel in place is texel - centre.
        horizontalScrollBar()->setValue(static_cast<int>(texel.x() - centre.x()));
        verticalScrollBar()->setValue(static_cast<int>(texel.y() - centre.y()));
        emit ZoomChanged();
        return;
    }
    default: QAbstractScrollArea::keyPressEvent(event);
    }
}

void InspectorView::UpdateHover(QPoint viewportPoint)
{
    const std::optional<QPoint> texel = model_.TexelAt(QPointF(viewportPoint - ContentOrigin()));
    // Only a change of texel is signalled, so moves within one texel cost no readout.
    if (texel == model_.Hover())
        return;
    model_.SetHover(texel);
    emit HoverChanged();
}

void InspectorView::RefreshHover()
{
    if (pointer_) {
        UpdateHover(*pointer_);
    } else if (model_.Hover()) {
        model_.SetHover(std::nullopt);
        emit HoverChanged();
    }
}

// ---- Palette and codebook ----

SwatchView::SwatchView(InspectorModel& model, QWidget* parent) : QWidget(parent), model_(model)
{
    setObjectName("Swatches");
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize SwatchView::sizeHint() const
{
    // Four codebook texels make one block. 256 entries make 16 rows and a 226 x 226 widget; a
    // 16-colour palette makes one row, 226 x 16; no entries still give one row.
    const std::size_t entries =
        !model_.PaletteColours().empty() ? model_.PaletteColours().size() : model_.CodebookColours().size() / 4;
    const int rows = static_cast<int>((entries + kSwatchColumns - 1) / kSwatchColumns);
    return {kSwatchColumns * kSwatchPitch + 2, std::max(1, rows) * kSwatchPitch + 2};
}

QRect SwatchView::EntryRect(int index) const
{
    return {1 + (index % kSwatchColumns) * kSwatchPitch + 1, 1 + (index / kSwatchColumns) * kSwatchPitch + 1,
            kSwatchPitch - 2, kSwatchPitch - 2};
}

void SwatchView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // The channel choice applies here as to the picture; only RGBA shows transparency.
    const auto colour = [this](pvr::Rgba c) { return model_.ChannelColour(c); };
    const QBrush checker = model_.CurrentChannel() == Channel::Rgba ? QBrush(CheckerTile(3)) : QBrush(Qt::black);
    const std::vector<pvr::Rgba>& palette = model_.PaletteColours();
    const std::vector<pvr::Rgba>& book = model_.CodebookColours();
    int marked = -1;
    // A stored texel of kind Word marks no entry; otherwise its index names a palette entry or a
    // codebook block.
    if (const std::optional<pvr::StoredTexel> s = model_.HoverStored(); s && s->present)
        if (s->kind != pvr::StoredTexel::Kind::Word)
            marked = s->index;
    if (!palette.empty()) {
        for (std::size_t i = 0; i < palette.size(); ++i) {
            const QRect r = EntryRect(static_cast<int>(i));
            p.fillRect(r, checker);
            p.fillRect(r, colour(palette[i]));
            p.setPen(QColor(0, 0, 0, 60));
            p.drawRect(r.adjusted(0, 0, -1, -1));
        }
    } else {
        const int cell = (kSwatchPitch - 2) / 2;
        for (std::size_t e = 0; e * 4 < book.size(); ++e) {
            const QRect r = EntryRect(static_cast<int>(e));
            p.fillRect(r, checker);
            // Texel 4e + dx * 2 + dy goes to column dx, row dy: texel 1 sits below texel 0.
            for (int dx = 0; dx < 2; ++dx)
                for (int dy = 0; dy < 2; ++dy)
                    p.fillRect(r.x() + dx * cell, r.y() + dy * cell, cell, cell,
                               colour(book[e * 4 + static_cast<std::size_t>(dx * 2 + dy)]));
        }
    }
    if (marked >= 0) {
        // A yellow ring with a black one a pixel further out, so the mark shows on both light and
        // dark colours.
        const QRect r = EntryRect(marked).adjusted(-1, -1, 0, 0);
        p.setPen(QPen(Qt::black, 1));
        p.drawRect(r.adjusted(-1, -1, 1, 1));
        p.setPen(QPen(QColor(255, 220, 0), 1));
        p.drawRect(r);
    }
}

}  // namespace veskar
