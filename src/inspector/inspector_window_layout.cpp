// The inspector window's widgets: made one group at a time, laid out, and connected to the model.
#include "inspector/inspector_window.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

namespace veskar {

namespace {

// These widgets are taken out of the focus chain so that keys keep reaching the picture, whose
// keys zoom.
void NoFocus(std::initializer_list<QWidget*> widgets)
{
    for (QWidget* w : widgets)
        w->setFocusPolicy(Qt::NoFocus);
}

}  // namespace

// Zoom, level and channels, the texel grid and the checkerboard.
void InspectorWindow::MakeViewChoosers()
{
    ZoomBox = new QComboBox(this);
    ZoomBox->setObjectName("ZoomBox");
    // The width follows the minimum length, not the items, so it does not jump when item 0
    // switches between Fit and Fit with its scale.
    ZoomBox->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    ZoomBox->setMinimumContentsLength(9);
    // Item data is the step, with 0 marking Fit, which the activated handler tests; items 1 to 6
    // hold 1 to 32.
    ZoomBox->addItem("Fit", 0);
    for (int step : kZoomSteps)
        ZoomBox->addItem(QString::number(step) + " x", step);
    // Refresh fills it with the shown texture's levels.
    LevelBox = new QComboBox(this);
    LevelBox->setObjectName("LevelBox");
    LevelBox->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    LevelBox->setMinimumContentsLength(11);
    ChannelBox = new QComboBox(this);
    ChannelBox->setObjectName("ChannelBox");
    // Each item carries its Channel as an int, which the handler reads back, so the order of the
    // items is free.
    ChannelBox->addItem("RGBA", static_cast<int>(Channel::Rgba));
    ChannelBox->addItem("RGB (alpha ignored)", static_cast<int>(Channel::Rgb));
    ChannelBox->addItem("Alpha only", static_cast<int>(Channel::Alpha));
    GridBox = new QCheckBox("Texel grid", this);
    GridBox->setObjectName("GridBox");
    // These are set from the model before ConnectControls runs, so no handler fires and the two
    // agree.
    GridBox->setChecked(model_.Grid());
    GridBox->setToolTip("Lines between the texels from 8 x on");
    CheckerBox = new QCheckBox("Checkerboard", this);
    CheckerBox->setObjectName("CheckerBox");
    CheckerBox->setChecked(model_.Checkerboard());
    NoFocus({ZoomBox, LevelBox, ChannelBox, GridBox, CheckerBox});
}

// Save picture... and Copy.
void InspectorWindow::MakePictureButtons()
{
    SaveButton = new QPushButton("Save picture...", this);
    SaveButton->setObjectName("SaveButton");
    CopyButton = new QPushButton("Copy", this);
    CopyButton->setObjectName("CopyButton");
    NoFocus({SaveButton, CopyButton});
}

// The picture or the error in its place; the facts, the notes and the swatches beside it.
void InspectorWindow::MakePictureAndFacts()
{
    // The view and the swatches draw straight from this window's model.
    View = new InspectorView(model_, this);
    ErrorLabel = new QLabel(this);
    ErrorLabel->setObjectName("ErrorLabel");
    ErrorLabel->setWordWrap(true);
    // Plain text, so a path or name holding < in an error shows as it is.
    ErrorLabel->setTextFormat(Qt::PlainText);
    ErrorLabel->setAlignment(Qt::AlignCenter);
    ErrorLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    ErrorLabel->setStyleSheet("QLabel { color: #a00000; padding: 24px; }");
    // Refresh shows it when there is an error.
    ErrorLabel->hide();

    FactsLabel = new QLabel(this);
    FactsLabel->setObjectName("FactsLabel");
    // Rich text for the facts table that Refresh builds.
    FactsLabel->setTextFormat(Qt::RichText);
    FactsLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    FactsLabel->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    FactsLabel->setWordWrap(true);
    NoteLabel = new QLabel(this);
    NoteLabel->setObjectName("NoteLabel");
    NoteLabel->setWordWrap(true);
    NoteLabel->setTextFormat(Qt::PlainText);
    NoteLabel->setStyleSheet("QLabel { color: #8a5a00; }");
    SwatchTitle = new QLabel(this);
    SwatchTitle->setObjectName("SwatchTitle");
    Swatches = new SwatchView(model_, this);
}

// The stored value under the pointer and the last save or copy.
void InspectorWindow::MakeReadout()
{
    ReadoutLabel = new QLabel(this);
    ReadoutLabel->setObjectName("ReadoutLabel");
    ReadoutLabel->setTextFormat(Qt::PlainText);
    ReadoutLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Monospace keeps each character the same width, so the readout's digits keep their places as
    // the values change.
    ReadoutLabel->setFont(QFont("Monospace"));
    // The label keeps one line's height even while the text is empty, so the layout does not jump
    // when the pointer enters.
    ReadoutLabel->setMinimumHeight(ReadoutLabel->fontMetrics().height() + 4);
    StatusLabel = new QLabel(this);
    StatusLabel->setObjectName("StatusLabel");
    StatusLabel->setWordWrap(true);
    StatusLabel->setTextFormat(Qt::PlainText);
}

// The row of choosers and buttons above the picture, Edit in image editor... at its end.
QHBoxLayout* InspectorWindow::LayOutTools()
{
    auto* tools = new QHBoxLayout;
    tools->addWidget(new QLabel("Zoom", this));
    tools->addWidget(ZoomBox);
    tools->addSpacing(8);
    tools->addWidget(new QLabel("Level", this));
    tools->addWidget(LevelBox);
    tools->addSpacing(8);
    tools->addWidget(new QLabel("Channels", this));
    tools->addWidget(ChannelBox);
    tools->addSpacing(8);
    tools->addWidget(GridBox);
    tools->addWidget(CheckerBox);
    // Pushes the picture buttons to the row's right end.
    tools->addStretch(1);
    tools->addWidget(SaveButton);
    tools->addWidget(CopyButton);
    EditButton = new QPushButton("Edit in image editor...", this);
    EditButton->setObjectName("EditButton");
    EditButton->setFocusPolicy(Qt::NoFocus);
    tools->addWidget(EditButton);
    return tools;
}

// The column of facts, notes and swatches at the picture's right, 330 pixels wide.
QWidget* InspectorWindow::LayOutSide()
{
    auto* side = new QVBoxLayout;
    side->addWidget(FactsLabel);
    side->addWidget(NoteLabel);
    side->addSpacing(6);
    side->addWidget(SwatchTitle);
    side->addWidget(Swatches);
    side->addStretch(1);
    auto* sideWidget = new QWidget(this);
    sideWidget->setLayout(side);
    // The width is fixed, so a resize of the window goes to the picture alone.
    sideWidget->setFixedWidth(330);
    side->setContentsMargins(0, 0, 0, 0);
    return sideWidget;
}

// The tools above, the picture and the side column in the middle, the readout and status below.
void InspectorWindow::LayOutWindow(QHBoxLayout* tools, QWidget* side)
{
    auto* picture = new QVBoxLayout;
    // Refresh sets each one's visibility from the model, so whichever is shown takes the picture's
    // room.
    picture->addWidget(ErrorLabel, 1);
    picture->addWidget(View, 1);
    auto* middle = new QHBoxLayout;
    middle->addLayout(picture, 1);
    middle->addWidget(side);

    // Parented to the window, this becomes its layout.
    auto* all = new QVBoxLayout(this);
    all->addLayout(tools);
    all->addLayout(middle, 1);
    all->addWidget(ReadoutLabel);
    all->addWidget(StatusLabel);
}

void InspectorWindow::ConnectControls()
{
    // activated comes only from the user, so SyncZoomBox setting the index does not come back
    // here.
    connect(ZoomBox, &QComboBox::activated, this, [this](int index) {
        const int step = ZoomBox->itemData(index).toInt();
        const QPoint centre = View->viewport()->rect().center();
        const double before = model_.Scale();
        const QPoint origin = View->ContentOrigin();
        // The texel at the viewport's centre before the change is put back at the centre
        // afterwards, as ZoomAround does for the pointer.
        const QPointF texel((centre.x() - origin.x()) / before, (centre.y() - origin.y()) / before);
        if (step == 0)
            model_.SetFit();
        else
            model_.SetZoom(step);
        View->Relayout();
        View->horizontalScrollBar()->setValue(static_cast<int>(texel.x() * model_.Scale() - centre.x()));
        View->verticalScrollBar()->setValue(static_cast<int>(texel.y() * model_.Scale() - centre.y()));
        SyncZoomBox();
    });
    // currentIndexChanged also fires when Refresh refills the box, hence the syncing_ check; a new
    // level changes the size, notes and readout, hence a full Refresh.
    connect(LevelBox, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (syncing_)
            return;
        model_.SetLevel(index);
        Refresh();
    });
    // Drawn is made per level and channel, so a repaint picks up the new one; the swatches repaint
    // because their colours follow the channel too.
    connect(ChannelBox, &QComboBox::currentIndexChanged, this, [this](int index) {
        model_.SetChannel(static_cast<Channel>(ChannelBox->itemData(index).toInt()));
        View->viewport()->update();
        Swatches->update();
    });
    // Only whether the lines are drawn changes, so a repaint is enough.
    connect(GridBox, &QCheckBox::toggled, this, [this](bool on) {
        model_.SetGrid(on);
        View->viewport()->update();
    });
    connect(CheckerBox, &QCheckBox::toggled, this, [this](bool on) {
        model_.SetCheckerboard(on);
        View->viewport()->update();
    });
    connect(SaveButton, &QPushButton::clicked, this, [this] { SavePicture(); });
    connect(CopyButton, &QPushButton::clicked, this, [this] { CopyPicture(); });
    // shownMark_ may be out of the catalogue's range when no row is shown.
    connect(EditButton, &QPushButton::clicked, this, [this] { emit EditRequested(shownMark_); });
    // The view changes zoom and hover itself; the window only updates its texts.
    connect(View, &InspectorView::ZoomChanged, this, [this] { SyncZoomBox(); });
    connect(View, &InspectorView::HoverChanged, this, [this] { ShowReadout(); });
}

}  // namespace veskar
