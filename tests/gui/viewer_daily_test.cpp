// The main window as a daily tool: Tab out of the list, the commands' keys, archives and pictures
// dropped, "Import all...", "Choose image editor..." and the Open dialog's start.
#include <QAction>
#include <QFocusFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

#include "app/editor_launch.h"
#include "app/viewer_settings.h"
#include "encode/encode.h"
#include "gallery/gallery_window.h"
#include "operations/batch.h"
#include "operations/texture.h"
#include "pictures.h"
#include "pvr/picture.h"
#include "viewer_fixture.h"
#include "window_test_main.h"

using namespace veskar;
using namespace veskar::test;

namespace {

// A 16 x 16 picture in one fully opaque colour.
pvr::Image Plain(std::uint32_t r, std::uint32_t g, std::uint32_t b)
{
    return pvr::Image(16, 16, pvr::PackRgba(r, g, b, 255));
}

// Two 16 x 16 RGB565 twiddled textures, red and green.
std::vector<Entry> TwoTextures()
{
    // Each entry's Texels call is given the same pixel and data format values as the entry's own
    // fields.
    return {{.pixelFormat = 1,
             .dataFormat = 0x01,
             .width = 16,
             .height = 16,
             .name = "red",
             .data = Texels(Plain(255, 0, 0), 1, 0x01)},
            {.pixelFormat = 1,
             .dataFormat = 0x01,
             .width = 16,
             .height = 16,
             .name = "green",
             .data = Texels(Plain(0, 255, 0), 1, 0x01)}};
}

// A viewer with T.DAT open, its window active (keys reach its shortcuts), the first row selected.
struct OpenViewer {
    // ConverterFolder() is passed as the only folder, so the converters built in this tree are
    // used when they exist.
    Viewer viewer{{ConverterFolder()}};
    // form is declared after viewer, so it is bound only once viewer has been constructed; members
    // are initialised in declaration order.
    TForm1& form;
    // These are the archive's bytes before any change, the state every undo must return to
    // exactly.
    std::string original;
    OpenViewer() : form(*viewer.form)
    {
        viewer.base.WriteArchive("T.DAT", TwoTextures());
        original = viewer.base.ReadFile("T.DAT");
        viewer.Open("T.DAT");
        form.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        // Focus on the list and row 0 selected give Ctrl+I, Ctrl+E and the drops a current row to
        // work on.
        form.ListView1->setFocus();
        form.ListView1->selectRow(0);
    }
    // The current bytes of T.DAT, for comparing with original.
    std::string Archive() const { return viewer.base.ReadFile("T.DAT"); }
    QString Picture(const std::string& name, const pvr::Image& image) const
    {
        // The picture is written into the base folder as PNG, and its full path is returned for
        // dropping.
        pvr::WritePng(viewer.base.Path() + "/" + name, image);
        return viewer.Path(name);
    }
};

// Drags the files onto the widget and drops them at `at`; whether the drop was taken. Its work runs
// once the drop's event has been answered.
bool Drop(QWidget* target, const QStringList& paths, QPoint at = QPoint(5, 5))
{
    // The files travel as local-file URLs, as a file manager's drag carries them.
    QMimeData data;
    QList<QUrl> urls;
    for (const QString& path : paths)
        urls << QUrl::fromLocalFile(path);
    data.setUrls(urls);
    // The drop is sent only when the drag-enter event is accepted, so a refused drag returns false
    // without any drop.
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    if (!enter.isAccepted())
        return false;
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    // Waiting and processing events lets the deferred work finish, so the archive is already
    // written or unchanged when Drop returns.
    QTest::qWait(0);
    QCoreApplication::processEvents();
    return drop.isAccepted();
}

// The centre of the row's column-1 cell, a point on that row inside the list's viewport.
QPoint RowCentre(const TForm1& form, int row)
{
    return form.ListView1->visualRect(form.ListView1->model()->index(row, 1)).center();
}

}  // namespace

class ViewerDailyTest : public QObject {
    Q_OBJECT

private slots:
    // This runs once before every test. Viewer sets XDG_CONFIG_HOME only when it is empty, so this
    // folder holds the settings of every viewer in the run.
    void initTestCase()
    {
        // A settings file of this run's own: no editor chosen, no archives opened before.
        qputenv("XDG_CONFIG_HOME", settings.path().toUtf8());
        // With VESKAR_EDITOR unset, the environment names no editor.
        qunsetenv("VESKAR_EDITOR");
    }
    void tabLeavesTheListAndAButtonShowsItsFocus();
    void keysRunTheirCommandsAndShowInTheMenu();
    void anArchiveDroppedIsOpened();
    void aPictureDroppedOntoARowIsWrittenWhenAsked();
    void severalPicturesDroppedAreOneChange();
    void importAllAsksAfterItsDryRun();
    void chooseImageEditorOffersPaintProgramsBeforeAViewer();
    void theOpenDialogStartsAtTheLastArchive();

private:
    // The folder lives as long as the test object, so it lasts for the whole run.
    QTemporaryDir settings;
};

// Tab order is list, edit, Button1, Button2 and back to the list. The focus frame follows the
// buttons and has no widget while the list has focus. Backtab from the list goes back to Button2.
void ViewerDailyTest::tabLeavesTheListAndAButtonShowsItsFocus()
{
    OpenViewer o;
    TForm1& form = o.form;
    auto* frame = form.findChild<QFocusFrame*>("ButtonFocusFrame");
    QVERIFY(frame != nullptr);
    QTest::keyClick(form.ListView1, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), form.LabeledEdit1);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), form.Button1);
    QCOMPARE(frame->widget(), form.Button1);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), form.Button2);
    QCOMPARE(frame->widget(), form.Button2);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), form.ListView1);
    QCOMPARE(frame->widget(), nullptr);
    QTest::keyClick(form.ListView1, Qt::Key_Backtab, Qt::ShiftModifier);
    QCOMPARE(QApplication::focusWidget(), form.Button2);
}

void ViewerDailyTest::keysRunTheirCommandsAndShowInTheMenu()
{
    OpenViewer o;
    TForm1& form = o.form;
    ScriptedDialogs& dialogs = o.viewer.dialogs;
    // The item texts stay; the keys are the items' own, for the menu's shortcut column.
    const QList<std::pair<QAction*, QString>> shown = {{form.ImportPicture1, "Ctrl+I"},
                                                       {form.EditInEditor1, "Ctrl+E"},
                                                       {form.UndoLastChange1, "Ctrl+Z"},
                                                       {form.RedoLastUndo1, "Ctrl+Shift+Z"},
                                                       {form.ReloadArchive1, "F5"}};
    // shortcut().toString() gives the portable text, so the comparison does not depend on the
    // platform's key names.
    for (const auto& [action, key] : shown)
        QCOMPARE(action->shortcut().toString(), key);
    QCOMPARE(form.UndoLastChange1->text(), QString("Undo last change"));

    // Ctrl+I asks for the picture (cancelled); a drop writes one, Ctrl+Z takes it back, Ctrl+Shift+Z
    // writes it again.
    QTest::keyClick(form.ListView1, Qt::Key_I, Qt::ControlModifier);
    // No open answer is queued, so the scripted dialog is cancelled. OpenDialog3 is the name of
    // the import's own dialog.
    QCOMPARE(dialogs.openDialogs.back(), QString("OpenDialog3"));
    // The next question, the drop's import question, is answered yes.
    dialogs.askAnswers = {true};
    QVERIFY(Drop(form.ListView1->viewport(), {o.Picture("blue.png", Plain(0, 0, 255))}, RowCentre(form, 0)));
    const std::string written = o.Archive();
    QVERIFY(written != o.original);
    // Undo must give back the original bytes, and redo the written bytes, exactly.
    QTest::keyClick(form.ListView1, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(o.Archive(), o.original);
    QTest::keyClick(form.ListView1, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(o.Archive(), written);
    QTest::keyClick(form.ListView1, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);  // nothing left to redo
    QCOMPARE(o.Archive(), written);

    // Ctrl+E starts editing (the editor dialog cancelled), F5 reloads, Ctrl+O opens the Open dialog.
    QSignalSpy edit(form.EditInEditor1, &QAction::triggered);
    QTest::keyClick(form.ListView1, Qt::Key_E, Qt::ControlModifier);
    QCOMPARE(edit.count(), 1);
    // One list of editor offers is recorded, so the editor dialog was shown once and then
    // cancelled.
    QCOMPARE(dialogs.editorOffers.size(), std::size_t{1});
    QTest::keyClick(form.ListView1, Qt::Key_F5);
    QCOMPARE(form.StatusLine1->text(), QString("T.DAT reloaded: 2 textures"));
    QCOMPARE(form.ListView1->rowCount(), 2);
    // The count is taken before Ctrl+O, so the check below sees exactly one more dialog.
    const std::size_t opened = dialogs.openDialogs.size();
    QTest::keyClick(form.ListView1, Qt::Key_O, Qt::ControlModifier);
    QCOMPARE(dialogs.openDialogs.size(), opened + 1);
    // OpenDialog1 is the archive's Open dialog, distinct from the picture import's OpenDialog3.
    QCOMPARE(dialogs.openDialogs.back(), QString("OpenDialog1"));

    // Shift+F10 opens the list's menu; Escape closes the browser.
    QTest::keyClick(form.ListView1, Qt::Key_F10, Qt::ShiftModifier);
    // QTRY_VERIFY polls until the menu is visible or the wait runs out, because the menu is shown
    // from a queued event.
    QTRY_VERIFY(form.PopupMenu1->isVisible());
    form.PopupMenu1->hide();
    form.BrowseTextures1Click();
    QTest::qWait(0);
    // The gallery must be the active window for Escape to reach it.
    form.Gallery->activateWindow();
    QTRY_COMPARE(QApplication::activeWindow(), form.Gallery);
    QTest::keyClick(form.Gallery, Qt::Key_Escape);
    QVERIFY(!form.Gallery->isVisible());

    // Without an archive the keys do nothing.
    Viewer empty;
    empty.form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(empty.form.get()));
    QSignalSpy undo(empty.form->UndoLastChange1, &QAction::triggered);
    QTest::keyClick(empty.form.get(), Qt::Key_Z, Qt::ControlModifier);
    QTest::keyClick(empty.form.get(), Qt::Key_F5);
    // The keys are ignored silently: no action runs and no message is shown.
    QCOMPARE(undo.count(), 0);
    QVERIFY(empty.dialogs.messages.empty());
}

void ViewerDailyTest::anArchiveDroppedIsOpened()
{
    Viewer viewer;
    viewer.base.WriteArchive("T.DAT", TwoTextures());
    // Two paths are refused at drag-enter, so nothing is opened and Drop returns false.
    QVERIFY(!Drop(viewer.form.get(), {viewer.Path("T.DAT"), viewer.Path("System")}));  // one archive at a time
    QVERIFY(Drop(viewer.form.get(), {viewer.Path("T.DAT")}));
    QCOMPARE(viewer.form->LabeledEdit1->text(), viewer.Path("T.DAT"));
    QCOMPARE(viewer.Column(0), QStringList({"red", "green"}));
    // Onto the list too, as the Open command opens it (the rows come back in index order).
    viewer.form->ListView1ColumnClick(0);
    QVERIFY(Drop(viewer.form->ListView1->viewport(), {viewer.Path("T.DAT")}));
    QCOMPARE(viewer.Column(0), QStringList({"red", "green"}));
    QVERIFY(viewer.dialogs.messages.empty());
}

void ViewerDailyTest::aPictureDroppedOntoARowIsWrittenWhenAsked()
{
    OpenViewer o;
    TForm1& form = o.form;
    ScriptedDialogs& dialogs = o.viewer.dialogs;
    const QString blue = o.Picture("blue.png", Plain(0, 0, 255));
    // No yes answer is queued, so the question is cancelled: it is asked once, and nothing is
    // written or reported.
    QVERIFY(Drop(form.ListView1->viewport(), {blue}, RowCentre(form, 1)));  // cancelled
    // The question names the picture's path, the row number and the texture's name.
    QCOMPARE(dialogs.asked,
             QStringList{"Veskar textures viewer: Import " + blue + " into row 1 green? [Import / Cancel]"});
    QCOMPARE(o.Archive(), o.original);
    QVERIFY(dialogs.messages.empty());

    dialogs.askAnswers = {true};
    QSignalSpy written(&form, &TForm1::RowsWritten);
    QVERIFY(Drop(form.ListView1->viewport(), {blue}, RowCentre(form, 1)));
    QVERIFY(o.Archive() != o.original);
    QCOMPARE(written.size(), 1);
    // The signal carries the written rows as a list, here only row 1.
    QCOMPARE(written[0][0].value<QList<int>>(), QList<int>{1});
    QCOMPARE(dialogs.messages.size(), std::size_t{1});
    QVERIFY2(dialogs.messages[0].text.contains("texture \"green\" (row 1)"), qPrintable(dialogs.messages[0].text));
}

void ViewerDailyTest::severalPicturesDroppedAreOneChange()
{
    OpenViewer o;
    TForm1& form = o.form;
    ScriptedDialogs& dialogs = o.viewer.dialogs;
    // The rows come from each name's number, not from where the drop lands. 0001_blue.png also
    // claims row 1, which 0001_green.png already takes, so it is left out. The colours differ from
    // the textures so each write changes bytes.
    const QStringList pictures = {o.Picture("0000_red.png", Plain(0, 0, 255)),
                                  o.Picture("0001_green.png", Plain(255, 255, 0)),
                                  o.Picture("0001_blue.png", Plain(1, 2, 3))};
    // The drop is aimed at row 1, yet the question lists row 0 too, because rows follow the names.
    QVERIFY(Drop(form.ListView1->viewport(), pictures, RowCentre(form, 1)));  // cancelled
    QCOMPARE(dialogs.asked.size(), 1);
    QCOMPARE(dialogs.asked[0], QString("Veskar textures viewer: Import 2 pictures into T.DAT as one change?\n"
                                       "0000_red.png into row 0 red\n0001_green.png into row 1 green\n\n"
                                       "Left out (1):\n0001_blue.png: row 1 is \"green\" (0001_green.png) "
                                       "[Import / Cancel]"));
    QCOMPARE(o.Archive(), o.original);

    dialogs.askAnswers = {true};
    // Dropped onto the window rather than the list, the same pictures are still imported.
    QVERIFY(Drop(&form, pictures));
    QVERIFY2(dialogs.Texts().back().startsWith("Veskar textures viewer: Imported the pictures dropped into T.DAT: "
                                               "2 imported, 0 unchanged, 0 failed"),
             qPrintable(dialogs.Texts().back()));
    const std::string archive = o.viewer.base.Path() + "/T.DAT";
    const std::vector<Entry> before = TwoTextures();
    // Both rows' stored data now differs from the textures they started with.
    for (int row : {0, 1}) {
        const std::vector<std::uint8_t> data = ReadEntryTexture(archive, *form.State().catalogue, row).data;
        QVERIFY(std::string(data.begin(), data.end()) != before[static_cast<std::size_t>(row)].data);
    }
    form.UndoLastChange1Click();  // one change: one undo takes back both
    QCOMPARE(o.Archive(), o.original);
}

void ViewerDailyTest::importAllAsksAfterItsDryRun()
{
    OpenViewer o;
    TForm1& form = o.form;
    ScriptedDialogs& dialogs = o.viewer.dialogs;
    const QList<QAction*> items = form.PopupMenu1->actions();
    // Import all comes after Browse textures in the list's menu, with a separator directly before
    // it.
    QVERIFY(items.indexOf(form.ImportAll1) > items.indexOf(form.BrowseTextures1));
    QVERIFY(items[items.indexOf(form.ImportAll1) - 1]->isSeparator());

    const std::string folder = o.viewer.base.Path() + "/export";
    // Every texture is exported as a picture, then row 1's picture is replaced with blue. The dry
    // run then finds 1 picture to import and 1 unchanged.
    ExportAll(o.viewer.base.Folders(), o.viewer.base.Path() + "/T.DAT", *form.State().catalogue, folder);
    pvr::WritePng(folder + "/0001_green.png", Plain(0, 0, 255));
    // One folder answer is queued for each of the two triggers.
    dialogs.folderAnswers = {Q(folder), Q(folder)};
    form.ImportAll1->trigger();  // the question cancelled
    QCOMPARE(dialogs.asked.size(), 1);
    QVERIFY2(dialogs.asked[0].contains("(dry run): 1 imported, 1 unchanged, 0 failed\nTo be written:\nrow 1 green: "
                                       "0001_green.png\n\nWrite the 1 texture into T.DAT as one change"),
             qPrintable(dialogs.asked[0]));
    QCOMPARE(o.Archive(), o.original);

    dialogs.askAnswers = {true};
    QSignalSpy written(&form, &TForm1::RowsWritten);
    form.ImportAll1->trigger();
    QVERIFY(o.Archive() != o.original);
    QCOMPARE(written.size(), 1);
    // Only row 1 is written; the unchanged row 0 is left alone.
    QCOMPARE(written[0][0].value<QList<int>>(), QList<int>{1});
    QCOMPARE(dialogs.progress.size(), std::size_t{3});  // the dry runs and the run
    QCOMPARE(dialogs.progress.back().caption, QString("Import all"));
    // The last progress step is 2, matching the two pictures in the folder, and the dialog ends
    // closed.
    QCOMPARE(dialogs.progress.back().steps.back(), 2);
    QVERIFY(!dialogs.progress.back().open);
    QVERIFY2(dialogs.Texts().back().startsWith("Veskar textures viewer: Imported from " + Q(folder) +
                                               " into T.DAT: 1 imported, 1 unchanged, 0 failed"),
             qPrintable(dialogs.Texts().back()));
}

void ViewerDailyTest::chooseImageEditorOffersPaintProgramsBeforeAViewer()
{
    // A fake desktop is built: a gimp script on PATH, an xdg-mime script that names a desktop file
    // as the PNG default, and that desktop file under XDG_DATA_HOME.
    QTemporaryDir desktop;
    const QString bin = desktop.filePath("bin"), apps = desktop.filePath("data/applications");
    QDir().mkpath(bin);
    QDir().mkpath(apps);
    WriteScript(bin + "/gimp", "exit 0");
    WriteScript(bin + "/xdg-mime", "echo display-im6.q16.desktop");
    WriteWholeFile((apps + "/display-im6.q16.desktop").toStdString(),
                   "[Desktop Entry]\nName=ImageMagick\nExec=display-im6.q16 %f\n");
    const QByteArray path = qgetenv("PATH"), dataHome = qgetenv("XDG_DATA_HOME");
    // With PATH holding only the fake bin folder, only the scripts written here can be found.
    qputenv("PATH", bin.toLocal8Bit());
    qputenv("XDG_DATA_HOME", desktop.filePath("data").toLocal8Bit());
    // A stored command exists beforehand, so the cancelled choice can be seen to keep it.
    StoreEditorCommand("paint %f");
    Viewer viewer;
    // The empty answer cancels the first choice; the second answer chooses krita.
    viewer.dialogs.editorAnswers = {QString(), "krita %f"};
    viewer.form->ChooseEditor1->trigger();  // cancelled: the setting stays
    QCOMPARE(StoredEditorCommand(), QString("paint %f"));
    viewer.form->ChooseEditor1->trigger();
    // PATH and XDG_DATA_HOME are restored before the checks, so a failing QCOMPARE, which returns
    // at once, cannot leave them changed.
    qputenv("PATH", path);
    dataHome.isEmpty() ? qunsetenv("XDG_DATA_HOME") : qputenv("XDG_DATA_HOME", dataHome);

    QStringList offers;
    // The offers come from the first dialog shown; both dialogs offer from the same fake desktop.
    for (const EditorOffer& offer : viewer.dialogs.editorOffers.at(0))
        offers << offer.label + ": " + offer.command;
    // The paint program is offered first, and the default PNG handler comes after it, labelled as
    // a picture viewer.
    QCOMPARE(offers, QStringList({"GIMP: gimp %f",
                                  "Default for PNG (display-im6.q16.desktop, a picture viewer): display-im6.q16 %f"}));
    QCOMPARE(StoredEditorCommand(), QString("krita %f"));
    // The status line's tooltip names the chosen command and the settings file that keeps it.
    QCOMPARE(viewer.form->StatusLine1->toolTip(), "Image editor: krita %f (kept in " + SettingsFilePath() + ")");
}

void ViewerDailyTest::theOpenDialogStartsAtTheLastArchive()
{
    // Both viewers share one settings file, so A.DAT and then T.DAT are recorded in that order
    // among the recent archives.
    Viewer first;
    first.base.WriteArchive("A.DAT", TwoTextures());
    first.Open("A.DAT");
    Viewer viewer;
    viewer.base.WriteArchive("T.DAT", TwoTextures());
    viewer.Open("T.DAT");
    // No open answer is queued, so the dialog is only recorded and cancelled.
    viewer.form->Button1Click();  // cancelled
    const OpenPlaces& places = viewer.dialogs.openPlaces.back();
    QCOMPARE(places.folder, Q(viewer.base.Path()));
    QCOMPARE(places.file, QString("T.DAT"));
    // The side bar starts with the folders of the recent archives, most recent first.
    QCOMPARE(places.sideBar.mid(0, 2), QStringList({Q(viewer.base.Path()), Q(first.base.Path())}));
    QCOMPARE(RecentArchives().mid(0, 2), QStringList({viewer.Path("T.DAT"), first.Path("A.DAT")}));
}

// This runs the class under the name viewer_daily_test with a QApplication, because it needs
// windows.
VESKAR_WINDOW_TEST(viewer_daily_test, ViewerDailyTest)
#include "viewer_daily_test.moc"
