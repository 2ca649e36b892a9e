// The main window and the display window: what the user sees after start-up and after Open.
#include <QCheckBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QtTest>

#include <filesystem>

#include "app/qt_dialogs.h"
#include "app/status_bar.h"
#include "viewer_fixture.h"
#include "window_test_main.h"

using namespace veskar;
using namespace veskar::test;

namespace {

// Three textures of known sizes: 4 x 4 Square Twiddled (32 bytes), 8 x 8 VQ (2064), 8 x 4 Rectangle (2056).
std::vector<Entry> ThreeEntries()
{
    // The names keep a backslash and a space so the list must show them verbatim. Each entry is a
    // 32-byte header followed by its data, so the offsets run 0, 32+32 = 64 (0x40) and 64+32+2064
    // = 2160 (0x870). The sizes add up to 32+2064+2056 = 4152.
    return {
        {.pixelFormat = 1, .dataFormat = 0x01, .width = 4, .height = 4, .name = "wall01", .data = Pattern(32, 1)},
        {.pixelFormat = 0, .dataFormat = 0x03, .width = 8, .height = 8, .name = "sky", .data = Pattern(2064, 2)},
        {.pixelFormat = 2, .dataFormat = 0x09, .width = 8, .height = 4, .name = "a\\b c", .data = Pattern(2056, 3)},
    };
}

// Reads the text of one status-bar panel by its index. The even panels hold the coloured labels
// and the odd ones the values.
QString PanelText(const TForm1& form, int panel) { return form.StatusBar1->PanelAt(panel).text; }

// The three value panels in the order the tests compare them: archive size, total data size,
// texture count.
QStringList ValuePanels(const TForm1& form) { return {PanelText(form, 1), PanelText(form, 3), PanelText(form, 5)}; }

}  // namespace

// QtTest runs each private slot as one test. Each test builds its own Viewer, so no window state
// carries over from one test to the next.
class MainWindowTest : public QObject {
    Q_OBJECT

private slots:
    void controlsStandWhereTheyBelong_data();
    void controlsStandWhereTheyBelong();
    void windowsCaptionsAndColumns();
    void statusBarLabelsAreDrawnInTheirColours();
    void openListsTheArchive();
    void openCancelledChangesNothing();
    void openUnsupportedAfterSupported();
    void anArchiveWithoutAnIndexIsOfferedAScan();
    void openEmptyArchiveShowsAnEmptyList();
    void openBrokenArchiveKeepsWhatWasShown();
    void openWithoutBaseFolderStopsBeforeAnything();
    void reopenBringsBackIndexOrder();
    void informationBox();
    void closingDeletesTheTemporaryFiles();
    void displayWindowOnlyHidesAndSnapsToTheMainWindow();
    void dialogTexts();
};

// One row per control: its object name and its expected geometry relative to its parent. The rows
// after StatusBar1 name controls of the display window.
void MainWindowTest::controlsStandWhereTheyBelong_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("geometry");
    QTest::newRow("ListView1") << "ListView1" << QRect(8, 8, 571, 442);
    QTest::newRow("ProgressBar1") << "ProgressBar1" << QRect(59, 457, 349, 12);
    QTest::newRow("LabeledEdit1") << "LabeledEdit1" << QRect(8, 474, 400, 21);
    QTest::newRow("Button1") << "Button1" << QRect(424, 471, 113, 25);
    QTest::newRow("Button2") << "Button2" << QRect(552, 471, 27, 25);
    QTest::newRow("StatusBar1") << "StatusBar1" << QRect(0, 503, 586, 19);
    QTest::newRow("Panel2") << "Panel2" << QRect(8, 9, 256, 256);
    QTest::newRow("CheckBox1") << "CheckBox1" << QRect(8, 270, 97, 17);
    QTest::newRow("CheckBox2") << "CheckBox2" << QRect(8, 295, 97, 17);
    QTest::newRow("GroupBox1") << "GroupBox1" << QRect(138, 270, 126, 43);
    QTest::newRow("Panel1") << "Panel1" << QRect(6, 15, 113, 21);
}

void MainWindowTest::controlsStandWhereTheyBelong()
{
    // QFETCH reads the current row's columns into local variables of the same names.
    QFETCH(QString, name);
    QFETCH(QRect, geometry);
    Viewer viewer;
    // findChild searches recursively, so the display window's controls are reached from the main
    // window too. A renamed control yields null rather than a wrong match.
    QWidget* control = viewer.form->findChild<QWidget*>(name);
    // The control's name is printed on failure, so a missing control can be told apart from a
    // moved one.
    QVERIFY2(control != nullptr, qPrintable(name));
    QCOMPARE(control->geometry(), geometry);
}

void MainWindowTest::windowsCaptionsAndColumns()
{
    Viewer viewer;
    TForm1& form = *viewer.form;
    QCOMPARE(form.windowTitle(), QString("Veskar Textures Viewer (v1.1)"));
    QCOMPARE(form.size(), QSize(586, 522));
    // Equal minimum and maximum sizes mean the window cannot be resized.
    QCOMPARE(form.minimumSize(), form.maximumSize());
    QVERIFY(!(form.windowFlags() & Qt::WindowMaximizeButtonHint));

    QStringList captions;
    QList<int> widths;
    for (int c = 0; c < form.ListView1->columnCount(); ++c) {
        captions << form.ListView1->HeaderText(c);
        widths << form.ListView1->columnWidth(c);
    }
    QCOMPARE(captions, QStringList({"Name", "Offset (Hex)", "Palette", "Data format", "Size (bytes)"}));
    QCOMPARE(widths, QList<int>({120, 90, 70, 180, 90}));

    QCOMPARE(form.LabeledEdit1Label->text(), QString("Load file"));
    QVERIFY(form.LabeledEdit1->isReadOnly());
    QVERIFY(form.LabeledEdit1->text().isEmpty());
    QCOMPARE(form.Button1->text(), QString("Open"));
    QCOMPARE(form.Button2->text(), QString("?"));
    QVERIFY(form.Button2->font().bold());
    QVERIFY(form.ProgressBar1->isHidden());
    // Before any Open, all three value panels are empty.
    QCOMPARE(ValuePanels(form), QStringList({"", "", ""}));

    QStringList items;
    // Separators without an object name come out as "=". The named separators keep their names
    // with empty text.
    for (QAction* action : form.PopupMenu1->actions())
        items << action->objectName() + "=" + action->text();
    QCOMPARE(items, QStringList({"ExtractPVRtexture1=Export \"PVR\"",
                                 "ConverttoBMP1=Convert to \"BMP/PNG\"",
                                 "InsertPVRtexture1=Insert \"PVR\" texture",
                                 "=",
                                 "ImportPicture1=Import picture...",
                                 "EditInEditor1=Edit in image editor...",
                                 "ExportAll1=Export all...",
                                 "=",
                                 "UndoLastChange1=Undo last change",
                                 "RedoLastUndo1=Redo last undo",
                                 "InspectSeparator=",
                                 "Inspect1=Inspect...",
                                 "BrowseSeparator=",
                                 "BrowseTextures1=Browse textures...",
                                 "PackSeparator=",
                                 "ImportTexturePack1=Import texture pack...",
                                 "DailySeparator=",
                                 "ImportAll1=Import all...",
                                 "ReloadArchive1=Reload archive",
                                 "ChooseEditor1=Choose image editor...",
                                 "PaletteSeparator=",
                                 "AttachPalette1=Attach PVP palette..."}));
    // The context menu stays off until an archive is listed.
    QVERIFY(!form.PopupMenuAllowed());

    // Tab order: the list, the path box, Open, "?".
    const QList<QWidget*> stops = {form.ListView1, form.LabeledEdit1, form.Button1, form.Button2};
    QList<QWidget*> chain;
    // Walks the focus chain from the list and records each stop the first time it appears,
    // ignoring every other widget. The loop ends once all four stops have been seen, so the
    // recorded order is the tab order.
    for (QWidget* w = form.ListView1; chain.size() < stops.size(); w = w->nextInFocusChain())
        if (stops.contains(w) && !chain.contains(w))
            chain << w;
    QCOMPARE(chain, stops);

    // The display window belongs to the main window and exists from start-up, hidden.
    TForm2& display = *form.Form2;
    QVERIFY(display.isHidden());
    QCOMPARE(display.windowTitle(), QString("Display"));
    QCOMPARE(display.size(), QSize(272, 320));
    // Qt::Tool gives a small utility window. The next check makes sure no title-bar button or
    // system menu is requested.
    QVERIFY(display.windowFlags() & Qt::Tool);
    QVERIFY(!(display.windowFlags() & (Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint |
                                       Qt::WindowMaximizeButtonHint | Qt::WindowSystemMenuHint)));
    QCOMPARE(display.CheckBox1->text(), QString("Streght image"));
    QCOMPARE(display.CheckBox2->text(), QString("Transparent"));
    QVERIFY(!display.CheckBox1->isChecked() && !display.CheckBox2->isChecked());
    QCOMPARE(display.GroupBox1->title(), QString("Texture size"));
    QVERIFY(display.Panel1->Caption().isEmpty() && display.Panel2->Caption().isEmpty());
}

void MainWindowTest::statusBarLabelsAreDrawnInTheirColours()
{
    Viewer viewer;
    TStatusBar& bar = *viewer.form->StatusBar1;
    // grab() paints the status bar off-screen, so the pixel test does not depend on the window
    // being on top.
    const QImage image = bar.grab().toImage();
    const struct {
        int panel;
        QColor colour;
    } labels[] = {{0, QColor(128, 0, 128)}, {2, QColor(0, 128, 0)}, {4, QColor(0, 0, 255)}};
    for (const auto& label : labels) {
        // Antialiased glyphs blend into the background; the strokes' cores carry the colour itself.
        int hits = 0;
        const QRect rect = bar.PanelRect(label.panel);
        for (int y = rect.top(); y <= rect.bottom(); ++y)
            for (int x = rect.left(); x <= rect.right(); ++x)
                hits += QColor(image.pixel(x, y)) == label.colour;
        // More than 20 exact pixels shows that the text really is drawn in that colour and is not
        // just tinted at its edges. The message gives the count when the check fails.
        QVERIFY2(hits > 20, qPrintable(QString("panel %1: %2 pixels of its colour").arg(label.panel).arg(hits)));
    }
}

void MainWindowTest::openListsTheArchive()
{
    Viewer viewer;
    viewer.base.WriteArchive("TEX.DAT", ThreeEntries());
    viewer.Open("TEX.DAT");
    TForm1& form = *viewer.form;

    // A successful Open shows no message at all.
    QCOMPARE(viewer.dialogs.Texts(), QStringList());
    QCOMPARE(viewer.dialogs.openDialogs, std::vector<QString>({"OpenDialog1"}));
    // The filter is passed in the "name|pattern|name|pattern" form. QtFileFilter turns it into
    // Qt's syntax.
    QCOMPARE(viewer.dialogs.openFilters, std::vector<QString>({"Dat files|*.dat|All files|*.*"}));
    QCOMPARE(form.LabeledEdit1->text(), viewer.Path("TEX.DAT"));
    QCOMPARE(viewer.Column(0), QStringList({"wall01", "sky", "a\\b c"}));
    // The offsets appear in hex without a prefix: 0, 0x40 and 0x870, as traced in ThreeEntries.
    QCOMPARE(viewer.Column(1), QStringList({"0", "40", "870"}));
    QCOMPARE(viewer.Column(2), QStringList({"Rgb565", "Argb1555", "Argb4444"}));
    QCOMPARE(viewer.Column(3), QStringList({"Square Twiddled", "VQ Twiddled", "Rectangle"}));
    // The archive size is 3×32 + 4152 = 4248. The total is 4152 and the count is 3.
    QCOMPARE(viewer.Column(4), QStringList({"32", "2064", "2056"}));
    // archive: 3 headers + data; total: the three sizes.
    QCOMPARE(ValuePanels(form), QStringList({QString::number(3 * 32 + 32 + 2064 + 2056), "4152", "3"}));
    QVERIFY(form.ProgressBar1->isHidden());
    QVERIFY(form.Form2->isVisible());
    // The display window opens with the list but shows no picture until a row is picked.
    QVERIFY(!form.Form2->Image1->HasPicture());
}

void MainWindowTest::openCancelledChangesNothing()
{
    Viewer viewer;
    viewer.base.WriteArchive("TEX.DAT", ThreeEntries());
    viewer.Open("TEX.DAT");
    // With no answer queued, ScriptedDialogs answers the open dialog with "cancel". The listing
    // and path box must then stay as they were.
    viewer.form->Button1Click();  // no answer: cancelled
    QCOMPARE(viewer.form->ListView1->rowCount(), 3);
    QCOMPARE(viewer.form->LabeledEdit1->text(), viewer.Path("TEX.DAT"));
    QCOMPARE(viewer.dialogs.openDialogs.size(), std::size_t(2));
}

void MainWindowTest::openUnsupportedAfterSupported()
{
    Viewer viewer;
    viewer.base.WriteArchive("TEX.DAT", ThreeEntries());
    // 64 zero bytes with no index make a file the viewer cannot read as an archive.
    viewer.base.WriteFile("OTHER.DAT", std::string(64, '\0'));
    viewer.Open("TEX.DAT");
    const QStringList before = ValuePanels(*viewer.form);

    viewer.Open("OTHER.DAT");
    TForm1& form = *viewer.form;
    QCOMPARE(viewer.dialogs.Texts(),
             QStringList({"Error: The file \"OTHER.DAT\" is not supported!\nSelect the correct file!"}));
    QCOMPARE(viewer.dialogs.messages[0].kind, MessageKind::Error);
    // The list is emptied, but the value panels keep the previous archive's numbers. The path box
    // already shows the new file.
    QCOMPARE(form.ListView1->rowCount(), 0);
    QVERIFY(form.Form2->isHidden());
    QVERIFY(form.Form2->Image1->isHidden());
    QCOMPARE(ValuePanels(form), before);
    QCOMPARE(form.LabeledEdit1->text(), viewer.Path("OTHER.DAT"));
    // With no rows left, the context menu is off again.
    QVERIFY(!form.PopupMenuAllowed());

    // The next successful Open shows the display window again.
    viewer.Open("TEX.DAT");
    // After the failed Open hid it, a successful one shows the display window again.
    QVERIFY(form.Form2->isVisible());
}

// After the box, the entries a scan finds are offered as the archive's index: "no" writes nothing, "yes"
// writes System/NAME.txt and opens the archive. Without System/ only the box is left.
void MainWindowTest::anArchiveWithoutAnIndexIsOfferedAScan()
{
    Viewer viewer;
    viewer.base.WriteArchive("TEX.DAT", ThreeEntries());
    // The offsets are read before the index is deleted, so the scan's result can be compared
    // against them later.
    const std::vector<std::string> offsets = viewer.base.Offsets();
    // WriteArchive also writes System/NAME.txt. Removing it leaves an archive without an index.
    QVERIFY(QFile::remove(viewer.Path("System/TEX.DAT.txt")));
    TForm1& form = *viewer.form;

    // An empty askAnswers makes Ask return false, which is the "Cancel" button.
    viewer.Open("TEX.DAT");  // no: nothing written, nothing listed
    const QString box = "Error: The file \"TEX.DAT\" is not supported!\nSelect the correct file!";
    QCOMPARE(viewer.dialogs.Texts(), QStringList{box});
    // Each question is recorded as "CAPTION: TEXT [YES / NO]".
    QCOMPARE(viewer.dialogs.asked,
             QStringList{"Veskar textures viewer: \"TEX.DAT\" has no index file. A scan of the archive found 3 texture "
                         "entries by their headers. Write their offsets to the index file \"" +
                         viewer.Path("System/TEX.DAT.txt") + "\" and open the archive? [Write index / Cancel]"});
    QVERIFY(!viewer.base.Exists("System/TEX.DAT.txt"));
    QCOMPARE(form.ListView1->rowCount(), 0);
    QVERIFY(!form.PopupMenuAllowed());

    viewer.dialogs.askAnswers = {true};
    viewer.Open("TEX.DAT");
    QCOMPARE(viewer.dialogs.Texts(), QStringList({box, box}));  // the box first, as it is
    QCOMPARE(viewer.dialogs.asked.size(), 2);
    // Each offset goes on its own line ending in CR LF, the last one included.
    QCOMPARE(viewer.base.ReadFile("System/TEX.DAT.txt"),
             offsets[0] + "\r\n" + offsets[1] + "\r\n" + offsets[2] + "\r\n");
    QCOMPARE(viewer.Column(0), QStringList({"wall01", "sky", "a\\b c"}));
    QVERIFY(form.Form2->isVisible());

    // An index that appears before the answer is never replaced; the refusal says so.
    QVERIFY(QFile::remove(viewer.Path("System/TEX.DAT.txt")));
    viewer.dialogs.askAnswers = {true};
    // The hook runs while the error box is up, before the question is answered. It writes an index
    // under a lower-case name at that moment.
    viewer.dialogs.onMessage = [&](const ShownMessage& m) {
        if (m.text.contains("not supported"))
            viewer.base.WriteFile("System/tex.dat.txt", "0\n");
    };
    viewer.Open("TEX.DAT");
    // The hook is cleared so later messages write nothing.
    viewer.dialogs.onMessage = nullptr;
    // The lower-case file still counts as the archive's index. It keeps its content, and no
    // upper-case file is added.
    QCOMPARE(viewer.base.ReadFile("System/tex.dat.txt"), std::string("0\n"));
    QVERIFY(!viewer.base.Exists("System/TEX.DAT.txt"));
    QVERIFY2(viewer.dialogs.Texts().last().contains("exists; it is left as it is"),
             qPrintable(viewer.dialogs.Texts().last()));

    // A base folder without System/: the box alone.
    QVERIFY(QDir(viewer.Path("System")).removeRecursively());
    // The records are cleared so the next comparisons see only this Open's output.
    viewer.dialogs.messages.clear();
    viewer.dialogs.asked.clear();
    viewer.dialogs.askAnswers = {true};
    viewer.Open("TEX.DAT");
    QCOMPARE(viewer.dialogs.Texts(), QStringList{box});
    QVERIFY(viewer.dialogs.asked.isEmpty());
    // Without System/, the viewer neither asks nor creates the folder.
    QVERIFY(!viewer.base.Exists("System"));
}

void MainWindowTest::openEmptyArchiveShowsAnEmptyList()
{
    Viewer viewer;
    viewer.base.WriteArchive("TEX.DAT", ThreeEntries());
    // 100 bytes with an empty index give an archive of zero entries. It is not treated as
    // unsupported.
    viewer.base.WriteFile("EMPTY.DAT", std::string(100, 'x'));
    viewer.base.WriteIndex("EMPTY.DAT", "");
    viewer.Open("TEX.DAT");
    viewer.Open("EMPTY.DAT");
    TForm1& form = *viewer.form;
    QCOMPARE(viewer.dialogs.Texts(), QStringList());
    QCOMPARE(form.ListView1->rowCount(), 0);
    // The archive size is the file's 100 bytes. The total and the count are both 0.
    QCOMPARE(ValuePanels(form), QStringList({"100", "0", "0"}));
    QVERIFY(form.Form2->isVisible());
    QVERIFY(!form.Form2->Image1->HasPicture());
    QVERIFY(form.ProgressBar1->isHidden());
}

void MainWindowTest::openBrokenArchiveKeepsWhatWasShown()
{
    Viewer viewer;
    viewer.base.WriteArchive("TEX.DAT", ThreeEntries());
    viewer.base.WriteArchive("BROKEN.DAT", ThreeEntries());
    // The third line of the index points past the archive's end, so its header cannot be read.
    viewer.base.WriteIndex("BROKEN.DAT", "0\n40\n2000\n");  // the last header lies past the end
    viewer.Open("TEX.DAT");
    const QStringList before = ValuePanels(*viewer.form);

    viewer.Open("BROKEN.DAT");
    TForm1& form = *viewer.form;
    // The row, its line of the index file, the offset and the archive's length, as veskar-tex names them.
    const std::string length = std::to_string(std::filesystem::file_size(viewer.Path("BROKEN.DAT").toStdString()));
    QCOMPARE(viewer.dialogs.Texts(),
             QStringList({Q("Veskar textures viewer: Row 2 (line 3 of the index file) has the offset 2000, outside the "
                            "archive \"BROKEN.DAT\" (" +
                            length +
                            " bytes): its 32-byte entry header is not there. "
                            "Mend that line of the index file.")}));
    // The list is emptied, but the panels, the display window and the new path are kept, unlike
    // the unsupported case, which hides the display.
    QCOMPARE(form.ListView1->rowCount(), 0);
    QCOMPARE(ValuePanels(form), before);
    QVERIFY(form.Form2->isVisible());
    QCOMPARE(form.LabeledEdit1->text(), viewer.Path("BROKEN.DAT"));
    QVERIFY(form.ProgressBar1->isHidden());
}

void MainWindowTest::openWithoutBaseFolderStopsBeforeAnything()
{
    Viewer viewer;
    viewer.base.WriteArchive("TEX.DAT", ThreeEntries());
    viewer.Open("TEX.DAT");
    const std::string base = viewer.base.Path();
    const std::string moved = base + "-moved";
    // std::rename returns 0 on success. The base folder disappears from under the already-open
    // viewer.
    QVERIFY(std::rename(base.c_str(), moved.c_str()) == 0);

    // The dialog answers with the same archive inside the moved folder.
    viewer.dialogs.openAnswers.push_back(Q(moved + "/TEX.DAT"));
    viewer.form->Button1Click();
    QCOMPARE(viewer.dialogs.Texts(), QStringList({"Veskar textures viewer: The specified file was not found."}));
    // The Open stops at the message. The path box and the three rows stay as before.
    QCOMPARE(viewer.form->LabeledEdit1->text(), viewer.Path("TEX.DAT"));
    QCOMPARE(viewer.form->ListView1->rowCount(), 3);
    // The folder is put back under its first name for the rest of the fixture.
    QVERIFY(std::rename(moved.c_str(), base.c_str()) == 0);
}

void MainWindowTest::reopenBringsBackIndexOrder()
{
    Viewer viewer;
    viewer.base.WriteArchive("TEX.DAT", ThreeEntries());
    viewer.Open("TEX.DAT");
    // Clicking the Name header sorts rows by name, here giving "a\\b c", "sky", "wall01".
    viewer.form->ListView1ColumnClick(0);
    QCOMPARE(viewer.Column(0), QStringList({"a\\b c", "sky", "wall01"}));
    // Opening again lists the rows in index order, whatever sort was last applied.
    viewer.Open("TEX.DAT");
    QCOMPARE(viewer.Column(0), QStringList({"wall01", "sky", "a\\b c"}));
    QCOMPARE(viewer.dialogs.Texts(), QStringList());
}

void MainWindowTest::informationBox()
{
    Viewer viewer;
    // The "?" button shows one Information message through the dialogs interface.
    viewer.form->Button2->click();
    QCOMPARE(viewer.dialogs.messages.size(), std::size_t(1));
    const ShownMessage& box = viewer.dialogs.messages[0];
    QCOMPARE(box.kind, MessageKind::Information);
    QCOMPARE(box.caption, QString("\"Veskar\" textures viewer"));
    QCOMPARE(box.text, QString("Programm by: the Veskar textures viewer project\n\n"
                               "Technical support by: the project's README.md"));
}

void MainWindowTest::closingDeletesTheTemporaryFiles()
{
    Viewer viewer;  // no converters: the preview extracts the PVR file and reports the converter missing
    viewer.base.WriteArchive("TEX.DAT", ThreeEntries());
    // A picture and another texture's PVR file already sit in Temp before the viewer opens
    // anything.
    QImage(8, 8, QImage::Format_RGB32).save(viewer.Path("Temp/sky.bmp"));  // left by an earlier run
    viewer.base.WriteFile("Temp/wall01.pvr", "another texture's file");
    viewer.Open("TEX.DAT");
    // Selecting the row for "sky" previews it, which extracts Temp/sky.pvr.
    viewer.form->ListView1->selectRow(1);
    QVERIFY(viewer.base.Exists("Temp/sky.pvr"));
    QCOMPARE(viewer.dialogs.Texts(),
             QStringList({"Error: pvr2bmp.dll " + viewer.Path("Temp/sky.pvr") + " is not found!"}));
    // The missing converter leaves the stale sky.bmp, and its size is shown.
    QCOMPARE(viewer.form->Form2->Panel1->Caption(), QString("8 x 8"));  // the picture left in Temp

    // Closing deletes the previewed texture's PVR and BMP but keeps the other texture's file. It
    // also hides the display window.
    viewer.form->close();
    QVERIFY(!viewer.base.Exists("Temp/sky.pvr"));
    QVERIFY(!viewer.base.Exists("Temp/sky.bmp"));
    QVERIFY(viewer.base.Exists("Temp/wall01.pvr"));
    QVERIFY(viewer.form->Form2->isHidden());
}

void MainWindowTest::displayWindowOnlyHidesAndSnapsToTheMainWindow()
{
    Viewer viewer;
    viewer.base.WriteArchive("TEX.DAT", ThreeEntries());
    viewer.Open("TEX.DAT");
    TForm2& display = *viewer.form->Form2;
    // frameGeometry includes the title bar and borders, so the snap is checked on outer edges.
    const QRect main = viewer.form->frameGeometry();
    // The Display keeps to the screen; this test runs on a desktop with room on the right (CMakeLists.txt).
    QVERIFY2(main.right() + display.frameGeometry().width() < viewer.form->screen()->availableGeometry().right(),
             "the screen leaves no room for the Display window on the right of the main window");
    // The display's outer top-left sits just right of the main window's frame, level with its top.
    QCOMPARE(display.frameGeometry().topLeft(), QPoint(main.left() + main.width(), main.top()));

    // The window can be moved away freely.
    display.move(10, 10);
    QCOMPARE(display.pos(), QPoint(10, 10));
    QEvent activate(QEvent::WindowActivate);
    // Activating the display snaps it back next to the main window.
    QCoreApplication::sendEvent(&display, &activate);
    QCOMPARE(display.frameGeometry().topLeft(), QPoint(main.left() + main.width(), main.top()));

    // close() returns false: closing is refused and the window is only hidden. The next Open shows
    // it again.
    QVERIFY(!display.close());
    QVERIFY(display.isHidden());
    viewer.Open("TEX.DAT");
    QVERIFY(display.isVisible());
}

// "All files" lists every file, and a long path in a box wraps so that all of it can be read.
void MainWindowTest::dialogTexts()
{
    // "*.*" becomes "*", so files without an extension are listed. Semicolons between patterns
    // become spaces.
    QCOMPARE(QtFileFilter("Dat files|*.dat|All files|*.*"), QString("Dat files (*.dat);;All files (*)"));
    QCOMPARE(QtFileFilter("Pictures|*.png;*.bmp"), QString("Pictures (*.png *.bmp)"));

    // Ten copies of a 22-character name give a 220-character run with no space to break at.
    const QString path = "/home/modder/" + QString("very_long_folder_name_").repeated(10) + "/TEXTURES.DAT";
    const QString text = "Cannot open file \"" + path + "\". No such file or directory";
    // WrappableText inserts zero-width spaces (U+200B) as break points. Removing them gives back
    // the exact text.
    QString shown = WrappableText(text);
    QCOMPARE(shown.remove(QChar(0x200B)), text);

    std::unique_ptr<QMessageBox> box = MakeMessageBox(MessageKind::Error, "Veskar textures viewer", text);
    // Showing the box and handling events lays it out, so the sizes below are real.
    box->show();
    QCoreApplication::processEvents();
    // "qt_msgbox_label" is the object name QMessageBox gives its text label.
    const auto* label = box->findChild<QLabel*>("qt_msgbox_label");
    QVERIFY(label);
    QVERIFY(box->width() <= box->screen()->availableGeometry().width());
    QVERIFY(label->geometry().right() < box->width());
    // A label at least as tall as heightForWidth at its width fits every wrapped line.
    QVERIFY(label->height() >= label->heightForWidth(label->width()));  // every wrapped line fits
    // More than two lines' height shows the path really wrapped.
    QVERIFY(label->height() > 2 * label->fontMetrics().height());
}

VESKAR_WINDOW_TEST(main_window_test, MainWindowTest)
#include "main_window_test.moc"
