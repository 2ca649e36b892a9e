// Other programs' writes into the archive the viewer has open: veskar-tex's import and undo refresh the
// textures their journal records name (list, Display, browser), a write the journal does not tell of
// reloads the archive, the viewer's own writes are not taken for another program's, and the line under
// the list says what happened. The watcher's reports are given by the test; the real watcher reports one
// change for a whole write.
#include <QDir>
#include <QLabel>
#include <QProcess>
#include <QSignalSpy>
#include <QtTest>

#include "app/archive_watcher.h"
#include "app/qt_archive_watcher.h"
#include "gallery/gallery_view.h"
#include "gallery/gallery_window.h"
#include "pvr/colour.h"
#include "pvr/picture.h"
#include "viewer_fixture.h"
#include "window_test_main.h"

using namespace veskar;
using namespace veskar::test;

namespace {

class ManualArchiveWatcher : public ArchiveWatcher {
public:
    QString watched;
    void Watch(const QString& archivePath) override { watched = archivePath; }
    void Change() { emit Changed(); }
};

Entry Texture(const std::string& name, unsigned seed) { return Entry{1, 0x01, 8, 8, name, Pattern(128, seed)}; }

struct OutsideViewer {
    ManualArchiveWatcher watcher;
    Viewer viewer;
    std::string archive;
    GalleryWindow* gallery = nullptr;
    OutsideViewer()
    {
        archive = viewer.base.WriteArchive("OUT.DAT", {Texture("a", 1), Texture("b", 2), Texture("c", 3)});
        SetCurrentFolder(viewer.base.Path());
        ViewerOptions options{{ConverterFolder()}};
        options.archiveWatcher = &watcher;
        viewer.form = std::make_unique<TForm1>(viewer.dialogs, options);
        viewer.form->show();
        viewer.Open("OUT.DAT");
        viewer.form->BrowseTextures1->trigger();
        gallery = viewer.form->Gallery;
        gallery->resize(800, 600);
        Settle();
    }
    void Settle()
    {
        QCoreApplication::processEvents();
        gallery->RequestVisible();
        for (int i = 0; i < 500 && !gallery->Thumbnails().WaitIdle(10); ++i)
            QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }
    QColor Cell(int row)
    {
        Settle();
        auto* delegate = static_cast<GalleryDelegate*>(gallery->View->itemDelegate());
        const QRect box = delegate->PictureBox(gallery->View->visualRect(gallery->Model().index(row)));
        return gallery->View->viewport()->grab().toImage().pixelColor(box.topLeft() + QPoint(4, 4));
    }
    QString Status() const { return viewer.form->StatusLine1->toolTip(); }
    QString Picture(const std::string& name, pvr::Rgba colour)
    {
        const QString path = viewer.Path(name);
        pvr::WritePng(path.toStdString(), pvr::Image(8, 8, colour));
        return path;
    }
    // veskar-tex on the same base folder and archive.
    int Tex(const QStringList& arguments)
    {
        QProcess tex;
        tex.start(VESKAR_TEX, QStringList{"--base", Q(viewer.base.Path())} + arguments);
        if (!tex.waitForFinished(30000))
            return -1;
        return tex.exitCode();
    }
};

}  // namespace

class ArchiveRefreshTest : public QObject {
    Q_OBJECT
private slots:
    void veskarTexWritesRefreshTheRowsTheirRecordsName();
    void aWriteWithoutARecordReloadsTheArchive();
    void theViewersOwnWritesAreNotAnotherProgramsAndOpenWatchesTheNewArchive();
    void theWatcherReportsOneChangeForAWholeWrite();
};

void ArchiveRefreshTest::veskarTexWritesRefreshTheRowsTheirRecordsName()
{
    OutsideViewer o;
    TForm1& form = *o.viewer.form;
    QCOMPARE(o.watcher.watched, o.viewer.Path("OUT.DAT"));
    form.ListView1->selectRow(1);
    QCoreApplication::processEvents();
    const QColor first = o.Cell(0), third = o.Cell(2);
    const QImage shownBefore = form.Form2->Image1->CurrentPicture().image;

    QCOMPARE(o.Tex({"import", Q(o.archive), "1", o.Picture("red.png", pvr::PackRgba(255, 0, 0, 255))}), 0);
    o.watcher.Change();
    QCOMPARE(o.Status(), QString("OUT.DAT was changed by another program: row 1 b refreshed"));
    QCOMPARE(o.Cell(1), QColor(255, 0, 0));
    QCOMPARE(o.Cell(0), first);
    QCOMPARE(o.Cell(2), third);
    if (!ConverterFolder().isEmpty())
        QCOMPARE(form.Form2->Image1->CurrentPicture().image.pixelColor(2, 2), QColor(255, 0, 0));
    QVERIFY(o.viewer.dialogs.messages.empty());

    // A second report of the same change does nothing; the next action empties the line.
    o.watcher.Change();
    QCOMPARE(o.Status(), QString("OUT.DAT was changed by another program: row 1 b refreshed"));
    form.ListView1->selectRow(0);
    QCOMPARE(o.Status(), QString());

    // The undo of it brings the old texture back.
    QCOMPARE(o.Tex({"undo", Q(o.archive)}), 0);
    o.watcher.Change();
    QCOMPARE(o.Status(), QString("OUT.DAT was changed by another program: row 1 b refreshed"));
    QVERIFY(o.Cell(1) != QColor(255, 0, 0));
    form.ListView1->selectRow(1);
    QCoreApplication::processEvents();
    if (!ConverterFolder().isEmpty())
        QCOMPARE(form.Form2->Image1->CurrentPicture().image, shownBefore);

    // Two writes seen as one change: both rows named.
    QCOMPARE(o.Tex({"import", Q(o.archive), "0", o.Picture("green.png", pvr::PackRgba(0, 255, 0, 255))}), 0);
    QCOMPARE(o.Tex({"import", Q(o.archive), "2", o.Picture("blue.png", pvr::PackRgba(0, 0, 255, 255))}), 0);
    o.watcher.Change();
    QCOMPARE(o.Status(), QString("OUT.DAT was changed by another program: rows 0 a, 2 c refreshed"));
    QCOMPARE(o.Cell(0), QColor(0, 255, 0));
    QCOMPARE(o.Cell(2), QColor(0, 0, 255));

    // Forgetting the journal changes nothing shown and says nothing.
    form.ListView1->selectRow(0);
    QCOMPARE(o.Tex({"forget", Q(o.archive)}), 0);
    o.watcher.Change();
    QCOMPARE(o.Status(), QString());
    QVERIFY(o.viewer.dialogs.messages.empty());
}

void ArchiveRefreshTest::aWriteWithoutARecordReloadsTheArchive()
{
    OutsideViewer o;
    TForm1& form = *o.viewer.form;
    form.ListView1->selectRow(2);
    QCoreApplication::processEvents();
    // Another program renames texture b in its header, journal or not.
    std::string bytes = ReadWholeFile(o.archive);
    bytes[std::stoul(o.viewer.base.Offsets()[1], nullptr, 16) + 16] = 'z';
    WriteWholeFile(o.archive, bytes);
    o.watcher.Change();
    QCOMPARE(o.Status(), QString("OUT.DAT was changed by another program: reloaded (its journal does not say which "
                                 "textures were written)"));
    QCOMPARE(o.viewer.Column(0), QStringList({"a", "z", "c"}));
    QCOMPARE(form.ListView1->selectionModel()->selectedRows().value(0).row(), 2);
    QCOMPARE(form.State().current.mark, 2);
    QCOMPARE(o.gallery->Model().rowCount(), 3);
    QVERIFY(o.viewer.dialogs.messages.empty());

    // The archive removed: the list stays as it was, and the line says so.
    QVERIFY(QFile::remove(Q(o.archive)));
    o.watcher.Change();
    QCOMPARE(o.Status(),
             QString("OUT.DAT was removed or renamed by another program; the list shows it as it was opened"));
    QCOMPARE(form.ListView1->rowCount(), 3);
}

void ArchiveRefreshTest::theViewersOwnWritesAreNotAnotherProgramsAndOpenWatchesTheNewArchive()
{
    OutsideViewer o;
    TForm1& form = *o.viewer.form;
    form.ListView1->selectRow(1);
    QCoreApplication::processEvents();
    o.viewer.dialogs.openAnswers = {o.Picture("red.png", pvr::PackRgba(255, 0, 0, 255))};
    form.ImportPicture1Click();
    QVERIFY(o.viewer.dialogs.messages.back().text.startsWith("Imported"));
    o.watcher.Change();
    form.UndoLastChange1->trigger();
    o.watcher.Change();
    QCOMPARE(o.Status(), QString());

    // A refused write leaves nothing to report either.
    o.viewer.dialogs.openAnswers = {o.Picture("small.png", pvr::PackRgba(255, 0, 0, 255))};
    pvr::WritePng(o.viewer.Path("small.png").toStdString(), pvr::Image(4, 4, pvr::PackRgba(1, 2, 3, 255)));
    form.ImportPicture1Click();
    o.watcher.Change();
    QCOMPARE(o.Status(), QString());

    o.viewer.base.WriteArchive("NEXT.DAT", {Texture("n", 9)});
    o.viewer.Open("NEXT.DAT");
    QCOMPARE(o.watcher.watched, o.viewer.Path("NEXT.DAT"));
    o.viewer.base.WriteFile("NOINDEX.DAT", std::string(64, '\0'));
    o.viewer.Open("NOINDEX.DAT");
    QCOMPARE(o.watcher.watched, QString());
}

void ArchiveRefreshTest::theWatcherReportsOneChangeForAWholeWrite()
{
    BaseFolder base;
    const std::string archive = base.WriteArchive("W.DAT", {Texture("a", 1), Texture("b", 2)});
    QtArchiveWatcher watcher(nullptr, 200);
    QSignalSpy changed(&watcher, &ArchiveWatcher::Changed);
    watcher.Watch(Q(archive));

    // The first write makes the journal folder, its record and the archive's bytes: one report.
    const QString picture = Q(base.Path() + "/red.png");
    pvr::WritePng(picture.toStdString(), pvr::Image(8, 8, pvr::PackRgba(255, 0, 0, 255)));
    QCOMPARE(QProcess::execute(VESKAR_TEX, {"--base", Q(base.Path()), "import", Q(archive), "1", picture}), 0);
    QTRY_COMPARE_WITH_TIMEOUT(changed.size(), 1, 5000);
    QTest::qWait(600);
    QCOMPARE(changed.size(), 1);
    // The journal folder made meanwhile is watched too: an undo is seen.
    QCOMPARE(QProcess::execute(VESKAR_TEX, {"--base", Q(base.Path()), "undo", Q(archive)}), 0);
    QTRY_COMPARE_WITH_TIMEOUT(changed.size(), 2, 5000);

    watcher.Watch(QString());
    QCOMPARE(QProcess::execute(VESKAR_TEX, {"--base", Q(base.Path()), "redo", Q(archive)}), 0);
    QTest::qWait(600);
    QCOMPARE(changed.size(), 2);
}

VESKAR_WINDOW_TEST(archive_refresh_test, ArchiveRefreshTest)
#include "archive_refresh_test.moc"
