// The list at work: export and insertion, sorting, row colours and the context menu.
#include <sys/stat.h>
#include <unistd.h>

#include "list_behaviour_test.h"

#include "app/list_sort.h"
#include "catalogue/entry.h"
#include "platform/errors.h"

using namespace veskar;
using namespace veskar::test;

void ListBehaviourTest::exportAndInsertRoundTrip()
{
    REQUIRE_CONVERTERS();
    Viewer viewer({ConverterFolder()});
    viewer.base.WriteArchive("TEX.DAT", Textures());
    // The archive's bytes are kept so that the later insertions can be compared with them byte for
    // byte.
    const std::string original = viewer.base.ReadFile("TEX.DAT");
    QVERIFY(QDir().mkpath(viewer.Path("out")) && QDir().mkpath(viewer.Path("pictures")));
    viewer.Open("TEX.DAT");
    viewer.form->ListView1->selectRow(1);
    ScriptedDialogs& dialogs = viewer.dialogs;

    dialogs.folderAnswers = {viewer.Path("out/")};
    viewer.form->ExtractPVRtexture1->trigger();
    // The exported file is named "(" + archive name + ")_" + entry name + ".pvr" in the chosen
    // folder.
    const std::string exported = viewer.base.ReadFile("out/(TEX.DAT)_sky.pvr");
    // The file is 32 bytes ahead of sky's 2064 data bytes, and those data bytes start at offset
    // 32.
    QCOMPARE(exported.size(), std::size_t(20 + 12 + 2064));
    QCOMPARE(exported.substr(32), Pattern(2064, 2));

    // "Convert" opens on the folder confirmed last, and exporting again replaces without asking.
    dialogs.folderAnswers = {viewer.Path("pictures"), viewer.Path("pictures")};
    viewer.form->ConverttoBMP1->trigger();
    viewer.form->ConverttoBMP1->trigger();
    QVERIFY(viewer.base.Exists("pictures/(TEX.DAT)_sky.bmp"));
    QCOMPARE(dialogs.folderInstructions, std::vector<QString>(3, "Select Folder"));
    // The first Export had no folder to open on. Each Convert then opens on the folder confirmed
    // last: out, without its slash, and then pictures.
    QCOMPARE(dialogs.folderPreselections, std::vector<QString>({"", viewer.Path("out"), viewer.Path("pictures")}));

    // Inserting the exported file back leaves the archive byte for byte as it was.
    dialogs.openAnswers = {viewer.Path("out/(TEX.DAT)_sky.pvr")};
    viewer.form->InsertPVRtexture1->trigger();
    QVERIFY(viewer.base.ReadFile("TEX.DAT") == original);
    // Insertion asks through OpenDialog2 with a PVR filter, not through the dialog that opens
    // archives.
    QCOMPARE(dialogs.openDialogs.back(), QString("OpenDialog2"));
    QCOMPARE(dialogs.openFilters.back(), QString("Dat files|*.pvr|All files|*.*"));

    // An edited file of the same size replaces the entry's data; one of another size is refused.
    std::string edited = exported;
    // The first four data bytes are overwritten, which keeps the length equal to the entry's.
    edited.replace(32, 4, "EDIT");
    viewer.base.WriteFile("edited.pvr", edited);
    viewer.base.WriteFile("longer.pvr", exported + "x");
    // Answers are used in order: the longer file goes to the first insertion, which is refused and
    // leaves the archive unchanged, and the edited file goes to the second.
    dialogs.openAnswers = {viewer.Path("longer.pvr"), viewer.Path("edited.pvr")};
    viewer.form->InsertPVRtexture1->trigger();
    QVERIFY(viewer.base.ReadFile("TEX.DAT") == original);
    viewer.form->InsertPVRtexture1->trigger();
    std::string expected = original;
    // Offsets() holds each entry's offset as hex text. stoul with base 16 turns sky's into a
    // number, and EDIT is expected 32 bytes past it, where its data starts.
    expected.replace(std::stoul(viewer.base.Offsets()[1], nullptr, 16) + 32, 4, "EDIT");
    QVERIFY(viewer.base.ReadFile("TEX.DAT") == expected);

    // The messages in order: three Extracting completed boxes (one Export, two Converts), then an
    // insert, the size mismatch, and the edited insert.
    QCOMPARE(dialogs.Texts(),
             QStringList({"Information: Extracting completed!", "Information: Extracting completed!",
                          "Information: Extracting completed!", "Information: Inserting completed!\nUpdate the view.",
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
    // Reopening deletes the preview's temporary files, so the Export that follows finds no
    // wall01.pvr to copy.
    viewer.Open("TEX.DAT");  // deletes the temporary files of the texture previewed

    viewer.dialogs.folderAnswers = {viewer.Path("out")};
    viewer.form->ExtractPVRtexture1->trigger();
    // Exactly one box reports the failure, names the missing file, and leaves no exported file
    // behind.
    QCOMPARE(viewer.dialogs.messages.size(), std::size_t(1));
    QCOMPARE(viewer.dialogs.messages[0].caption, QString("Veskar textures viewer"));
    QVERIFY2(viewer.dialogs.messages[0].text.contains("wall01.pvr"), qPrintable(viewer.dialogs.messages[0].text));
    QVERIFY(!viewer.base.Exists("out/(TEX.DAT)_wall01.pvr"));

    // A cancelled "Export" empties the folder, so the next "Convert" opens without one.
    viewer.dialogs.folderAnswers = {QString()};
    viewer.form->ExtractPVRtexture1->trigger();
    viewer.form->ConverttoBMP1->trigger();
    // Neither the failed Export nor the cancelled one leaves a folder behind, so all three
    // requests open with none.
    QCOMPARE(viewer.dialogs.folderPreselections, std::vector<QString>({"", "", ""}));
    // Neither the cancelled Export nor the Convert adds a box.
    QCOMPARE(viewer.dialogs.messages.size(), std::size_t(1));
}

// Export "PVR", Convert and Export all never write over the archive (here a second name of it) or into
// its journal folder: a box says why, and nothing is written.
void ListBehaviourTest::exportsOntoTheArchiveAreRefused()
{
    REQUIRE_CONVERTERS();
    Viewer viewer({ConverterFolder()});
    const std::string archive = viewer.base.WriteArchive("TEX.DAT", Textures());
    // The journal folder's path is the archive path with ".journal" appended. It is created empty
    // so that its contents can be checked at the end.
    const std::string journal = archive + ".journal";
    const std::string original = viewer.base.ReadFile("TEX.DAT");
    QVERIFY(QDir().mkpath(viewer.Path("out")) && QDir().mkpath(Q(journal)));
    const std::string link = viewer.base.Path() + "/out/(TEX.DAT)_sky.pvr";
    // The hard link has exactly the name Export "PVR" writes for sky, so that Export would write
    // over the archive under a second name. A return of 0 means the link was made.
    QCOMPARE(::link(archive.c_str(), link.c_str()), 0);
    viewer.Open("TEX.DAT");
    viewer.form->ListView1->selectRow(1);
    ScriptedDialogs& dialogs = viewer.dialogs;

    // The answers go in order: out to Export, the journal folder to Convert, and the journal
    // folder again to Export all.
    dialogs.folderAnswers = {viewer.Path("out"), Q(journal), Q(journal)};
    viewer.form->ExtractPVRtexture1->trigger();
    viewer.form->ConverttoBMP1->trigger();
    viewer.form->ExportAll1->trigger();
    const std::string inJournal = "\": it is inside the journal folder \"" + journal + "\" of the archive \"" +
                                  archive + "\". Nothing was written; choose a name outside that folder.";
    QCOMPARE(dialogs.messages.size(), std::size_t(3));
    for (const ShownMessage& m : dialogs.messages)
        QCOMPARE(m.kind, MessageKind::Error);
    QCOMPARE(dialogs.messages[0].text, Q("Cannot write \"" + link + "\": it is another name of the archive \"" +
                                         archive + "\" (the same file). Nothing was written; choose another name."));
    QCOMPARE(dialogs.messages[1].text, Q("Cannot write \"" + journal + "/(TEX.DAT)_sky.bmp" + inJournal));
    QCOMPARE(dialogs.messages[2].text,
             Q("Cannot write \"" + journal + "\": it is the journal folder \"" + journal + "\" of the archive \"" +
               archive + "\" itself. Nothing was written; choose another folder."));
    QVERIFY(viewer.base.ReadFile("TEX.DAT") == original);
    // A refused write leaves the archive's bytes unchanged and the journal folder empty.
    QVERIFY(QDir(Q(journal)).isEmpty());
    struct stat st {};
    QVERIFY(::stat(link.c_str(), &st) == 0 && st.st_nlink == 2);  // the second name is still the archive's
}

void ListBehaviourTest::insertionWithoutAnswerOrRow()
{
    Viewer viewer;
    viewer.base.WriteArchive("TEX.DAT", Textures());
    const std::string original = viewer.base.ReadFile("TEX.DAT");
    // 32 + 128 bytes is the length of an exported file for wall01, whose data is 128 bytes.
    viewer.base.WriteFile("any.pvr", std::string(32 + 128, 'z'));
    viewer.Open("TEX.DAT");
    // No open answer is queued, so the dialog is cancelled.
    viewer.form->InsertPVRtexture1->trigger();  // cancelled
    viewer.dialogs.openAnswers = {viewer.Path("any.pvr")};
    // This time a file is chosen, but no row is selected.
    viewer.form->InsertPVRtexture1->trigger();  // no selected row
    // Both attempts reach the open dialog, yet neither shows a message or changes a byte of the
    // archive.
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
    QTest::newRow("offset smaller") << 1 << "40"
                                    << "1A0" << -1;
    QTest::newRow("offset larger") << 1 << "1A0"
                                   << "40" << 1;
    // The two texts have the same hex value, 0x40, and the expected result is still -1.
    QTest::newRow("offset equal") << 1 << "40"
                                  << "040" << -1;
    // Text that is not hex counts as 0, so "zz" against "0" gives the same result as the
    // equal-value row.
    QTest::newRow("offset not hex is 0") << 1 << "zz"
                                         << "0" << -1;
    // Offsets are read unsigned, so FFFFFFF0 counts as larger than 10 instead of negative.
    QTest::newRow("offset unsigned") << 1 << "FFFFFFF0"
                                     << "10" << 1;
    // Sizes sort largest first, so a larger size gives -1.
    QTest::newRow("size larger first") << 4 << "131072"
                                       << "2048" << -1;
    QTest::newRow("size smaller") << 4 << "8"
                                  << "2048" << 1;
    QTest::newRow("size equal") << 4 << "32"
                                << "32" << 0;
}

void ListBehaviourTest::comparisons()
{
    QFETCH(int, column);
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(int, result);
    // Column 1 takes the offset comparison. Every other column in the data, 4 here, takes the size
    // comparison.
    const auto compare = column == 1 ? CompareOffsetTexts : CompareSizeTexts;
    QCOMPARE(compare(a.toStdString(), b.toStdString()), result);
}

void ListBehaviourTest::sortNeverLeavesItsBounds()
{
    // Comparisons that contradict themselves still give a permutation, and an error leaves nothing half done.
    unsigned state = 7;
    // The comparator is a linear congruential generator that answers -1, 0 or 1 with no
    // consistency, so the sort cannot rely on transitivity.
    const std::vector<int> order = SortedOrder(1000, [&](int, int) {
        state = state * 1103515245u + 12345u;
        // state >> 16 is at most 65535, so the cast to int is never negative, and % 3 - 1 yields
        // -1, 0 or 1.
        return static_cast<int>(state >> 16) % 3 - 1;
    });
    // Sorting the result must give 0 to 999 once each: a permutation, with no index lost, repeated
    // or out of range.
    std::vector<int> sorted = order;
    std::sort(sorted.begin(), sorted.end());
    for (int i = 0; i < 1000; ++i)
        QCOMPARE(sorted[static_cast<std::size_t>(i)], i);
    QVERIFY_THROWS_EXCEPTION(veskar::Error, CompareSizeTexts("2048.75", "1"));
    try {
        // The message quotes the text between doubled single quotes.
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
    // Offset order is the index order, so a later offset click brings it back.
    QTest::newRow("name, then offset") << QList<int>{0, 1} << QStringList{"gamma", "Alpha", "beta", "alpha2"};
    // Sizes go largest first: Alpha 128, gamma 32, alpha2 16, beta 8.
    QTest::newRow("size") << QList<int>{4} << QStringList{"Alpha", "gamma", "alpha2", "beta"};
    QTest::newRow("size twice") << QList<int>{4, 4} << QStringList{"Alpha", "gamma", "alpha2", "beta"};
    // All entries share the default palette and data format, so these ties keep the earlier order:
    // after a size sort, that is the size order.
    QTest::newRow("palette, data format") << QList<int>{2, 3} << QStringList{"gamma", "Alpha", "beta", "alpha2"};
    QTest::newRow("size, then palette") << QList<int>{4, 2} << QStringList{"Alpha", "gamma", "alpha2", "beta"};
}

void ListBehaviourTest::sorting()
{
    QFETCH(QList<int>, clicks);
    QFETCH(QStringList, names);
    Viewer viewer;
    // Only width, height, name and data are set, so every entry takes the same default pixel and
    // data format.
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
    // Calls the column handler directly instead of clicking the header.
    viewer.form->ListView1ColumnClick(4);
    // The size text "2048.75" cannot be read as an integer, so the sort stops and the rows keep
    // their index order.
    QCOMPARE(viewer.Column(4), QStringList({"8", "2048.75", "128"}));
    // The error comes back as a single box that prefixes the caption.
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
        // The colour is taken 4 pixels inside the right edge of the size cell, where only the row
        // background is drawn.
        return list.viewport()->grab().toImage().pixelColor(cell.right() - 4, cell.center().y());
    };
    const QColor white(Qt::white);
    const QColor light(227, 227, 227);
    QCOMPARE(background(0), white);
    QCOMPARE(background(1), light);
    QCOMPARE(background(2), white);
    ClickHeader(*viewer.form, 0);  // "a b$(x)" comes first, "wall01" last
    QCOMPARE(viewer.Column(0), QStringList({"a b$(x)", "sky", "wall01"}));
    // Colours follow row positions, not entries. After sorting, row 0 is still white and row 1 is
    // still grey.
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

    // A preview followed by clearing the selection shows that the rule depends on an earlier
    // preview, not on the current selection.
    form.ListView1->selectRow(0);
    form.ListView1->clearSelection();
    QVERIFY(RightClickOpensMenu(form));  // from now on, with or without a selected row
    QVERIFY(form.ConverttoBMP1->isEnabled());
    QVERIFY(form.ExtractPVRtexture1->isEnabled() && form.InsertPVRtexture1->isEnabled());

    viewer.Open("TEX.DAT");  // a successful Open leaves the rule; the picture is gone
    QVERIFY(RightClickOpensMenu(form));
    // Reopening discards the picture, so Convert is switched off while Export and Insert stay on.
    QVERIFY(!form.ConverttoBMP1->isEnabled());
    QVERIFY(form.ExtractPVRtexture1->isEnabled() && form.InsertPVRtexture1->isEnabled());

    viewer.Open("OTHER.DAT");  // not supported: the menu stops opening
    QVERIFY(!RightClickOpensMenu(form));
    viewer.Open("TEX.DAT");
    // Once an unsupported archive has stopped the menu, a later good Open does not bring it back
    // by itself.
    QVERIFY(!RightClickOpensMenu(form));
}
