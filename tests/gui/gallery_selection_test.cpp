// Several cells of the texture browser at once: Ctrl and Shift clicks, Shift with the keys and Ctrl+A
// select them while the list follows the current cell; the context menu then offers "Export selected..."
// (PNG pictures with their transparency or PVR files, named as export-all names them, the archive's
// files refused, files already there asked about) and "Edit selected in image editor..." (one editing
// each, through the editor seams). The grid's keys move by cells and by lines.
#include <QAction>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QtTest>

#include "app/edit_session.h"
#include "app/editor_launch.h"
#include "app/save_watcher.h"
#include "editor_fakes.h"
#include "encode/encode.h"
#include "gallery/gallery_view.h"
#include "gallery/gallery_window.h"
#include "operations/texture.h"
#include "platform/files.h"
#include "pvr/colour.h"
#include "pvr/picture.h"
#include "viewer_fixture.h"
#include "window_test_main.h"

using namespace veskar;
using namespace veskar::test;

namespace {

// A twiddled ARGB4444 texture with opaque, half and fully transparent texels; three plain ones, the last
// an identical copy of "b".
std::vector<Entry> Entries()
{
    pvr::Image quads(8, 8);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            quads.at(x, y) = y < 4 ? pvr::PackRgba(255, 0, 0, 255)
                                   : (x < 4 ? pvr::PackRgba(0, 0, 255, 136) : pvr::PackRgba(255, 255, 255, 0));
    const std::vector<std::uint8_t> texels = pvr::EncodeData(quads, pvr::pixel::Argb4444, pvr::data::Twiddled).data;
    return {{.pixelFormat = 2,
             .dataFormat = 1,
             .width = 8,
             .height = 8,
             .name = "quads",
             .data = std::string(texels.begin(), texels.end())},
            {.pixelFormat = 1, .dataFormat = 1, .width = 8, .height = 8, .name = "b", .data = Pattern(128, 2)},
            {.pixelFormat = 1, .dataFormat = 1, .width = 8, .height = 8, .name = "c", .data = Pattern(128, 3)},
            {.pixelFormat = 1, .dataFormat = 1, .width = 8, .height = 8, .name = "b_copy", .data = Pattern(128, 2)}};
}

struct Browser {
    ManualWatcher watcher;
    RecordingLauncher launcher;
    Viewer viewer;
    std::string archive;
    GalleryWindow* gallery = nullptr;

    explicit Browser(std::vector<Entry> entries = Entries())
    {
        archive = viewer.base.WriteArchive("G.DAT", entries);
        SetCurrentFolder(viewer.base.Path());
        viewer.form = std::make_unique<TForm1>(viewer.dialogs, ViewerOptions{{ConverterFolder()}, &watcher, &launcher});
        viewer.form->show();
        viewer.Open("G.DAT");
        viewer.form->BrowseTextures1->trigger();
        gallery = viewer.form->Gallery;
        gallery->resize(800, 600);
        QCoreApplication::processEvents();
    }
    TForm1& Form() { return *viewer.form; }
    QPoint Centre(int row) const { return gallery->View->visualRect(gallery->Model().index(row)).center(); }
    void Click(int row, Qt::KeyboardModifiers modifiers = {})
    {
        QTest::mouseClick(gallery->View->viewport(), Qt::LeftButton, modifiers, Centre(row));
        QCoreApplication::processEvents();  // the list follows once the view's handler has returned
        QCoreApplication::processEvents();
    }
    std::vector<int> Selected() const { return gallery->View->SelectedRows(); }
    int ListRow() const
    {
        const QModelIndexList rows = viewer.form->ListView1->selectionModel()->selectedRows();
        return rows.isEmpty() ? -1 : rows.first().row();
    }
    // The browser's right click on a cell, its menu opened.
    void RightClick(int row)
    {
        const QPoint at = Centre(row);
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, gallery->View->viewport()->mapToGlobal(at));
        QCoreApplication::sendEvent(gallery->View->viewport(), &event);
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }
    void Select(const std::vector<int>& rows)
    {
        gallery->View->selectionModel()->clearSelection();
        for (const int row : rows)
            Click(row, Qt::ControlModifier);
    }
    std::string File(const std::string& relative) const { return viewer.base.ReadFile(relative); }
};

// Whether the browser's selection commands are in the main window's menu now.
bool Offered(TForm1& form)
{
    const QList<QAction*> items = form.PopupMenu1->actions();
    return items.contains(form.ExportSelected1) || items.contains(form.EditSelected1);
}

}  // namespace

class GallerySelectionTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { qunsetenv("VESKAR_EDITOR"); }
    void ctrlShiftAndCtrlASelectSeveralCellsAndTheListFollowsTheCurrentOne();
    void keysMoveByCellsAndByLines();
    void theMenuOffersTheSelectionsCommandsOnlyOnSeveralCells();
    void exportSelectedWritesEachTextureUnderItsExportName_data();
    void exportSelectedWritesEachTextureUnderItsExportName();
    void exportSelectedRefusesTheArchivesFilesAndAsksBeforeReplacing();
    void editSelectedOpensEachTextureInTheEditorAndWritesEachSave();
};

void GallerySelectionTest::ctrlShiftAndCtrlASelectSeveralCellsAndTheListFollowsTheCurrentOne()
{
    Browser b;
    b.Click(0);
    QCOMPARE(b.Selected(), std::vector<int>({0}));
    QCOMPARE(b.ListRow(), 0);
    b.Click(2, Qt::ControlModifier);
    QCOMPARE(b.Selected(), std::vector<int>({0, 2}));
    QCOMPARE(b.ListRow(), 2);  // the current cell is the list's row, previewed as a click there would
    QCOMPARE(b.Form().State().current.mark, 2);
    b.Click(0, Qt::ControlModifier);  // off again
    QCOMPARE(b.Selected(), std::vector<int>({2}));
    b.Click(3, Qt::ShiftModifier);  // from the anchor (the cell last clicked) to this one, in the grid's order
    QCOMPARE(b.Selected(), std::vector<int>({0, 1, 2, 3}));
    QCOMPARE(b.ListRow(), 3);
    QCOMPARE(b.gallery->SelectedEntries(), b.Selected());

    // A plain click selects that cell alone again; Shift+Left extends from it.
    b.Click(1);
    QCOMPARE(b.Selected(), std::vector<int>({1}));
    QCOMPARE(b.ListRow(), 1);
    QTest::keyClick(b.gallery->View, Qt::Key_Right, Qt::ShiftModifier);
    QCoreApplication::processEvents();
    QCOMPARE(b.Selected(), std::vector<int>({1, 2}));
    QCOMPARE(b.ListRow(), 2);

    // Ctrl+A: every cell, the list's row left as it was.
    QTest::keyClick(b.gallery->View, Qt::Key_A, Qt::ControlModifier);
    QCoreApplication::processEvents();
    QCOMPARE(b.Selected(), std::vector<int>({0, 1, 2, 3}));
    QCOMPARE(b.ListRow(), 2);

    // A row chosen in the list selects its cell alone.
    b.Form().ListView1->selectRow(0);
    QCOMPARE(b.Selected(), std::vector<int>({0}));
    // With a filter, the entries are the catalogue's, not the cells'.
    b.gallery->FilterEdit->setText("b");
    QTest::keyClick(b.gallery->View, Qt::Key_A, Qt::ControlModifier);
    QCOMPARE(b.gallery->SelectedEntries(), std::vector<int>({1, 3}));
}

void GallerySelectionTest::keysMoveByCellsAndByLines()
{
    std::vector<Entry> many;
    for (int i = 0; i < 50; ++i)
        many.push_back({.pixelFormat = 1,
                        .dataFormat = 1,
                        .width = 4,
                        .height = 4,
                        .name = "t" + std::to_string(i),
                        .data = Pattern(32, static_cast<unsigned>(i))});
    Browser b(many);
    GalleryView& view = *b.gallery->View;
    const int columns = view.Columns();
    QVERIFY(columns > 1 && columns < 50);
    // The cells run left to right and then down, as many to a line as the width holds.
    QCOMPARE(view.visualRect(b.gallery->Model().index(columns)).topLeft(),
             view.visualRect(b.gallery->Model().index(0)).bottomLeft() + QPoint(0, 1));
    QCOMPARE(view.indexAt(b.Centre(columns + 1)).row(), columns + 1);
    b.Click(1);
    const auto press = [&](Qt::Key key) {
        QTest::keyClick(&view, key);
        return view.currentIndex().row();
    };
    QCOMPARE(press(Qt::Key_Down), 1 + columns);
    QCOMPARE(press(Qt::Key_Right), 2 + columns);
    QCOMPARE(press(Qt::Key_Up), 2);
    QCOMPARE(press(Qt::Key_Left), 1);
    QCOMPARE(press(Qt::Key_End), 49);
    QCOMPARE(press(Qt::Key_Down), 49);
    QCOMPARE(press(Qt::Key_Home), 0);
    // The last cell scrolled into view by the end key.
    press(Qt::Key_End);
    QVERIFY(view.viewport()->rect().contains(view.visualRect(b.gallery->Model().index(49))));
    QCOMPARE(view.VisibleRows().back(), 49);
    QTRY_COMPARE(b.ListRow(), 49);
}

void GallerySelectionTest::theMenuOffersTheSelectionsCommandsOnlyOnSeveralCells()
{
    Browser b;
    TForm1& form = b.Form();
    QVERIFY(!Offered(form));
    b.Click(1);
    b.RightClick(1);
    QVERIFY(form.PopupMenu1->isVisible());
    QVERIFY(!Offered(form));
    form.PopupMenu1->hide();

    b.Click(2, Qt::ControlModifier);
    b.RightClick(1);  // a cell of the selection: the selection stays
    QVERIFY(form.PopupMenu1->isVisible());
    QCOMPARE(b.Selected(), std::vector<int>({1, 2}));
    QCOMPARE(b.ListRow(), 1);
    const QList<QAction*> items = form.PopupMenu1->actions();
    QCOMPARE(items.size() >= 3 ? items.mid(items.size() - 2) : items,
             QList<QAction*>({form.ExportSelected1, form.EditSelected1}));
    QVERIFY(items[items.size() - 3]->isSeparator());
    QCOMPARE(form.ExportSelected1->text(), QString("Export selected..."));
    QCOMPARE(form.EditSelected1->text(), QString("Edit selected in image editor..."));
    form.PopupMenu1->hide();
    QCoreApplication::processEvents();
    QVERIFY(!Offered(form) && !form.PopupMenu1->actions().contains(items[items.size() - 3]));

    // The list's own menu never shows them.
    const QPoint at = form.ListView1->visualRect(form.ListView1->model()->index(0, 0)).center();
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, form.ListView1->viewport()->mapToGlobal(at));
    QCoreApplication::sendEvent(form.ListView1->viewport(), &event);
    QTRY_VERIFY(form.PopupMenu1->isVisible());
    QVERIFY(!Offered(form));
    form.PopupMenu1->hide();
}

void GallerySelectionTest::exportSelectedWritesEachTextureUnderItsExportName_data()
{
    QTest::addColumn<bool>("png");
    QTest::newRow("PNG pictures with their alpha") << true;
    QTest::newRow("PVR files") << false;
}

void GallerySelectionTest::exportSelectedWritesEachTextureUnderItsExportName()
{
    QFETCH(bool, png);
    Browser b;
    TForm1& form = b.Form();
    b.Select({0, 2, 3});
    const QString out = b.viewer.Path("out");
    b.viewer.dialogs.askAnswers = {png};
    b.viewer.dialogs.folderAnswers = {out};
    form.ExportSelected1->trigger();
    QCOMPARE(b.viewer.dialogs.asked.size(), 1);
    QVERIFY(b.viewer.dialogs.asked[0].endsWith("[PNG pictures / PVR files]"));
    QVERIFY2(b.viewer.dialogs.asked[0].contains("3 selected textures"), qPrintable(b.viewer.dialogs.asked[0]));
    const QString ext = png ? ".png" : ".pvr";
    QStringList files = QDir(out).entryList(QDir::Files, QDir::Name);
    QCOMPARE(files, QStringList({"0000_quads" + ext, "0002_c" + ext, "0003_b_copy" + ext, "textures.tsv"}));
    QCOMPARE(b.viewer.dialogs.Texts(),
             QStringList{"Veskar textures viewer: 3 of 3 selected textures written into " + out +
                         (png ? " as PNG pictures" : " as PVR files") + " (list: " + out + "/textures.tsv)"});
    QCOMPARE(b.viewer.dialogs.progress.size(), std::size_t{1});
    QCOMPARE(b.viewer.dialogs.progress[0].total, 3);

    const TextureCatalogue& catalogue = *form.State().catalogue;
    for (const int row : {0, 2, 3}) {
        const std::string path = (out + "/" + files[row == 0 ? 0 : row - 1]).toStdString();
        const EntryTexture texture = ReadEntryTexture(b.archive, catalogue, row);
        if (png) {
            const std::string bytes = ReadWholeFile(path);
            if (row == 0)
                QCOMPARE(static_cast<int>(bytes[25]), 6);  // RGBA: the alpha is kept
            QVERIFY(pvr::ReadPng(path).pixels == WholePicture(texture).pixels);
        } else {
            // The PVR file as "Export \"PVR\"" writes it for that texture alone.
            const QString single = b.viewer.Path("single");
            QDir().mkpath(single);
            form.ListView1->selectRow(row);
            b.viewer.dialogs.folderAnswers = {single};
            form.ExtractPVRtexture1Click();
            const std::string name = catalogue.names[static_cast<std::size_t>(row)];
            QCOMPARE(ReadWholeFile(path), b.File("single/(G.DAT)_" + name + ".pvr"));
        }
    }
    if (png) {
        const pvr::Image quads = pvr::ReadPng((out + "/0000_quads.png").toStdString());
        QCOMPARE(pvr::Alpha(quads.at(0, 0)), 255u);
        QCOMPARE(pvr::Alpha(quads.at(1, 6)), 136u);
        QCOMPARE(pvr::Alpha(quads.at(6, 6)), 0u);
    }
    // The folder's list names the three rows, so that import-all reads them back.
    const QStringList table = QString::fromStdString(b.File("out/textures.tsv")).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(table.size(), 4);
    QVERIFY(table[1].startsWith("0\t") && table[2].startsWith("2\t") && table[3].startsWith("3\t"));
}

void GallerySelectionTest::exportSelectedRefusesTheArchivesFilesAndAsksBeforeReplacing()
{
    Browser b;
    TForm1& form = b.Form();
    auto& dialogs = b.viewer.dialogs;
    b.Select({0, 1});
    const QString out = b.viewer.Path("out");
    QDir().mkpath(out);
    const std::string archiveBefore = b.File("G.DAT");

    // A name of the export that is the archive itself (a link to it): refused, nothing written or asked.
    QVERIFY(QFile::link(b.viewer.Path("G.DAT"), out + "/0001_b.png"));
    dialogs.askAnswers = {true};
    dialogs.folderAnswers = {out};
    form.ExportSelected1->trigger();
    QCOMPARE(dialogs.messages.size(), std::size_t{1});
    QCOMPARE(dialogs.messages[0].kind, MessageKind::Error);
    QVERIFY2(dialogs.messages[0].text.contains("Nothing was written"), qPrintable(dialogs.messages[0].text));
    QCOMPARE(dialogs.asked.size(), 1);  // the format alone
    QCOMPARE(QDir(out).entryList(QDir::Files | QDir::System), QStringList{"0001_b.png"});
    QCOMPARE(b.File("G.DAT"), archiveBefore);
    QVERIFY(QFile::remove(out + "/0001_b.png"));

    // A file already there is asked about; kept, only the other texture is written.
    b.viewer.base.WriteFile("out/0001_b.png", "my own picture");
    dialogs.messages.clear();
    dialogs.asked.clear();
    dialogs.askAnswers = {true, false};
    dialogs.folderAnswers = {out};
    form.ExportSelected1->trigger();
    QCOMPARE(dialogs.asked.size(), 2);
    QCOMPARE(dialogs.asked[1], "Export selected: 1 file of the 2 selected textures already is in " + out +
                                   ": 0001_b.png.\nReplace it? Kept, only the other textures are written. "
                                   "[Replace / Keep it]");
    QCOMPARE(b.File("out/0001_b.png"), std::string("my own picture"));
    QVERIFY(b.viewer.base.Exists("out/0000_quads.png"));
    QCOMPARE(dialogs.Texts(), QStringList{"Veskar textures viewer: 1 of 2 selected textures written into " + out +
                                          " as PNG pictures (list: " + out +
                                          "/textures.tsv)\n1 file already there "
                                          "was kept as it was: 0001_b.png."});

    // Replaced when the user says so; the list keeps the line of the row written before.
    dialogs.askAnswers = {true, true};
    dialogs.folderAnswers = {out};
    dialogs.messages.clear();
    b.Select({1});
    form.ExportSelected1->trigger();
    QVERIFY(pvr::ReadPng((out + "/0001_b.png").toStdString()).pixels ==
            WholePicture(ReadEntryTexture(b.archive, *form.State().catalogue, 1)).pixels);
    QVERIFY2(dialogs.messages.back().text.startsWith("1 of 1 selected texture written"),
             qPrintable(dialogs.Texts().join("\n")));
    const QStringList table = QString::fromStdString(b.File("out/textures.tsv")).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(table.size(), 3);
    QVERIFY(table[1].startsWith("0\t") && table[2].startsWith("1\t"));

    // Cancelled at the folder: nothing asked after it, nothing shown.
    dialogs.messages.clear();
    dialogs.askAnswers = {true};
    form.ExportSelected1->trigger();
    QVERIFY(dialogs.messages.empty());
}

void GallerySelectionTest::editSelectedOpensEachTextureInTheEditorAndWritesEachSave()
{
    StoreEditorCommand("");
    Browser b;
    TForm1& form = b.Form();
    auto& dialogs = b.viewer.dialogs;
    b.Select({0, 1});
    dialogs.editorAnswers = {"paint '%f'"};
    dialogs.askAnswers = {false};  // "b" has an identical copy: only this one
    form.EditSelected1->trigger();
    const QString first = b.viewer.Path("Temp/edit/0000_quads.png"), second = b.viewer.Path("Temp/edit/0001_b.png");
    QCOMPARE(b.launcher.started, QStringList({"paint | " + first, "paint | " + second}));
    QCOMPARE(b.watcher.watched, QStringList({first, second}));
    QCOMPARE(dialogs.editorOffers.size(), std::size_t{1});  // the editor chosen once
    QCOMPARE(dialogs.asked.size(), 1);
    QVERIFY(dialogs.asked[0].contains("b has 1 identical copies (rows 3)"));
    QCOMPARE(form.StatusLine1->toolTip(), QString("2 textures in editing (quads, b); every save is written"));
    QCOMPARE(form.Edits->Count(), 2);

    // Each save goes into its own texture, as an edit save does.
    pvr::Image edited = pvr::ReadPng(second.toStdString());
    for (pvr::Rgba& p : edited.pixels)
        p ^= pvr::PackRgba(0x30, 0x30, 0x30, 0);
    pvr::WritePng(second.toStdString(), edited);
    const std::string before = b.File("G.DAT");
    b.watcher.Save(second);
    QCOMPARE(form.StatusLine1->toolTip(), QString("b: saved edit written"));
    QVERIFY(b.File("G.DAT") != before);
    const TextureCatalogue& catalogue = *form.State().catalogue;
    QVERIFY(WholePicture(ReadEntryTexture(b.archive, catalogue, 1)).pixels !=
            WholePicture(ReadEntryTexture(b.archive, catalogue, 3)).pixels);
    QVERIFY(dialogs.messages.empty());

    // An editor that cannot start says so once, not once a texture.
    b.launcher.failure = "no such program";
    b.launcher.started.clear();
    b.Select({2, 3});
    form.EditSelected1->trigger();
    QCOMPARE(b.launcher.started.size(), 1);
    QCOMPARE(dialogs.messages.size(), std::size_t{1});
    QVERIFY(dialogs.messages[0].text.contains("could not be started for c"));
}

VESKAR_WINDOW_TEST(gallery_selection_test, GallerySelectionTest)
#include "gallery_selection_test.moc"
