#include "display/form2.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QEvent>
#include <QGroupBox>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <algorithm>

namespace veskar {

TPanel::TPanel(QWidget* parent) : QFrame(parent)
{
    setFrameStyle(QFrame::WinPanel | QFrame::Sunken);
    setAutoFillBackground(true);
}

void TPanel::SetCaption(const QString& caption)
{
    if (caption_ == caption)
        return;
    caption_ = caption;
    update();
}

void TPanel::paintEvent(QPaintEvent* event)
{
    QFrame::paintEvent(event);
    if (caption_.isEmpty())
        return;
    QPainter painter(this);
    painter.drawText(contentsRect(), Qt::AlignCenter | Qt::TextSingleLine, caption_);
}

TImage::TImage(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }

void TImage::SetPicture(Picture picture)
{
    picture_ = std::move(picture);
    Rebuild();
}

void TImage::ClearPicture() { SetPicture(Picture{}); }

void TImage::SetStretch(bool stretch)
{
    stretch_ = stretch;
    Rebuild();
}

void TImage::SetTransparent(bool transparent)
{
    transparent_ = transparent;
    Rebuild();
}

QSize TImage::DrawnSize() const { return PictureDrawSize(picture_.image.size(), stretch_, width()); }

void TImage::Rebuild()
{
    drawn_ = QImage();
    if (!picture_.IsEmpty()) {
        const QImage source = picture_.bitmap && transparent_ ? KeyedImage(picture_) : picture_.image;
        const QSize size = DrawnSize();
        // Enlarged pictures keep their pixels sharp; reduced ones are filtered.
        const bool reduced = size.width() < source.width() || size.height() < source.height();
        drawn_ = size == source.size() ? source
                                       : source.scaled(size, Qt::IgnoreAspectRatio,
                                                       reduced ? Qt::SmoothTransformation : Qt::FastTransformation);
    }
    update();
}

void TImage::paintEvent(QPaintEvent*)
{
    if (drawn_.isNull())
        return;
    QPainter painter(this);
    painter.drawImage(QPoint(0, 0), drawn_);
}

namespace {

QFont FormFont(int pixelHeight)
{
    QFont font("Tahoma");
    font.setPixelSize(pixelHeight);
    return font;
}

}  // namespace

TForm2::TForm2(QWidget* owner) : QWidget(owner, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint), owner_(owner)
{
    setObjectName("Form2");
    setWindowTitle("Display");
    setFixedSize(272, 320);
    setFont(FormFont(11));

    Panel2 = new TPanel(this);
    Panel2->setObjectName("Panel2");
    Panel2->setGeometry(8, 9, 256, 256);
    // The picture lies under the panel's border: it is clipped to the inside, drawn from 2 pixels
    // above and left of it.
    auto* inside = new QWidget(Panel2);
    inside->setGeometry(Panel2->contentsRect());
    Image1 = new TImage(inside);
    Image1->setObjectName("Image1");
    Image1->setGeometry(-2, -2, 256, 256);

    CheckBox1 = new QCheckBox("Streght image", this);
    CheckBox1->setObjectName("CheckBox1");
    CheckBox1->setGeometry(8, 270, 97, 17);
    CheckBox1->setFocusPolicy(Qt::ClickFocus);

    CheckBox2 = new QCheckBox("Transparent", this);
    CheckBox2->setObjectName("CheckBox2");
    CheckBox2->setGeometry(8, 295, 97, 17);

    GroupBox1 = new QGroupBox("Texture size", this);
    GroupBox1->setObjectName("GroupBox1");
    GroupBox1->setGeometry(138, 270, 126, 43);

    Panel1 = new TPanel(GroupBox1);
    Panel1->setObjectName("Panel1");
    Panel1->setGeometry(6, 15, 113, 21);
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Sunken);

    connect(CheckBox1, &QCheckBox::toggled, this, [this] { CheckBox1Click(); });
    connect(CheckBox2, &QCheckBox::toggled, this, [this] { CheckBox2Click(); });
}

void TForm2::FormActivate()
{
    if (!owner_)
        return;
    const QRect main = owner_->frameGeometry();
    const QScreen* screen = owner_->screen();
    if (!screen) {
        move(main.left() + main.width(), main.top());
        return;
    }
    // The frame's extra over the client area is the same wherever the window is.
    const QSize frame = frameGeometry().size().expandedTo(size());
    const QPoint at = PlaceBeside(main, frame, screen->availableGeometry());
    move(at);
}

QPoint TForm2::PlaceBeside(const QRect& main, const QSize& own, const QRect& screen)
{
    int x = main.left() + main.width();
    if (x + own.width() > screen.right() + 1 && main.left() - own.width() >= screen.left())
        x = main.left() - own.width();
    // Neither side has room: the window stays whole on the screen, over the main window.
    x = std::clamp(x, screen.left(), std::max(screen.left(), screen.right() + 1 - own.width()));
    const int y = std::clamp(main.top(), screen.top(), std::max(screen.top(), screen.bottom() + 1 - own.height()));
    return {x, y};
}

void TForm2::ShowForPreview()
{
    // A preview that ends after the main window was closed brings nothing back.
    if (isVisible() || !owner_ || !owner_->isVisible())
        return;
    show();
    FormActivate();
}

void TForm2::CheckBox1Click() { Image1->SetStretch(CheckBox1->isChecked()); }

void TForm2::CheckBox2Click() { Image1->SetTransparent(CheckBox2->isChecked()); }

void TForm2::ShowLoaded()
{
    show();
    if (QGuiApplication::platformName() != "offscreen")
        raise();
    activateWindow();
    // Not every window system activates a window on request; the window is placed either way.
    FormActivate();
    Image1->ClearPicture();
}

void TForm2::HideUnsupported()
{
    Image1->hide();
    hide();
}

void TForm2::ShowPicture(const QString& path, const QString& sizeText)
{
    Panel2->SetCaption(QString());
    Image1->SetPicture(LoadPicture(path));
    Panel1->SetCaption(sizeText);
}

void TForm2::ShowNoPreview(const QString& message)
{
    Image1->hide();
    Panel2->SetCaption(message);
}

bool TForm2::event(QEvent* event)
{
    if (event->type() == QEvent::WindowActivate)
        FormActivate();
    return QWidget::event(event);
}

void TForm2::mouseDoubleClickEvent(QMouseEvent* event)
{
    // The picture lets mouse events through to its panel, and the panel to the window.
    if (event->button() == Qt::LeftButton && Panel2->geometry().contains(event->position().toPoint()))
        emit PictureDoubleClicked();
    QWidget::mouseDoubleClickEvent(event);
}

void TForm2::closeEvent(QCloseEvent* event)
{
    // The window offers no way to close it; a close from the window system only hides it.
    event->ignore();
    hide();
}

}  // namespace veskar
