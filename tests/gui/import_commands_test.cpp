// "Import picture..." and "Export all..." in the list's context menu, with scripted dialogs and the
// converters built in the tree.
#include <QAction>
#include <QMenu>
#include <QtTest>

#include "app/import_commands.h"
#include "display/form2.h"
#include "encode/encode.h"
#include "pictures.h"
#include "pvr/picture.h"
#include "viewer_fixture.h"
#include "window_test_main.h"

using namespace veskar;
using namespace veskar::test;

namespace {

// Two 16 x 16 textures: red RGB565 twiddled, and green ARGB1555 rectangle (with room to spare, as the
// catalogue's size of a rectangle is larger than its layout).
std::vector<Entry> TwoTextures()
{
    // red's data is 16 * 16 * 2 = 512 bytes; green's encoded texels are followed by 4096 spare
    // zero bytes.
    return {{.pixelFormat = 1,
             .dataFormat = 0x01,
             .width = 16,
             .height = 16,
             .name = "red",
             .data = Texels(pvr::Image(16, 16, pvr::PackRgba(255, 0, 0, 255)), 1, 0x01)},
            {.pixelFormat = 0,
             .dataFormat = 0x09,
             .width = 16,
             .height = 16,
             .name = "green",
             .data = Texels(pvr::Image(16, 16, pvr::PackRgba(0, 255, 0, 255)), 0, 0x09) + std::string(4096, '\0')}};
}

// The textures are single colours, so pixel (3, 3) stands for the whole displayed picture.
QColor ShownColour(const TForm1& form) { return form.Form2->Image1->CurrentPicture().image.pixelColor(3, 3); }

}  // namespace

// Each slot builds its own Viewer, and answers to the scripted dialogs are queued before the
// command that consumes them.
class ImportCommandsTest : public QObject {
    Q_OBJECT

private slots:
    void menuItemsFollowTheThreeAfterASeparator();
    void importShowsTheNewTexture();
    void importRefusalsWriteNothing();
    void exportAllShowsProgressAndWhatWasWritten();
    void importAsksAboutDitheringWhereItChangesSomething();
};

void ImportCommandsTest::menuItemsFollowTheThreeAfterASeparator()
{
    Viewer viewer;
    const QList<QAction*> actions = viewer.form->PopupMenu1->actions();
    // Seven or more entries, so indexes 2 to 6 can be checked.
    QVERIFY(actions.size() >= 7);  // the journal's and the inspector's items follow
    QCOMPARE(actions[2], viewer.form->InsertPVRtexture1);
    QVERIFY(actions[3]->isSeparator());
    QCOMPARE(actions[4]->text(), QString("Import picture..."));
    QCOMPARE(actions[5]->text(), QString("Edit in image editor..."));
    QCOMPARE(actions[6]->text(), QString("Export all..."));
}

void ImportCommandsTest::importShowsTheNewTexture()
{
    Viewer viewer({ConverterFolder()});
    viewer.base.WriteArchive("T.DAT", TwoTextures());
    viewer.Open("T.DAT");
    viewer.form->ListView1->selectRow(0);
    // Selecting row 0 shows red's picture in the display window.
    QCOMPARE(ShownColour(*viewer.form), QColor(255, 0, 0));

    // 16 x 16 like red, so the size check accepts it.
    pvr::WritePng(viewer.base.Path() + "/blue.png", pvr::Image(16, 16, pvr::PackRgba(0, 0, 255, 255)));
    viewer.dialogs.openAnswers.push_back(viewer.Path("blue.png"));
    QColor shownWithTheBox;
    // Records what is shown when the message box appears.
    viewer.dialogs.onMessage = [&](const ShownMessage&) { shownWithTheBox = ShownColour(*viewer.form); };
    viewer.form->ImportPicture1Click();
    // Blue when the box appears proves the display was updated before the report.
    QCOMPARE(shownWithTheBox, QColor(0, 0, 255));  // the new picture is up before the box tells of it

    QCOMPARE(viewer.dialogs.openDialogs.back(), QString("OpenDialog3"));
    QCOMPARE(viewer.dialogs.openFilters.back(), QString(kImportPictureFilter));
    QCOMPARE(viewer.dialogs.messages.size(), std::size_t{1});
    QCOMPARE(viewer.dialogs.messages[0].caption, QString("Veskar textures viewer"));
    // The report gives the texture's name and row, the number of bytes written (512) and an
    // offset.
    QVERIFY2(viewer.dialogs.messages[0].text.contains("into texture \"red\" (row 0): 512 bytes at offset 20"),
             qPrintable(viewer.dialogs.messages[0].text));
    QCOMPARE(ShownColour(*viewer.form), QColor(0, 0, 255));
}

void ImportCommandsTest::importRefusalsWriteNothing()
{
    Viewer viewer({ConverterFolder()});
    const std::string archive = viewer.base.WriteArchive("T.DAT", TwoTextures());
    const std::string before = ReadWholeFile(archive);
    viewer.Open("T.DAT");
    viewer.form->ListView1->selectRow(1);
    pvr::WritePng(viewer.base.Path() + "/small.png", pvr::Image(8, 16, pvr::PackRgba(0, 0, 255, 255)));
    viewer.base.WriteFile("broken.png", "\x89PNG\r\n\x1a\n\0\0\0\rIHDR");
    // Answers are consumed in order: a picture of the wrong size, an unreadable file, then an
    // empty answer, which cancels.
    viewer.dialogs.openAnswers = {viewer.Path("small.png"), viewer.Path("broken.png"), QString()};
    viewer.form->ImportPicture1Click();
    viewer.form->ImportPicture1Click();
    viewer.form->ImportPicture1Click();  // cancelled

    // Two messages only: the cancelled third import says nothing.
    QVERIFY2(viewer.dialogs.messages.size() == 2, qPrintable(viewer.dialogs.Texts().join(" | ")));
    QCOMPARE(viewer.dialogs.messages[0].caption, QString("Veskar textures viewer"));
    // The size refusal gives both the picture's and the texture's sides.
    QVERIFY2(viewer.dialogs.messages[0].text.startsWith("The picture is 8 x 16, texture \"green\" (row 1) is 16 x 16"),
             qPrintable(viewer.dialogs.messages[0].text));
    QVERIFY2(viewer.dialogs.messages[1].text.contains("broken.png is not a readable PNG picture"),
             qPrintable(viewer.dialogs.messages[1].text));
    // Green is still shown, and the archive is byte for byte unchanged.
    QCOMPARE(ShownColour(*viewer.form), QColor(0, 255, 0));
    QVERIFY(ReadWholeFile(archive) == before);
}

void ImportCommandsTest::exportAllShowsProgressAndWhatWasWritten()
{
    Viewer viewer({ConverterFolder()});
    std::vector<Entry> entries = TwoTextures();
    // A third texture with dataFormat 0x0E, which fails to export.
    entries.push_back({.pixelFormat = 1,
                       .dataFormat = 0x0E,
                       .width = 16,
                       .height = 16,
                       .name = "odd",
                       .data = std::string(512, '\0')});
    viewer.base.WriteArchive("T.DAT", entries);
    viewer.Open("T.DAT");
    QDir(Q(viewer.base.Path())).mkdir("out");
    // The folder answer ends in a slash; the report at the end gives the folder without one.
    viewer.dialogs.folderAnswers.push_back(viewer.Path("out/"));
    viewer.form->ExportAll1Click();

    QCOMPARE(viewer.dialogs.progress.size(), std::size_t{1});
    const auto& progress = viewer.dialogs.progress[0];
    QCOMPARE(progress.caption, QString("Export all"));
    QCOMPARE(progress.total, 3);
    // One step for each texture, failures included, so the dialog reaches its total of 3.
    QCOMPARE(progress.steps, (std::vector<int>{1, 2, 3}));
    QVERIFY(!progress.open);
    // Files are named after the row, padded to four digits, and the texture's name; a textures.tsv
    // list is written beside them.
    QVERIFY(viewer.base.Exists("out/0000_red.png"));
    QVERIFY(viewer.base.Exists("out/0001_green.png"));
    QVERIFY(viewer.base.Exists("out/textures.tsv"));
    QCOMPARE(pvr::ReadPng(viewer.base.Path() + "/out/0001_green.png").at(5, 5), pvr::PackRgba(0, 255, 0, 255));
    QCOMPARE(viewer.dialogs.messages.size(), std::size_t{1});
    const QString text = viewer.dialogs.messages[0].text;
    QVERIFY2(text.startsWith(Q("2 of 3 textures written into " + viewer.base.Path() + "/out (list: ")),
             qPrintable(text));
    // The failure lists the row and name of "odd" after the count.
    QVERIFY2(text.contains("1 failed:\nrow 2 \"odd\": "), qPrintable(text));
}

void ImportCommandsTest::importAsksAboutDitheringWhereItChangesSomething()
{
    Viewer viewer({ConverterFolder()});
    std::vector<Entry> entries = TwoTextures();
    entries.push_back({.pixelFormat = 1,
                       .dataFormat = 0x03,
                       .width = 16,
                       .height = 16,
                       .name = "vq",
                       .data = Texels(pvr::Image(16, 16, pvr::PackRgba(0, 0, 255, 255)), 1, 0x03)});
    const std::string archive = viewer.base.WriteArchive("T.DAT", entries);
    const std::string before = ReadWholeFile(archive);
    viewer.Open("T.DAT");
    // A flat grey that dithering does change, as the check below confirms.
    const pvr::Image grey(16, 16, pvr::PackRgba(100, 100, 100, 255));
    pvr::WritePng(viewer.base.Path() + "/grey.png", grey);

    // Cancelled: nothing is written and nothing said.
    viewer.form->ListView1->selectRow(0);
    viewer.dialogs.openAnswers = {viewer.Path("grey.png"), viewer.Path("grey.png")};
    // The first import cancels at the dither question (nullopt); the second answers yes.
    viewer.dialogs.ditherAnswers = {std::nullopt, true};
    viewer.form->ImportPicture1Click();
    QVERIFY(viewer.dialogs.messages.empty());
    // Cancelling writes nothing and shows no message.
    QVERIFY(ReadWholeFile(archive) == before);

    // Dithered: the texture holds the dithered texels.
    viewer.form->ImportPicture1Click();
    // Two questions asked so far, the second naming red's row and formats.
    QCOMPARE(viewer.dialogs.ditherQuestions.size(), std::size_t{2});
    QVERIFY2(viewer.dialogs.ditherQuestions[1].contains("into texture \"red\" (row 0, Rgb565, Square Twiddled)"),
             qPrintable(viewer.dialogs.ditherQuestions[1]));
    pvr::EncodeOptions dither;
    dither.dither = true;
    const std::vector<std::uint8_t> dithered = pvr::EncodeData(grey, 1, 0x01, dither).data;
    QVERIFY(dithered != pvr::EncodeData(grey, 1, 0x01).data);
    // The 512 bytes from byte 32 of the archive must equal the dithered encoding.
    QVERIFY(ReadWholeFile(archive).substr(32, 512) == std::string(dithered.begin(), dithered.end()));

    // VQ is not dithered: no question.
    viewer.form->ListView1->selectRow(2);
    viewer.dialogs.openAnswers = {viewer.Path("grey.png")};
    viewer.form->ImportPicture1Click();
    // The count stays at two: importing into the VQ texture asks no dither question, and the
    // import still goes through.
    QCOMPARE(viewer.dialogs.ditherQuestions.size(), std::size_t{2});
    QVERIFY2(viewer.dialogs.messages.back().text.contains("into texture \"vq\" (row 2)"),
             qPrintable(viewer.dialogs.Texts().join(" | ")));
}

VESKAR_WINDOW_TEST(import_commands_test, ImportCommandsTest)
#include "import_commands_test.moc"
