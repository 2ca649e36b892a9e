/*
 * Lays the panels out left to right by their widths and paints each one inside a one-pixel sunken
 * border. SetPanels and SetPanelText change the panel list and ask for a repaint. paintEvent then
 * takes each panel's inner rectangle from PanelRect, and either draws the panel's text or hands
 * the painter to the callback set with SetDrawPanel.
 */
#include "app/status_bar.h"

#include <QPainter>
#include <qdrawutil.h>

namespace veskar {

TStatusBar::TStatusBar(QWidget* parent) : QWidget(parent) {}

void TStatusBar::SetPanels(std::vector<Panel> panels)
{
    panels_ = std::move(panels);
    update();
}

void TStatusBar::SetPanelText(int index, const QString& text)
{
    // at() throws std::out_of_range for an index outside the panels, and it does so before any
    // repaint is asked for.
    panels_.at(static_cast<std::size_t>(index)).text = text;
    // The repaint area grows by 2 pixels each way, so it covers the border drawn one pixel outside
    // the inner rectangle.
    update(PanelRect(index).adjusted(-2, -2, 2, 2));
}

QRect TStatusBar::PanelRect(int index) const
{
    int left = 0;
    // The left edge is the sum of the earlier widths: with widths 50, 80, 40 and 60, panel 2 has
    // left 130 and right 170, so its inner rectangle runs from x 131 to x 167.
    for (int i = 0; i < index; ++i)
        left += panels_[static_cast<std::size_t>(i)].width;
    int right = left + panels_.at(static_cast<std::size_t>(index)).width;
    // The last panel's own width is ignored, and it stretches to the widget's right edge.
    if (index == PanelCount() - 1)
        right = width();
    // A 2-pixel gap between panels and a 1-pixel sunken border round each.
    return QRect(QPoint(left + 1, 3), QPoint(right - 3, height() - 2));
}

void TStatusBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    for (int i = 0; i < PanelCount(); ++i) {
        const QRect inner = PanelRect(i);
        qDrawShadeRect(&painter, inner.adjusted(-1, -1, 1, 1), palette(), true, 1);
        painter.save();
        // The clip keeps long text and owner drawing inside the border; restore() drops it again
        // before the next panel.
        painter.setClipRect(inner);
        if (panels_[static_cast<std::size_t>(i)].ownerDrawn) {
            // An owner-drawn panel with no callback set stays blank inside its border.
            if (draw_)
                draw_(painter, i, inner);
        } else {
            painter.setPen(palette().color(QPalette::WindowText));
            painter.drawText(inner.adjusted(2, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                             panels_[static_cast<std::size_t>(i)].text);
        }
        painter.restore();
    }
}

}  // namespace veskar
