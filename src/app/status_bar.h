#pragma once
// A status bar of fixed-width panels; a panel either shows its text or is drawn by its owner.
#include <QString>
#include <QWidget>
#include <functional>
#include <vector>

class QPainter;

namespace veskar {

class TStatusBar : public QWidget {
    Q_OBJECT
public:
    struct Panel {
        int width = 50;
        bool ownerDrawn = false;
        QString text;
    };
    using DrawPanel = std::function<void(QPainter&, int panel, const QRect& rect)>;

    explicit TStatusBar(QWidget* parent);

    void SetPanels(std::vector<Panel> panels);
    int PanelCount() const { return static_cast<int>(panels_.size()); }
    const Panel& PanelAt(int index) const { return panels_.at(static_cast<std::size_t>(index)); }
    void SetPanelText(int index, const QString& text);
    // The panel's inner rectangle, inside its border; the last panel reaches the right edge.
    QRect PanelRect(int index) const;
    void SetDrawPanel(DrawPanel draw) { draw_ = std::move(draw); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<Panel> panels_;
    DrawPanel draw_;
};

}  // namespace veskar
