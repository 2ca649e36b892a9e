// Editing a texture in a paint program from the viewer: the command, the editor's choice, the copies
// question, every save written as its own journaled change, the status line and the Display.
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "app/edit_session.h"
#include "app/editor_launch.h"
#include "app/qt_save_watcher.h"
#include "app/save_watcher.h"
#include "editor_fakes.h"
#include "gallery/gallery_view.h"
#include "gallery/gallery_window.h"
#include "inspector/inspector_window.h"
#include "journal/journal.h"
#include "operations/texture.h"
#include "pvr/colour.h"
#include "pvr/picture.h"
#include "viewer_fixture.h"
#include "window_test_main.h"

using namespace veskar;
using namespace veskar::test;

namespace {

// Same pixel format 1 and data format 0x01 as the 8 x 8 textures elsewhere. With Pattern(128, n),
// the data fills the 128 bytes such a texture holds. Equal patterns make identical copies.
Entry Texture(const std::string& name, const std::string& data) { return Entry{1, 0x01, 8, 8, name, data}; }

// Flips the colour bits of every pixel with XOR against (amount, amount, amount, 0), leaving alpha
// alone. The picture is taken by value, so the caller's image is not changed. Different amounts
// give different saves, which tells one written save from the next.
pvr::Image Shifted(pvr::Image picture, int amount)
{
    for (pvr::Rgba& p : picture.pixels)
        p ^= pvr::PackRgba(amount, amount, amount, 0);
    return picture;
}

// The watcher and launcher are declared before viewer. Members are built in declaration order and
// destroyed in reverse, so both outlive the form that gets pointers to them. Rows 0 "a" and 2
// "a_menu" share Pattern(128, 1) and so are identical copies. Row 1 "b" has no copy.
struct EditViewer {
    ManualWatcher watcher;
    RecordingLauncher launcher;
    Viewer viewer;
    std::string archive;
    EditViewer()
    {
        archive = viewer.base.WriteArchive("COPIES.DAT", {Texture("a", Pattern(128, 1)), Texture("b", Pattern(128, 2)),
                                                          Texture("a_menu", Pattern(128, 1))});
        // The editing copies expected below, such as Temp/edit/0000_a.png, are under this folder.
        SetCurrentFolder(viewer.base.Path());
        // Replaces the fixture's form with one wired to the fake watcher and launcher. Resetting
        // the unique_ptr destroys the previous form first.
        viewer.form = std::make_unique<TForm1>(viewer.dialogs, ViewerOptions{{ConverterFolder()}, &watcher, &launcher});
        viewer.form->show();
        viewer.Open("COPIES.DAT");
    }
    // The tooltip holds the whole status message. The visible text is checked on its own where its
    // emptying matters.
    QString Status() const { return viewer.form->StatusLine1->toolTip(); }
    // Decodes the row's texture straight from the archive file. It reflects what was written to
    // disk, not what the window shows.
    pvr::Image Picture(int row) const
    {
        return WholePicture(ReadEntryTexture(archive, *viewer.form->State().catalogue, row));
    }
};

}  // namespace

class EditSessionTest : public QObject {
    Q_OBJECT
private slots:
    // Settings go to a throwaway folder; the error message checked at the end names
    // veskar/viewer.ini under it. VESKAR_EDITOR is cleared because the environment overrides the
    // stored command.
    void initTestCase()
    {
        qputenv("XDG_CONFIG_HOME", settings.path().toUtf8());
        qunsetenv("VESKAR_EDITOR");
    }
    void everySaveIsOneChangeShownInTheStatusLine();
    void theEditorIsChosenOnceAndOpeningAnotherArchiveStopsTheWatching();
    void theWatcherSeesSavesInPlaceAndThroughARename();
    void importPictureAsksAboutTheCopies();
    void aSaveRedrawsTheBrowsersThumbnailsOfEveryRowWritten();
    void theStatusLineIsEmptiedByTheNextCommandSelectionOrOpen();
    void anEditorThatCannotStartNamesTheSettingsFile();

private:
    // Lives as long as the test object, across all slots. An editor command stored by one slot
    // would reach the next, so most slots begin with StoreEditorCommand.
    QTemporaryDir settings;
};

// The quoted %f argument comes out as its own argument with the quotes gone. For "paint --open
// '%f' --quiet", the launcher gets paint, --open, the copy's path and --quiet. The copy is named
// by the row in four digits plus the texture name: 0000_a.png.
void EditSessionTest::everySaveIsOneChangeShownInTheStatusLine()
{
    StoreEditorCommand("");
    EditViewer e;
    TForm1& form = *e.viewer.form;
    const QList<QAction*> items = form.PopupMenu1->actions();
    QCOMPARE(items.indexOf(form.EditInEditor1), items.indexOf(form.ImportPicture1) + 1);
    QCOMPARE(form.EditInEditor1->text(), QString("Edit in image editor..."));
    const std::string before = ReadWholeFile(e.archive);

    form.ListView1->selectRow(0);
    e.viewer.dialogs.editorAnswers = {"paint --open '%f' --quiet"};
    e.viewer.dialogs.askAnswers = {true};
    form.EditInEditor1Click();
    const QString path = e.viewer.Path("Temp/edit/0000_a.png");
    QCOMPARE(e.launcher.started, QStringList{"paint | --open | " + path + " | --quiet"});
    QCOMPARE(e.viewer.dialogs.asked,
             QStringList{"Veskar textures viewer: a has 1 identical copies (rows 2). Write the change to all of them? "
                         "[Yes / Only this one]"});
    QCOMPARE(e.watcher.watched, QStringList{path});
    QCOMPARE(StoredEditorCommand(), QString("paint --open '%f' --quiet"));
    QVERIFY(e.Status().startsWith("a: in editing in paint"));

    // A save in place, then one through a new file renamed over the old one.
    const QImage shownBefore = form.Form2->Image1->CurrentPicture().image;
    // Answered Yes to the copies question, so this first save writes row 0 and its copy, row 2.
    // The status counts that one copy, and the two rows' pixels are equal afterwards.
    pvr::WritePng(path.toStdString(), Shifted(e.Picture(0), 0x30));
    e.watcher.Save(path);
    QCOMPARE(e.Status(), QString("a: saved edit written, and into its 1 identical copy (row 2)"));
    QVERIFY(ReadWholeFile(e.archive) != before);
    QVERIFY(e.Picture(2).pixels == e.Picture(0).pixels);
    // Checked only when the converters exist, as in the other preview tests.
    if (!ConverterFolder().isEmpty())
        QVERIFY(form.Form2->Image1->CurrentPicture().image != shownBefore);  // the Display shows the new texture
    // The old file is removed and a new one renamed into its place. The session must still read
    // the picture at the same path. The real watcher's view of such a rename is tested separately
    // below.
    pvr::WritePng(path.toStdString() + ".new", Shifted(e.Picture(0), 0x0F));
    QVERIFY(QFile::remove(path) && QFile::rename(path + ".new", path));
    e.watcher.Save(path);
    QCOMPARE(e.Status(), QString("a: saved edit written, and into its 1 identical copy (row 2)"));

    // A save of other sides and a file that is not a picture write nothing and show no box.
    const std::string twice = ReadWholeFile(e.archive);
    // A 4 x 8 picture does not fit the 8 x 8 texture, and a text file is no picture. Both saves
    // are refused in the status line only: no dialog, no archive change, and the path stays
    // watched.
    pvr::WritePng(path.toStdString(), pvr::Image(4, 8, pvr::PackRgba(1, 2, 3, 255)));
    e.watcher.Save(path);
    QVERIFY(e.Status().startsWith("a: save not written: The picture is 4 x 8"));
    WriteWholeFile(path.toStdString(), "text");
    e.watcher.Save(path);
    QVERIFY(e.Status().startsWith("a: save not written: "));
    QVERIFY(ReadWholeFile(e.archive) == twice);
    QVERIFY(e.viewer.dialogs.messages.empty());
    QCOMPARE(e.watcher.watched, QStringList{path});

    // One journal entry per written save, each of kind "edit", even though each save wrote two
    // rows. Two undos return the archive to its starting bytes.
    const std::vector<journal::Entry> history = journal::History(e.archive);
    QCOMPARE(history.size(), std::size_t(2));
    QCOMPARE(QString::fromStdString(history[0].kind), QString("edit"));
    for (int undo = 0; undo < 2; ++undo)
        QCOMPARE(journal::Undo(e.archive).outcome, journal::UndoResult::Outcome::Undone);
    QVERIFY(ReadWholeFile(e.archive) == before);
}

void EditSessionTest::theEditorIsChosenOnceAndOpeningAnotherArchiveStopsTheWatching()
{
    StoreEditorCommand("");
    EditViewer e;
    TForm1& form = *e.viewer.form;
    form.ListView1->selectRow(1);
    {
        // The dialog offers the desktop's default for PNG files first (its desktop entry's command),
        // then the paint programs found on the PATH.
        QTemporaryDir desktop;
        // Builds a fake desktop. An xdg-mime script answers paint.desktop only for "query default
        // image/png". A gimp script sits on PATH, and a desktop entry gives Paint's Exec line.
        const QString bin = desktop.filePath("bin"), apps = desktop.filePath("data/applications");
        QVERIFY(QDir().mkpath(bin) && QDir().mkpath(apps));
        WriteWholeFile((bin + "/xdg-mime").toStdString(),
                       "#!/bin/sh\n[ \"$*\" = \"query default image/png\" ] && echo paint.desktop\n");
        WriteWholeFile((bin + "/gimp").toStdString(), "#!/bin/sh\n");
        // The scripts must be executable by their owner to be found and run.
        for (const QString& program : {bin + "/xdg-mime", bin + "/gimp"})
            QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        WriteWholeFile((apps + "/paint.desktop").toStdString(), "[Desktop Entry]\nName=Paint\nExec=paint --new %U\n");
        const QByteArray path = qgetenv("PATH"), dataHome = qgetenv("XDG_DATA_HOME");
        qputenv("PATH", bin.toLocal8Bit());
        qputenv("XDG_DATA_HOME", desktop.filePath("data").toLocal8Bit());
        form.EditInEditor1Click();  // the dialog cancelled: nothing starts, nothing is kept
        qputenv("PATH", path);
        // Restores XDG_DATA_HOME, or unsets it if it was empty before, so later tests see the
        // usual environment.
        dataHome.isEmpty() ? qunsetenv("XDG_DATA_HOME") : qputenv("XDG_DATA_HOME", dataHome);
    }
    QVERIFY(e.launcher.started.isEmpty());
    QCOMPARE(e.viewer.dialogs.editorOffers.size(), std::size_t(1));
    QStringList offers;
    for (const EditorOffer& offer : e.viewer.dialogs.editorOffers[0])
        offers << offer.label + ": " + offer.command;
    // The desktop entry's %U is offered as %f. The default for PNG comes first, then the programs
    // found on PATH.
    QCOMPARE(offers, QStringList({"Default for PNG (paint.desktop): paint --new %f", "GIMP: gimp %f"}));
    QVERIFY(StoredEditorCommand().isEmpty());

    // The second click takes "paint" from the dialog and stores it. The click on row 0 finds no
    // more answers, so its copies question gets "Only this one". Only row 0 has copies, so one
    // question is asked in all.
    e.viewer.dialogs.editorAnswers = {"paint"};
    form.EditInEditor1Click();
    form.ListView1->selectRow(0);
    form.EditInEditor1Click();  // the setting is used: no second dialog; "Only this one" for the copies
    QCOMPARE(e.viewer.dialogs.editorOffers.size(), std::size_t(2));
    QCOMPARE(e.launcher.started, QStringList({"paint | " + e.viewer.Path("Temp/edit/0001_b.png"),
                                              "paint | " + e.viewer.Path("Temp/edit/0000_a.png")}));
    QCOMPARE(e.watcher.watched.size(), 2);
    QCOMPARE(e.viewer.dialogs.asked.size(), 1);  // b has no copies

    // The environment overrides the setting.
    qputenv("VESKAR_EDITOR", "other %f");
    form.EditInEditor1Click();
    qunsetenv("VESKAR_EDITOR");
    QVERIFY(e.launcher.started.last().startsWith("other | "));

    // The inspector's button edits the texture it shows.
    form.Inspect1Click();
    form.Inspector->EditButton->click();
    QCOMPARE(e.launcher.started.last(), "paint | " + e.viewer.Path("Temp/edit/0000_a.png"));

    // Opening the archive again ends every edit session: nothing is watched and no edits remain.
    e.viewer.Open("COPIES.DAT");
    QVERIFY(e.watcher.watched.isEmpty());
    QCOMPARE(form.Edits->Count(), 0);
}

// Uses the real Qt watcher rather than the fake. Each kind of save (in place, by rename over the
// file, then in place again) must emit Saved exactly once, each within 5 seconds. The last signal
// carries the watched path.
void EditSessionTest::theWatcherSeesSavesInPlaceAndThroughARename()
{
    QTemporaryDir folder;
    const QString path = folder.filePath("0000_a.png");
    WriteWholeFile(path.toStdString(), "start");
    QtSaveWatcher watcher(nullptr, 50);
    QSignalSpy saved(&watcher, &SaveWatcher::Saved);
    watcher.Watch(path);

    WriteWholeFile(path.toStdString(), "first save");
    QTRY_COMPARE_WITH_TIMEOUT(saved.size(), 1, 5000);
    WriteWholeFile((path + ".new").toStdString(), "second save, renamed");
    // std::rename replaces the watched file with a new one at the same path. The third save shows
    // the watcher still follows the path afterwards.
    QVERIFY(std::rename((path + ".new").toUtf8().constData(), path.toUtf8().constData()) == 0);
    QTRY_COMPARE_WITH_TIMEOUT(saved.size(), 2, 5000);
    WriteWholeFile(path.toStdString(), "third save, in place again");
    QTRY_COMPARE_WITH_TIMEOUT(saved.size(), 3, 5000);
    QCOMPARE(saved.at(2).at(0).toString(), path);
}

// Each 160-byte entry sits at row * 0xA0, so row 0 spans bytes 0 to 0x9F and row 2 starts at
// 0x140. The first import answers "Only this one", and row 0's bytes stay as they were. It is
// undone; the second import answers Yes and writes rows 2 and 0. Row 2's bytes match the first
// import's, and one journal entry lists the selected row first, then its copy.
void EditSessionTest::importPictureAsksAboutTheCopies()
{
    EditViewer e;
    TForm1& form = *e.viewer.form;
    const std::string before = ReadWholeFile(e.archive);
    const QString picture = e.viewer.Path("edit.png");
    pvr::WritePng(picture.toStdString(), Shifted(e.Picture(2), 0x30));
    form.ListView1->selectRow(2);
    // "Only this one", then "Yes": one texture, then both; each one change.
    e.viewer.dialogs.openAnswers = {picture, picture};
    e.viewer.dialogs.askAnswers = {false, true};
    form.ImportPicture1Click();
    const std::string once = ReadWholeFile(e.archive);
    QVERIFY(once.substr(0, 0xA0) == before.substr(0, 0xA0));  // row 0 untouched
    journal::Undo(e.archive);
    form.ImportPicture1Click();
    QCOMPARE(e.viewer.dialogs.asked.size(), 2);
    QVERIFY(e.viewer.dialogs.messages.back().text.contains("and its 1 identical copy (row 0)"));
    QVERIFY(e.Picture(0).pixels == e.Picture(2).pixels);
    QVERIFY(ReadWholeFile(e.archive).substr(0x140) == once.substr(0x140));
    QCOMPARE(journal::History(e.archive).front().textures, (std::vector<std::string>{"2 a_menu", "0 a"}));
}

// The browser open while saves (and an import with its copies) are written: every cell of a row written
// shows the new picture, the others keep theirs.
void EditSessionTest::aSaveRedrawsTheBrowsersThumbnailsOfEveryRowWritten()
{
    StoreEditorCommand("paint");
    EditViewer e;
    TForm1& form = *e.viewer.form;
    form.BrowseTextures1->trigger();
    GalleryWindow& gallery = *form.Gallery;
    gallery.resize(800, 600);
    // Waits for the browser: events are processed, visible thumbnails requested, and the
    // thumbnailer polled up to 500 times for 10 each before a last round of events.
    const auto settle = [&] {
        QCoreApplication::processEvents();
        gallery.RequestVisible();
        for (int i = 0; i < 500 && !gallery.Thumbnails().WaitIdle(10); ++i)
            QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    };
    // Samples a colour 4 pixels inside the top-left corner of the row's picture box, grabbed from
    // the viewport as it is drawn on screen.
    const auto colourOf = [&](int row) {
        auto* delegate = static_cast<GalleryDelegate*>(gallery.View->itemDelegate());
        const QRect box = delegate->PictureBox(gallery.View->visualRect(gallery.Model().index(row)));
        return gallery.View->viewport()->grab().toImage().pixelColor(box.topLeft() + QPoint(4, 4));
    };
    settle();
    const QColor untouched = colourOf(1);
    // Row 0 starts out not red, so red later can only come from the redraw.
    QVERIFY(colourOf(0) != QColor(255, 0, 0));

    form.ListView1->selectRow(0);
    e.viewer.dialogs.askAnswers = {true};  // the copy (row 2) is written too
    form.EditInEditor1Click();
    const QString path = e.viewer.Path("Temp/edit/0000_a.png");
    // One red save written into row 0 and its copy must turn both thumbnails red, while row 1
    // keeps the colour it had.
    pvr::WritePng(path.toStdString(), pvr::Image(8, 8, pvr::PackRgba(255, 0, 0, 255)));
    e.watcher.Save(path);
    QCOMPARE(e.Status(), QString("a: saved edit written, and into its 1 identical copy (row 2)"));
    settle();
    QCOMPARE(colourOf(0), QColor(255, 0, 0));
    QCOMPARE(colourOf(2), QColor(255, 0, 0));
    QCOMPARE(colourOf(1), untouched);

    // An import written into a texture and its copy redraws both as well.
    const QString blue = e.viewer.Path("blue.png");
    pvr::WritePng(blue.toStdString(), pvr::Image(8, 8, pvr::PackRgba(0, 0, 255, 255)));
    form.ListView1->selectRow(2);
    e.viewer.dialogs.openAnswers = {blue};
    e.viewer.dialogs.askAnswers = {true};
    form.ImportPicture1Click();
    settle();
    QCOMPARE(colourOf(0), QColor(0, 0, 255));
    QCOMPARE(colourOf(2), QColor(0, 0, 255));
    QCOMPARE(colourOf(1), untouched);
}

// "NAME: saved edit written" tells of the save; the next command, another selection or an Open empties it.
void EditSessionTest::theStatusLineIsEmptiedByTheNextCommandSelectionOrOpen()
{
    // The save lambda checks both the tooltip and the visible status text. Each later step (an
    // undo, a new selection, an Open) must empty them.
    StoreEditorCommand("paint");
    EditViewer e;
    TForm1& form = *e.viewer.form;
    form.ListView1->selectRow(1);
    form.EditInEditor1Click();
    const QString path = e.viewer.Path("Temp/edit/0001_b.png");
    const auto save = [&](int amount) {
        pvr::WritePng(path.toStdString(), Shifted(e.Picture(1), amount));
        e.watcher.Save(path);
        QVERIFY(e.Status().startsWith("b: saved edit written"));
        QVERIFY(form.StatusLine1->text().startsWith("b: saved edit written"));
    };
    save(0x30);
    form.UndoLastChange1->trigger();
    QCOMPARE(form.StatusLine1->text(), QString());
    QCOMPARE(e.Status(), QString());

    save(0x11);
    form.ListView1->selectRow(0);
    QCOMPARE(form.StatusLine1->text(), QString());

    save(0x22);  // still in editing: the save is written whatever the selection
    e.viewer.Open("COPIES.DAT");
    QCOMPARE(form.StatusLine1->text(), QString());
    QCOMPARE(e.Status(), QString());
}

// The settings file named is the one the setting is in: under XDG_CONFIG_HOME when it is set.
void EditSessionTest::anEditorThatCannotStartNamesTheSettingsFile()
{
    // The first word of the stored command is the program the message names. RecordingLauncher
    // still records the attempt but returns false with the set reason. The failed start leaves no
    // edit session behind, and the settings file it names exists.
    StoreEditorCommand("nopaint --x");
    EditViewer e;
    e.launcher.failure = "No such file or directory";
    e.viewer.form->ListView1->selectRow(1);
    e.viewer.form->EditInEditor1Click();
    QCOMPARE(e.viewer.dialogs.Texts(),
             QStringList{"Error: The image editor \"nopaint\" could not be started for b (No such file or directory). "
                         "Choose another one: set VESKAR_EDITOR, or remove \"editor/command\" from " +
                         settings.filePath("veskar/viewer.ini")});
    QVERIFY(QFile::exists(settings.filePath("veskar/viewer.ini")));
    QCOMPARE(e.viewer.form->Edits->Count(), 0);
}

VESKAR_WINDOW_TEST(edit_session_test, EditSessionTest)
#include "edit_session_test.moc"
