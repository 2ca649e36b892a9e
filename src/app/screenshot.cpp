// veskar-screenshot: pictures of the viewer's windows for a look at them without a display.
//
//   veskar-screenshot ARCHIVE OUTDIR [ROW...]
//       Opens ARCHIVE in the viewer's windows (as the viewer does with its argument; the current
//       folder is the base folder), writes OUTDIR/viewer-open.png with both windows as they stand on
//       the screen, then selects every ROW in turn and writes OUTDIR/viewer-row-ROW.png.
//   veskar-screenshot --screen OUT.png
//       Writes a picture of the whole screen (for a viewer running under a virtual X display).
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QPainter>
#include <QScreen>
#include <QTableView>
#include <cstdio>

#include "app/dialogs.h"
#include "app/form1.h"
#include "display/form2.h"

namespace {

// Messages go to the standard error; dialogs are cancelled.
class PrintingDialogs : public veskar::UserDialogs {
public:
    void Message(veskar::MessageKind, const QString& caption, const QString& text) override
    {
        std::fprintf(stderr, "[%s] %s\n", qPrintable(caption), qPrintable(text));
    }
    std::optional<QString> OpenFile(const QString&, const QString&) override { return std::nullopt; }
    std::optional<QString> SelectFolder(const QString&, const QString&) override { return std::nullopt; }
};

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
    const bool saved = image.save(path);
    std::printf("%s\n", qPrintable(path));
    return saved;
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
        std::fputs("usage: veskar-screenshot ARCHIVE OUTDIR [ROW...] | --screen OUT.png\n", stderr);
        return 2;
    }

    PrintingDialogs dialogs;
    veskar::TForm1 form(dialogs);
    form.show();
    form.OpenArchive(QFileInfo(arguments[1]).absoluteFilePath());
    const QDir out(arguments[2]);
    bool saved = SaveBoth(form, out.filePath("viewer-open.png"));
    for (int i = 3; i < arguments.size(); ++i) {
        form.ListView1->selectRow(arguments[i].toInt());
        saved = SaveBoth(form, out.filePath("viewer-row-" + arguments[i] + ".png")) && saved;
    }
    return saved ? 0 : 1;
}
