#pragma once
// The display window: the preview picture of the selected texture with its size, and the options
// to stretch the picture or draw it transparently.
//
// The room of src/display: this window and the loading of its preview pictures (picture.h). It may use
// Qt and the platform room only (its errors); it knows no texture, archive or catalogue: the main
// window hands it a picture file and the text of its size.
#include <QFrame>
#include <QImage>
#include <QPointer>
#include <QString>
#include <QWidget>

#include "display/picture.h"

class QCheckBox;
class QGroupBox;

namespace veskar {

// A panel with a single sunken border and a caption drawn in its middle.
class TPanel : public QFrame {
    Q_OBJECT
public:
    explicit TPanel(QWidget* parent);
    QString Caption() const { return caption_; }
    void SetCaption(const QString& caption);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString caption_;
};

// The picture box: draws its picture from the top-left corner at PictureDrawSize.
class TImage : public QWidget {
    Q_OBJECT
public:
    explicit TImage(QWidget* parent);

    void SetPicture(Picture picture);
    void ClearPicture();
    const Picture& CurrentPicture() const { return picture_; }
    bool HasPicture() const { return !picture_.IsEmpty(); }

    void SetStretch(bool stretch);
    void SetTransparent(bool transparent);
    bool Stretch() const { return stretch_; }
    bool Transparent() const { return transparent_; }

    // The size the picture is drawn at; (0, 0) without a picture.
    QSize DrawnSize() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void Rebuild();

    Picture picture_;
    QImage drawn_;  // the picture as drawn: scaled, keyed
    bool stretch_ = false;
    bool transparent_ = false;
};

class TForm2 : public QWidget {
    Q_OBJECT
public:
    // owner: the main window, whose right edge the window snaps to.
    explicit TForm2(QWidget* owner);

    TPanel* Panel2 = nullptr;
    TImage* Image1 = nullptr;
    QCheckBox* CheckBox1 = nullptr;
    QCheckBox* CheckBox2 = nullptr;
    QGroupBox* GroupBox1 = nullptr;
    TPanel* Panel1 = nullptr;

    void FormActivate();
    void CheckBox1Click();
    void CheckBox2Click();

    // After an archive has loaded: shown, made active (so it snaps to the main window), no picture.
    void ShowLoaded();
    // For an archive that is not supported: the picture hidden, then the window.
    void HideUnsupported();
    // A preview's result: the picture with its size text, or the no-preview state. ShowPicture
    // throws the loader's error after emptying Panel2's caption; the old picture and size then stay.
    void ShowPicture(const QString& path, const QString& sizeText);
    void ShowNoPreview(const QString& message);
    // A preview brings the window back when it was closed, placed beside the main window, without
    // taking the focus from it.
    void ShowForPreview();
    // Where the window goes when it becomes active: at the main window's right edge, or at its left
    // edge when the screen that holds the main window has no room on the right; on that screen.
    static QPoint PlaceBeside(const QRect& mainFrame, const QSize& ownFrame, const QRect& screen);

signals:
    // A double click on the picture box.
    void PictureDoubleClicked();

protected:
    bool event(QEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    QPointer<QWidget> owner_;
};

}  // namespace veskar
