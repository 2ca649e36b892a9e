// "Attach PVP palette...": a palette attached to the selected texture or to all palettised textures, the
// Display, the inspector and the browser's thumbnails in its colours, detaching, and a palettes file
// with a damaged line named on the status line.
#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QtTest>

#include "encode/encode.h"
#include "gallery/gallery_window.h"
#include "inspector/inspector_window.h"
#include "operations/thumbnails.h"
#include "pvr/format.h"
#include "viewer_fixture.h"
#include "window_test_main.h"

using namespace veskar;
using namespace veskar::test;

namespace {

const pvr::Rgba kPaletteRed = pvr::PackRgba(255, 0, 0, 255), kPaletteBlue = pvr::PackRgba(0, 0, 255, 255);

// 16 colours, index 1 the one given, the others black.
std::string Pvp(pvr::Rgba one)
{
    std::vector<pvr::Rgba> colours(16, pvr::PackRgba(0, 0, 0, 255));
    colours[1] = one;
    const std::vector<std::uint8_t> file = pvr::EncodePalette(colours, pvr::pixel::Rgb565);
    return std::string(file.begin(), file.end());
}

enum Answer { ThisTexture = 0, AllTextures = 1, DetachFirst = 2 };

}  // namespace

class AttachPaletteTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void attachedToOneTextureThenToAllThenDetached();
    void aDamagedLineIsNamedOnTheStatusLine();

private:
    std::unique_ptr<Viewer> viewer_;
    TForm1* form_ = nullptr;
    QColor Shown() const { return form_->Form2->Image1->CurrentPicture().image.pixelColor(3, 3); }
    // The first pixel of the row's thumbnail once the browser has it made for the palettes now.
    std::uint32_t Thumbnail(int row) const
    {
        ThumbnailService& thumbnails = form_->Gallery->Thumbnails();
        for (int i = 0; i < 200 && !thumbnails.Current(row); ++i) {
            thumbnails.Want({row});
            thumbnails.WaitIdle(50);
            QTest::qWait(5);
        }
        const std::shared_ptr<const veskar::Thumbnail> made = thumbnails.Find(row);
        return made && !made->pixels.empty() ? made->pixels[0] : 0;
    }
    void Attach(Answer answer, const std::string& pvp = {})
    {
        viewer_->dialogs.chooseAnswers.push_back(answer);
        if (!pvp.empty())
            viewer_->dialogs.openAnswers.push_back(viewer_->Path(pvp));
        form_->AttachPalette1->trigger();
    }
};

void AttachPaletteTest::init()
{
    if (ConverterFolder().isEmpty())
        QSKIP("the converters are not built");
    viewer_ = std::make_unique<Viewer>(QStringList{ConverterFolder()});
    form_ = viewer_->form.get();
    // Two 8 x 8 four-bit palettised textures, every texel index 1.
    viewer_->base.WriteArchive("T.DAT", {Entry{2, pvr::data::Pal4, 8, 8, "font", std::string(32, '\x11'), 40},
                                         Entry{2, pvr::data::Pal4, 8, 8, "icons", std::string(32, '\x11'), 40}});
    QDir(viewer_->Path("")).mkdir("pal");
    viewer_->base.WriteFile("pal/red.pvp", Pvp(kPaletteRed));
    viewer_->base.WriteFile("pal/blue.pvp", Pvp(kPaletteBlue));
    viewer_->Open("T.DAT");
    form_->ListView1->selectRow(0);
    QTRY_VERIFY(form_->Form2->Image1->HasPicture());
}

void AttachPaletteTest::cleanup()
{
    viewer_.reset();
    form_ = nullptr;
}

void AttachPaletteTest::attachedToOneTextureThenToAllThenDetached()
{
    QCOMPARE(Shown(), QColor(17, 17, 17));  // the grey ramp
    // The command comes last in the menu, behind its own separator.
    const QList<QAction*> actions = form_->PopupMenu1->actions();
    QCOMPARE(actions.back(), form_->AttachPalette1);
    QVERIFY(actions[actions.size() - 2]->isSeparator());

    Attach(ThisTexture, "pal/red.pvp");
    QCOMPARE(viewer_->dialogs.chooseQuestions.size(), 1);
    QVERIFY2(viewer_->dialogs.chooseQuestions[0].endsWith(
                 "\"font\" (row 0) now uses none (the grey ramp). [This texture / All palettised textures]"),
             qPrintable(viewer_->dialogs.chooseQuestions[0]));
    QVERIFY(viewer_->base.ReadFile("System/T.DAT.palettes").find("\n0 pal/red.pvp\n") != std::string::npos);
    QCOMPARE(viewer_->base.ReadFile("Temp/font.pvp"), viewer_->base.ReadFile("pal/red.pvp"));
    QTRY_COMPARE(Shown(), QColor(255, 0, 0));
    QCOMPARE(form_->StatusLine1->toolTip(),
             Q("Palette " + viewer_->base.Path() + "/pal/red.pvp attached to \"font\" (row 0) in " +
               viewer_->base.Path() + "/System/T.DAT.palettes."));

    // The inspector and the browser show it too.
    form_->Inspect1Click();
    QVERIFY(form_->Inspector);
    QCOMPARE(form_->Inspector->Model().PaletteColours().at(1), kPaletteRed);
    form_->BrowseTextures1Click();
    QVERIFY(form_->Gallery);
    QCOMPARE(Thumbnail(0), 0xFFFF0000u);
    QCOMPARE(Thumbnail(1), 0xFF111111u);

    // All palettised textures: the other row takes it; row 0 keeps its own.
    Attach(AllTextures, "pal/blue.pvp");
    QCOMPARE(Thumbnail(1), 0xFF0000FFu);
    QCOMPARE(Shown(), QColor(255, 0, 0));
    form_->ListView1->selectRow(1);
    QTRY_COMPARE(Shown(), QColor(0, 0, 255));
    QCOMPARE(form_->Inspector->Model().PaletteColours().at(1), kPaletteBlue);

    // Detached from all: row 1 is grey again.
    Attach(DetachFirst);  // row 1 has no palette of its own: the first detach is "Detach from all"
    QVERIFY(
        viewer_->dialogs.chooseQuestions.back().endsWith("[This texture / All palettised textures / Detach from all]"));
    QTRY_COMPARE(Shown(), QColor(17, 17, 17));
    QCOMPARE(form_->StatusLine1->toolTip(), QString("Palette detached from all palettised textures of T.DAT."));
    QVERIFY(!viewer_->base.Exists("Temp/icons.pvp"));
}

void AttachPaletteTest::aDamagedLineIsNamedOnTheStatusLine()
{
    viewer_->base.WriteFile("System/T.DAT.palettes", "0 pal/red.pvp\n1\n");
    viewer_->Open("T.DAT");
    form_->ListView1->selectRow(0);
    QTRY_COMPARE(Shown(), QColor(255, 0, 0));
    QVERIFY2(form_->StatusLine1->toolTip().startsWith(Q(viewer_->base.Path() + "/System/T.DAT.palettes, line 2: \"1\" "
                                                                               "names no palette file")),
             qPrintable(form_->StatusLine1->toolTip()));
}

VESKAR_WINDOW_TEST(attach_palette_test, AttachPaletteTest)
#include "attach_palette_test.moc"
