#pragma once
// The inspector window: the whole texture as the archive holds it, zoomed, with its alpha, its mip
// levels, its palette or codebook and the stored value of the texel under the pointer.
#include <QAbstractScrollArea>
#include <QPoint>
#include <QString>
#include <QWidget>
#include <memory>
#include <optional>
#include <string>

#include "catalogue/catalogue.h"
#include "inspector/inspector_model.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;

namespace veskar {

// The one dialog the inspector asks: where to save the picture. Tests answer it in advance.
class InspectorDialogs {
public:
    virtual ~InspectorDialogs() = default;
    // A save dialog for a PNG file, opened on the suggested path; empty when cancelled.
    virtual std::optional<QString> SavePicturePath(QWidget* parent, const QString& suggested) = 0;
};

// Qt's save dialog.
class QtInspectorDialogs : public InspectorDialogs {
public:
    std::optional<QString> SavePicturePath(QWidget* parent, const QString& suggested) override;
};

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

class InspectorWindow : public QWidget {
    Q_OBJECT
public:
    // dialogs: the save dialog; Qt's own when null.
    explicit InspectorWindow(QWidget* parent = nullptr, InspectorDialogs* dialogs = nullptr);
    ~InspectorWindow() override;

    // Reads row `mark` of the catalogue from the archive and shows it. Failures are shown as text in
    // the window; nothing is thrown.
    void ShowTexture(const std::string& archivePath, const TextureCatalogue& catalogue, int mark);

    // Save picture...: the shown level at 1 x as a PNG with its alpha. Copy: the same to the clipboard.
    void SavePicture();
    void CopyPicture();

signals:
    // "Edit in image editor..." was pressed for the texture shown (its catalogue row).
    void EditRequested(int mark);

public:

    InspectorModel& Model() { return model_; }

    InspectorView* View = nullptr;
    QComboBox* ZoomBox = nullptr;
    QComboBox* LevelBox = nullptr;
    QComboBox* ChannelBox = nullptr;
    QCheckBox* GridBox = nullptr;
    QCheckBox* CheckerBox = nullptr;
    QPushButton* SaveButton = nullptr;
    QPushButton* CopyButton = nullptr;
    QPushButton* EditButton = nullptr;
    QLabel* FactsLabel = nullptr;
    QLabel* NoteLabel = nullptr;
    QLabel* ErrorLabel = nullptr;
    QLabel* ReadoutLabel = nullptr;
    QLabel* StatusLabel = nullptr;
    QLabel* SwatchTitle = nullptr;
    SwatchView* Swatches = nullptr;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void Refresh();
    void SyncZoomBox();
    void ShowReadout();

    InspectorModel model_;
    std::unique_ptr<InspectorDialogs> ownDialogs_;
    InspectorDialogs* dialogs_ = nullptr;
    bool syncing_ = false;
    int shownMark_ = -1;  // the catalogue row shown
};

}  // namespace veskar
