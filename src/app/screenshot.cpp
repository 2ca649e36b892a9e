// veskar-screenshot: pictures of the viewer's windows for a look at them without a display.
//
//   veskar-screenshot ARCHIVE OUTDIR [ROW...]
//       Opens ARCHIVE in the viewer's windows (as the viewer does with its argument; the current
//       folder is the base folder), writes OUTDIR/viewer-open.png with both windows as they stand on
//       the screen, then selects every ROW in turn and writes OUTDIR/viewer-row-ROW.png.
//   veskar-screenshot ARCHIVE OUTDIR [ROW...] --inspect ROW ZOOM X Y
//       The same, then selects ROW, opens the inspector on it at ZOOM x with the pointer over texel
//       (X, Y) in the middle of the view and writes OUTDIR/inspector-ROW.png.
//   veskar-screenshot ARCHIVE OUTDIR [ROW...] --browse ROW
//       The same, then selects ROW, opens the texture browser, waits for its thumbnails and writes
//       OUTDIR/browser.png.
//   veskar-screenshot --screen OUT.png
//       Writes a picture of the whole screen (for a viewer running under a virtual X display).
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>
#include <QTableView>
#include <cstdio>

#include "app/form1.h"
#include "app/printing_dialogs.h"
#include "display/form2.h"
#include "gallery/gallery_window.h"
#include "inspector/inspector_window.h"

namespace {

constexpr int kCaptionHeight = 20;

// The window with a plain caption bar above it, as a window manager would frame it.
void DrawWindow(QPainter& painter, QWidget& window, QPoint at)
{
    const QRect caption(at.x(), at.y() - kCaptionHeight, window.width(), kCaptionHeight);
    painter.fillRect(caption, QColor(60, 60, 90));
    painter.setPen(Qt::white);
    painter.drawText(caption.adjusted(6, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, window.windowTitle());
    painter.drawPixmap(at, window.grab());
}

// Writes the picture as PNG and names it on the standard output; when it cannot be written, says so on
// the standard error instead.
bool WritePicture(const QImage& image, const QString& path)
{
    if (!image.save(path, "PNG")) {
        std::fprintf(stderr, "Cannot write the picture %s: its folder may be missing or read-only.\n",
                     qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

bool SaveBoth(veskar::TForm1& form, const QString& path)
{
    QApplication::processEvents();
    QRect area = form.geometry();
    if (form.Form2->isVisible())
        area |= form.Form2->geometry();
    area.adjust(-4, -kCaptionHeight - 4, 4, 4);
    QImage image(area.size(), QImage::Format_RGB32);
    image.fill(QColor(40, 40, 40));
    QPainter painter(&image);
    DrawWindow(painter, form, form.geometry().topLeft() - area.topLeft());
    if (form.Form2->isVisible())
        DrawWindow(painter, *form.Form2, form.Form2->geometry().topLeft() - area.topLeft());
    painter.end();
    return WritePicture(image, path);
}

// The inspector at `zoom` x, scrolled so that texel `texel` is in the middle of the view, the
// pointer over it (its readout and its palette or codebook entry marked).
bool SaveInspector(veskar::TForm1& form, int row, int zoom, QPoint texel, const QString& path)
{
    form.ListView1->selectRow(row);
    QApplication::processEvents();
    form.Inspect1Click();
    veskar::InspectorWindow* inspector = form.Inspector;
    if (inspector == nullptr || !inspector->Model().HasPicture()) {
        std::fprintf(stderr, "the inspector shows no picture of row %d\n", row);
        return false;
    }
    inspector->resize(900, 600);
    QApplication::processEvents();
    const int index = inspector->ZoomBox->findData(zoom);
    if (index < 0) {
        std::fprintf(stderr, "no zoom step %d\n", zoom);
        return false;
    }
    inspector->ZoomBox->setCurrentIndex(index);
    emit inspector->ZoomBox->activated(index);
    veskar::InspectorView& view = *inspector->View;
    const double scale = inspector->Model().Scale();
    const QPoint centre = view.viewport()->rect().center();
    view.horizontalScrollBar()->setValue(static_cast<int>((texel.x() + 0.5) * scale) - centre.x());
    view.verticalScrollBar()->setValue(static_cast<int>((texel.y() + 0.5) * scale) - centre.y());
    const QPoint at = view.ContentOrigin() +
                      QPoint(static_cast<int>((texel.x() + 0.5) * scale), static_cast<int>((texel.y() + 0.5) * scale));
    QMouseEvent move(QEvent::MouseMove, QPointF(at), view.viewport()->mapToGlobal(QPointF(at)), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(view.viewport(), &move);
    QApplication::processEvents();

    QImage image(inspector->size() + QSize(8, kCaptionHeight + 8), QImage::Format_RGB32);
    image.fill(QColor(40, 40, 40));
    QPainter painter(&image);
    DrawWindow(painter, *inspector, QPoint(4, kCaptionHeight + 4));
    painter.end();
    return WritePicture(image, path);
}

// The texture browser on the archive with ROW selected, once every visible thumbnail has arrived.
bool SaveBrowser(veskar::TForm1& form, int row, const QString& path)
{
    form.ListView1->selectRow(row);
    QApplication::processEvents();
    form.BrowseTextures1Click();
    veskar::GalleryWindow* gallery = form.Gallery;
    if (gallery == nullptr)
        return false;
    gallery->resize(900, 620);
    QApplication::processEvents();
    gallery->RequestVisible();
    for (int i = 0; i < 500 && !gallery->Thumbnails().WaitIdle(10); ++i)
        QApplication::processEvents();
    QApplication::processEvents();
    QImage image(gallery->size() + QSize(8, kCaptionHeight + 8), QImage::Format_RGB32);
    image.fill(QColor(40, 40, 40));
    QPainter painter(&image);
    DrawWindow(painter, *gallery, QPoint(4, kCaptionHeight + 4));
    painter.end();
    return WritePicture(image, path);
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(veskar::kApplicationTitle);
    const QStringList arguments = QCoreApplication::arguments();

    if (arguments.size() == 3 && arguments[1] == "--screen") {
        QScreen* screen = QGuiApplication::primaryScreen();
        if (screen == nullptr || !screen->grabWindow(0).save(arguments[2]))
            return 1;
        std::printf("%s\n", qPrintable(arguments[2]));
        return 0;
    }
    if (arguments.size() < 3) {
        std::fputs("usage: veskar-screenshot ARCHIVE OUTDIR [ROW...] [--inspect ROW ZOOM X Y] [--browse ROW]\n"
                   "       veskar-screenshot --screen OUT.png\n",
                   stderr);
        return 2;
    }

    veskar::PrintingDialogs dialogs;
    veskar::TForm1 form(dialogs);
    form.show();
    form.OpenArchive(QFileInfo(arguments[1]).absoluteFilePath());
    const QDir out(arguments[2]);
    QStringList rows = arguments.mid(3);
    QStringList inspect;
    QString browse;
    if (const qsizetype at = rows.indexOf("--browse"); at >= 0) {
        if (at + 1 >= rows.size()) {
            std::fputs("--browse takes ROW\n", stderr);
            return 2;
        }
        browse = rows[at + 1];
        rows.remove(at, 2);
    }
    if (const qsizetype at = rows.indexOf("--inspect"); at >= 0) {
        inspect = rows.mid(at + 1);
        rows = rows.mid(0, at);
        if (inspect.size() != 4) {
            std::fputs("--inspect takes ROW ZOOM X Y\n", stderr);
            return 2;
        }
    }
    bool saved = SaveBoth(form, out.filePath("viewer-open.png"));
    for (const QString& row : rows) {
        form.ListView1->selectRow(row.toInt());
        saved = SaveBoth(form, out.filePath("viewer-row-" + row + ".png")) && saved;
    }
    if (!inspect.isEmpty())
        saved =
            SaveInspector(form, inspect[0].toInt(), inspect[1].toInt(), QPoint(inspect[2].toInt(), inspect[3].toInt()),
                          out.filePath("inspector-" + inspect[0] + ".png")) &&
            saved;
    if (!browse.isEmpty())
        saved = SaveBrowser(form, browse.toInt(), out.filePath("browser.png")) && saved;
    return saved ? 0 : 1;
}
