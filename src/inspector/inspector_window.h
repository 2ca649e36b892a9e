#pragma once
// The inspector window: the whole texture as the archive holds it, zoomed, with its alpha, its mip
// levels, its palette or codebook and the stored value of the texel under the pointer.
//
// The room of src/inspector: the window (this file), its widget-free model (inspector_model.h: what is
// shown, the zoom, the readout) and its drawn widgets (inspector_view.h). It may use Qt and the rooms
// below it: platform, catalogue, pvr, journal and operations (the texture is read from the archive
// through operations); never the display, gallery or app rooms above it.
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "catalogue/catalogue.h"
#include "inspector/inspector_model.h"
#include "inspector/inspector_view.h"
#include "operations/attached_palettes.h"

class QCheckBox;
class QComboBox;
class QHBoxLayout;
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

class InspectorWindow : public QWidget {
    Q_OBJECT
public:
    // dialogs: the save dialog; Qt's own when null.
    explicit InspectorWindow(QWidget* parent = nullptr, InspectorDialogs* dialogs = nullptr);
    ~InspectorWindow() override;

    // Reads row `mark` of the catalogue from the archive and shows it. Failures are shown as text in
    // the window; nothing is thrown.
    void ShowTexture(const std::string& archivePath, const TextureCatalogue& catalogue, int mark);
    // The palettes attached to the archive's rows (attached_palettes.h), asked for each texture shown.
    void UsePalettes(std::function<const AttachedPalette*(int mark)> palettes) { palettes_ = std::move(palettes); }

    // Save picture...: the shown level at 1 x as a PNG with its alpha. Copy: the same to the clipboard.
    void SavePicture();
    // Called with the chosen name before a picture is saved; it throws to refuse the name (an archive's
    // own file), and the refusal is shown in the window.
    void SetOutputCheck(std::function<void(const std::string& path)> check) { checkOutput_ = std::move(check); }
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
    std::function<void(const std::string& path)> checkOutput_;
    std::function<const AttachedPalette*(int mark)> palettes_;
    // The widgets, made in this order (the order of the keyboard focus chain), then laid out.
    void MakeViewChoosers();
    void MakePictureButtons();
    void MakePictureAndFacts();
    void MakeReadout();
    QHBoxLayout* LayOutTools();
    QWidget* LayOutSide();
    void LayOutWindow(QHBoxLayout* tools, QWidget* side);
    void ConnectControls();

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
