/*
 * Loads a catalogue row through the operations layer into the InspectorModel, then Refresh copies
 * everything the model holds into the labels, choosers, swatches and view. ShowTexture turns each
 * read failure into the model's error text, so nothing is thrown to callers; a failure only in
 * working out the emulator names keeps the picture. Save and Copy act on the level shown, and Save
 * goes through the InspectorDialogs and the optional output check. Zoom and hover changes from the
 * view come back through SyncZoomBox and ShowReadout, not a full Refresh.
 */
#include "inspector/inspector_window.h"

#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>

#include "operations/operations.h"
#include "platform/files.h"
#include "pvr/picture.h"

namespace veskar {

namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

std::optional<QString> QtInspectorDialogs::SavePicturePath(QWidget* parent, const QString& suggested)
{
    const QString path = QFileDialog::getSaveFileName(parent, "Save picture", suggested, "PNG pictures (*.png)");
    if (path.isEmpty())
        return std::nullopt;
    return path;
}

InspectorWindow::InspectorWindow(QWidget* parent, InspectorDialogs* dialogs)
    : QWidget(parent, Qt::Window), dialogs_(dialogs)
{
    // Without injected dialogs the window owns Qt's; a passed one stays the caller's and must
    // outlive the window.
    if (!dialogs_) {
        ownDialogs_ = std::make_unique<QtInspectorDialogs>();
        dialogs_ = ownDialogs_.get();
    }
    setObjectName("Inspector");
    setWindowTitle("Inspector");
    resize(1040, 720);

    // The widgets are made in this order, which is also the order of the keyboard focus chain.
    MakeViewChoosers();
    MakePictureButtons();
    MakePictureAndFacts();
    MakeReadout();
    QHBoxLayout* tools = LayOutTools();
    QWidget* side = LayOutSide();
    LayOutWindow(tools, side);
    ConnectControls();

    // This runs last, since it uses every widget; it puts them in step with the empty model.
    Refresh();
}

InspectorWindow::~InspectorWindow() = default;

void InspectorWindow::keyPressEvent(QKeyEvent* event)
{
    // Escape closes the window, as it closes a dialog; the picture passes on the keys it does not use.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void InspectorWindow::ShowTexture(const std::string& archivePath, const TextureCatalogue& catalogue, int mark)
{
    // So that an old save message does not stay beside a new texture.
    StatusLabel->clear();
    // The mark is kept even when it is out of range, so Edit then emits it as given.
    shownMark_ = mark;
    if (mark < 0 || static_cast<std::size_t>(mark) >= catalogue.Count()) {
        // An empty title puts the window title back to Inspector.
        model_.Fail(std::string(), "No texture is previewed: select a row of the list first.");
        Refresh();
        return;
    }
    const auto at = static_cast<std::size_t>(mark);
    try {
        const AttachedPalette* palette = palettes_ ? palettes_(mark) : nullptr;
        model_.Load(ReadEntryTexture(archivePath, catalogue, mark), catalogue.sizes[at], catalogue.offsets[at],
                    palette ? &palette->palette : nullptr, palette ? Escaped(palette->path) : std::string());
        // A failure here, such as reading the attached palette's file, keeps the loaded picture;
        // only the names fact shows the reason, from why.
        try {
            const std::optional<PackPalette> words =
                palette ? std::optional(ReadPackPalette(palette->file)) : std::nullopt;
            model_.SetPackNames(RowPackNames(archivePath, catalogue, mark, words ? &*words : nullptr));
        } catch (const std::exception& e) {
            PackNames none;
            none.why = std::string("its entry cannot be read: ") + e.what();
            model_.SetPackNames(none);
        }
    } catch (const std::exception& e) {
        // Load failed: the title takes the catalogue's own width and height texts, in
        // TextureTitle's form, and the error names the offset and the archive.
        const std::string name = PrintableName(catalogue.names[at]);
        model_.Fail(name + " (" + catalogue.widths[at] + " x " + catalogue.heights[at] + ")",
                    "\"" + name + "\" at offset " + catalogue.offsets[at] + " cannot be read from " + archivePath +
                        ": " + e.what());
    }
    Refresh();
}

void InspectorWindow::Refresh()
{
    setWindowTitle(model_.Title().empty() ? QString("Inspector") : "Inspector - " + Q(model_.Title()));

    QString facts = "<table cellspacing=\"0\" cellpadding=\"2\">";
    // Labels and values are escaped because the label shows rich text, so a < in a name stays
    // literal.
    for (const Fact& f : model_.Facts())
        facts +=
            "<tr><td><b>" + Q(f.label).toHtmlEscaped() + "</b></td><td>" + Q(f.value).toHtmlEscaped() + "</td></tr>";
    facts += "</table>";
    FactsLabel->setText(model_.HasTexture() ? facts : QString());

    QStringList notes;
    if (!model_.CutNote().empty())
        notes << Q(model_.CutNote());
    for (const std::string& w : model_.Warnings())
        notes << Q(w);
    NoteLabel->setText(notes.join("\n"));
    NoteLabel->setVisible(!notes.isEmpty());

    ErrorLabel->setText(Q(model_.Error()));
    ErrorLabel->setVisible(!model_.Error().empty());
    View->setVisible(model_.HasPicture());

    // Refilling LevelBox emits currentIndexChanged; the flag keeps that handler from calling
    // SetLevel and Refresh again.
    syncing_ = true;
    LevelBox->clear();
    for (int i = 0; i < model_.LevelCount(); ++i)
        LevelBox->addItem(Q(model_.LevelText(i)));
    LevelBox->setCurrentIndex(model_.Level());
    LevelBox->setEnabled(model_.LevelCount() > 1);
    syncing_ = false;

    const bool palette = !model_.PaletteColours().empty();
    const bool codebook = !model_.CodebookColours().empty();
    SwatchTitle->setText(palette    ? QString("Palette: %1 colours").arg(model_.PaletteColours().size())
                         : codebook ? QString("Codebook: %1 blocks of 2 x 2").arg(model_.CodebookColours().size() / 4)
                                    : QString());
    SwatchTitle->setVisible(palette || codebook);
    Swatches->setVisible(palette || codebook);
    // The entry count changes from one texture to the next, so the size is set again.
    Swatches->setFixedSize(Swatches->sizeHint());
    Swatches->update();

    SaveButton->setEnabled(model_.HasPicture());
    CopyButton->setEnabled(model_.HasPicture());

    View->Relayout();
    SyncZoomBox();
    ShowReadout();
}

void InspectorWindow::SyncZoomBox()
{
    if (model_.Fit()) {
        ZoomBox->setCurrentIndex(0);
        // Item 0 shows the fit scale to three significant digits, for example Fit (0.667 x); at a
        // fixed step it reads plain Fit.
        ZoomBox->setItemText(0, QString("Fit (%1 x)").arg(model_.Scale(), 0, 'g', 3));
    } else {
        ZoomBox->setItemText(0, "Fit");
        ZoomBox->setCurrentIndex(ZoomBox->findData(model_.Zoom()));
    }
    View->viewport()->update();
}

void InspectorWindow::ShowReadout()
{
    ReadoutLabel->setText(Q(model_.ReadoutText()));
    // The swatches' marked entry follows the hover too.
    Swatches->update();
}

void InspectorWindow::SavePicture()
{
    if (!model_.HasPicture())
        return;
    const pvr::Image& level = model_.Shown();
    const std::string name = PrintableName(model_.Texture()->header.name);
    const QString suggested = QDir::home().filePath(
        Q(FileSafeName(name) + "_" + std::to_string(level.width) + "x" + std::to_string(level.height) + ".png"));
    const std::optional<QString> path = dialogs_->SavePicturePath(this, suggested);
    if (!path)
        return;
    try {
        // A throw refuses the path before anything is written and lands in the catch below as not
        // saved.
        if (checkOutput_)
            checkOutput_(path->toStdString());
        pvr::WritePng(path->toStdString(), level);
        StatusLabel->setText(
            QString("Saved the %1 x %2 level of \"%3\" to %4.").arg(level.width).arg(level.height).arg(Q(name), *path));
    } catch (const std::exception& e) {
        StatusLabel->setText(QString("The %1 x %2 level of \"%3\" was not saved: %4")
                                 .arg(level.width)
                                 .arg(level.height)
                                 .arg(Q(name), Q(e.what())));
    }
}

void InspectorWindow::CopyPicture()
{
    if (!model_.HasPicture())
        return;
    const pvr::Image& level = model_.Shown();
    // The level at 1 x with its alpha, not the zoomed view.
    QGuiApplication::clipboard()->setImage(model_.LevelPicture());
    StatusLabel->setText(QString("Copied the %1 x %2 level of \"%3\" to the clipboard.")
                             .arg(level.width)
                             .arg(level.height)
                             .arg(Q(PrintableName(model_.Texture()->header.name))));
}

}  // namespace veskar
