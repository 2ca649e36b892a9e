// The inspector window: texels drawn at every zoom and channel, the readout of stored values, the mip
// levels, the facts, errors shown in the window, and how the viewer opens it and keeps it in step.
#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QtTest>

#include "catalogue/catalogue.h"
#include "encode/encode.h"
#include "inspector/inspector_window.h"
#include "pictures.h"
#include "pvr/colour.h"
#include "pvr/decode.h"
#include "pvr/picture.h"
#include "viewer_fixture.h"
#include "window_test_main.h"

using namespace veskar;
using namespace veskar::test;

namespace {

// Rows of the fixture archive.
enum Row { kQuads, kPalette, kVq, kMips, kShort, kRefused, kMarkup };

// Builds one entry per Row value, in the enum's order, because the tests pick entries by those
// values. The first four decode, "short" and the markup-named entry have less data than their 8 x
// 8 layout needs, and "odd" carries data format 0x0E, which the decoder refuses.
std::vector<Entry> FixtureEntries()
{
    // 4-bit palettised against the grey ramp: texel (x, y) holds index (x + y) % 16.
    const pvr::Palette grey = pvr::GreyRamp(16);
    // Texel (3, 2) gets index (3 + 2) % 16 = 5, which the readout test expects as grey 85 with
    // palette index 5.
    pvr::Image ramp(8, 8);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            ramp.at(x, y) = grey.colours[static_cast<std::size_t>((x + y) % 16)];
    // Only the first 16 ramp colours form the palette, one for each index a 4-bit texel can hold.
    std::vector<pvr::Rgba> sixteen(grey.colours.begin(), grey.colours.begin() + 16);
    const std::string pal = Bytes(pvr::EncodeIndexed(ramp, pvr::data::Pal4, sixteen).data);

    // VQ: codebook entry e holds RGB565 words 4e..4e+3; the block at twiddled place t uses entry 255 - t.
    std::vector<std::uint8_t> vq;
    // 256 entries of four 16-bit words each make the codebook. For example, entry 246 holds words
    // 984 to 987, and its third word is 986 = 0x03DA.
    for (int e = 0; e < 256; ++e)
        for (int i = 0; i < 4; ++i)
            pvr::AppendU16(vq, static_cast<std::uint16_t>(e * 4 + i));
    // An 8 x 8 texture has 4 x 4 = 16 blocks of 2 x 2, so 16 index bytes follow the codebook.
    // Place 9 gets 255 - 9 = 246.
    for (int t = 0; t < 16; ++t)
        vq.push_back(static_cast<std::uint8_t>(255 - t));

    // Left half red and right half green, so every mip level down to 2 x 2 keeps a red left column
    // and a green right column.
    pvr::Image mips(16, 16);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            mips.at(x, y) = x < 8 ? kRed : kGreen;

    // The short row's 40 bytes and the markup row's 10 bytes are below the 128 bytes that 8 x 8
    // texels of 2 bytes need, which gives the room errors checked later.
    return {
        {.pixelFormat = 2,
         .dataFormat = 1,
         .width = 8,
         .height = 8,
         .name = "quads",
         .data = Bytes(pvr::EncodeData(Quadrants(), pvr::pixel::Argb4444, pvr::data::Twiddled).data)},
        {.pixelFormat = 1, .dataFormat = 5, .width = 8, .height = 8, .name = "pal", .data = pal},
        {.pixelFormat = 1, .dataFormat = 3, .width = 8, .height = 8, .name = "vq", .data = Bytes(vq)},
        {.pixelFormat = 1,
         .dataFormat = 2,
         .width = 16,
         .height = 16,
         .name = "mips",
         .data = Bytes(pvr::EncodeData(mips, pvr::pixel::Rgb565, pvr::data::TwiddledMips).data)},
        {.pixelFormat = 1, .dataFormat = 1, .width = 8, .height = 8, .name = "short", .data = Pattern(40)},
        {.pixelFormat = 1, .dataFormat = 0x0E, .width = 8, .height = 8, .name = "odd", .data = Pattern(128)},
        {.pixelFormat = 1, .dataFormat = 1, .width = 8, .height = 8, .name = "<b>x</b>\x01", .data = Pattern(10)},
    };
}

// Answers the save question with the preset path in answer. An empty answer is returned as
// nullopt, the same result as a cancelled dialog.
class AnswerSave : public InspectorDialogs {
public:
    QString answer;
    std::optional<QString> SavePicturePath(QWidget*, const QString&) override
    {
        if (answer.isEmpty())
            return std::nullopt;
        return answer;
    }
};

// Members are built in declaration order. base must exist before the archive is written, the
// archive before its headers are read, and dialogs before the window that keeps a pointer to it.
struct Inspecting {
    BaseFolder base;
    std::string archive = base.WriteArchive("INSPECT.DAT", FixtureEntries());
    TextureCatalogue catalogue = ReadEntryHeaders(archive, base.Offsets());
    AnswerSave dialogs;
    InspectorWindow window{nullptr, &dialogs};

    // The window is sized, shown and its events processed before the texture is loaded, so the
    // view already has its on-screen size when ShowTexture runs.
    explicit Inspecting(int row)
    {
        window.resize(900, 700);
        window.show();
        QApplication::processEvents();
        window.ShowTexture(archive, catalogue, row);
    }

    // The colour drawn at the centre of texel (x, y), read from a grab of the view.
    QColor Drawn(int x, int y)
    {
        // Grabs the whole viewport and samples one texel's centre. At scale 16, texel (6, 2) is
        // read at (104, 40) from the content origin.
        const QImage frame = window.View->viewport()->grab().toImage();
        const double s = window.Model().Scale();
        const QPoint at = window.View->ContentOrigin() + QPoint(int(x * s + s / 2), int(y * s + s / 2));
        return frame.pixelColor(at);
    }
    // The pointer over the centre of texel (x, y).
    void Hover(int x, int y)
    {
        // Uses the same centre arithmetic as Drawn and sends a button-less move straight to the
        // viewport, so the readout updates without a real pointer.
        const double s = window.Model().Scale();
        const QPointF at = QPointF(window.View->ContentOrigin()) + QPointF(x * s + s / 2, y * s + s / 2);
        QMouseEvent move(QEvent::MouseMove, at, window.View->viewport()->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QApplication::sendEvent(window.View->viewport(), &move);
    }
    // Each call is one notch of 120 with Control held, sent at the viewport's centre. Three
    // notches take 2 x to 16 x in the zoom test, a doubling per notch.
    void CtrlWheel(int delta)
    {
        const QPointF at = window.View->viewport()->rect().center();
        QWheelEvent wheel(at, window.View->viewport()->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton,
                          Qt::ControlModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(window.View->viewport(), &wheel);
    }
};

// Compares only red, green and blue, each within 2 levels, so blending and RGB565 rounding do not
// fail a check. Alpha is not compared.
bool Near(const QColor& a, const QColor& b)
{
    return std::abs(a.red() - b.red()) <= 2 && std::abs(a.green() - b.green()) <= 2 &&
           std::abs(a.blue() - b.blue()) <= 2;
}

// On failure, prints both colours by name so the report shows what was drawn.
#define QCOMPARE_COLOUR(actual, expected)                                                                              \
    QVERIFY2(Near(actual, expected),                                                                                   \
             qPrintable(QString("drawn %1, expected %2").arg((actual).name(), (expected).name())))

}  // namespace

class InspectorWindowTest : public QObject {
    Q_OBJECT

private slots:
    void texelsAtEveryZoomAndChannel();
    void readoutOfStoredValues_data();
    void readoutOfStoredValues();
    void mipLevelsAndTheFactsOfACutTexture();
    void errorsShowAsTextInTheWindow_data();
    void errorsShowAsTextInTheWindow();
    void savePictureAndCopyGiveTheLevelWithItsAlpha();
    void viewerOpensItAndItFollowsThePreview();
    void readoutFollowsTheTexelUnderThePointerAfterAZoom();
    void swatchesShowTheChosenChannel();
    void escapeClosesTheWindow();
};

void InspectorWindowTest::texelsAtEveryZoomAndChannel()
{
    Inspecting in(kQuads);
    InspectorWindow& w = in.window;
    QCOMPARE(w.windowTitle(), QString("Inspector - quads (8 x 8)"));
    QVERIFY(w.Model().Fit());
    QCOMPARE(w.Model().Scale(), 32.0);  // a small texture fits at the largest zoom

    // The 1 key sets 1 x, and each Plus doubles: 1 to 2 to 4. Minus then halves back to 2.
    QTest::keyClick(w.View, Qt::Key_1);
    QCOMPARE(w.Model().Scale(), 1.0);
    QCOMPARE(w.ZoomBox->currentText(), QString("1 x"));
    QTest::keyClick(w.View, Qt::Key_Plus);
    QTest::keyClick(w.View, Qt::Key_Plus);
    QCOMPARE(w.Model().Scale(), 4.0);
    QTest::keyClick(w.View, Qt::Key_Minus);
    QCOMPARE(w.Model().Scale(), 2.0);
    in.CtrlWheel(120);
    in.CtrlWheel(120);
    in.CtrlWheel(120);
    QCOMPARE(w.Model().Scale(), 16.0);
    QCOMPARE(w.ZoomBox->currentText(), QString("16 x"));

    // The two checker shades a clear texel may show, and the plain backdrop used when the
    // checkerboard is off.
    const QColor checker1(255, 255, 255), checker2(204, 204, 204), background(88, 88, 88);
    for (const int zoom : {1, 4, 16}) {
        w.Model().SetZoom(zoom);
        // The model's new zoom reaches the view only after Relayout, so the grabs below would
        // otherwise read the old layout.
        w.View->Relayout();
        QCOMPARE(w.Model().ContentSize(), QSize(8 * zoom, 8 * zoom));
        const QString at = QString("at %1 x").arg(zoom);
        w.ChannelBox->setCurrentIndex(0);  // RGBA over the checkerboard
        QCOMPARE_COLOUR(in.Drawn(1, 1), QColor(255, 0, 0));
        QCOMPARE_COLOUR(in.Drawn(6, 2), QColor(0, 255, 0));
        // A fully clear texel shows whichever checker square lies under its centre, so either
        // shade is accepted.
        const QColor clear = in.Drawn(5, 5);
        QVERIFY2(clear == checker1 || clear == checker2, qPrintable(at));
        w.CheckerBox->setChecked(false);
        QCOMPARE_COLOUR(in.Drawn(5, 5), background);
        // Half transparent blue over the background.
        QCOMPARE_COLOUR(in.Drawn(2, 6), QColor(41, 41, 177));
        // Restored so every zoom of the loop starts with the checkerboard on.
        w.CheckerBox->setChecked(true);

        w.ChannelBox->setCurrentIndex(1);  // RGB: alpha ignored
        QCOMPARE_COLOUR(in.Drawn(2, 6), QColor(0, 0, 255));
        QCOMPARE_COLOUR(in.Drawn(5, 5), QColor(255, 255, 255));

        w.ChannelBox->setCurrentIndex(2);  // alpha as grey
        QCOMPARE_COLOUR(in.Drawn(1, 1), QColor(255, 255, 255));
        // The half blue texel's alpha of 136 is drawn as that grey. The clear one is drawn black
        // and the opaque red one white.
        QCOMPARE_COLOUR(in.Drawn(2, 6), QColor(136, 136, 136));
        QCOMPARE_COLOUR(in.Drawn(5, 5), QColor(0, 0, 0));
    }
    w.ChannelBox->setCurrentIndex(0);

    // The grid from 8 x on: a texel's corner differs from its centre when it is shown, not otherwise.
    const auto corner = [&] {
        const QImage frame = w.View->viewport()->grab().toImage();
        return frame.pixelColor(w.View->ContentOrigin() + QPoint(16, 16));
    };
    w.Model().SetZoom(16);
    w.View->Relayout();
    QVERIFY(w.Model().GridShown());
    QVERIFY(!Near(corner(), QColor(255, 0, 0)));
    w.GridBox->setChecked(false);
    QCOMPARE_COLOUR(corner(), QColor(255, 0, 0));
    w.GridBox->setChecked(true);
    w.Model().SetZoom(4);
    // At 4 x the grid is off even though GridBox is still checked.
    QVERIFY(!w.Model().GridShown());

    // The 0 key selects fit, which is the zoom box's first entry.
    QTest::keyClick(w.View, Qt::Key_0);
    QVERIFY(w.Model().Fit());
    QCOMPARE(w.ZoomBox->currentIndex(), 0);

    // A picture larger than the view fits below 1 x; zooming out from 1 x goes back to it, not past it.
    InspectorModel& m = w.Model();
    // An 8 x 8 texture in a 4 x 6 view scales by min(4 / 8, 6 / 8) = 0.5, giving 4 x 4 content.
    // The point 3.9 maps to texel 7.8, which truncates to 7. The point 4.1 maps to 8.2, which is
    // past the edge and gives no texel.
    m.SetViewport(QSize(4, 6));
    QCOMPARE(m.Scale(), 0.5);
    QCOMPARE(m.ContentSize(), QSize(4, 4));
    QCOMPARE(m.TexelAt(QPointF(3.9, 0.2)), std::optional<QPoint>(QPoint(7, 0)));
    QCOMPARE(m.TexelAt(QPointF(4.1, 0.2)), std::optional<QPoint>());
    // Zooming in from a fit below 1 x goes to 1 x. Zooming out from 1 x returns to fit and then
    // stays there. At the top zoom of 32 x, zooming in stays put.
    m.ZoomIn();
    QCOMPARE(m.Scale(), 1.0);
    m.ZoomOut();
    QVERIFY(m.Fit());
    m.ZoomOut();
    QVERIFY(m.Fit());
    m.SetZoom(32);
    m.ZoomIn();
    QCOMPARE(m.Scale(), 32.0);
}

void InspectorWindowTest::readoutOfStoredValues_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<QPoint>("texel");
    QTest::addColumn<QString>("readout");
    // marked is the palette or codebook entry the swatches should outline, or -1 when no swatches
    // are expected.
    QTest::addColumn<int>("marked");
    // Texel (5, 1) lies in the green top-right quadrant. Its ARGB4444 word 0xF0F0 reads as alpha
    // F, red 0, green F, blue 0.
    QTest::newRow("twiddled ARGB4444") << int(kQuads) << QPoint(5, 1)
                                       << "x 5, y 1   RGBA #00FF00FF (0, 255, 0, 255)   stored 0xF0F0" << -1;
    QTest::newRow("4-bit palettised") << int(kPalette) << QPoint(3, 2)
                                      << "x 3, y 2   RGBA #555555FF (85, 85, 85, 255)   palette index 5 (0x05)" << 5;
    // Block (2, 1) is twiddled place 9: entry 246, whose texel (1, 0) is word 4 * 246 + 2 = 0x03DA.
    const pvr::Rgba vq = pvr::FromRgb565(0x03DA);
    // The expected colour comes from the same RGB565 word through FromRgb565, so the test does not
    // fix its rounding.
    QTest::newRow("VQ") << int(kVq) << QPoint(5, 2)
                        << QString::asprintf("x 5, y 2   RGBA #%02X%02X%02XFF (%d, %d, %d, 255)   VQ code 246 (0xF6), "
                                             "texel (1, 0) of its 2 x 2 block",
                                             pvr::Red(vq), pvr::Green(vq), pvr::Blue(vq), pvr::Red(vq), pvr::Green(vq),
                                             pvr::Blue(vq))
                        << 246;
}

void InspectorWindowTest::readoutOfStoredValues()
{
    QFETCH(int, row);
    QFETCH(QPoint, texel);
    QFETCH(QString, readout);
    QFETCH(int, marked);
    Inspecting in(row);
    // Zoom and layout are set before hovering, because Hover places the pointer from the current
    // scale and origin.
    in.window.Model().SetZoom(16);
    in.window.View->Relayout();
    in.Hover(texel.x(), texel.y());
    QCOMPARE(in.window.ReadoutLabel->text(), readout);
    // Swatches show for the palette and VQ rows only.
    QCOMPARE(in.window.Swatches->isVisible(), marked >= 0);
    if (marked >= 0) {
        // The marked entry is outlined: its frame differs from the swatch of an unmarked neighbour.
        const QImage swatches = in.window.Swatches->grab().toImage();
        const QRect r = in.window.Swatches->EntryRect(marked);
        const QRect other = in.window.Swatches->EntryRect(marked == 0 ? 1 : 0);
        // Samples one pixel above and left of each entry's square, where the outline is drawn.
        // Entry 1 serves as the unmarked neighbour, or entry 0 when entry 1 is the one marked.
        QVERIFY(swatches.pixelColor(r.topLeft() - QPoint(1, 1)) != swatches.pixelColor(other.topLeft() - QPoint(1, 1)));
    }
}

// Level 2 of the 16 x 16 mips row is 4 x 4, with red on the left and green on the right.
void InspectorWindowTest::mipLevelsAndTheFactsOfACutTexture()
{
    Inspecting in(kMips);
    InspectorWindow& w = in.window;
    QStringList sizes;
    for (int i = 0; i < w.LevelBox->count(); ++i)
        sizes << w.LevelBox->itemText(i);
    QCOMPARE(sizes, QStringList({"16 x 16", "8 x 8", "4 x 4", "2 x 2", "1 x 1"}));
    QVERIFY(w.LevelBox->isEnabled());

    w.LevelBox->setCurrentIndex(2);
    QCOMPARE(w.Model().Shown().width, 4);
    // The title keeps the texture's full size while a smaller level is shown.
    QCOMPARE(w.windowTitle(), QString("Inspector - mips (16 x 16)"));
    QCOMPARE_COLOUR(in.Drawn(0, 0), QColor(255, 0, 0));
    QCOMPARE_COLOUR(in.Drawn(3, 3), QColor(0, 255, 0));

    const QString facts = w.FactsLabel->text();
    QVERIFY2(facts.contains("RGB565 (0x01)"), qPrintable(facts));
    QVERIFY(facts.contains("Twiddled + mipmaps (0x02)"));
    QVERIFY(facts.contains("5 (16 x 16 to 1 x 1)"));
    QVERIFY(facts.contains(QString::fromStdString(in.base.Offsets()[kMips]) + " (hex)"));
    // The facts and the note report the size rule's 512 bytes against the 684 that the layout and
    // the room both give.
    QVERIFY(facts.contains(QString::fromUtf8("size rule 512 \xC2\xB7 layout 684 \xC2\xB7 room 684")));
    QVERIFY(w.NoteLabel->isVisible());
    QVERIFY2(w.NoteLabel->text().contains("counts 512 of the 684 bytes"), qPrintable(w.NoteLabel->text()));

    // A texture the size rule does not cut has no level chooser and no note.
    w.ShowTexture(in.archive, in.catalogue, kQuads);
    QCOMPARE(w.LevelBox->count(), 1);
    QVERIFY(!w.LevelBox->isEnabled());
    QVERIFY(!w.NoteLabel->isVisible());
    QCOMPARE(w.Model().Level(), 0);
}

void InspectorWindowTest::errorsShowAsTextInTheWindow_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("error");
    // 40 bytes are present where 8 x 8 texels of 2 bytes need 128.
    QTest::newRow("room too short") << int(kShort)
                                    << "The room of \"short\" holds 40 bytes up to the next texture, but its layout "
                                       "needs 128: the entry's header or the index file does not match the data.";
    QTest::newRow("layout refused") << int(kRefused)
                                    << "\"odd\" cannot be decoded: unsupported data format 0x0E (pixel format 0x01, "
                                       "data format 0x0E, 8 x 8).";
    // A name is text, never markup; its control characters are written out.
    QTest::newRow("name with markup")
        << int(kMarkup)
        << "The room of \"<b>x</b>\\x01\" holds 10 bytes up to the next texture, but its "
           "layout needs 128: the entry's header or the index file does not match the data.";
}

void InspectorWindowTest::errorsShowAsTextInTheWindow()
{
    QFETCH(int, row);
    QFETCH(QString, error);
    // A good texture is shown first, so each case also checks that an error replaces a drawn
    // picture, and that the next good texture brings the view back.
    Inspecting in(kQuads);
    in.window.ShowTexture(in.archive, in.catalogue, row);
    QVERIFY(in.window.ErrorLabel->isVisible());
    QCOMPARE(in.window.ErrorLabel->text(), error);
    // Plain text keeps a name such as "<b>x</b>" from being rendered as markup.
    QCOMPARE(in.window.ErrorLabel->textFormat(), Qt::PlainText);
    QVERIFY(!in.window.View->isVisible());
    QVERIFY(!in.window.SaveButton->isEnabled());
    // The facts still come from the entry's header when decoding fails.
    QVERIFY(in.window.FactsLabel->text().contains("8 x 8"));
    // The next texture shows again.
    in.window.ShowTexture(in.archive, in.catalogue, kQuads);
    QVERIFY(!in.window.ErrorLabel->isVisible());
    QVERIFY(in.window.View->isVisible());
}

void InspectorWindowTest::savePictureAndCopyGiveTheLevelWithItsAlpha()
{
    Inspecting in(kQuads);
    QTemporaryDir dir;
    // The save dialog's answer is set before the click, so SavePicturePath returns this path.
    in.dialogs.answer = dir.filePath("quads.png");
    in.window.SaveButton->click();
    // The PNG is read back to check that alpha survives: half blue keeps its partial alpha and the
    // clear texel stays clear white.
    const pvr::Image saved = pvr::ReadPng(in.dialogs.answer.toStdString());
    QCOMPARE(saved.width, 8);
    QCOMPARE(saved.at(1, 1), kRed);
    QCOMPARE(saved.at(2, 6), kHalfBlue);
    QCOMPARE(saved.at(5, 5), kClearWhite);
    QVERIFY(in.window.StatusLabel->text().startsWith("Saved the 8 x 8 level of \"quads\" to "));

    // A path inside a folder that does not exist makes the write fail, and the status line reports
    // that.
    in.dialogs.answer = dir.filePath("no-such-folder/quads.png");
    in.window.SaveButton->click();
    QVERIFY2(in.window.StatusLabel->text().startsWith("The 8 x 8 level of \"quads\" was not saved: "),
             qPrintable(in.window.StatusLabel->text()));

    in.window.CopyButton->click();
    // Converted to non-premultiplied RGBA8888 so pixelColor gives the stored alpha of 136
    // alongside full blue.
    const QImage copied = QGuiApplication::clipboard()->image().convertToFormat(QImage::Format_RGBA8888);
    QCOMPARE(copied.size(), QSize(8, 8));
    QCOMPARE(copied.pixelColor(2, 6), QColor(0, 0, 255, 136));
    QCOMPARE(copied.pixelColor(5, 5).alpha(), 0);
}

void InspectorWindowTest::viewerOpensItAndItFollowsThePreview()
{
    Viewer viewer({ConverterFolder()});
    viewer.base.WriteArchive("INSPECT.DAT", FixtureEntries());
    viewer.Open("INSPECT.DAT");
    TForm1& form = *viewer.form;
    // The viewer creates no inspector until the user first asks for one.
    QVERIFY(form.Inspector == nullptr);

    // A double click on the display window's picture opens it on the previewed texture.
    form.ListView1->selectRow(kPalette);
    // The double click lands at (100, 100) on the display window's picture panel while the palette
    // row is previewed.
    QTest::mouseDClick(form.Form2->Panel2, Qt::LeftButton, {}, QPoint(100, 100));
    QVERIFY(form.Inspector != nullptr);
    QVERIFY(form.Inspector->isVisible());
    QCOMPARE(form.Inspector->windowTitle(), QString("Inspector - pal (8 x 8)"));

    // It follows the preview while open.
    form.ListView1->selectRow(kMips);
    QCOMPARE(form.Inspector->windowTitle(), QString("Inspector - mips (16 x 16)"));
    QCOMPARE(form.Inspector->LevelBox->count(), 5);
    // A row that cannot be decoded still updates the title, and its error is shown in the window.
    form.ListView1->selectRow(kShort);
    QCOMPARE(form.Inspector->windowTitle(), QString("Inspector - short (8 x 8)"));
    QVERIFY(form.Inspector->ErrorLabel->isVisible());

    // Closed, it stays as it was; the menu item shows it again on the current texture.
    form.Inspector->close();
    form.ListView1->selectRow(kVq);
    QCOMPARE(form.Inspector->windowTitle(), QString("Inspector - short (8 x 8)"));
    // The menu item shows the window again and loads the currently selected row.
    form.Inspect1->trigger();
    QVERIFY(form.Inspector->isVisible());
    QCOMPARE(form.Inspector->windowTitle(), QString("Inspector - vq (8 x 8)"));
    QVERIFY2(viewer.dialogs.messages.empty(), qPrintable(viewer.dialogs.Texts().join("\n")));
}

void InspectorWindowTest::readoutFollowsTheTexelUnderThePointerAfterAZoom()
{
    Inspecting in(kQuads);
    InspectorWindow& w = in.window;
    w.Model().SetZoom(16);
    w.View->Relayout();
    in.Hover(7, 7);
    QVERIFY(w.ReadoutLabel->text().startsWith("x 7, y 7 "));
    // The pointer's viewport position at texel (7, 7)'s centre at 16 x: the origin plus (7 x 16 +
    // 8, 7 x 16 + 8).
    const QPointF pointer = QPointF(w.View->ContentOrigin()) + QPointF(7 * 16 + 8, 7 * 16 + 8);

    // The pointer stays where it is while the picture is zoomed under it: by key, and by the zoom box.
    QTest::keyClick(w.View, Qt::Key_Plus);
    QCOMPARE(w.Model().Scale(), 32.0);
    // No new mouse event is sent. The hover and readout must be worked out again from the unmoved
    // pointer and the new content origin.
    const std::optional<QPoint> under = w.Model().TexelAt(pointer - QPointF(w.View->ContentOrigin()));
    QCOMPARE(under, std::optional<QPoint>(QPoint(5, 5)));
    QCOMPARE(w.Model().Hover(), under);
    QVERIFY2(w.ReadoutLabel->text().startsWith("x 5, y 5 "), qPrintable(w.ReadoutLabel->text()));

    // The signal is emitted directly, as a user's choice would be. findData looks the entry up by
    // its zoom value of 2, not by its position. At 2 x the content is 16 x 16, so the pointer
    // falls outside it and the hover and readout clear.
    emit w.ZoomBox->activated(w.ZoomBox->findData(2));  // 2 x: the pointer is now beside the picture
    QCOMPARE(w.Model().Scale(), 2.0);
    QCOMPARE(w.Model().TexelAt(pointer - QPointF(w.View->ContentOrigin())), std::nullopt);
    QCOMPARE(w.Model().Hover(), std::nullopt);
    QCOMPARE(w.ReadoutLabel->text(), QString());
}

void InspectorWindowTest::swatchesShowTheChosenChannel()
{
    // Palette entry 5 is opaque grey 85; a codebook texel of the VQ row is opaque too: alpha only shows white.
    const pvr::Rgba book = pvr::FromRgb565(0x03DA);
    const struct {
        int row;
        int entry;
        QPoint inside;  // where in the entry's square: the palette's middle, the block's texel (1, 0)
        QColor colour;
    } cases[] = {{kPalette, 5, QPoint(6, 6), QColor(85, 85, 85)},
                 {kVq, 246, QPoint(9, 3), QColor(pvr::Red(book), pvr::Green(book), pvr::Blue(book))}};
    for (const auto& c : cases) {
        Inspecting in(c.row);
        InspectorWindow& w = in.window;
        // Points are taken relative to the entry's square, so the check does not depend on where
        // the swatch sits.
        const QPoint at = w.Swatches->EntryRect(c.entry).topLeft() + c.inside;
        const auto drawn = [&] { return w.Swatches->grab().toImage().pixelColor(at); };
        QCOMPARE_COLOUR(drawn(), c.colour);
        // Channels are chosen by their data value, not their position in the box.
        w.ChannelBox->setCurrentIndex(w.ChannelBox->findData(int(Channel::Alpha)));
        QCOMPARE_COLOUR(drawn(), QColor(255, 255, 255));
        w.ChannelBox->setCurrentIndex(w.ChannelBox->findData(int(Channel::Rgb)));
        QCOMPARE_COLOUR(drawn(), c.colour);
    }
}

void InspectorWindowTest::escapeClosesTheWindow()
{
    Inspecting in(kQuads);
    QVERIFY(in.window.isVisible());
    QTest::keyClick(in.window.View, Qt::Key_Escape);
    QVERIFY(!in.window.isVisible());
}

// The moc include below is needed because InspectorWindowTest declares Q_OBJECT inside this source
// file.
VESKAR_WINDOW_TEST(inspector_window_test, InspectorWindowTest)
#include "inspector_window_test.moc"
