#pragma once
// The inspector's two drawn widgets: the picture, zoomed and panned, and the palette or codebook swatches.
#include <QAbstractScrollArea>
#include <QPixmap>
#include <QPoint>
#include <QWidget>
#include <optional>

#include "inspector/inspector_model.h"

namespace veskar {

// The picture: drawn from the model at its zoom, panned by the scroll bars and by dragging.
class InspectorView : public QAbstractScrollArea {
    Q_OBJECT
public:
    InspectorView(InspectorModel& model, QWidget* parent);

    // After the model's picture or zoom changed: new scroll ranges, a new frame.
    void Relayout();
    // Zoom keeping the texel under `anchor` (a viewport point) where it is.
    void ZoomAround(bool in, QPoint anchor);
    // The viewport point where the content's top-left corner is drawn.
    QPoint ContentOrigin() const;

signals:
    void ZoomChanged();
    void HoverChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    void UpdateHover(QPoint viewportPoint);
    // The texel under the pointer again, after the picture moved beneath it (a zoom, a scroll).
    void RefreshHover();

    InspectorModel& model_;
    std::optional<QPoint> dragFrom_;
    std::optional<QPoint> pointer_;  // where the pointer is over the viewport
    QPixmap checker_;
};

// The palette as swatches, or the VQ codebook as a grid of its 2 x 2 blocks, the entry under the
// pointer marked.
class SwatchView : public QWidget {
    Q_OBJECT
public:
    SwatchView(InspectorModel& model, QWidget* parent);
    QSize sizeHint() const override;
    // Where entry `index` is drawn.
    QRect EntryRect(int index) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    InspectorModel& model_;
};

}  // namespace veskar
