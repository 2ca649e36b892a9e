// The display window's picture box: loading, scaling and transparency.
#include <QCheckBox>
#include <QtTest>

#include "display/form2.h"
#include "display/picture.h"
#include "platform/errors.h"
#include "window_test_main.h"

using namespace veskar;

namespace {

// Writes the given bytes, possibly none, into a file called name inside dir and returns its full
// path. A load test can then hand LoadPicture a file of exactly those bytes. The QFile closes the
// file when it goes out of scope at the return.
QString WriteBytes(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes)
{
    QFile file(dir.filePath(name));
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
    return file.fileName();
}

// 4 x 4: a red square on a green ground, the bottom-left pixel green.
QImage Sample(QImage::Format format = QImage::Format_RGB32)
{
    // The caller picks the format, so the same picture can be saved as a plain bitmap (RGB32) or
    // as a PNG that carries an alpha channel (ARGB32). Pixel (1, 1) is the red square, and every
    // other pixel, (0, 3) included, is the green ground.
    QImage image(4, 4, format);
    image.fill(QColor(0, 200, 0));
    image.setPixelColor(1, 1, QColor(200, 0, 0));
    return image;
}

}  // namespace

// Each slot builds its own TForm2 or temporary folder, so no state passes between slots. Every
// _data slot feeds its rows to the slot of the same name.
class DisplayWindowTest : public QObject {
    Q_OBJECT

private slots:
    void drawSize_data();
    void drawSize();
    void streghtImageRescalesTheShownPicture();
    void loadFailures_data();
    void loadFailures();
    void transparentBitmapLeavesOutItsKeyColour();
    void pngKeepsItsOwnAlpha();
    void failedLoadKeepsTheOldPictureAndSize();
    void noPreviewThenPicture();
};

// At most 256 x 256 is drawn, and the aspect ratio is kept. Stretch only enlarges pictures smaller
// than the box: 100 x 50 becomes 256 x 128. Larger pictures shrink whether or not stretch is on.
// The short side is truncated, not rounded: 300 x 200 gives 200 * 256 / 300 = 170.67, so 170, and
// 257 x 1 gives 0.99, so a height of 0. An empty size stays 0 x 0.
void DisplayWindowTest::drawSize_data()
{
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<bool>("stretch");
    QTest::addColumn<QSize>("drawn");
    QTest::newRow("smaller, own size") << QSize(100, 50) << false << QSize(100, 50);
    QTest::newRow("smaller, stretched wide") << QSize(100, 50) << true << QSize(256, 128);
    QTest::newRow("smaller, stretched tall") << QSize(30, 60) << true << QSize(128, 256);
    QTest::newRow("smaller square, stretched") << QSize(8, 8) << true << QSize(256, 256);
    QTest::newRow("exact 256") << QSize(256, 256) << false << QSize(256, 256);
    QTest::newRow("exact 256, stretched") << QSize(256, 256) << true << QSize(256, 256);
    QTest::newRow("larger square") << QSize(1024, 1024) << false << QSize(256, 256);
    QTest::newRow("larger, stretched") << QSize(1024, 1024) << true << QSize(256, 256);
    QTest::newRow("wide") << QSize(1024, 256) << false << QSize(256, 64);
    QTest::newRow("wide, truncated") << QSize(300, 200) << false << QSize(256, 170);
    QTest::newRow("tall") << QSize(64, 512) << false << QSize(32, 256);
    QTest::newRow("tall, truncated") << QSize(200, 300) << false << QSize(170, 256);
    QTest::newRow("wider than the box only") << QSize(512, 100) << false << QSize(256, 50);
    QTest::newRow("one row") << QSize(257, 1) << false << QSize(256, 0);
    QTest::newRow("empty") << QSize(0, 0) << true << QSize(0, 0);
}

// Checks the size computation on its own, without building a window.
void DisplayWindowTest::drawSize()
{
    QFETCH(QSize, picture);
    QFETCH(bool, stretch);
    QFETCH(QSize, drawn);
    QCOMPARE(PictureDrawSize(picture, stretch), drawn);
}

// The drawn size follows CheckBox1 both ways: 4 x 4 unchecked, 256 x 256 checked, and 4 x 4 again.
// Toggling the box rescales the picture already set, without another SetPicture.
void DisplayWindowTest::streghtImageRescalesTheShownPicture()
{
    TForm2 form(nullptr);
    form.Image1->SetPicture(Picture{Sample(), true, QColor(0, 200, 0)});
    QCOMPARE(form.Image1->DrawnSize(), QSize(4, 4));
    form.CheckBox1->setChecked(true);
    QCOMPARE(form.Image1->DrawnSize(), QSize(256, 256));
    // Drawn from the top-left corner of the box.
    const QImage shown = form.Image1->grab().toImage();
    QCOMPARE(shown.pixelColor(200, 200), QColor(0, 200, 0));
    QCOMPARE(shown.pixelColor(96, 96), QColor(200, 0, 0));
    form.CheckBox1->setChecked(false);
    QCOMPARE(form.Image1->DrawnSize(), QSize(4, 4));
}

// A zero-byte bitmap loads as an empty picture rather than failing. Files of 1 and 13 bytes fail
// on reading. Longer bodies fail as an invalid bitmap, with or without the BM mark. The PNG row
// has the same 60 bytes as the "no bitmap mark" row, yet the message differs and names the file.
void DisplayWindowTest::loadFailures_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("error");  // empty: loads as an empty picture
    QTest::newRow("0-byte bitmap") << "a.bmp" << QByteArray() << "";
    QTest::newRow("1-byte bitmap") << "a.bmp" << QByteArray("B") << "Stream read error";
    QTest::newRow("13-byte bitmap") << "a.bmp" << QByteArray(13, 'B') << "Stream read error";
    QTest::newRow("no bitmap mark") << "a.bmp" << QByteArray(60, 'x') << "Bitmap image is not valid";
    QTest::newRow("mark, bad body") << "a.bmp" << QByteArray("BM") + QByteArray(40, '\xff')
                                    << "Bitmap image is not valid";
    QTest::newRow("not a png") << "a.png" << QByteArray(60, 'x') << "The PNG image \"a.png\" is not valid";
}

// Either outcome is checked. If LoadPicture returns, the row must expect no error and the picture
// must be empty. If it throws veskar::Error, the message must match exactly, so an expected-empty
// row that throws also fails.
void DisplayWindowTest::loadFailures()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, error);
    QTemporaryDir dir;
    const QString path = WriteBytes(dir, name, bytes);
    try {
        const Picture picture = LoadPicture(path);
        QVERIFY2(error.isEmpty(), "loaded a picture that should fail");
        QVERIFY(picture.IsEmpty());
    } catch (const veskar::Error& e) {
        QCOMPARE(QString(e.what()), error);
    }
}

// Without CheckBox2, the green ground is drawn. With it, the ground's green is left out and the
// panel shows through, while the red square is still drawn. That green is also Sample's
// bottom-left pixel.
void DisplayWindowTest::transparentBitmapLeavesOutItsKeyColour()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("key.bmp");
    QVERIFY(Sample().save(path, "BMP"));
    TForm2 form(nullptr);
    // Makes the window large enough for the 256 x 256 stretched picture, so both sample points
    // land inside the shown box.
    form.resize(272, 320);
    form.Image1->SetPicture(LoadPicture(path));
    form.CheckBox1->setChecked(true);

    const QPoint ground(200, 200);  // green ground, under the panel's border offset
    const QPoint square(96, 96);    // the red square
    QImage shown = form.Image1->grab().toImage();
    QCOMPARE(shown.pixelColor(ground), QColor(0, 200, 0));

    form.CheckBox2->setChecked(true);
    shown = form.Image1->grab().toImage();
    QCOMPARE(shown.pixelColor(square), QColor(200, 0, 0));
    QVERIFY(shown.pixelColor(ground) != QColor(0, 200, 0));  // the panel shows through

    // A two-colour bitmap leaves out white, whatever its bottom-left pixel.
    QImage mono(8, 8, QImage::Format_Mono);
    mono.setColorTable({QColor(Qt::black).rgb(), QColor(Qt::white).rgb()});
    // Index 1 is white in the colour table, so the whole picture is white except the black pixel
    // at (0, 7). That black pixel is the bottom-left one, and the key colour is still white.
    mono.fill(1);
    mono.setPixel(0, 7, 0);
    const QString monoPath = dir.filePath("mono.bmp");
    QVERIFY(mono.save(monoPath, "BMP"));
    const Picture two = LoadPicture(monoPath);
    QCOMPARE(two.keyColour, QColor(Qt::white));
}

// A fully transparent pixel is set at (3, 3). With CheckBox2 off or on, the green at (0, 0) is
// still drawn, so no key colour is taken from a PNG. The transparent pixel never comes out black.
// Without stretch, the picture is drawn at its own size from the top-left, so grab coordinates
// equal picture coordinates.
void DisplayWindowTest::pngKeepsItsOwnAlpha()
{
    QTemporaryDir dir;
    QImage image = Sample(QImage::Format_ARGB32);
    image.setPixelColor(3, 3, QColor(0, 0, 0, 0));
    const QString path = dir.filePath("alpha.png");
    QVERIFY(image.save(path, "PNG"));
    TForm2 form(nullptr);
    form.Image1->SetPicture(LoadPicture(path));
    for (bool transparent : {false, true}) {
        form.CheckBox2->setChecked(transparent);
        const QImage drawn = form.Image1->grab().toImage();
        QCOMPARE(drawn.pixelColor(0, 0), QColor(0, 200, 0));  // the key colour of a bitmap stays for a png
        QVERIFY(drawn.pixelColor(3, 3) != QColor(0, 0, 0));
    }
}

// ShowNoPreview hides Image1 (see the next test), so it is shown again by hand. The 5-byte file
// then makes ShowPicture throw. Afterwards the 4 x 4 picture and its "4 x 4" caption are still
// there rather than "8 x 8", but the no-preview caption in Panel2 has been emptied.
void DisplayWindowTest::failedLoadKeepsTheOldPictureAndSize()
{
    QTemporaryDir dir;
    const QString good = dir.filePath("good.bmp");
    QVERIFY(Sample().save(good, "BMP"));
    const QString bad = WriteBytes(dir, "bad.bmp", QByteArray(5, 'x'));
    TForm2 form(nullptr);
    form.ShowPicture(good, "4 x 4");
    form.ShowNoPreview("No Preview Available");
    form.Image1->show();
    QVERIFY_THROWS_EXCEPTION(veskar::Error, form.ShowPicture(bad, "8 x 8"));
    QVERIFY(form.Image1->HasPicture());
    QCOMPARE(form.Image1->CurrentPicture().image.size(), QSize(4, 4));
    QVERIFY(form.Panel2->Caption().isEmpty());
    QCOMPARE(form.Panel1->Caption(), QString("4 x 4"));
}

// ShowNoPreview hides the picture box and sets Panel2's caption. ShowPicture then empties that
// caption and sets the size caption. The box is shown by hand first, so nothing here relies on
// ShowPicture to show it.
void DisplayWindowTest::noPreviewThenPicture()
{
    QTemporaryDir dir;
    const QString good = dir.filePath("good.bmp");
    QVERIFY(Sample().save(good, "BMP"));
    TForm2 form(nullptr);
    form.ShowNoPreview("No Preview Available");
    QVERIFY(form.Image1->isHidden());
    QCOMPARE(form.Panel2->Caption(), QString("No Preview Available"));
    form.Image1->show();
    form.ShowPicture(good, "4 x 4");
    QVERIFY(form.Panel2->Caption().isEmpty());
    QCOMPARE(form.Panel1->Caption(), QString("4 x 4"));
}

VESKAR_WINDOW_TEST(display_window_test, DisplayWindowTest)
#include "display_window_test.moc"
