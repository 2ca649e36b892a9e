// A texture whose data the archive's end cuts short: the Display shows no preview and no size, a box
// says what is missing, and "Export \"PVR\"" says that the file it wrote is short.
#include <QtTest>

#include "display/form2.h"
#include "viewer_fixture.h"
#include "window_test_main.h"

using namespace veskar;
using namespace veskar::test;

class CutTexturePreviewTest : public QObject {
    Q_OBJECT

private slots:
    void cutTextureShowsNoPreviewAndSaysWhatIsMissing();
};

void CutTexturePreviewTest::cutTextureShowsNoPreviewAndSaysWhatIsMissing()
{
    if (ConverterFolder().isEmpty())
        QSKIP("the converters are not built in this tree");
    Viewer viewer({ConverterFolder()});
    // Two 8 x 8 RGB565 textures of 128 data bytes each; the archive ends 40 bytes into the second one's data.
    const std::string cutData = Pattern(40, 7);
    const std::string archive = viewer.base.WriteArchive(
        "T.DAT",
        {{.pixelFormat = 1, .dataFormat = 0x01, .width = 8, .height = 8, .name = "whole", .data = Pattern(128)},
         {.pixelFormat = 1, .dataFormat = 0x01, .width = 8, .height = 8, .name = "cut", .data = cutData}});
    viewer.Open("T.DAT");
    TForm2& display = *viewer.form->Form2;
    viewer.form->ListView1->selectRow(0);
    QCOMPARE(display.Panel1->Caption(), QString("8 x 8"));
    QVERIFY(display.Image1->isVisible());

    viewer.form->ListView1->selectRow(1);
    QCOMPARE(
        viewer.dialogs.Texts(),
        QStringList({"Veskar textures viewer: The data of texture \"cut\" (row 1, offset A0) is cut short by the end "
                     "of " +
                     Q(archive) +
                     ": its entry needs 160 bytes from its offset, the archive holds 72. "
                     "No preview is shown. Open a whole copy of the archive to see the texture."}));
    QCOMPARE(viewer.dialogs.messages[0].kind, MessageKind::Error);
    QCOMPARE(display.Panel2->Caption(), QString("No Preview Available"));
    QVERIFY(display.Panel1->Caption().isEmpty());
    QVERIFY(!display.Image1->isVisible());
    QVERIFY(!viewer.base.Exists("Temp/cut.bmp"));

    // Export "PVR" writes what there is and says so; "Extracting completed!" would be a lie.
    QDir(Q(viewer.base.Path())).mkdir("out");
    viewer.dialogs.folderAnswers = {viewer.Path("out"), viewer.Path("out")};
    viewer.form->ExtractPVRtexture1Click();
    const std::string target = viewer.base.Path() + "/out/(T.DAT)_cut.pvr";
    QCOMPARE(viewer.dialogs.messages.size(), std::size_t{2});
    QCOMPARE(viewer.dialogs.messages[1].kind, MessageKind::Error);
    QCOMPARE(viewer.dialogs.messages[1].text,
             "Exported only part of texture \"cut\" (row 1, offset A0): " + Q(target) +
                 " holds 72 bytes, as the archive ends 72 bytes into the entry, which needs 160. Export it again "
                 "from a whole copy of the archive.");
    const std::string entry = ReadWholeFile(archive).substr(160);
    QVERIFY(ReadWholeFile(target) == StandardHeaderTemplate() + entry.substr(0, 12) + cutData);

    // A whole texture after it is previewed and exported as before.
    viewer.form->ListView1->selectRow(0);
    QCOMPARE(display.Panel1->Caption(), QString("8 x 8"));
    QVERIFY(display.Panel2->Caption().isEmpty());
    viewer.form->ExtractPVRtexture1Click();
    QCOMPARE(viewer.dialogs.Texts().last(), QString("Information: Extracting completed!"));
    QCOMPARE(viewer.dialogs.messages.size(), std::size_t{3});
}

VESKAR_WINDOW_TEST(cut_texture_preview_test, CutTexturePreviewTest)
#include "cut_texture_preview_test.moc"
