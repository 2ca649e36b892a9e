// The texture browser: the pixels of known textures in their cells, the filter and its caption, the
// way it follows the main list (clicks, keys, the list's selection, the inspector, the context menu),
// failing textures, the refresh after an import, and the cache's bound while scrolling.
#include <QAction>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>
#include <QScrollBar>
#include <QSlider>
#include <QtTest>

#include "catalogue/catalogue.h"
#include "encode/encode.h"
#include "gallery/gallery_view.h"
#include "gallery/gallery_window.h"
#include "inspector/inspector_window.h"
#include "operations/texture.h"
#include "pictures.h"
#include "pvr/colour.h"
#include "pvr/picture.h"
#include "viewer_fixture.h"
#include "window_test_main.h"

using namespace veskar;
using namespace veskar::test;

namespace {

// Rows of the fixture archive: a twiddled one with transparency, a palettised, a VQ and a mipmapped
// one, a room too short for its layout and a refused layout.
enum Row { kQuads, kPalette, kVq, kMips, kShort, kRefused, kLast };

// Builds the seven entries in Row order, so each enumerator is also the texture's list row; the
// rows after kMips carry raw Pattern bytes rather than encoded pictures.
std::vector<Entry> FixtureEntries()
{
    const pvr::Image quads = Quadrants();

    const pvr::Palette grey = pvr::GreyRamp(16);
    pvr::Image ramp(8, 8);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            ramp.at(x, y) = grey.colours[static_cast<std::size_t>((x + y) % 16)];
    // The palette is only the ramp's first 16 colours; ramp uses no others, since (x + y) % 16
    // stays within 0..15.
    const std::vector<pvr::Rgba> sixteen(grey.colours.begin(), grey.colours.begin() + 16);

    // Raw bytes: 256 groups of four 16-bit values (2048 bytes), then 16 bytes counting down from
    // 255 to 240. The cast keeps only the low 16 bits, so entry 255's first value, 255000, is
    // stored as 58392.
    std::vector<std::uint8_t> vq;
    for (int e = 0; e < 256; ++e)
        for (int i = 0; i < 4; ++i)
            pvr::AppendU16(vq, static_cast<std::uint16_t>(e * 1000 + i * 9000));
    for (int t = 0; t < 16; ++t)
        vq.push_back(static_cast<std::uint8_t>(255 - t));

    // Left half red and right half green; the preview check in
    // aClickOrAKeySelectsAndPreviewsTheListsRow reads red at (2, 2) because of this split.
    pvr::Image mips(16, 16);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            mips.at(x, y) = x < 8 ? kRed : kGreen;

    // "short" gets 40 bytes where its 8 x 8 layout needs 128, which gives the room message checked
    // in failingTexturesGetAMarkerAndTheirReason; "last" gets exactly 32 bytes for 4 x 4.
    return {
        {.pixelFormat = 2,
         .dataFormat = 1,
         .width = 8,
         .height = 8,
         .name = "quads",
         .data = Bytes(pvr::EncodeData(quads, pvr::pixel::Argb4444, pvr::data::Twiddled).data)},
        {.pixelFormat = 1,
         .dataFormat = 5,
         .width = 8,
         .height = 8,
         .name = "pal",
         .data = Bytes(pvr::EncodeIndexed(ramp, pvr::data::Pal4, sixteen).data)},
        {.pixelFormat = 1, .dataFormat = 3, .width = 8, .height = 8, .name = "vq", .data = Bytes(vq)},
        {.pixelFormat = 1,
         .dataFormat = 2,
         .width = 16,
         .height = 16,
         .name = "Mips",
         .data = Bytes(pvr::EncodeData(mips, pvr::pixel::Rgb565, pvr::data::TwiddledMips).data)},
        {.pixelFormat = 1, .dataFormat = 1, .width = 8, .height = 8, .name = "short", .data = Pattern(40)},
        {.pixelFormat = 1, .dataFormat = 0x0E, .width = 8, .height = 8, .name = "odd", .data = Pattern(128)},
        {.pixelFormat = 1, .dataFormat = 1, .width = 4, .height = 4, .name = "last", .data = Pattern(32)},
    };
}

// The browser opened on the fixture archive, every visible thumbnail arrived.
struct Browser {
    Viewer viewer;
    // Points at the main window's browser; it is read only after BrowseTextures1 has been
    // triggered.
    GalleryWindow* gallery = nullptr;

    // Order matters: write the archive, open it, trigger BrowseTextures1 so the form's Gallery is
    // set, then size and settle.
    explicit Browser(QStringList converters = {}, std::vector<Entry> entries = FixtureEntries()) : viewer(converters)
    {
        viewer.base.WriteArchive("G.DAT", entries);
        viewer.Open("G.DAT");
        viewer.form->BrowseTextures1->trigger();
        gallery = viewer.form->Gallery;
        // Sized before Settle so RequestVisible asks for the cells that fit 800 x 600.
        gallery->resize(800, 600);
        Settle();
    }
    TForm1& Form() { return *viewer.form; }

    // Until the thumbnails asked for have arrived and been painted.
    bool Settle()
    {
        // Lets the resize and layout land first; otherwise RequestVisible would ask for the cells
        // of the old geometry.
        QCoreApplication::processEvents();
        gallery->RequestVisible();
        // At most 500 waits of 10 ms, about five seconds, with events processed between waits so
        // finished thumbnails reach the view.
        for (int i = 0; i < 500; ++i) {
            if (gallery->Thumbnails().WaitIdle(10))
                break;
            QCoreApplication::processEvents();
        }
        // One more pass so the last thumbnails are painted before a test grabs the viewport.
        QCoreApplication::processEvents();
        // Tests assert on this result, so a decode still running after the wait shows up as a
        // failure.
        return gallery->Thumbnails().Idle();
    }
    // Viewport coordinates of the cell, the same frame that Shot grabs.
    QRect Cell(int galleryRow) const { return gallery->View->visualRect(gallery->Model().index(galleryRow)); }
    // The delegate's picture area inside the cell; pixel checks are taken relative to its corner.
    QRect Box(int galleryRow) const
    {
        auto* delegate = static_cast<GalleryDelegate*>(gallery->View->itemDelegate());
        return delegate->PictureBox(Cell(galleryRow));
    }
    QImage Shot() const { return gallery->View->viewport()->grab().toImage(); }
    // Returns -1 when nothing is selected, and the first row when several are.
    int ListRow() const
    {
        const QModelIndexList rows = viewer.form->ListView1->selectionModel()->selectedRows();
        return rows.isEmpty() ? -1 : rows.first().row();
    }
};

// The colour a texel shows over the checkerboard square at (dx, dy) from the picture's corner.
QColor OverChecker(pvr::Rgba texel, int dx, int dy)
{
    // Squares are 8 pixels wide and alternate between 204 and 255. mix blends with rounding: c 255
    // at alpha 128 over 204 gives (32640 + 25908 + 127) / 255 = 230. Alpha 0 gives the square and
    // alpha 255 gives c unchanged.
    const int back = ((dx / 8 + dy / 8) % 2 == 0) ? 204 : 255;
    const auto mix = [&](int c) { return (c * pvr::Alpha(texel) + back * (255 - pvr::Alpha(texel)) + 127) / 255; };
    return QColor(mix(pvr::Red(texel)), mix(pvr::Green(texel)), mix(pvr::Blue(texel)));
}

// Allows 2 levels per channel for rounding in scaling and blending; alpha is not compared.
bool Near(QColor a, QColor b)
{
    return std::abs(a.red() - b.red()) <= 2 && std::abs(a.green() - b.green()) <= 2 &&
           std::abs(a.blue() - b.blue()) <= 2;
}

}  // namespace

// Each slot builds its own Browser or Viewer, so no test relies on another's windows or archive.
class GalleryWindowTest : public QObject {
    Q_OBJECT

private slots:
    void cellsShowTheWholePictureOverACheckerboard();
    void failingTexturesGetAMarkerAndTheirReason();
    void filterByNameAndFormatWithTheCaptionsCount();
    void followsTheListsOrderAndItsSelection();
    void aClickOrAKeySelectsAndPreviewsTheListsRow();
    void doubleClickAndEnterOpenTheInspector();
    void rightClickOpensTheListsMenuForThatRow();
    void cellSizeBySliderAndCtrlWheel();
    void anImportRedrawsItsThumbnail();
    void cellsScrolledAwayAreDroppedAndDecodedAgain();
    void identicalCopiesGetABadge();
    void aClosedBrowserSearchesForCopiesOnlyWhenShownAgain();
};

void GalleryWindowTest::cellsShowTheWholePictureOverACheckerboard()
{
    Browser b;
    QCOMPARE(b.gallery->Side(), kDefaultCell);
    const QImage shot = b.Shot();
    TForm1& form = b.Form();
    // Only the four rows that decode; kShort and kRefused are covered in
    // failingTexturesGetAMarkerAndTheirReason.
    for (const int row : {kQuads, kPalette, kVq, kMips}) {
        // The reference is decoded from the archive file through the catalogue, independently of
        // the browser's thumbnails.
        const pvr::Image picture =
            WholePicture(ReadEntryTexture(form.LabeledEdit1->text().toStdString(), *form.State().catalogue, row));
        const QRect box = b.Box(row);
        // For example, a 64-pixel box and an 8-texel picture give a step of 8, so texel (3, 6) is
        // sampled at (28, 52).
        const int step = box.width() / picture.width;  // whole texels: every one is enlarged alike
        // Every third texel in each direction: for 8 texels that is 0, 3 and 6.
        for (int ty = 0; ty < picture.height; ty += 3)
            for (int tx = 0; tx < picture.width; tx += 3) {
                // Sampling the texel's centre keeps the check away from the edges where
                // neighbouring texels meet.
                const int dx = tx * step + step / 2, dy = ty * step + step / 2;
                const QColor want = OverChecker(picture.at(tx, ty), dx, dy);
                const QColor got = shot.pixelColor(box.x() + dx, box.y() + dy);
                QVERIFY2(Near(got, want), qPrintable(QString("row %1 texel %2,%3: %4 instead of %5")
                                                         .arg(row)
                                                         .arg(tx)
                                                         .arg(ty)
                                                         .arg(got.name(), want.name())));
            }
    }
    // The quadrants drawn: red, green, blue half over the checkerboard, the checkerboard itself.
    const QRect quads = b.Box(kQuads);
    // Exact match, because opaque texels are drawn without blending.
    QCOMPARE(shot.pixelColor(quads.x() + 4, quads.y() + 4), QColor(255, 0, 0));
    QCOMPARE(shot.pixelColor(quads.right() - 4, quads.y() + 4), QColor(0, 255, 0));
    // The bottom right is transparent, so only the checkerboard shows there; 8 pixels further left
    // is the neighbouring square, hence 204 here and 255 below.
    QVERIFY(Near(shot.pixelColor(quads.right() - 4, quads.bottom() - 4), QColor(204, 204, 204)));
    QVERIFY(Near(shot.pixelColor(quads.right() - 12, quads.bottom() - 4), QColor(255, 255, 255)));
}

void GalleryWindowTest::failingTexturesGetAMarkerAndTheirReason()
{
    Browser b;
    const QImage shot = b.Shot();
    // Both failing rows draw the same marker colour at the centre of their box.
    for (const int row : {kShort, kRefused}) {
        const QPoint centre = b.Box(row).center();
        QVERIFY2(Near(shot.pixelColor(centre), QColor(200, 30, 30)), qPrintable(shot.pixelColor(centre).name()));
    }
    // The room message gives the bytes available (40) against what the 8 x 8 layout needs (128).
    QCOMPARE(b.gallery->Model().index(kShort).data(Qt::ToolTipRole).toString(),
             QString("The room of \"short\" holds 40 bytes up to the next texture, but its 8 x 8 layout needs 128."));
    QVERIFY(
        b.gallery->Model().index(kRefused).data(Qt::ToolTipRole).toString().startsWith("\"odd\" cannot be decoded: "));
    // The others go on: the last texture is drawn.
    QVERIFY(b.gallery->Thumbnails().Find(kLast) && !b.gallery->Thumbnails().Find(kLast)->Failed());
    QVERIFY(b.gallery->Model().index(kLast).data(Qt::ToolTipRole).toString().startsWith("last (4 x 4)"));
}

void GalleryWindowTest::filterByNameAndFormatWithTheCaptionsCount()
{
    Browser b;
    GalleryWindow& g = *b.gallery;
    // Without a filter the caption gives just the total.
    QCOMPARE(g.windowTitle(), QString("Textures - G.DAT (7 textures)"));
    // Re-reads the model on each call, so it always sees the rows the current filter leaves.
    const auto names = [&] {
        QStringList shown;
        for (int r = 0; r < g.Model().rowCount(); ++r)
            shown << g.Model().index(r).data().toString();
        return shown;
    };
    // A capital "M" still matches; of the seven names only "Mips" contains an m.
    g.FilterEdit->setText("M");  // any case
    QCOMPARE(names(), QStringList({"Mips"}));
    QCOMPARE(g.windowTitle(), QString("Textures - G.DAT (1 of 7 textures)"));
    g.FilterEdit->setText("q");
    // "q" matches "quads" and "vq" and keeps list order.
    QCOMPARE(names(), QStringList({"quads", "vq"}));

    g.FilterEdit->clear();
    QCOMPARE(g.DataFormatBox->itemText(0), QString("any"));
    // The combo is looked up by display name; "Square Twiddled" leaves the three rows written with
    // dataFormat 1.
    g.DataFormatBox->setCurrentIndex(g.DataFormatBox->findText("Square Twiddled"));
    QCOMPARE(names(), QStringList({"quads", "short", "last"}));
    // The pixel format narrows the data format's result, so both filters apply at once.
    g.PixelFormatBox->setCurrentIndex(g.PixelFormatBox->findText("Argb4444"));
    QCOMPARE(names(), QStringList({"quads"}));
    QCOMPARE(g.windowTitle(), QString("Textures - G.DAT (1 of 7 textures)"));
    // Setting both combos back to index 0 ("any") brings back the plain caption.
    g.PixelFormatBox->setCurrentIndex(0);
    g.DataFormatBox->setCurrentIndex(0);
    QCOMPARE(g.windowTitle(), QString("Textures - G.DAT (7 textures)"));

    // Ctrl+F goes to the filter field.
    g.activateWindow();
    g.View->setFocus();
    QTest::keyClick(g.View, Qt::Key_F, Qt::ControlModifier);
    QVERIFY(g.FilterEdit->hasFocus());

    // A count of 1 uses the singular "texture" and leaves out the "of" form.
    QCOMPARE(GalleryCaption("A.DAT", 1, 1), QString("Textures - A.DAT (1 texture)"));

    // Ctrl+B is the main window's, beside the menu item behind its own separator after "Inspect...".
    TForm1& form = b.Form();
    QCOMPARE(form.BrowseTextures1->shortcut(), QKeySequence("Ctrl+B"));
    QVERIFY(form.actions().contains(form.BrowseTextures1));
    const QList<QAction*> items = form.PopupMenu1->actions();
    const qsizetype at = items.indexOf(form.BrowseTextures1);
    // at >= 2 guards both look-backs: the separator sits just before the item, and "Inspect..."
    // just before the separator.
    QVERIFY(at >= 2 && items[at - 1]->isSeparator() && items[at - 2] == form.Inspect1);
}

void GalleryWindowTest::followsTheListsOrderAndItsSelection()
{
    Browser b;
    TForm1& form = b.Form();
    GalleryWindow& g = *b.gallery;
    // Sorts the list by name; the browser's rows must then follow that order.
    form.ListView1ColumnClick(0);  // by name
    QStringList shown;
    for (int r = 0; r < g.Model().rowCount(); ++r)
        shown << g.Model().index(r).data().toString();
    QCOMPARE(shown, b.viewer.Column(0));

    // Row 2 here is in the sorted order, and the browser's current and selected cell must match
    // it.
    form.ListView1->selectRow(2);
    QCOMPARE(g.View->currentIndex().row(), 2);
    QVERIFY(g.View->selectionModel()->isSelected(g.Model().index(2)));
    QCOMPARE(g.View->currentIndex().data().toString(), form.ListView1->Text(2, 0));

    // A new Open refills it.
    b.viewer.base.WriteArchive(
        "H.DAT", {{.pixelFormat = 1, .dataFormat = 1, .width = 4, .height = 4, .name = "one", .data = Pattern(32)}});
    // Opening another archive refills the open browser and its caption without reopening it.
    b.viewer.Open("H.DAT");
    QCOMPARE(g.windowTitle(), QString("Textures - H.DAT (1 texture)"));
    QCOMPARE(g.Model().rowCount(), 1);
    QVERIFY(b.Settle());
    QVERIFY(g.Thumbnails().Find(0) && !g.Thumbnails().Find(0)->Failed());
}

void GalleryWindowTest::aClickOrAKeySelectsAndPreviewsTheListsRow()
{
    // The converter folder is needed for the preview the click starts.
    Browser b({ConverterFolder()});
    TForm1& form = b.Form();
    QTest::mouseClick(b.gallery->View->viewport(), Qt::LeftButton, {}, b.Box(kMips).center());
    // QTRY because the selection reaches the list through events; the click is on the centre of
    // the picture, away from the cell's edges.
    QTRY_COMPARE(b.ListRow(), static_cast<int>(kMips));
    QCOMPARE(form.State().current.mark, static_cast<int>(kMips));
    // Previewed as a click in the list: the converter's picture in the display window.
    QTRY_VERIFY(!form.Form2->Image1->CurrentPicture().image.isNull());
    // The mips picture's left half is red, so (2, 2) of the previewed picture is red.
    QCOMPARE(form.Form2->Image1->CurrentPicture().image.pixelColor(2, 2), QColor(255, 0, 0));

    // Right from kMips (row 3) goes to the next row, kShort (4); Home and End go to the first and
    // last rows.
    QTest::keyClick(b.gallery->View, Qt::Key_Right);
    QTRY_COMPARE(b.ListRow(), static_cast<int>(kShort));
    QTest::keyClick(b.gallery->View, Qt::Key_Home);
    QTRY_COMPARE(b.ListRow(), static_cast<int>(kQuads));
    QTest::keyClick(b.gallery->View, Qt::Key_End);
    QTRY_COMPARE(b.ListRow(), static_cast<int>(kLast));
    // The moves open no message boxes; any texts are printed if one appears.
    QVERIFY2(b.viewer.dialogs.messages.empty(), qPrintable(b.viewer.dialogs.Texts().join("\n")));
}

void GalleryWindowTest::doubleClickAndEnterOpenTheInspector()
{
    Browser b({ConverterFolder()});
    TForm1& form = b.Form();
    QTest::mouseDClick(b.gallery->View->viewport(), Qt::LeftButton, {}, b.Box(kVq).center());
    // Inspector may be null until the double click has been handled, hence the null check inside
    // QTRY.
    QTRY_VERIFY(form.Inspector != nullptr && form.Inspector->isVisible());
    QCOMPARE(form.Inspector->windowTitle(), QString("Inspector - vq (8 x 8)"));
    QCOMPARE(b.ListRow(), static_cast<int>(kVq));

    form.Inspector->close();
    b.gallery->View->setCurrentIndex(b.gallery->Model().index(kPalette));
    // Return opens the inspector on the current cell, here kPalette, as a double click does.
    QTest::keyClick(b.gallery->View, Qt::Key_Return);
    QTRY_VERIFY(form.Inspector->isVisible());
    QCOMPARE(form.Inspector->windowTitle(), QString("Inspector - pal (8 x 8)"));
}

void GalleryWindowTest::rightClickOpensTheListsMenuForThatRow()
{
    Browser b({ConverterFolder()});
    TForm1& form = b.Form();
    // Selecting kQuads first shows that the right click moves the list's selection to kMips.
    form.ListView1->selectRow(kQuads);
    const QPoint at = b.Box(kMips).center();
    // A synthetic context-menu event carries both the viewport position and the global position.
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, b.gallery->View->viewport()->mapToGlobal(at));
    QCoreApplication::sendEvent(b.gallery->View->viewport(), &event);
    QTRY_VERIFY(form.PopupMenu1->isVisible());
    QCOMPARE(b.ListRow(), static_cast<int>(kMips));

    // The list's own items, acting on that row.
    QVERIFY(form.PopupMenu1->actions().contains(form.ExtractPVRtexture1));
    const QString out = b.viewer.Path("out");
    QDir().mkpath(out);
    // The scripted folder dialog answers the extraction's folder question with out.
    b.viewer.dialogs.folderAnswers.push_back(out);
    form.ExtractPVRtexture1->trigger();
    form.PopupMenu1->hide();
    // Extraction names the file after the archive in parentheses and the texture's name; on
    // failure the dialog texts are printed.
    QVERIFY2(QFile::exists(out + "/(G.DAT)_Mips.pvr"), qPrintable(b.viewer.dialogs.Texts().join("\n")));
}

void GalleryWindowTest::cellSizeBySliderAndCtrlWheel()
{
    Browser b;
    GalleryWindow& g = *b.gallery;
    // Moving the slider sets both the view's side and the thumbnail cache's side, and the
    // thumbnails are made again at 200.
    g.SizeSlider->setValue(200);
    QCOMPARE(g.Side(), 200);
    QCOMPARE(g.Thumbnails().Side(), 200);
    QVERIFY(b.Settle());
    QCOMPARE(g.Thumbnails().Find(kQuads)->width, 200);
    QCOMPARE(b.Box(kQuads).width(), 200);

    const QPoint at = g.View->viewport()->rect().center();
    // Ctrl with a vertical angle delta of 240 resizes cells instead of scrolling.
    QWheelEvent wheel(at, g.View->viewport()->mapToGlobal(at), {}, QPoint(0, 240), Qt::NoButton, Qt::ControlModifier,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(g.View->viewport(), &wheel);
    // The 240 delta takes the side from 200 to 232, and the slider follows.
    QCOMPARE(g.Side(), 232);
    QCOMPARE(g.SizeSlider->value(), 232);
    // SetSide clamps: 1000 becomes kLargestCell and 1 becomes kSmallestCell.
    g.SetSide(1000);
    QCOMPARE(g.Side(), kLargestCell);
    g.SetSide(1);
    QCOMPARE(g.Side(), kSmallestCell);
}

void GalleryWindowTest::anImportRedrawsItsThumbnail()
{
    Browser b({ConverterFolder()});
    TForm1& form = b.Form();
    // RowsWritten carries the written rows as a QList<int> in its first argument.
    QSignalSpy written(&form, &TForm1::RowsWritten);
    form.ListView1->selectRow(kQuads);
    // 4 pixels inside the top left corner lies in the red quadrant.
    const QPoint inside = b.Box(kQuads).topLeft() + QPoint(4, 4);
    QCOMPARE(b.Shot().pixelColor(inside), QColor(255, 0, 0));

    // 8 x 8, matching the texture, so the import is not refused for its size.
    pvr::WritePng(b.viewer.base.Path() + "/blue.png", pvr::Image(8, 8, pvr::PackRgba(0, 0, 255, 255)));
    b.viewer.dialogs.openAnswers.push_back(b.viewer.Path("blue.png"));
    b.viewer.dialogs.askAnswers = {true};  // the opaque picture loses the texture's transparency: written anyway
    form.ImportPicture1Click();
    // Exactly one question is asked, the one about transparency.
    QCOMPARE(b.viewer.dialogs.asked.size(), 1);
    QCOMPARE(written.size(), 1);
    QCOMPARE(written[0][0].value<QList<int>>(), QList<int>({kQuads}));
    QVERIFY(b.Settle());
    QCOMPARE(b.Shot().pixelColor(inside), QColor(0, 0, 255));

    // Undo reports the same row and brings the old picture back.
    form.UndoLastChange1Click();
    QCOMPARE(written.size(), 2);
    QCOMPARE(written[1][0].value<QList<int>>(), QList<int>({kQuads}));
    QVERIFY(b.Settle());
    QCOMPARE(b.Shot().pixelColor(inside), QColor(255, 0, 0));

    // An insertion (the exported file written back) reports its row too.
    const QString out = b.viewer.Path("out");
    QDir().mkpath(out);
    b.viewer.dialogs.folderAnswers.push_back(out);
    // The extraction and the insertion each consume one scripted answer, the folder and then the
    // file.
    form.ExtractPVRtexture1Click();
    b.viewer.dialogs.openAnswers.push_back(out + "/(G.DAT)_quads.pvr");
    form.InsertPVRtexture1Click();
    QVERIFY2(b.viewer.dialogs.messages.back().text.contains("Inserting completed"),
             qPrintable(b.viewer.dialogs.Texts().join("\n")));
    QCOMPARE(written.size(), 3);
    QCOMPARE(written[2][0].value<QList<int>>(), QList<int>({kQuads}));
}

void GalleryWindowTest::cellsScrolledAwayAreDroppedAndDecodedAgain()
{
    // 400 textures, far more than the cache bound allows at once.
    std::vector<Entry> many;
    for (int i = 0; i < 400; ++i)
        many.push_back({.pixelFormat = 1,
                        .dataFormat = 1,
                        .width = 8,
                        .height = 8,
                        .name = "t" + std::to_string(i),
                        .data = Pattern(128, static_cast<unsigned>(i))});
    // A bare Viewer, so the browser below can be built with its own small cache bound.
    Viewer viewer;
    viewer.base.WriteArchive("M.DAT", many);
    viewer.Open("M.DAT");
    TForm1& form = *viewer.form;
    // A cache for about 60 thumbnails of 48 pixels.
    GalleryWindow g(
        form.ListView1->Rows(), [&](int row) { return form.ListView1->Rows().EntryAt(row); }, nullptr,
        60 * (48 * 48 * 4 + sizeof(Thumbnail)));
    g.SetSide(kSmallestCell);
    g.resize(500, 300);
    g.show();
    // SetArchive fills the browser from the archive path, the path in LabeledEdit1 and the form's
    // catalogue.
    g.SetArchive("M.DAT", form.LabeledEdit1->text().toStdString(), form.State().catalogue);
    // The same wait as Browser::Settle, for this stand-alone window.
    const auto settle = [&] {
        QCoreApplication::processEvents();
        g.RequestVisible();
        for (int i = 0; i < 500 && !g.Thumbnails().WaitIdle(10); ++i)
            QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    };
    settle();
    const std::vector<int> first = g.View->VisibleRows();
    QVERIFY(!first.empty());
    for (const int row : first)
        QVERIFY(g.Thumbnails().Current(row));

    // Scrolled through to the end: what was seen first is dropped, the bound holds.
    QScrollBar* bar = g.View->verticalScrollBar();
    // Scrolls one page at a time; the bound must hold after each page has settled.
    for (int v = 0; v <= bar->maximum(); v += bar->pageStep()) {
        bar->setValue(v);
        settle();
        QVERIFY(g.Thumbnails().CachedBytes() <= g.Thumbnails().CacheBound());
    }
    bar->setValue(bar->maximum());
    settle();
    // Row 399 is the last of the 400 and must be current once the bottom is shown.
    QVERIFY(g.Thumbnails().Current(399));
    // Find returning null shows that the first visible cell was dropped from the cache.
    QVERIFY(!g.Thumbnails().Find(first.front()));

    // Back at the top, the first cells are decoded again.
    const std::uint64_t made = g.Thumbnails().Made();
    bar->setValue(0);
    settle();
    QVERIFY(g.Thumbnails().Made() > made);
    for (const int row : first)
        QVERIFY(g.Thumbnails().Current(row));
}

// Textures whose formats, sides and layout bytes are equal show how many copies there are; one that
// differs in a byte shows nothing.
void GalleryWindowTest::identicalCopiesGetABadge()
{
    // Flipping the low bit of byte 5 makes b differ from a and c in a single byte.
    std::string differs = Pattern(32, 7);
    differs[5] ^= 1;
    Browser b({}, {{.pixelFormat = 1, .dataFormat = 1, .width = 4, .height = 4, .name = "a", .data = Pattern(32, 7)},
                   {.pixelFormat = 1, .dataFormat = 1, .width = 4, .height = 4, .name = "b", .data = differs},
                   {.pixelFormat = 1, .dataFormat = 1, .width = 4, .height = 4, .name = "c", .data = Pattern(32, 7)}});
    const auto badge = [&](int row) { return b.gallery->Model().index(row).data(GalleryModel::BadgeRole).toString(); };
    // The copy search runs in the background, hence the wait of up to 5000 ms; "x2" counts a and
    // c.
    QTRY_COMPARE_WITH_TIMEOUT(badge(0), QString("x2"), 5000);
    QCOMPARE(badge(1), QString());
    QCOMPARE(badge(2), QString("x2"));
}

// The search for copies waits for the first screen of a shown browser: one closed before its cells
// arrived reads nothing for it, however long it stays closed, and searches once it is shown again.
void GalleryWindowTest::aClosedBrowserSearchesForCopiesOnlyWhenShownAgain()
{
    Viewer viewer;
    viewer.base.WriteArchive(
        "G.DAT", {{.pixelFormat = 1, .dataFormat = 1, .width = 4, .height = 4, .name = "a", .data = Pattern(32, 7)},
                  {.pixelFormat = 1, .dataFormat = 1, .width = 4, .height = 4, .name = "b", .data = Pattern(32, 7)}});
    viewer.Open("G.DAT");
    viewer.form->BrowseTextures1->trigger();
    GalleryWindow& g = *viewer.form->Gallery;
    const auto badge = [&](int row) { return g.Model().index(row).data(GalleryModel::BadgeRole).toString(); };
    // The badge shows that the first search ran before the browser is closed.
    QTRY_COMPARE_WITH_TIMEOUT(badge(0), QString("x2"), 5000);
    // Closed, the browser follows the archive opened again (its badges go), and its first screen's
    // thumbnails arriving start no search.
    g.close();
    // Reopening the archive while the browser is closed clears its badges.
    viewer.Open("G.DAT");
    // Asks for both thumbnails directly, as a first screen would, without showing the window.
    g.Thumbnails().Want({0, 1});
    // Thirty rounds of 10 ms give any search time to start.
    for (int i = 0; i < 30; ++i) {
        g.Thumbnails().WaitIdle(10);
        QCoreApplication::processEvents();
    }
    QVERIFY(g.Thumbnails().Current(0) && g.Thumbnails().Current(1));
    // Both thumbnails are current, yet no badge has appeared.
    QCOMPARE(badge(0), QString());
    // Showing the browser again starts the search for copies.
    viewer.form->BrowseTextures1->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(badge(0), QString("x2"), 5000);
    QCOMPARE(badge(1), QString("x2"));
}

VESKAR_WINDOW_TEST(gallery_window_test, GalleryWindowTest)
#include "gallery_window_test.moc"
