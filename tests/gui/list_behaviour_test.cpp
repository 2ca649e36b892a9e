// The list at work: preview through the converters, the waits and what runs inside them, export,
// insertion, sorting, row colours and the context menu.
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

#include "app/list_sort.h"
#include "catalogue/entry.h"
#include "platform/errors.h"
#include "viewer_fixture.h"

using namespace veskar;
using namespace veskar::test;

namespace {

// 8 x 8 Rgb565 Square Twiddled, 16 x 4 Argb1555 Rectangle, 4 x 4 Square Twiddled with an odd name.
std::vector<Entry> Textures()
{
    return {
        {.pixelFormat = 1, .dataFormat = 0x01, .width = 8, .height = 8, .name = "wall01", .data = Pattern(128, 1)},
        {.pixelFormat = 0, .dataFormat = 0x09, .width = 16, .height = 4, .name = "sky", .data = Pattern(2064, 2)},
        {.pixelFormat = 1, .dataFormat = 0x01, .width = 4, .height = 4, .name = "a b$(x)", .data = Pattern(32, 3)},
    };
}

// Converters in a folder of the test's own: each a script that logs its arguments, optionally waits,
// then runs the real converter of the same name (or nothing, for a silent one).
struct FakeConverters {
    QTemporaryDir dir;
    enum class Kind { Real, Slow, Silent };

    explicit FakeConverters(Kind kind = Kind::Real)
    {
        for (const QString program : {"pvr2bmp.dll", "pvr2png.dll"}) {
            QString body = "printf '%s\\n' \"$@\" > '" + dir.filePath(program + ".args") + "'\n";
            body += "echo \"${1##*/}\" >> '" + dir.filePath("runs") + "'\n";
            if (kind == Kind::Slow)
                body += "sleep 0.6\n";
            if (kind != Kind::Silent)
                body += "exec '" + QDir(ConverterFolder()).filePath(program) + "' \"$@\"";
            WriteScript(dir.filePath(program), body);
        }
    }
    QStringList Folders() const { return {dir.path()}; }
    QStringList Arguments(const QString& program) const
    {
        QFile file(dir.filePath(program + ".args"));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    }
    // The PVR file names converted, in order.
    QStringList Converted() const
    {
        QFile file(dir.filePath("runs"));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts)
                                              : QStringList();
    }
    int Runs() const
    {
        QFile file(dir.filePath("runs"));
        return file.open(QIODevice::ReadOnly) ? static_cast<int>(file.readAll().count('\n')) : 0;
    }
};

#define REQUIRE_CONVERTERS()                                                      \
    if (ConverterFolder().isEmpty())                                              \
    QSKIP("the converters are not built in this tree")

bool RightClickOpensMenu(TForm1& form, QPoint at = QPoint(5, 300))
{
    QWidget* viewport = form.ListView1->viewport();
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, viewport->mapToGlobal(at));
    QCoreApplication::sendEvent(viewport, &event);
    const bool open = form.PopupMenu1->isVisible();
    form.PopupMenu1->hide();
    return open;
}

void ClickHeader(TForm1& form, int column)
{
    QHeaderView* header = form.ListView1->horizontalHeader();
    const QPoint at(header->sectionViewportPosition(column) + header->sectionSize(column) / 2, header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
}

void SelectLater(TForm1& form, int row, int ms = 150)
{
    QTimer::singleShot(ms, &form, [&form, row] { form.ListView1->selectRow(row); });
}

}  // namespace

class ListBehaviourTest : public QObject {
    Q_OBJECT

private slots:
    void selectingARowShowsItsPicture();
    void converterChoice_data();
    void converterChoice();
    void argumentsStayWholeInAFolderWithBlanks();
    void missingOrSilentConverter_data();
    void missingOrSilentConverter();
    void secondSelectionDuringTheWait();
    void openDuringTheWaitShowsNothingStale();
    void closingDuringTheWait();
    void selectionBurstDuringSlowConversions();
    void selectionRules();
    void exportAndInsertRoundTrip();
    void exportFailureIsReported();
    void exportsOntoTheArchiveAreRefused();
    void insertionWithoutAnswerOrRow();
    void comparisons_data();
    void comparisons();
    void sortNeverLeavesItsBounds();
    void sorting_data();
    void sorting();
    void sizeSortWithAFractionKeepsTheOrder();
    void rowColoursFollowPositions();
    void contextMenuRules();
};

void ListBehaviourTest::selectingARowShowsItsPicture()
{
    REQUIRE_CONVERTERS();
    Viewer viewer({ConverterFolder()});
    viewer.base.WriteArchive("TEX.DAT", Textures());
    viewer.Open("TEX.DAT");
    viewer.form->ListView1->selectRow(1);
    const TForm2& display = *viewer.form->Form2;
    QCOMPARE(viewer.dialogs.Texts(), QStringList());
    QVERIFY(display.Image1->isVisible());
    QCOMPARE(display.Image1->CurrentPicture().image.size(), QSize(16, 4));
    QCOMPARE(display.Panel1->Caption(), QString("16 x 4"));
    QVERIFY(display.Panel2->Caption().isEmpty());
    QVERIFY(viewer.base.Exists("Temp/sky.pvr"));
    QVERIFY(viewer.base.Exists("Temp/sky.bmp"));

    // The next texture's preview replaces the files of the one before.
    viewer.form->ListView1->selectRow(0);
    QCOMPARE(display.Panel1->Caption(), QString("8 x 8"));
    QVERIFY(!viewer.base.Exists("Temp/sky.pvr"));
    QVERIFY(!viewer.base.Exists("Temp/sky.bmp"));
}

void ListBehaviourTest::converterChoice_data()
{
    QTest::addColumn<int>("dataFormat");
    QTest::addColumn<int>("width");
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("widthArgument");  // empty: the BMP converter's single argument
    QTest::addColumn<QString>("preview");
    QTest::newRow("Small VQ 8") << 0x10 << 8 << "pvr2png.dll" << "-8" << "x.png";
    QTest::newRow("Small VQ 32") << 0x10 << 32 << "pvr2png.dll" << "-32" << "x.png";
    QTest::newRow("Small VQ 64") << 0x10 << 64 << "pvr2png.dll" << "-128" << "x.png";
    QTest::newRow("Small VQ + Mipmap") << 0x11 << 32 << "pvr2bmp.dll" << "" << "x.bmp";
    QTest::newRow("VQ Twiddled") << 0x03 << 32 << "pvr2bmp.dll" << "" << "x.bmp";
}

void ListBehaviourTest::converterChoice()
{
    REQUIRE_CONVERTERS();
    QFETCH(int, dataFormat);
    QFETCH(int, width);
    QFETCH(QString, program);
    QFETCH(QString, widthArgument);
    QFETCH(QString, preview);
    FakeConverters converters;
    Viewer viewer(converters.Folders());
    const auto w = static_cast<std::uint16_t>(width);
    const float size = EntryDataSize(static_cast<unsigned>(dataFormat), w, w);
    viewer.base.WriteArchive("TEX.DAT", {{.pixelFormat = 1, .dataFormat = static_cast<std::uint8_t>(dataFormat),
                                          .width = w, .height = w, .name = "x",
                                          .data = Pattern(static_cast<std::size_t>(size), 4)}});
    viewer.Open("TEX.DAT");
    viewer.form->ListView1->selectRow(0);

    const QString pvr = viewer.Path("Temp/x.pvr");
    const QStringList expected = widthArgument.isEmpty()
                                     ? QStringList({pvr})
                                     : QStringList({pvr, widthArgument, viewer.Path("Temp/")});
    QCOMPARE(converters.Arguments(program), expected);
    QCOMPARE(converters.Runs(), 1);
    QCOMPARE(viewer.dialogs.Texts(), QStringList());
    QVERIFY(viewer.base.Exists("Temp/" + preview.toStdString()));
    QCOMPARE(viewer.form->Form2->Panel1->Caption(), QString("%1 x %1").arg(width));
}

void ListBehaviourTest::argumentsStayWholeInAFolderWithBlanks()
{
    REQUIRE_CONVERTERS();
    FakeConverters converters;
    BaseFolder outer;
    const std::string base = outer.Path() + "/my base; $HOME";
    for (const char* folder : {"", "/System", "/Temp"})
        QVERIFY(QDir().mkpath(Q(base + folder)));
    outer.WriteFile("my base; $HOME/System/Header.sys", StandardHeaderTemplate());
    outer.WriteFile("my base; $HOME/TEX.DAT", EntryBytes(Textures()[2]));
    outer.WriteFile("my base; $HOME/System/TEX.DAT.txt", "0\n");

    ScriptedDialogs dialogs;
    SetCurrentFolder(base);
    TForm1 form(dialogs, ViewerOptions{converters.Folders()});
    dialogs.openAnswers.push_back(Q(base + "/TEX.DAT"));
    form.Button1Click();
    form.ListView1->selectRow(0);

    // The name "a b$(x)" becomes a_b$(x): no blank, and no shell ever reads it.
    QCOMPARE(converters.Arguments("pvr2bmp.dll"), QStringList({Q(base + "/Temp/a_b$(x).pvr")}));
    QCOMPARE(form.Form2->Panel1->Caption(), QString("4 x 4"));
    QVERIFY(FileExists(base + "/Temp/a_b$(x).bmp"));
    QCOMPARE(form.ListView1->Text(0, 0), QString("a b$(x)"));
}

void ListBehaviourTest::missingOrSilentConverter_data()
{
    QTest::addColumn<bool>("missing");
    QTest::addColumn<QString>("message");
    QTest::newRow("missing") << true << "Error: pvr2bmp.dll %1 is not found!";
    QTest::newRow("silent") << false << "";
}

void ListBehaviourTest::missingOrSilentConverter()
{
    REQUIRE_CONVERTERS();
    QFETCH(bool, missing);
    QFETCH(QString, message);
    FakeConverters silent(FakeConverters::Kind::Silent);
    Viewer viewer(missing ? QStringList() : silent.Folders());
    viewer.base.WriteArchive("TEX.DAT", Textures());
    viewer.Open("TEX.DAT");
    viewer.form->ListView1->selectRow(0);

    const QStringList expected = message.isEmpty() ? QStringList() : QStringList({message.arg(viewer.Path("Temp/wall01.pvr"))});
    QCOMPARE(viewer.dialogs.Texts(), expected);
    const TForm2& display = *viewer.form->Form2;
    QVERIFY(display.Image1->isHidden());
    QCOMPARE(display.Panel2->Caption(), QString("No Preview Available"));
    QVERIFY(display.Panel1->Caption().isEmpty());
    QVERIFY(viewer.form->PopupMenuAllowed());
}

void ListBehaviourTest::secondSelectionDuringTheWait()
{
    REQUIRE_CONVERTERS();
    FakeConverters slow(FakeConverters::Kind::Slow);
    Viewer viewer(slow.Folders());
    viewer.base.WriteArchive("TEX.DAT", Textures());
    viewer.Open("TEX.DAT");
    SelectLater(*viewer.form, 1);
    viewer.form->ListView1->selectRow(0);  // returns after both previews

    QCOMPARE(slow.Runs(), 2);
    QCOMPARE(viewer.dialogs.Texts(), QStringList());
    // Both end showing the texture the second selection left as the current one.
    const TForm2& display = *viewer.form->Form2;
    QCOMPARE(display.Panel1->Caption(), QString("16 x 4"));
    QCOMPARE(display.Image1->CurrentPicture().image.size(), QSize(16, 4));
    QCOMPARE(viewer.form->State().current.name, std::string("sky"));
    QVERIFY(viewer.base.Exists("Temp/sky.bmp"));
}

void ListBehaviourTest::openDuringTheWaitShowsNothingStale()
{
    REQUIRE_CONVERTERS();
    FakeConverters slow(FakeConverters::Kind::Slow);
    Viewer viewer(slow.Folders());
    viewer.base.WriteArchive("TEX.DAT", Textures());
    viewer.base.WriteArchive("ONE.DAT", {Textures()[0]});
    viewer.Open("TEX.DAT");
    viewer.dialogs.openAnswers.push_back(viewer.Path("ONE.DAT"));
    QTimer::singleShot(150, viewer.form.get(), [&] { viewer.form->Button1Click(); });
    viewer.form->ListView1->selectRow(2);  // its mark lies past the new catalogue's end

    QCOMPARE(viewer.dialogs.Texts(), QStringList());
    QCOMPARE(viewer.Column(0), QStringList({"wall01"}));
    const TForm2& display = *viewer.form->Form2;
    QVERIFY(display.isVisible());
    QVERIFY(!display.Image1->HasPicture());
    QVERIFY(display.Panel1->Caption().isEmpty());

    // The new archive previews as usual afterwards.
    viewer.form->ListView1->selectRow(0);
    QCOMPARE(display.Panel1->Caption(), QString("8 x 8"));
}

void ListBehaviourTest::closingDuringTheWait()
{
    REQUIRE_CONVERTERS();
    FakeConverters slow(FakeConverters::Kind::Slow);
    Viewer viewer(slow.Folders());
    viewer.base.WriteArchive("TEX.DAT", Textures());
    viewer.Open("TEX.DAT");
    bool deletedAtOnce = false;
    QTimer::singleShot(150, viewer.form.get(), [&] {
        QVERIFY(viewer.base.Exists("Temp/wall01.pvr"));
        viewer.form->close();
        deletedAtOnce = !viewer.base.Exists("Temp/wall01.pvr");
    });
    viewer.form->ListView1->selectRow(0);  // the wait goes on to its end after the close

    QVERIFY(deletedAtOnce);
    QVERIFY(viewer.form->isHidden());
    QVERIFY(viewer.form->Form2->isHidden());
    QCOMPARE(slow.Runs(), 1);
    QCOMPARE(viewer.dialogs.Texts(), QStringList());
}

// A click and three Down presses, each while the conversion before it still runs: every selection
// converts its own texture once, the selection moves only with the user, and the last one shows.
void ListBehaviourTest::selectionBurstDuringSlowConversions()
{
    REQUIRE_CONVERTERS();
    FakeConverters slow(FakeConverters::Kind::Slow);
    Viewer viewer(slow.Folders());
    std::vector<Entry> textures = Textures();
    textures.push_back({.pixelFormat = 1, .dataFormat = 0x01, .width = 2, .height = 2, .name = "tiny", .data = Pattern(8, 4)});
    textures.push_back({.pixelFormat = 1, .dataFormat = 0x01, .width = 16, .height = 16, .name = "big", .data = Pattern(512, 5)});
    viewer.base.WriteArchive("TEX.DAT", textures);
    viewer.Open("TEX.DAT");
    TForm1& form = *viewer.form;
    form.ListView1->setFocus();
    form.ListView1->selectRow(0);  // a first preview lets the context menu open

    QWidget* viewport = form.ListView1->viewport();
    const auto rowCentre = [&](int row) { return form.ListView1->visualRect(form.ListView1->model()->index(row, 0)).center(); };
    bool menuOpened = false;
    for (int press = 1; press <= 3; ++press)
        QTimer::singleShot(200 * press, &form, [&, press] {
            QTest::keyClick(form.ListView1, Qt::Key_Down);
            if (press == 2) {
                // A right click on the selected row while its conversion waits.
                QTest::mousePress(viewport, Qt::RightButton, {}, rowCentre(3));
                menuOpened = RightClickOpensMenu(form, rowCentre(3));
                QTest::mouseRelease(viewport, Qt::RightButton, {}, rowCentre(3));
            }
        });
    QTest::mouseClick(viewport, Qt::LeftButton, {}, rowCentre(1));
    QTRY_COMPARE_WITH_TIMEOUT(slow.Runs(), 5, 10000);
    QTest::qWait(1000);  // anything the view would still do after the waits

    QCOMPARE(slow.Converted(), QStringList({"wall01.pvr", "sky.pvr", "a_b$(x).pvr", "tiny.pvr", "big.pvr"}));
    QVERIFY(menuOpened);
    QCOMPARE(form.ListView1->selectionModel()->selectedRows().size(), 1);
    QCOMPARE(form.ListView1->selectionModel()->selectedRows().first().row(), 4);
    QCOMPARE(form.ListView1->currentIndex().row(), 4);
    QCOMPARE(viewer.dialogs.Texts(), QStringList());
    QCOMPARE(form.State().current.name, std::string("big"));
    QCOMPARE(form.Form2->Panel1->Caption(), QString("16 x 16"));
    QCOMPARE(form.Form2->Image1->CurrentPicture().image.size(), QSize(16, 16));
}

void ListBehaviourTest::selectionRules()
{
    REQUIRE_CONVERTERS();
    FakeConverters converters;
    Viewer viewer(converters.Folders());
    viewer.base.WriteArchive("TEX.DAT", Textures());
    viewer.Open("TEX.DAT");
    QWidget* viewport = viewer.form->ListView1->viewport();
    const QPoint row1 = viewer.form->ListView1->visualRect(viewer.form->ListView1->model()->index(1, 0)).center();

    // A click's preview runs once the view has handled the click.
    const auto click = [&](QPoint at) {
        QTest::mouseClick(viewport, Qt::LeftButton, {}, at);
        QCoreApplication::processEvents();
    };
    click(row1);
    QCOMPARE(converters.Runs(), 1);
    click(row1);  // the same row again: no new preview
    QCOMPARE(converters.Runs(), 1);
    click(QPoint(20, viewport->height() - 5));  // empty area
    QVERIFY(viewer.form->ListView1->selectionModel()->selectedRows().isEmpty());
    QCOMPARE(converters.Runs(), 1);
    QCOMPARE(viewer.form->Form2->Panel1->Caption(), QString("16 x 4"));
}

void ListBehaviourTest::exportAndInsertRoundTrip()
{
    REQUIRE_CONVERTERS();
    Viewer viewer({ConverterFolder()});
    viewer.base.WriteArchive("TEX.DAT", Textures());
    const std::string original = viewer.base.ReadFile("TEX.DAT");
    QVERIFY(QDir().mkpath(viewer.Path("out")) && QDir().mkpath(viewer.Path("pictures")));
    viewer.Open("TEX.DAT");
    viewer.form->ListView1->selectRow(1);
    ScriptedDialogs& dialogs = viewer.dialogs;

    dialogs.folderAnswers = {viewer.Path("out/")};
    viewer.form->ExtractPVRtexture1->trigger();
    const std::string exported = viewer.base.ReadFile("out/(TEX.DAT)_sky.pvr");
    QCOMPARE(exported.size(), std::size_t(20 + 12 + 2064));
    QCOMPARE(exported.substr(32), Pattern(2064, 2));

    // "Convert" opens on the folder confirmed last, and exporting again replaces without asking.
    dialogs.folderAnswers = {viewer.Path("pictures"), viewer.Path("pictures")};
    viewer.form->ConverttoBMP1->trigger();
    viewer.form->ConverttoBMP1->trigger();
    QVERIFY(viewer.base.Exists("pictures/(TEX.DAT)_sky.bmp"));
    QCOMPARE(dialogs.folderInstructions, std::vector<QString>(3, "Select Folder"));
    QCOMPARE(dialogs.folderPreselections,
             std::vector<QString>({"", viewer.Path("out"), viewer.Path("pictures")}));

    // Inserting the exported file back leaves the archive byte for byte as it was.
    dialogs.openAnswers = {viewer.Path("out/(TEX.DAT)_sky.pvr")};
    viewer.form->InsertPVRtexture1->trigger();
    QVERIFY(viewer.base.ReadFile("TEX.DAT") == original);
    QCOMPARE(dialogs.openDialogs.back(), QString("OpenDialog2"));
    QCOMPARE(dialogs.openFilters.back(), QString("Dat files|*.pvr|All files|*.*"));

    // An edited file of the same size replaces the entry's data; one of another size is refused.
    std::string edited = exported;
    edited.replace(32, 4, "EDIT");
    viewer.base.WriteFile("edited.pvr", edited);
    viewer.base.WriteFile("longer.pvr", exported + "x");
    dialogs.openAnswers = {viewer.Path("longer.pvr"), viewer.Path("edited.pvr")};
    viewer.form->InsertPVRtexture1->trigger();
    QVERIFY(viewer.base.ReadFile("TEX.DAT") == original);
    viewer.form->InsertPVRtexture1->trigger();
    std::string expected = original;
    expected.replace(std::stoul(viewer.base.Offsets()[1], nullptr, 16) + 32, 4, "EDIT");
    QVERIFY(viewer.base.ReadFile("TEX.DAT") == expected);

    QCOMPARE(dialogs.Texts(), QStringList({"Information: Extracting completed!", "Information: Extracting completed!",
                                           "Information: Extracting completed!",
                                           "Information: Inserting completed!\nUpdate the view.",
                                           "Error: The sizes of files do not match!",
                                           "Information: Inserting completed!\nUpdate the view."}));
}

void ListBehaviourTest::exportFailureIsReported()
{
    REQUIRE_CONVERTERS();
    Viewer viewer({ConverterFolder()});
    viewer.base.WriteArchive("TEX.DAT", Textures());
    QVERIFY(QDir().mkpath(viewer.Path("out")));
    viewer.Open("TEX.DAT");
    viewer.form->ListView1->selectRow(0);
    viewer.Open("TEX.DAT");  // deletes the temporary files of the texture previewed

    viewer.dialogs.folderAnswers = {viewer.Path("out")};
    viewer.form->ExtractPVRtexture1->trigger();
    QCOMPARE(viewer.dialogs.messages.size(), std::size_t(1));
    QCOMPARE(viewer.dialogs.messages[0].caption, QString("Veskar textures viewer"));
    QVERIFY2(viewer.dialogs.messages[0].text.contains("wall01.pvr"), qPrintable(viewer.dialogs.messages[0].text));
    QVERIFY(!viewer.base.Exists("out/(TEX.DAT)_wall01.pvr"));

    // A cancelled "Export" empties the folder, so the next "Convert" opens without one.
    viewer.dialogs.folderAnswers = {QString()};
    viewer.form->ExtractPVRtexture1->trigger();
    viewer.form->ConverttoBMP1->trigger();
    QCOMPARE(viewer.dialogs.folderPreselections, std::vector<QString>({"", "", ""}));
    QCOMPARE(viewer.dialogs.messages.size(), std::size_t(1));
}

// Export "PVR", Convert and Export all never write over the archive (here a second name of it) or into
// its journal folder: a box says why, and nothing is written.
void ListBehaviourTest::exportsOntoTheArchiveAreRefused()
{
    REQUIRE_CONVERTERS();
    Viewer viewer({ConverterFolder()});
    const std::string archive = viewer.base.WriteArchive("TEX.DAT", Textures());
    const std::string journal = archive + ".journal";
    const std::string original = viewer.base.ReadFile("TEX.DAT");
    QVERIFY(QDir().mkpath(viewer.Path("out")) && QDir().mkpath(Q(journal)));
    const std::string link = viewer.base.Path() + "/out/(TEX.DAT)_sky.pvr";
    QCOMPARE(::link(archive.c_str(), link.c_str()), 0);
    viewer.Open("TEX.DAT");
    viewer.form->ListView1->selectRow(1);
    ScriptedDialogs& dialogs = viewer.dialogs;

    dialogs.folderAnswers = {viewer.Path("out"), Q(journal), Q(journal)};
    viewer.form->ExtractPVRtexture1->trigger();
    viewer.form->ConverttoBMP1->trigger();
    viewer.form->ExportAll1->trigger();
    const std::string inJournal = "\": it is inside the journal folder \"" + journal + "\" of the archive \"" + archive +
                                  "\". Nothing was written; choose a name outside that folder.";
    QCOMPARE(dialogs.messages.size(), std::size_t(3));
    for (const ShownMessage& m : dialogs.messages)
        QCOMPARE(m.kind, MessageKind::Error);
    QCOMPARE(dialogs.messages[0].text, Q("Cannot write \"" + link + "\": it is another name of the archive \"" + archive +
                                         "\" (the same file). Nothing was written; choose another name."));
    QCOMPARE(dialogs.messages[1].text, Q("Cannot write \"" + journal + "/(TEX.DAT)_sky.bmp" + inJournal));
    QCOMPARE(dialogs.messages[2].text, Q("Cannot write \"" + journal + "\": it is the journal folder \"" + journal +
                                         "\" of the archive \"" + archive +
                                         "\" itself. Nothing was written; choose another folder."));
    QVERIFY(viewer.base.ReadFile("TEX.DAT") == original);
    QVERIFY(QDir(Q(journal)).isEmpty());
    struct stat st {};
    QVERIFY(::stat(link.c_str(), &st) == 0 && st.st_nlink == 2);  // the second name is still the archive's
}

void ListBehaviourTest::insertionWithoutAnswerOrRow()
{
    Viewer viewer;
    viewer.base.WriteArchive("TEX.DAT", Textures());
    const std::string original = viewer.base.ReadFile("TEX.DAT");
    viewer.base.WriteFile("any.pvr", std::string(32 + 128, 'z'));
    viewer.Open("TEX.DAT");
    viewer.form->InsertPVRtexture1->trigger();  // cancelled
    viewer.dialogs.openAnswers = {viewer.Path("any.pvr")};
    viewer.form->InsertPVRtexture1->trigger();  // no selected row
    QCOMPARE(viewer.dialogs.openDialogs.size(), std::size_t(3));
    QCOMPARE(viewer.dialogs.Texts(), QStringList());
    QVERIFY(viewer.base.ReadFile("TEX.DAT") == original);
}

void ListBehaviourTest::comparisons_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<int>("result");
    QTest::newRow("offset smaller") << 1 << "40" << "1A0" << -1;
    QTest::newRow("offset larger") << 1 << "1A0" << "40" << 1;
    QTest::newRow("offset equal") << 1 << "40" << "040" << -1;
    QTest::newRow("offset not hex is 0") << 1 << "zz" << "0" << -1;
    QTest::newRow("offset unsigned") << 1 << "FFFFFFF0" << "10" << 1;
    QTest::newRow("size larger first") << 4 << "131072" << "2048" << -1;
    QTest::newRow("size smaller") << 4 << "8" << "2048" << 1;
    QTest::newRow("size equal") << 4 << "32" << "32" << 0;
}

void ListBehaviourTest::comparisons()
{
    QFETCH(int, column);
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(int, result);
    const auto compare = column == 1 ? CompareOffsetTexts : CompareSizeTexts;
    QCOMPARE(compare(a.toStdString(), b.toStdString()), result);
}

void ListBehaviourTest::sortNeverLeavesItsBounds()
{
    // Comparisons that contradict themselves still give a permutation, and an error leaves nothing half done.
    unsigned state = 7;
    const std::vector<int> order = SortedOrder(1000, [&](int, int) {
        state = state * 1103515245u + 12345u;
        return static_cast<int>(state >> 16) % 3 - 1;
    });
    std::vector<int> sorted = order;
    std::sort(sorted.begin(), sorted.end());
    for (int i = 0; i < 1000; ++i)
        QCOMPARE(sorted[static_cast<std::size_t>(i)], i);
    QVERIFY_THROWS_EXCEPTION(veskar::Error, CompareSizeTexts("2048.75", "1"));
    try {
        SizeTextValue("2048.75");
    } catch (const veskar::Error& e) {
        QCOMPARE(QString(e.what()), QString("''2048.75'' is not a valid integer value"));
    }
}

void ListBehaviourTest::sorting_data()
{
    QTest::addColumn<QList<int>>("clicks");
    QTest::addColumn<QStringList>("names");
    // Index order: gamma (0, 32 bytes), Alpha (40, 128), beta (E0, 8), alpha2 (108, 16).
    QTest::newRow("name") << QList<int>{0} << QStringList{"Alpha", "alpha2", "beta", "gamma"};
    QTest::newRow("name twice") << QList<int>{0, 0} << QStringList{"Alpha", "alpha2", "beta", "gamma"};
    QTest::newRow("name, then offset") << QList<int>{0, 1} << QStringList{"gamma", "Alpha", "beta", "alpha2"};
    QTest::newRow("size") << QList<int>{4} << QStringList{"Alpha", "gamma", "alpha2", "beta"};
    QTest::newRow("size twice") << QList<int>{4, 4} << QStringList{"Alpha", "gamma", "alpha2", "beta"};
    QTest::newRow("palette, data format") << QList<int>{2, 3} << QStringList{"gamma", "Alpha", "beta", "alpha2"};
    QTest::newRow("size, then palette") << QList<int>{4, 2} << QStringList{"Alpha", "gamma", "alpha2", "beta"};
}

void ListBehaviourTest::sorting()
{
    QFETCH(QList<int>, clicks);
    QFETCH(QStringList, names);
    Viewer viewer;
    viewer.base.WriteArchive("TEX.DAT", {{.width = 4, .height = 4, .name = "gamma", .data = Pattern(32)},
                                         {.width = 8, .height = 8, .name = "Alpha", .data = Pattern(128)},
                                         {.width = 2, .height = 2, .name = "beta", .data = Pattern(8)},
                                         {.width = 4, .height = 2, .name = "alpha2", .data = Pattern(16)}});
    viewer.Open("TEX.DAT");
    for (int column : clicks)
        ClickHeader(*viewer.form, column);
    QCOMPARE(viewer.Column(0), names);
    QCOMPARE(viewer.dialogs.Texts(), QStringList());
}

void ListBehaviourTest::sizeSortWithAFractionKeepsTheOrder()
{
    Viewer viewer;
    viewer.base.WriteArchive("TEX.DAT", {{.width = 2, .height = 2, .name = "small", .data = Pattern(8)},
                                         {.dataFormat = 0x03, .width = 3, .height = 1, .name = "odd", .data = {}},
                                         {.width = 8, .height = 8, .name = "large", .data = Pattern(128)}});
    viewer.Open("TEX.DAT");
    viewer.form->ListView1ColumnClick(4);
    QCOMPARE(viewer.Column(4), QStringList({"8", "2048.75", "128"}));
    QCOMPARE(viewer.dialogs.Texts(),
             QStringList({"Veskar textures viewer: ''2048.75'' is not a valid integer value."}));
}

void ListBehaviourTest::rowColoursFollowPositions()
{
    Viewer viewer;
    viewer.base.WriteArchive("TEX.DAT", Textures());
    viewer.Open("TEX.DAT");
    TListView& list = *viewer.form->ListView1;
    const auto background = [&list](int row) {
        const QRect cell = list.visualRect(list.model()->index(row, 4));
        return list.viewport()->grab().toImage().pixelColor(cell.right() - 4, cell.center().y());
    };
    const QColor white(Qt::white);
    const QColor light(227, 227, 227);
    QCOMPARE(background(0), white);
    QCOMPARE(background(1), light);
    QCOMPARE(background(2), white);
    ClickHeader(*viewer.form, 0);  // "a b$(x)" comes first, "wall01" last
    QCOMPARE(viewer.Column(0), QStringList({"a b$(x)", "sky", "wall01"}));
    QCOMPARE(background(0), white);
    QCOMPARE(background(1), light);
}

void ListBehaviourTest::contextMenuRules()
{
    REQUIRE_CONVERTERS();
    FakeConverters silent(FakeConverters::Kind::Silent);
    Viewer viewer({ConverterFolder()});
    viewer.base.WriteArchive("TEX.DAT", Textures());
    viewer.base.WriteFile("OTHER.DAT", "x");
    TForm1& form = *viewer.form;
    viewer.Open("TEX.DAT");
    QVERIFY(!RightClickOpensMenu(form));  // before the first preview

    form.ListView1->selectRow(0);
    form.ListView1->clearSelection();
    QVERIFY(RightClickOpensMenu(form));  // from now on, with or without a selected row
    QVERIFY(form.ConverttoBMP1->isEnabled());
    QVERIFY(form.ExtractPVRtexture1->isEnabled() && form.InsertPVRtexture1->isEnabled());

    viewer.Open("TEX.DAT");  // a successful Open leaves the rule; the picture is gone
    QVERIFY(RightClickOpensMenu(form));
    QVERIFY(!form.ConverttoBMP1->isEnabled());
    QVERIFY(form.ExtractPVRtexture1->isEnabled() && form.InsertPVRtexture1->isEnabled());

    viewer.Open("OTHER.DAT");  // not supported: the menu stops opening
    QVERIFY(!RightClickOpensMenu(form));
    viewer.Open("TEX.DAT");
    QVERIFY(!RightClickOpensMenu(form));
}

QTEST_MAIN(ListBehaviourTest)
#include "list_behaviour_test.moc"
