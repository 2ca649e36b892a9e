// The viewer's side of the emulator's texture packs, and the questions it asks before it loses the
// user's work: the inspector's emulator file name, the browser's filter by a dump's name, dumped
// pictures dropped on the browser and on the main window, "Import texture pack...", "Export all..."
// over pictures edited since, and "Import picture..." when the result loses part of the texture.
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

#include "app/form1.h"
#include "encode/encode.h"
#include "gallery/gallery_window.h"
#include "inspector/inspector_window.h"
#include "operations/batch.h"
#include "operations/packs.h"
#include "pictures.h"
#include "pvr/picture.h"
#include "viewer_fixture.h"
#include "window_test_main.h"

using namespace veskar;
using namespace veskar::test;

namespace {

// An opaque colour used only for pictures the tests write, so finding it in a texture shows which
// file was imported.
const pvr::Rgba kBlue = pvr::PackRgba(0, 0, 255, 255);

// A texture with transparent texels and its identical copy, a palettised one, two identical red ones
// and a green one of sides of its own.
enum Row { kClear, kPalette, kRed1, kRed2, kGreen16, kClearCopy };

// Row 0 "clear" is ARGB4444 red with its bottom row (y = 7) fully transparent, and row 5 "clear2"
// has the same bytes. Rows 2 and 3 share one RGB565 red encoding, so they are identical copies
// with one dump name. Row 4 is a 16 x 16 green of its own sides. Row 1 is 4-bit palettised, every
// texel grey colour 3.
std::vector<Entry> Entries()
{
    pvr::Image clear(8, 8, kRed);
    for (int x = 0; x < 8; ++x)
        clear.at(x, 7) = pvr::PackRgba(255, 255, 255, 0);
    const std::string clearData = Bytes(pvr::EncodeData(clear, pvr::pixel::Argb4444, pvr::data::Twiddled).data);
    const std::string red =
        Bytes(pvr::EncodeData(pvr::Image(8, 8, kRed), pvr::pixel::Rgb565, pvr::data::Twiddled).data);
    const pvr::Palette grey = pvr::GreyRamp(16);
    // A 4-bit index reaches 16 colours, so only the ramp's first 16 are given to the encoder.
    const std::vector<pvr::Rgba> sixteen(grey.colours.begin(), grey.colours.begin() + 16);
    return {
        {.pixelFormat = 2, .dataFormat = 1, .width = 8, .height = 8, .name = "clear", .data = clearData},
        {.pixelFormat = 1,
         .dataFormat = 5,
         .width = 8,
         .height = 8,
         .name = "pal",
         .data = Bytes(pvr::EncodeIndexed(pvr::Image(8, 8, grey.colours[3]), pvr::data::Pal4, sixteen).data)},
        {.pixelFormat = 1, .dataFormat = 1, .width = 8, .height = 8, .name = "red", .data = red},
        {.pixelFormat = 1, .dataFormat = 1, .width = 8, .height = 8, .name = "red2", .data = red},
        {.pixelFormat = 1,
         .dataFormat = 1,
         .width = 16,
         .height = 16,
         .name = "green",
         .data = Bytes(pvr::EncodeData(pvr::Image(16, 16, kGreen), pvr::pixel::Rgb565, pvr::data::Twiddled).data)},
        {.pixelFormat = 2, .dataFormat = 1, .width = 8, .height = 8, .name = "clear2", .data = clearData},
    };
}

// Each test builds its own fixture, so the archive G.DAT starts from the same bytes every time.
struct Packs {
    Viewer viewer;
    std::string archive;

    Packs() : viewer({ConverterFolder()})
    {
        archive = viewer.base.WriteArchive("G.DAT", Entries());
        viewer.Open("G.DAT");
    }
    TForm1& Form() { return *viewer.form; }
    const TextureCatalogue& Catalogue() { return *Form().State().catalogue; }
    // The file name a dump of this row gets, from the current one of the row's pack names.
    std::string DumpName(int row) { return PackFileName(RowPackNames(archive, Catalogue(), row).current); }
    std::string ArchiveBytes() const { return viewer.base.ReadFile("G.DAT"); }
    // Writes the picture as PNG into the fixture's folder and returns its full path, ready to drop
    // or import.
    std::string File(const std::string& name, const pvr::Image& picture) const
    {
        const std::string path = viewer.base.Path() + "/" + name;
        pvr::WritePng(path, picture);
        return path;
    }
    GalleryWindow& Browser()
    {
        Form().BrowseTextures1->trigger();
        return *Form().Gallery;
    }
    // Returns -1 when nothing is selected, which the drop cases compare against.
    int ListRow() const
    {
        const QModelIndexList rows = viewer.form->ListView1->selectionModel()->selectedRows();
        return rows.isEmpty() ? -1 : rows.first().row();
    }
    QString Status() const { return viewer.form->StatusLine1->toolTip(); }
};

// Sends a drag-enter and then a drop at the widget's centre, both synchronously. The drop is sent
// even if the enter was refused. The mime data lives until the function returns, which covers both
// events. entered, when given, receives whether the enter was accepted.
void Drop(QWidget& target, const std::vector<std::string>& paths, bool* entered = nullptr)
{
    QMimeData data;
    QList<QUrl> urls;
    for (const std::string& path : paths)
        urls << QUrl::fromLocalFile(QString::fromStdString(path));
    data.setUrls(urls);
    const QPoint at = target.rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&target, &enter);
    if (entered)
        *entered = enter.isAccepted();
    QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&target, &drop);
}

}  // namespace

class EmulatorPacksTest : public QObject {
    Q_OBJECT

private slots:
    void theInspectorShowsTheEmulatorFileNameOrWhyNot();
    void theBrowsersFilterFindsATextureByItsDumpsName();
    void dumpsDroppedOnTheBrowserSelectTheirTexture();
    void dumpsDroppedOnTheMainWindowSelectTheirTexture();
    void importTexturePackAsksThenWrites();
    void exportAllAsksBeforeReplacingEditedPictures();
    void importPictureAsksBeforeLosingTransparency();
};

void EmulatorPacksTest::theInspectorShowsTheEmulatorFileNameOrWhyNot()
{
    Packs p;
    InspectorWindow window;
    window.ShowTexture(p.archive, p.Catalogue(), kRed1);
    // The name a dump has, then the older one packs may use (the name without the control bits).
    const PackNames names = RowPackNames(p.archive, p.Catalogue(), kRed1);
    QVERIFY(names.olderPlain != names.current);
    QVERIFY2(window.FactsLabel->text().contains("<b>Emulator file name</b></td><td>" + Q(PackFileName(names.current)) +
                                                "; older packs: " + Q(PackFileName(names.olderPlain)) + "</td>"),
             qPrintable(window.FactsLabel->text()));

    // A palettised texture gets no name. The reason given is that its name includes the palette's
    // and the archive has none.
    window.ShowTexture(p.archive, p.Catalogue(), kPalette);
    const QString facts = window.FactsLabel->text();
    QVERIFY2(facts.contains("<b>Emulator file name</b></td><td>- (palettised (4-bit, data format 0x05): its name "
                            "includes its palette's; the archive holds no palette"),
             qPrintable(facts));
    QVERIFY(!facts.contains("give the palette"));  // the viewer has no such option
}

void EmulatorPacksTest::theBrowsersFilterFindsATextureByItsDumpsName()
{
    Packs p;
    GalleryWindow& g = p.Browser();
    const QString dump = Q(p.DumpName(kGreen16));
    // Matches the full name, the name without its last four characters, and the name in capitals,
    // so the match ignores case. Each finds only the green row.
    for (const QString& typed : {dump, dump.chopped(4), dump.toUpper()}) {
        g.FilterEdit->setText(typed);
        QTRY_COMPARE(g.Model().rowCount(), 1);
        QCOMPARE(g.Model().EntryAt(0), int(kGreen16));
        QCOMPARE(g.windowTitle(), QString("Textures - G.DAT (1 of 6 textures)"));
    }
    // Identical copies share their name; a name of no texture shows none; names still filter by name.
    g.FilterEdit->setText(Q(p.DumpName(kRed1)));
    QTRY_COMPARE(g.Model().rowCount(), 2);
    g.FilterEdit->setText("1.png");
    QCOMPARE(g.Model().rowCount(), 0);
    g.FilterEdit->setText("clear");
    QCOMPARE(g.Model().rowCount(), 2);
}

// byName is a blue picture under red's dump name, and it still selects red, so the name wins over
// the picture. shot.png is found by matching its green 16 x 16 picture. nothing.png has 5 x 5
// sides, which no texture has. broken.png cannot be read. Every file is still accepted on
// entering.
void EmulatorPacksTest::dumpsDroppedOnTheBrowserSelectTheirTexture()
{
    Packs p;
    GalleryWindow& g = p.Browser();
    const std::string byName = p.File(p.DumpName(kRed1), pvr::Image(8, 8, kBlue));  // the name decides
    const std::string byPicture = p.File("shot.png", pvr::Image(16, 16, kGreen));
    const std::string nothing = p.File("nothing.png", pvr::Image(5, 5, kBlue));
    const std::string broken = p.viewer.base.Path() + "/broken.png";
    p.viewer.base.WriteFile("broken.png", "not a picture");
    struct Case {
        std::string path;
        int row;  // the list row selected after (-1: the one before stays)
        QString status;
    };
    const std::vector<Case> cases = {
        {byName, kRed1,
         Q(p.DumpName(kRed1)) + " is 2 textures (rows 2, 3), found by its name: showing the first, \"red\" (row 2)."},
        {byPicture, kGreen16, "shot.png is texture \"green\" (row 4), found by its picture (exact)."},
        {nothing, -1,
         "No texture of G.DAT is nothing.png: its name is none of the textures' emulator names, and no texture of its "
         "sides comes within 40 dB of its picture."},
        {broken, -1, "broken.png was not looked up: "},
    };
    for (const Case& c : cases) {
        const int before = p.ListRow();
        bool entered = false;
        g.StatusLabel->clear();
        Drop(g, {c.path}, &entered);
        QVERIFY(entered);
        // Waits until the lookup has finished, that is, the status is neither empty nor still
        // "Looking".
        QTRY_VERIFY(!g.StatusLabel->text().startsWith("Looking") && !g.StatusLabel->text().isEmpty());
        QVERIFY2(g.StatusLabel->text().startsWith(c.status), qPrintable(g.StatusLabel->text()));
        QTRY_COMPARE(p.ListRow(), c.row < 0 ? before : c.row);
    }
    // A texture the filter hides is shown: the filter is cleared.
    g.FilterEdit->setText("clear");
    Drop(g, {byPicture});
    QTRY_VERIFY(g.StatusLabel->text().endsWith("The filter was cleared to show it."));
    QVERIFY(g.FilterEdit->text().isEmpty());
    QTRY_COMPARE(p.ListRow(), int(kGreen16));
    // Files a pack's loader does not read are not taken.
    bool entered = true;
    p.viewer.base.WriteFile("notes.txt", "x");
    Drop(g, {p.viewer.base.Path() + "/notes.txt"}, &entered);
    QVERIFY(!entered);
}

// The same lookup on the main window: the dump's name finds the green row, and the result goes to
// the status line.
void EmulatorPacksTest::dumpsDroppedOnTheMainWindowSelectTheirTexture()
{
    Packs p;
    const std::string dump = p.File(p.DumpName(kGreen16), pvr::Image(16, 16, kGreen));
    bool entered = false;
    Drop(p.Form(), {dump}, &entered);
    QVERIFY(entered);
    QTRY_COMPARE(p.ListRow(), int(kGreen16));
    QTRY_COMPARE(p.Status(), Q(p.DumpName(kGreen16)) + " is texture \"green\" (row 4), found by its name.");
}

// A fresh fixture for each answer. The pack holds red's dump in a subfolder at twice the sides,
// and abc.png, whose name matches no texture. Red's name covers rows 2 and 3, so one picture goes
// into two rows. The counts in the question give 1 to import and 1 not in this archive.
void EmulatorPacksTest::importTexturePackAsksThenWrites()
{
    for (const bool yes : {false, true}) {
        Packs p;
        QSignalSpy written(&p.Form(), &TForm1::RowsWritten);
        const std::string pack = p.viewer.base.Path() + "/pack";
        QVERIFY(QDir().mkpath(Q(pack + "/sub")));
        pvr::WritePng(pack + "/sub/" + p.DumpName(kRed1), pvr::Image(16, 16, kBlue));  // twice the sides
        pvr::WritePng(pack + "/abc.png", pvr::Image(8, 8, kBlue));                     // no texture's name
        const std::string before = p.ArchiveBytes();
        p.viewer.dialogs.folderAnswers = {Q(pack)};
        p.viewer.dialogs.askAnswers = {yes};
        QVERIFY(p.Form().PopupMenu1->actions().contains(p.Form().ImportTexturePack1));
        p.Form().ImportTexturePack1->trigger();
        QCOMPARE(p.viewer.dialogs.asked.size(), 1);
        QCOMPARE(p.viewer.dialogs.asked[0],
                 "Import texture pack: Texture pack " + Q(pack) +
                     " into G.DAT:\n1 would be imported, 0 unchanged, 1 not "
                     "in this archive, 0 failed\n\nImport 1 picture into 2 rows of G.DAT? (Undo last change takes them "
                     "back.) [Import / Cancel]");
        // Cancelling leaves the bytes alone, emits no RowsWritten, and reports in the status line
        // only.
        if (!yes) {
            QCOMPARE(p.ArchiveBytes(), before);
            QCOMPARE(written.size(), 0);
            QCOMPARE(p.Status(), "The texture pack " + Q(pack) + " was not imported: G.DAT was left as it was.");
            QVERIFY(p.viewer.dialogs.messages.empty());
            continue;
        }
        QVERIFY(p.ArchiveBytes() != before);
        QCOMPARE(written.size(), 1);
        // One signal lists both rows written. The 16 x 16 picture still puts blue at texel (3, 3)
        // of each 8 x 8 texture.
        QCOMPARE(written[0][0].value<QList<int>>(), QList<int>({kRed1, kRed2}));
        for (const int row : {kRed1, kRed2})
            QCOMPARE(WholePicture(ReadEntryTexture(p.archive, p.Catalogue(), row)).at(3, 3), kBlue);
        QCOMPARE(p.viewer.dialogs.messages.size(), std::size_t{1});
        QVERIFY2(
            p.viewer.dialogs.messages[0].text.startsWith("Texture pack " + Q(pack) +
                                                         " into G.DAT:\n1 imported, 0 "
                                                         "unchanged, 1 not in this archive, 0 failed\n2 rows written"),
            qPrintable(p.viewer.dialogs.messages[0].text));
    }
}

// The first export writes every row and asks nothing. Red's exported picture is then overwritten
// with blue, so the second export finds it edited and asks. Keep writes 5 of 6 and leaves the
// blue. Replace writes 6 of 6 and puts red back.
void EmulatorPacksTest::exportAllAsksBeforeReplacingEditedPictures()
{
    for (const bool yes : {false, true}) {
        Packs p;
        const std::string out = p.viewer.base.Path() + "/out";
        const std::string edited = ExportFileName(kRed1, "red", ExportFormat::Png);
        p.viewer.dialogs.folderAnswers = {Q(out), Q(out)};
        p.Form().ExportAll1Click();
        QVERIFY(p.viewer.dialogs.asked.isEmpty());  // nothing edited yet
        pvr::WritePng(out + "/" + edited, pvr::Image(8, 8, kBlue));
        p.viewer.dialogs.messages.clear();
        p.viewer.dialogs.askAnswers = {yes};
        p.Form().ExportAll1Click();
        QCOMPARE(p.viewer.dialogs.asked, QStringList({"Export all: 1 picture in " + Q(out) +
                                                      " differs from what the last export there wrote, "
                                                      "so it was kept: " +
                                                      Q(edited) +
                                                      ".\nReplace it with the texture's picture? The edits in "
                                                      "it are lost then. [Replace / Keep them]"}));
        QCOMPARE(p.viewer.dialogs.messages.size(), std::size_t{1});
        const QString closing = p.viewer.dialogs.messages[0].text;
        const pvr::Image now = pvr::ReadPicture(out + "/" + edited);
        if (yes) {
            QCOMPARE(now.at(0, 0), kRed);
            QVERIFY2(closing.startsWith("6 of 6 textures written into " + Q(out)), qPrintable(closing));
            QVERIFY2(closing.contains("1 of the 1 pictures edited since the last export were replaced"),
                     qPrintable(closing));
        } else {
            QCOMPARE(now.at(0, 0), kBlue);
            QVERIFY2(closing.startsWith("5 of 6 textures written into " + Q(out)), qPrintable(closing));
            QVERIFY2(closing.endsWith("1 picture edited since the last export was kept as it was: " + Q(edited) + "."),
                     qPrintable(closing));
        }
        // The table still lists every row, once.
        const QStringList table = Q(p.viewer.base.ReadFile("out/textures.tsv")).split('\n', Qt::SkipEmptyParts);
        QCOMPARE(table.size(), 7);
        for (int row = 0; row < 6; ++row)
            QCOMPARE(table[row + 1].section('\t', 0, 0), QString::number(row));
        // A third export finds nothing edited: the table knows what is there.
        p.viewer.dialogs.asked.clear();
        p.viewer.dialogs.folderAnswers = {Q(out)};
        p.Form().ExportAll1Click();
        // After Replace, the file matches the last export again and nothing is asked. After Keep,
        // the blue file still differs and the question comes again.
        QCOMPARE(p.viewer.dialogs.asked.size(), yes ? 0 : 1);
    }
}

void EmulatorPacksTest::importPictureAsksBeforeLosingTransparency()
{
    // Answers: the copies' question (write them too?), then the losses' question.
    struct Case {
        bool copies, write;
    };
    // Every pair of answers to the two questions. Each case builds a new fixture, so the archive
    // starts unchanged.
    for (const Case c : {Case{false, false}, Case{false, true}, Case{true, false}, Case{true, true}}) {
        Packs p;
        // A fully opaque picture, so importing it into "clear" loses the transparent bottom row.
        const std::string opaque = p.File("opaque.png", pvr::Image(8, 8, kBlue));
        const std::string before = p.ArchiveBytes();
        p.Form().ListView1->selectRow(kClear);
        QCoreApplication::processEvents();  // its preview
        p.viewer.dialogs.messages.clear();
        p.viewer.dialogs.openAnswers = {Q(opaque)};
        p.viewer.dialogs.askAnswers = {c.copies, c.write};
        p.Form().ImportPicture1Click();
        // Both questions are always asked, the copies question before the losses question,
        // whatever the first answer.
        QCOMPARE(p.viewer.dialogs.asked.size(), 2);
        QVERIFY2(
            p.viewer.dialogs.asked[1].startsWith("Import picture: Importing " + Q(opaque) +
                                                 " into texture \"clear\" "
                                                 "(row 0) would lose part of it:\nThe picture has no transparency"),
            qPrintable(p.viewer.dialogs.asked[1]));
        QVERIFY(p.viewer.dialogs.asked[1].endsWith("\n\nWrite the texture anyway? [Write / Keep the texture]"));
        // Texel (0, 7) of the copy lies in the transparent row. It is blue only when the copy was
        // written too.
        const pvr::Rgba corner = WholePicture(ReadEntryTexture(p.archive, p.Catalogue(), kClearCopy)).at(0, 7);
        // Keep leaves the bytes alone and reports in the status line without a dialog. Write puts
        // blue into row 0's formerly transparent corner.
        if (!c.write) {
            QCOMPARE(p.ArchiveBytes(), before);
            QCOMPARE(p.Status(), "Texture \"clear\" (row 0) was left as it was: " + Q(opaque) + " was not imported.");
            QVERIFY(p.viewer.dialogs.messages.empty());
        } else {
            QVERIFY(p.ArchiveBytes() != before);
            QCOMPARE(WholePicture(ReadEntryTexture(p.archive, p.Catalogue(), kClear)).at(0, 7), kBlue);
            QCOMPARE(corner == kBlue, c.copies);
        }
    }
}

VESKAR_WINDOW_TEST(emulator_packs_test, EmulatorPacksTest)
#include "emulator_packs_test.moc"
