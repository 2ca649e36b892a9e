#pragma once
// Preview pictures: loading by file extension and the size they are drawn at in the picture box.
#include <QColor>
#include <QImage>
#include <QSize>
#include <QString>

namespace veskar {

inline constexpr int kPictureBoxSize = 256;

// The size a picture is drawn at in the square picture box. With stretch every picture is scaled to
// fit, otherwise only one wider or taller than the box. Scaling keeps the ratio r = width / height:
// the longer side becomes the box size, the other one box / r (wider pictures) or box * r (the
// others), truncated.
QSize PictureDrawSize(QSize picture, bool stretch, int box = kPictureBoxSize);

struct Picture {
    QImage image;         // empty for a 0-byte bitmap
    bool bitmap = false;  // a BMP picture: opaque, or keyed by its colour when drawn transparently
    QColor keyColour;     // the colour left out by transparent drawing of a bitmap

    bool IsEmpty() const { return image.isNull(); }
};

// Loads a ".bmp" or ".png" file, the decoder chosen by the extension. Throws veskar::Error with the
// loader's text when the file cannot be decoded: a bitmap of 1 to 13 bytes "Stream read error", a
// longer one without its "BM" mark "Bitmap image is not valid". A 0-byte bitmap is an empty picture.
Picture LoadPicture(const QString& path);

// The bitmap with its pixels of the key colour made fully transparent.
QImage KeyedImage(const Picture& picture);

}  // namespace veskar
