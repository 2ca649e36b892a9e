// The list's Home and End keys, the context menu's letters, the Display window brought back by a
// preview and kept on the screen, and the folder picker that makes new folders.
#include <QAction>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QToolButton>
#include <QtTest>

#include "app/accelerated_menu.h"
#include "app/folder_dialog.h"
#include "display/form2.h"
#include "viewer_fixture.h"
#include "window_test_main.h"

using namespace veskar;
using namespace veskar::test;

namespace {

// Builds three 4 x 4 entries that differ only in name, so the list shows first, second and third
// as rows 0, 1 and 2. Each carries 32 pattern bytes, the same length the shared Textures() gives
// its 4 x 4 entry of this data format.
std::vector<Entry> ThreeTextures()
{
    std::vector<Entry> entries;
    for (const char* name : {"first", "second", "third"})
        entries.push_back(
            {.pixelFormat = 1, .dataFormat = 0x01, .width = 4, .height = 4, .name = name, .data = Pattern(32)});
    return entries;
}

// Gives the row of the first selected row, or -1 when nothing is selected, so a comparison against
// a row number fails instead of reading an empty list.
int Selected(const TForm1& form)
{
    const QModelIndexList rows = form.ListView1->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.first().row();
}

}  // namespace

class KeysAndWindowPlacementTest : public QObject {
    Q_OBJECT

private slots:
    void homeAndEndGoToTheFirstAndTheLastRow();
    void menuItemsHaveLettersOfTheirOwn();
    void aPreviewBringsBackAClosedDisplay();
    // QtTest calls this before the slot of the same name without _data, and runs that slot once
    // for each row added here.
    void displayStaysOnTheScreenOfTheMainWindow_data();
    void displayStaysOnTheScreenOfTheMainWindow();
    void folderPickerMakesNewFolders();
};

void KeysAndWindowPlacementTest::homeAndEndGoToTheFirstAndTheLastRow()
{
    Viewer viewer;
    viewer.base.WriteArchive("T.DAT", ThreeTextures());
    viewer.Open("T.DAT");
    TForm1& form = *viewer.form;
    // keyClick sends straight to ListView1, but the view moves from its current index, so row 1 is
    // made both selected and current before any key is pressed.
    form.ListView1->setFocus();
    form.ListView1->selectRow(1);
    form.ListView1->setCurrentIndex(form.ListView1->model()->index(1, 0));
    // From row 1 of three, End must land on the last row, 2, and Home must then land on row 0.
    QTest::keyClick(form.ListView1, Qt::Key_End);
    QCOMPARE(Selected(form), 2);
    QTest::keyClick(form.ListView1, Qt::Key_Home);
    QCOMPARE(Selected(form), 0);
    QTest::keyClick(form.ListView1, Qt::Key_End, Qt::ControlModifier);  // as before
    QCOMPARE(Selected(form), 2);
}

void KeysAndWindowPlacementTest::menuItemsHaveLettersOfTheirOwn()
{
    Viewer viewer;
    // qobject_cast gives null when PopupMenu1 is not an AcceleratedMenu, and the QVERIFY stops the
    // test before that null is used.
    auto* menu = qobject_cast<AcceleratedMenu*>(viewer.form->PopupMenu1);
    QVERIFY(menu != nullptr);
    QStringList texts;
    QStringList marked;
    // Separators are skipped in both lists, so texts and marked stay index for index on the same
    // actions.
    for (QAction* action : menu->actions())
        if (!action->isSeparator()) {
            texts << action->text();
            marked << menu->MarkedText(action);
        }
    // The texts stay as they are; the letters are drawn underlined.
    QCOMPARE(texts.mid(0, 3), QStringList({"Export \"PVR\"", "Convert to \"BMP/PNG\"", "Insert \"PVR\" texture"}));
    // Letters go to items in order, and each takes the first letter not already used. Export,
    // Convert and Insert take E, C and I. Import then takes p, because i is gone, and Edit takes
    // d, because e is gone.
    QCOMPARE(marked.mid(0, 8),
             QStringList({"&Export \"PVR\"", "&Convert to \"BMP/PNG\"", "&Insert \"PVR\" texture", "Import &picture...",
                          "E&dit in image editor...", "Export &all...", "&Undo last change", "&Redo last undo"}));
    // Every item has a letter, and no two the same.
    QSet<QChar> letters;
    // Letters are compared in lower case, so an E and an e in two items count as the same letter.
    for (const QString& text : marked) {
        const qsizetype at = text.indexOf('&');
        // at + 1 < size makes sure a character follows the ampersand before text[at + 1] is read.
        QVERIFY2(at >= 0 && at + 1 < text.size(), qPrintable(text));
        QVERIFY2(!letters.contains(text[at + 1].toLower()), qPrintable(text));
        letters.insert(text[at + 1].toLower());
    }

    // A letter chooses its item (and an item that is off is not chosen).
    QSignalSpy exportAll(viewer.form->ExportAll1, &QAction::triggered);
    QSignalSpy inspect(viewer.form->Inspect1, &QAction::triggered);
    // Inspect1 is switched off before N is pressed, and its spy must stay at zero.
    viewer.form->Inspect1->setEnabled(false);
    menu->popup(QPoint(50, 50));
    QTest::keyClick(menu, Qt::Key_N);
    QCOMPARE(inspect.count(), 0);
    // A is the letter of "Export &all..." from the list above. It must trigger that action exactly
    // once and close the menu.
    QTest::keyClick(menu, Qt::Key_A);
    QCOMPARE(exportAll.count(), 1);
    QVERIFY(!menu->isVisible());
    QCOMPARE(viewer.dialogs.folderInstructions.size(), std::size_t{1});  // Export all asked for its folder
}

void KeysAndWindowPlacementTest::aPreviewBringsBackAClosedDisplay()
{
    Viewer viewer;
    viewer.base.WriteArchive("T.DAT", ThreeTextures());
    viewer.Open("T.DAT");
    TForm2& display = *viewer.form->Form2;
    // The first selection shows the Display window. After close() hides it, the next selection
    // must show it again.
    viewer.form->ListView1->selectRow(0);
    QVERIFY(display.isVisible());
    display.close();
    QVERIFY(!display.isVisible());
    viewer.form->ListView1->selectRow(1);
    QVERIFY(display.isVisible());
    // QRect::right() is left + width - 1, so right() + 1 is the first pixel past the main window:
    // the Display sits directly beside it, with no gap and no overlap.
    QCOMPARE(display.frameGeometry().left(), viewer.form->frameGeometry().right() + 1);
}

void KeysAndWindowPlacementTest::displayStaysOnTheScreenOfTheMainWindow_data()
{
    QTest::addColumn<QRect>("main");
    QTest::addColumn<QPoint>("display");
    // On a screen of 1000 x 700, for a Display of 272 x 320.
    QTest::newRow("room on the right") << QRect(100, 50, 586, 522) << QPoint(686, 50);
    // The main window reaches x 999, which leaves no room on the right, so the Display goes on the
    // left at 414 - 272 = 142.
    QTest::newRow("at the right edge") << QRect(414, 50, 586, 522) << QPoint(142, 50);
    // On the right, 900 + 272 = 1172 overflows the screen, and on the left, 200 - 272 = -72 falls
    // off it. The Display therefore ends flush with the screen's right edge, at 1000 - 272 = 728.
    QTest::newRow("no room either side") << QRect(200, 50, 700, 522) << QPoint(728, 50);
    // A top of -30 is raised to the screen's top, 0.
    QTest::newRow("below the screen's top") << QRect(100, -30, 586, 522) << QPoint(686, 0);
    // The height runs 600 + 320 = 920, past 700, so the top moves up to 700 - 320 = 380.
    QTest::newRow("near the bottom") << QRect(100, 600, 586, 522) << QPoint(686, 380);
}

void KeysAndWindowPlacementTest::displayStaysOnTheScreenOfTheMainWindow()
{
    QFETCH(QRect, main);
    QFETCH(QPoint, display);
    // PlaceBeside takes the main frame, the Display's size and the screen's available area, and
    // gives the Display's top-left corner.
    QCOMPARE(TForm2::PlaceBeside(main, QSize(272, 320), QRect(0, 0, 1000, 700)), display);

    // The window itself, with the main window at the right edge of the screen it is on.
    Viewer viewer;
    viewer.base.WriteArchive("T.DAT", ThreeTextures());
    const QRect screen = viewer.form->screen()->availableGeometry();
    // Places the main window's frame against the right edge of the available area of its own
    // screen. The Display that the Open below shows must then fall on the left side, inside that
    // screen.
    viewer.form->move(screen.right() + 1 - viewer.form->frameGeometry().width(), screen.top());
    viewer.Open("T.DAT");
    const QRect shown = viewer.form->Form2->frameGeometry();
    QVERIFY2(screen.contains(shown),
             qPrintable(QString("%1,%2 %3x%4").arg(shown.x()).arg(shown.y()).arg(shown.width()).arg(shown.height())));
    QCOMPARE(shown.right() + 1, viewer.form->frameGeometry().left());
}

void KeysAndWindowPlacementTest::folderPickerMakesNewFolders()
{
    // QTemporaryDir removes the folder and everything made in it when the test ends.
    QTemporaryDir base;
    FolderDialog dialog(nullptr, "Select Folder", base.path());
    dialog.show();
    // Lets the shown dialog handle its pending events before its children are looked up by name.
    QApplication::processEvents();
    auto* newFolder = dialog.findChild<QToolButton*>("newFolderButton");
    QVERIFY(newFolder != nullptr);
    QVERIFY(newFolder->isEnabled());

    // A typed path of a folder that does not exist yet is made and chosen.
    auto* name = dialog.findChild<QLineEdit*>("fileNameEdit");
    QVERIFY(name != nullptr);
    // Neither new nor new/inner exists yet, so choosing this path needs both levels made.
    const QString typed = base.filePath("new/inner");
    name->setText(typed);
    auto* buttons = dialog.findChild<QDialogButtonBox*>("buttonBox");
    QVERIFY(buttons != nullptr);
    QPushButton* choose = buttons->button(QDialogButtonBox::Open);
    QVERIFY(choose != nullptr && choose->isEnabled());
    choose->click();
    // The Open button must accept the dialog, make the typed folder, and report that folder as the
    // first selected file.
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QVERIFY(QFileInfo(typed).isDir());
    QCOMPARE(dialog.selectedFiles().value(0), typed);
}

VESKAR_WINDOW_TEST(keys_and_window_placement_test, KeysAndWindowPlacementTest)
#include "keys_and_window_placement_test.moc"
