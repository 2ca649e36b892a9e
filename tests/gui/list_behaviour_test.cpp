// The list at work: preview through the converters, the waits and what runs inside them, and the
// selection (export, insertion, sorting, row colours and the menu: list_export_and_sort_test.cpp).
#include "list_behaviour_test.h"

#include "catalogue/entry.h"
#include "platform/errors.h"
#include "window_test_main.h"

using namespace veskar;
using namespace veskar::test;

void ListBehaviourTest::selectingARowShowsItsPicture()
{
    REQUIRE_CONVERTERS();
    Viewer viewer({ConverterFolder()});
    viewer.base.WriteArchive("TEX.DAT", Textures());
    viewer.Open("TEX.DAT");
    viewer.form->ListView1->selectRow(1);
    // Row 1 is sky, the 16 x 4 Argb1555 Rectangle of Textures(), so its picture and caption are 16
    // x 4 with no message boxes shown.
    const TForm2& display = *viewer.form->Form2;
    QCOMPARE(viewer.dialogs.Texts(), QStringList());
    QVERIFY(display.Image1->isVisible());
    QCOMPARE(display.Image1->CurrentPicture().image.size(), QSize(16, 4));
    QCOMPARE(display.Panel1->Caption(), QString("16 x 4"));
    // Panel2 stays empty on success. It holds "No Preview Available" only when a preview fails, as
    // missingOrSilentConverter checks.
    QVERIFY(display.Panel2->Caption().isEmpty());
    // The preview's files are named after the entry, Temp/<name>.pvr and Temp/<name>.bmp.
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
    // Small VQ (0x10) goes to pvr2png with a middle argument and a PNG result. The mipmapped and
    // VQ Twiddled formats go to pvr2bmp with only the PVR path.
    QTest::newRow("Small VQ 8") << 0x10 << 8 << "pvr2png.dll"
                                << "-8"
                                << "x.png";
    QTest::newRow("Small VQ 32") << 0x10 << 32 << "pvr2png.dll"
                                 << "-32"
                                 << "x.png";
    QTest::newRow("Small VQ 64") << 0x10 << 64 << "pvr2png.dll"
                                 << "-128"
                                 << "x.png";
    QTest::newRow("Small VQ + Mipmap") << 0x11 << 32 << "pvr2bmp.dll"
                                       << ""
                                       << "x.bmp";
    QTest::newRow("VQ Twiddled") << 0x03 << 32 << "pvr2bmp.dll"
                                 << ""
                                 << "x.bmp";
}

void ListBehaviourTest::converterChoice()
{
    REQUIRE_CONVERTERS();
    QFETCH(int, dataFormat);
    QFETCH(int, width);
    QFETCH(QString, program);
    QFETCH(QString, widthArgument);
    QFETCH(QString, preview);
    // Kind::Real logs each call's arguments and then runs the real converter, so both the call and
    // its result can be checked.
    FakeConverters converters;
    Viewer viewer(converters.Folders());
    const auto w = static_cast<std::uint16_t>(width);
    // The data length comes from EntryDataSize for this format and square side, truncated from
    // float to size_t by the cast, so the entry's bytes match what its header declares.
    const float size = EntryDataSize(static_cast<unsigned>(dataFormat), w, w);
    viewer.base.WriteArchive("TEX.DAT", {{.pixelFormat = 1,
                                          .dataFormat = static_cast<std::uint8_t>(dataFormat),
                                          .width = w,
                                          .height = w,
                                          .name = "x",
                                          .data = Pattern(static_cast<std::size_t>(size), 4)}});
    viewer.Open("TEX.DAT");
    viewer.form->ListView1->selectRow(0);

    const QString pvr = viewer.Path("Temp/x.pvr");
    // pvr2bmp gets only the PVR path. pvr2png gets the PVR path, the width argument and the Temp
    // folder with its trailing slash.
    const QStringList expected =
        widthArgument.isEmpty() ? QStringList({pvr}) : QStringList({pvr, widthArgument, viewer.Path("Temp/")});
    // Arguments reads the script's log, which printf '%s\n' "$@" writes one argument per line, so
    // an argument holding a blank would still show as one line.
    QCOMPARE(converters.Arguments(program), expected);
    // Runs counts the lines in the runs log: exactly one conversion for one selection.
    QCOMPARE(converters.Runs(), 1);
    QCOMPARE(viewer.dialogs.Texts(), QStringList());
    QVERIFY(viewer.base.Exists("Temp/" + preview.toStdString()));
    // The entries are square, so the caption repeats the width, as in "32 x 32".
    QCOMPARE(viewer.form->Form2->Panel1->Caption(), QString("%1 x %1").arg(width));
}

void ListBehaviourTest::argumentsStayWholeInAFolderWithBlanks()
{
    REQUIRE_CONVERTERS();
    FakeConverters converters;
    BaseFolder outer;
    // The base folder's name holds a blank, a semicolon and $HOME, any of which would split or
    // expand if a shell read the arguments.
    const std::string base = outer.Path() + "/my base; $HOME";
    // The empty suffix makes the base itself, before its System and Temp folders.
    for (const char* folder : {"", "/System", "/Temp"})
        QVERIFY(QDir().mkpath(Q(base + folder)));
    // The base is written by hand instead of through Viewer, so that its folder can carry that
    // name. The archive holds only Textures()[2], the entry named "a b$(x)".
    outer.WriteFile("my base; $HOME/System/Header.sys", StandardHeaderTemplate());
    outer.WriteFile("my base; $HOME/TEX.DAT", EntryBytes(Textures()[2]));
    outer.WriteFile("my base; $HOME/System/TEX.DAT.txt", "0\n");

    ScriptedDialogs dialogs;
    SetCurrentFolder(base);
    TForm1 form(dialogs, ViewerOptions{converters.Folders()});
    // Button1Click asks the scripted dialogs for a file, so the answer is queued before the click.
    dialogs.openAnswers.push_back(Q(base + "/TEX.DAT"));
    form.Button1Click();
    form.ListView1->selectRow(0);

    // The name "a b$(x)" becomes a_b$(x): no blank, and no shell ever reads it.
    QCOMPARE(converters.Arguments("pvr2bmp.dll"), QStringList({Q(base + "/Temp/a_b$(x).pvr")}));
    QCOMPARE(form.Form2->Panel1->Caption(), QString("4 x 4"));
    QVERIFY(FileExists(base + "/Temp/a_b$(x).bmp"));
    // Only the file names on disk change. The list still shows the entry's own name with its
    // blank.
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
    // The missing row gives no converter folders at all, so the program cannot be found. The
    // silent row uses scripts that log their call and convert nothing.
    Viewer viewer(missing ? QStringList() : silent.Folders());
    viewer.base.WriteArchive("TEX.DAT", Textures());
    viewer.Open("TEX.DAT");
    viewer.form->ListView1->selectRow(0);

    const QStringList expected =
        message.isEmpty() ? QStringList() : QStringList({message.arg(viewer.Path("Temp/wall01.pvr"))});
    QCOMPARE(viewer.dialogs.Texts(), expected);
    const TForm2& display = *viewer.form->Form2;
    QVERIFY(display.Image1->isHidden());
    QCOMPARE(display.Panel2->Caption(), QString("No Preview Available"));
    QVERIFY(display.Panel1->Caption().isEmpty());
    // Both failures still leave the context menu allowed, although no picture came out.
    QVERIFY(viewer.form->PopupMenuAllowed());
}

void ListBehaviourTest::secondSelectionDuringTheWait()
{
    REQUIRE_CONVERTERS();
    FakeConverters slow(FakeConverters::Kind::Slow);
    Viewer viewer(slow.Folders());
    viewer.base.WriteArchive("TEX.DAT", Textures());
    viewer.Open("TEX.DAT");
    // The second selection fires after 150 ms, inside the slow script's 0.6 s sleep, so it runs
    // while the first preview is still waiting.
    SelectLater(*viewer.form, 1);
    viewer.form->ListView1->selectRow(0);  // returns after both previews

    // Two runs show that the second selection was not dropped and was converted after the first.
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
    // ONE.DAT holds only wall01, so its catalogue has a single row.
    viewer.base.WriteArchive("ONE.DAT", {Textures()[0]});
    viewer.Open("TEX.DAT");
    viewer.dialogs.openAnswers.push_back(viewer.Path("ONE.DAT"));
    // At 150 ms, during the wait, a second archive is opened through the queued open answer.
    QTimer::singleShot(150, viewer.form.get(), [&] { viewer.form->Button1Click(); });
    viewer.form->ListView1->selectRow(2);  // its mark lies past the new catalogue's end

    QCOMPARE(viewer.dialogs.Texts(), QStringList());
    QCOMPARE(viewer.Column(0), QStringList({"wall01"}));
    const TForm2& display = *viewer.form->Form2;
    // The conversion started for the old row 2 finishes, but nothing from it reaches the Display:
    // it is visible, with no picture and an empty caption.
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
        // The PVR is already on disk while its conversion sleeps. Closing must delete it at once
        // instead of after the wait.
        QVERIFY(viewer.base.Exists("Temp/wall01.pvr"));
        viewer.form->close();
        deletedAtOnce = !viewer.base.Exists("Temp/wall01.pvr");
    });
    viewer.form->ListView1->selectRow(0);  // the wait goes on to its end after the close

    QVERIFY(deletedAtOnce);
    QVERIFY(viewer.form->isHidden());
    QVERIFY(viewer.form->Form2->isHidden());
    // A single run and no message show that the close started no further preview and reported
    // nothing.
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
    // Two more entries, tiny and big, make five rows, 0 to 4, so that three Down presses after row
    // 1 stop on big.
    std::vector<Entry> textures = Textures();
    textures.push_back(
        {.pixelFormat = 1, .dataFormat = 0x01, .width = 2, .height = 2, .name = "tiny", .data = Pattern(8, 4)});
    textures.push_back(
        {.pixelFormat = 1, .dataFormat = 0x01, .width = 16, .height = 16, .name = "big", .data = Pattern(512, 5)});
    viewer.base.WriteArchive("TEX.DAT", textures);
    viewer.Open("TEX.DAT");
    TForm1& form = *viewer.form;
    form.ListView1->setFocus();
    form.ListView1->selectRow(0);  // a first preview lets the context menu open

    QWidget* viewport = form.ListView1->viewport();
    // Gives the centre of a row's first cell in viewport coordinates, where the mouse events are
    // sent.
    const auto rowCentre = [&](int row) {
        return form.ListView1->visualRect(form.ListView1->model()->index(row, 0)).center();
    };
    bool menuOpened = false;
    for (int press = 1; press <= 3; ++press)
        QTimer::singleShot(200 * press, &form, [&, press] {
            QTest::keyClick(form.ListView1, Qt::Key_Down);
            // After the second Down, row 3 (tiny) is selected, and the right click lands on that
            // same row.
            if (press == 2) {
                // A right click on the selected row while its conversion waits.
                QTest::mousePress(viewport, Qt::RightButton, {}, rowCentre(3));
                menuOpened = RightClickOpensMenu(form, rowCentre(3));
                QTest::mouseRelease(viewport, Qt::RightButton, {}, rowCentre(3));
            }
        });
    QTest::mouseClick(viewport, Qt::LeftButton, {}, rowCentre(1));
    // Polls for up to 10 s until five conversions are logged: wall01 from the first selection,
    // then sky from the click and one for each Down.
    QTRY_COMPARE_WITH_TIMEOUT(slow.Runs(), 5, 10000);
    QTest::qWait(1000);  // anything the view would still do after the waits

    QCOMPARE(slow.Converted(), QStringList({"wall01.pvr", "sky.pvr", "a_b$(x).pvr", "tiny.pvr", "big.pvr"}));
    QVERIFY(menuOpened);
    QCOMPARE(form.ListView1->selectionModel()->selectedRows().size(), 1);
    // Selection and current index both end on row 4, so no finished wait pulled the selection back
    // to an earlier row.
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
        // Runs the preview the click queued, before the run count is read.
        QCoreApplication::processEvents();
    };
    click(row1);
    QCOMPARE(converters.Runs(), 1);
    click(row1);  // the same row again: no new preview
    QCOMPARE(converters.Runs(), 1);
    click(QPoint(20, viewport->height() - 5));  // empty area
    // A click on empty space clears the selection, but the Display keeps the last picture's
    // caption, sky's 16 x 4.
    QVERIFY(viewer.form->ListView1->selectionModel()->selectedRows().isEmpty());
    QCOMPARE(converters.Runs(), 1);
    QCOMPARE(viewer.form->Form2->Panel1->Caption(), QString("16 x 4"));
}

VESKAR_WINDOW_TEST(list_behaviour_test, ListBehaviourTest)
