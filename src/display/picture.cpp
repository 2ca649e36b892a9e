/*
 * Loads BMP and PNG preview files into a Picture and works out the size at which they are drawn.
 * LoadPicture picks the decoder by extension. Bitmaps also record a key colour that KeyedImage
 * later makes transparent, and PictureDrawSize gives the scaled size for the box.
 */
#include "display/picture.h"

#include <QFile>
#include <QFileInfo>
#include <QImageReader>

#include "platform/errors.h"

namespace veskar {

QSize PictureDrawSize(QSize picture, bool stretch, int box)
{
    const qint64 w = picture.width();
    const qint64 h = picture.height();
    // A null or empty picture is drawn at 0 x 0.
    if (w <= 0 || h <= 0)
        return QSize(0, 0);
    if (!stretch && w <= box && h <= box)
        return picture;
    // box / (w / h) and box * (w / h), truncated; computed on integers so that exact ratios stay exact.
    if (w > h)
        return QSize(box, static_cast<int>(box * h / w));
    return QSize(static_cast<int>(box * w / h), box);
}

namespace {

QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Error("Cannot open file \"" + path.toStdString() + "\". " + file.errorString().toStdString());
    return file.readAll();
}

Picture LoadBitmap(const QString& path)
{
    const QByteArray bytes = ReadAll(path);
    Picture picture;
    picture.bitmap = true;
    // A 0-byte file is not an error: it gives a bitmap picture with a null image.
    if (bytes.isEmpty())
        return picture;
    if (bytes.size() < 14)
        throw Error(kStreamReadError);
    if (!bytes.startsWith("BM"))
        throw Error("Bitmap image is not valid");
    QImage image;
    if (!image.loadFromData(bytes, "BMP"))
        throw Error("Bitmap image is not valid");
    const bool twoColours = image.format() == QImage::Format_Mono || image.format() == QImage::Format_MonoLSB;
    // Two-colour bitmaps key on white; others key on their bottom-left pixel, taken with full
    // alpha.
    picture.keyColour = twoColours ? QColor(Qt::white) : QColor(image.pixel(0, image.height() - 1));
    picture.keyColour.setAlpha(255);
    // A bitmap is drawn opaque; only the key colour makes it transparent.
    picture.image = image.convertToFormat(QImage::Format_RGB32);
    return picture;
}

Picture LoadPng(const QString& path)
{
    const QByteArray bytes = ReadAll(path);
    QImage image;
    if (!image.loadFromData(bytes, "PNG"))
        throw Error("The PNG image \"" + QFileInfo(path).fileName().toStdString() + "\" is not valid");
    Picture picture;
    picture.image = image.hasAlphaChannel() ? image.convertToFormat(QImage::Format_ARGB32_Premultiplied)
                                            : image.convertToFormat(QImage::Format_RGB32);
    return picture;
}

}  // namespace

Picture LoadPicture(const QString& path)
{
    const QString extension = QFileInfo(path).suffix().toLower();
    if (extension == "bmp")
        return LoadBitmap(path);
    if (extension == "png")
        return LoadPng(path);
    throw Error("Unknown picture file extension (." + extension.toStdString() + ")");
}

QImage KeyedImage(const Picture& picture)
{
    QImage keyed = picture.image.convertToFormat(QImage::Format_ARGB32);
    // Alpha is forced on both sides of the comparison, so only RGB decides. Matching pixels become
    // 0, transparent black, before the image is premultiplied.
    const QRgb key = picture.keyColour.rgb() | 0xFF000000u;
    for (int y = 0; y < keyed.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(keyed.scanLine(y));
        for (int x = 0; x < keyed.width(); ++x)
            if ((line[x] | 0xFF000000u) == key)
                line[x] = 0;
    }
    return keyed.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

}  // namespace veskar
