#include "inspector/inspector_window.h"

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <cmath>

#include "operations/operations.h"
#include "pvr/picture.h"

namespace veskar {

namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }

// Behind transparency: 8-pixel squares of light grey and white.
QPixmap CheckerTile(int cell)
{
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

std::optional<QString> QtInspectorDialogs::SavePicturePath(QWidget* parent, const QString& suggested)
{
    const QString path = QFileDialog::getSaveFileName(parent, "Save picture", suggested, "PNG pictures (*.png)");
    if (path.isEmpty())
        return std::nullopt;
    return path;
}

// ---- The picture ----

InspectorView::InspectorView(InspectorModel& model, QWidget* parent)
    : QAbstractScrollArea(parent), model_(model), checker_(CheckerTile(8))
{
    setObjectName("InspectorView");
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setMouseTracking(true);
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    viewport()->setCursor(Qt::CrossCursor);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
}

QPoint InspectorView::ContentOrigin() const
{
    const QSize content = model_.ContentSize();
    const QSize view = viewport()->size();
    const int x = content.width() < view.width() ? (view.width() - content.width()) / 2 : -horizontalScrollBar()->value();
    const int y = content.height() < view.height() ? (view.height() - content.height()) / 2 : -verticalScrollBar()->value();
    return {x, y};
}

void InspectorView::Relayout()
{
    // Scroll bars take room from the viewport; two rounds settle whether they are needed.
    for (int round = 0; round < 2; ++round) {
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
    const bool fit = model_.Fit();
    Relayout();
    if (fit)
        emit ZoomChanged();
}

void InspectorView::scrollContentsBy(int, int)
{
    viewport()->update();
    RefreshHover();
}

void InspectorView::wheelEvent(QWheelEvent* event)
{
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
            for (int dx = 0; dx < 2; ++dx)
                for (int dy = 0; dy < 2; ++dy)
                    p.fillRect(r.x() + dx * cell, r.y() + dy * cell, cell, cell,
                               colour(book[e * 4 + static_cast<std::size_t>(dx * 2 + dy)]));
        }
    }
    if (marked >= 0) {
        const QRect r = EntryRect(marked).adjusted(-1, -1, 0, 0);
        p.setPen(QPen(Qt::black, 1));
        p.drawRect(r.adjusted(-1, -1, 1, 1));
        p.setPen(QPen(QColor(255, 220, 0), 1));
        p.drawRect(r);
    }
}

// ---- The window ----

InspectorWindow::InspectorWindow(QWidget* parent, InspectorDialogs* dialogs)
    : QWidget(parent, Qt::Window), dialogs_(dialogs)
{
    if (!dialogs_) {
        ownDialogs_ = std::make_unique<QtInspectorDialogs>();
        dialogs_ = ownDialogs_.get();
    }
    setObjectName("Inspector");
    setWindowTitle("Inspector");
    resize(1040, 720);

    const auto noFocus = [](QWidget* w) {
        w->setFocusPolicy(Qt::NoFocus);
        return w;
    };
    ZoomBox = new QComboBox(this);
    ZoomBox->setObjectName("ZoomBox");
    ZoomBox->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    ZoomBox->setMinimumContentsLength(9);
    ZoomBox->addItem("Fit", 0);
    for (int step : kZoomSteps)
        ZoomBox->addItem(QString::number(step) + " x", step);
    LevelBox = new QComboBox(this);
    LevelBox->setObjectName("LevelBox");
    LevelBox->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    LevelBox->setMinimumContentsLength(11);
    ChannelBox = new QComboBox(this);
    ChannelBox->setObjectName("ChannelBox");
    ChannelBox->addItem("RGBA", static_cast<int>(Channel::Rgba));
    ChannelBox->addItem("RGB (alpha ignored)", static_cast<int>(Channel::Rgb));
    ChannelBox->addItem("Alpha only", static_cast<int>(Channel::Alpha));
    GridBox = new QCheckBox("Texel grid", this);
    GridBox->setObjectName("GridBox");
    GridBox->setChecked(model_.Grid());
    GridBox->setToolTip("Lines between the texels from 8 x on");
    CheckerBox = new QCheckBox("Checkerboard", this);
    CheckerBox->setObjectName("CheckerBox");
    CheckerBox->setChecked(model_.Checkerboard());
    SaveButton = new QPushButton("Save picture...", this);
    SaveButton->setObjectName("SaveButton");
    CopyButton = new QPushButton("Copy", this);
    CopyButton->setObjectName("CopyButton");
    for (QWidget* w : std::initializer_list<QWidget*>{ZoomBox, LevelBox, ChannelBox, GridBox, CheckerBox, SaveButton,
                                                      CopyButton})
        noFocus(w);

    View = new InspectorView(model_, this);
    ErrorLabel = new QLabel(this);
    ErrorLabel->setObjectName("ErrorLabel");
    ErrorLabel->setWordWrap(true);
    ErrorLabel->setTextFormat(Qt::PlainText);
    ErrorLabel->setAlignment(Qt::AlignCenter);
    ErrorLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    ErrorLabel->setStyleSheet("QLabel { color: #a00000; padding: 24px; }");
    ErrorLabel->hide();

    FactsLabel = new QLabel(this);
    FactsLabel->setObjectName("FactsLabel");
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

    ReadoutLabel = new QLabel(this);
    ReadoutLabel->setObjectName("ReadoutLabel");
    ReadoutLabel->setTextFormat(Qt::PlainText);
    ReadoutLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    ReadoutLabel->setFont(QFont("Monospace"));
    ReadoutLabel->setMinimumHeight(ReadoutLabel->fontMetrics().height() + 4);
    StatusLabel = new QLabel(this);
    StatusLabel->setObjectName("StatusLabel");
    StatusLabel->setWordWrap(true);
    StatusLabel->setTextFormat(Qt::PlainText);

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
    tools->addStretch(1);
    tools->addWidget(SaveButton);
    tools->addWidget(CopyButton);
    EditButton = new QPushButton("Edit in image editor...", this);
    EditButton->setObjectName("EditButton");
    EditButton->setFocusPolicy(Qt::NoFocus);
    tools->addWidget(EditButton);

    auto* side = new QVBoxLayout;
    side->addWidget(FactsLabel);
    side->addWidget(NoteLabel);
    side->addSpacing(6);
    side->addWidget(SwatchTitle);
    side->addWidget(Swatches);
    side->addStretch(1);
    auto* sideWidget = new QWidget(this);
    sideWidget->setLayout(side);
    sideWidget->setFixedWidth(330);
    side->setContentsMargins(0, 0, 0, 0);

    auto* picture = new QVBoxLayout;
    picture->addWidget(ErrorLabel, 1);
    picture->addWidget(View, 1);
    auto* middle = new QHBoxLayout;
    middle->addLayout(picture, 1);
    middle->addWidget(sideWidget);

    auto* all = new QVBoxLayout(this);
    all->addLayout(tools);
    all->addLayout(middle, 1);
    all->addWidget(ReadoutLabel);
    all->addWidget(StatusLabel);

    connect(ZoomBox, &QComboBox::activated, this, [this](int index) {
        const int step = ZoomBox->itemData(index).toInt();
        const QPoint centre = View->viewport()->rect().center();
        const double before = model_.Scale();
        const QPoint origin = View->ContentOrigin();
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
    connect(LevelBox, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (syncing_)
            return;
        model_.SetLevel(index);
        Refresh();
    });
    connect(ChannelBox, &QComboBox::currentIndexChanged, this, [this](int index) {
        model_.SetChannel(static_cast<Channel>(ChannelBox->itemData(index).toInt()));
        View->viewport()->update();
        Swatches->update();
    });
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
    connect(EditButton, &QPushButton::clicked, this, [this] { emit EditRequested(shownMark_); });
    connect(View, &InspectorView::ZoomChanged, this, [this] { SyncZoomBox(); });
    connect(View, &InspectorView::HoverChanged, this, [this] { ShowReadout(); });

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
    StatusLabel->clear();
    shownMark_ = mark;
    if (mark < 0 || static_cast<std::size_t>(mark) >= catalogue.Count()) {
        model_.Fail(std::string(), "No texture is previewed: select a row of the list first.");
        Refresh();
        return;
    }
    const auto at = static_cast<std::size_t>(mark);
    try {
        model_.Load(ReadEntryTexture(archivePath, catalogue, mark), catalogue.sizes[at], catalogue.offsets[at]);
    } catch (const std::exception& e) {
        const std::string name = PrintableName(catalogue.names[at]);
        model_.Fail(name + " (" + catalogue.widths[at] + " x " + catalogue.heights[at] + ")",
                    "\"" + name + "\" at offset " + catalogue.offsets[at] + " cannot be read from " +
                        archivePath + ": " + e.what());
    }
    Refresh();
}

void InspectorWindow::Refresh()
{
    setWindowTitle(model_.Title().empty() ? QString("Inspector") : "Inspector - " + Q(model_.Title()));

    QString facts = "<table cellspacing=\"0\" cellpadding=\"2\">";
    for (const Fact& f : model_.Facts())
        facts += "<tr><td><b>" + Q(f.label).toHtmlEscaped() + "</b></td><td>" + Q(f.value).toHtmlEscaped() +
                 "</td></tr>";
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
    Swatches->update();
}

void InspectorWindow::SavePicture()
{
    if (!model_.HasPicture())
        return;
    const pvr::Image& level = model_.Shown();
    const std::string name = PrintableName(model_.Texture()->header.name);
    const QString suggested = QDir::home().filePath(Q(FileSafeName(name) + "_" + std::to_string(level.width) + "x" +
                                                      std::to_string(level.height) + ".png"));
    const std::optional<QString> path = dialogs_->SavePicturePath(this, suggested);
    if (!path)
        return;
    try {
        pvr::WritePng(path->toStdString(), level);
        StatusLabel->setText(QString("Saved the %1 x %2 level of \"%3\" to %4.")
                                 .arg(level.width)
                                 .arg(level.height)
                                 .arg(Q(name), *path));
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
    QGuiApplication::clipboard()->setImage(model_.LevelPicture());
    StatusLabel->setText(QString("Copied the %1 x %2 level of \"%3\" to the clipboard.")
                             .arg(level.width)
                             .arg(level.height)
                             .arg(Q(PrintableName(model_.Texture()->header.name))));
}

}  // namespace veskar
