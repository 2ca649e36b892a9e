// The viewer and the archive journal: "Undo last change" and "Redo last undo" in the list's menu, and
// the roll-back of an unfinished change when an archive is opened.
#include <spawn.h>
#include <sys/wait.h>

#include <QMenu>
#include <QtTest>

#include "app/journal_actions.h"
#include "viewer_fixture.h"
#include "window_test_main.h"

// The helper process is started with this process's environment through posix_spawn.
extern char** environ;

using namespace veskar;
using namespace veskar::test;

namespace {

// Two 8 x 8 textures of 128 bytes each, with different pattern seeds, so a restored row can be
// told apart from the inserted data.
std::vector<Entry> JournalTextures()
{
    return {
        {.pixelFormat = 1, .dataFormat = 0x01, .width = 8, .height = 8, .name = "wall01", .data = Pattern(128, 1)},
        {.pixelFormat = 1, .dataFormat = 0x01, .width = 8, .height = 8, .name = "sky", .data = Pattern(128, 2)},
    };
}

// Runs the popup handler before reading the item, so its enabled state reflects the archive and
// journal as they are now.
bool UndoEnabled(TForm1& form)
{
    form.PopupMenu1Popup();
    return form.UndoLastChange1->isEnabled();
}

bool RedoEnabled(TForm1& form)
{
    form.PopupMenu1Popup();
    return form.RedoLastUndo1->isEnabled();
}

// veskar-tex-like writer killed at the point-th point of an insert of edited.pvr over row 0.
bool KilledInsert(Viewer& viewer, int point)
{
    // The helper's arguments are the kill point, the base folder, the archive, the command, its
    // values and the file to insert.
    std::vector<std::string> all = {JOURNAL_CRASH_HELPER,
                                    std::to_string(point),
                                    viewer.base.Path(),
                                    viewer.base.Path() + "/TEX.DAT",
                                    "insert",
                                    "0",
                                    "128",
                                    viewer.base.Path() + "/edited.pvr"};
    std::vector<char*> argv;
    for (auto& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, JOURNAL_CRASH_HELPER, nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    int status = 0;
    waitpid(pid, &status, 0);
    // true only if the helper died by a signal. A failed spawn or a normal exit returns false.
    return WIFSIGNALED(status);
}

}  // namespace

class JournalWindowTest : public QObject {
    Q_OBJECT

private slots:
    void undoLastChangeRestoresTheArchiveAndThePreview();
    void openRollsBackAnUnfinishedChangeFirst();
    void redoLastUndoWritesTheChangeAgainAndRefreshesAsUndoDoes();
    void aChangeThatCannotBeRolledBackLeavesTheArchiveReadOnly();
};

void JournalWindowTest::undoLastChangeRestoresTheArchiveAndThePreview()
{
    // Undo writes through the converters, so the test is skipped where they are absent.
    if (ConverterFolder().isEmpty())
        QSKIP("the converters are not built in this tree");
    Viewer viewer({ConverterFolder()});
    viewer.base.WriteArchive("TEX.DAT", JournalTextures());
    const std::string original = viewer.base.ReadFile("TEX.DAT");
    // A 32-byte header of 'h' followed by 128 bytes of pattern 9, which the substr(32) checks
    // compare against.
    viewer.base.WriteFile("edited.pvr", std::string(32, 'h') + Pattern(128, 9));
    viewer.Open("TEX.DAT");
    TForm1& form = *viewer.form;
    form.ListView1->selectRow(0);
    QVERIFY(!UndoEnabled(form));

    viewer.dialogs.openAnswers = {viewer.Path("edited.pvr")};
    form.InsertPVRtexture1->trigger();
    QVERIFY(viewer.base.ReadFile("TEX.DAT") != original);
    // Selecting another row and then row 0 again rewrites the preview file from the changed
    // archive.
    form.ListView1->selectRow(1);
    form.ListView1->selectRow(0);
    QVERIFY(viewer.base.ReadFile("Temp/wall01.pvr").substr(32) == Pattern(128, 9));
    QVERIFY(UndoEnabled(form));

    form.UndoLastChange1->trigger();
    // Undo must restore the archive byte for byte.
    QVERIFY(viewer.base.ReadFile("TEX.DAT") == original);
    QVERIFY(viewer.base.ReadFile("Temp/wall01.pvr").substr(32) == Pattern(128, 1));  // the preview again
    QVERIFY(form.Form2->Image1->isVisible());
    QCOMPARE(viewer.dialogs.Texts().last(),
             "Veskar textures viewer: Undid change 1 to " + viewer.Path("TEX.DAT") + ": insert of 0 wall01.");
    // The single change is undone, so nothing is left to undo.
    QVERIFY(!UndoEnabled(form));

    // Changed behind the journal's back: refused, nothing written.
    viewer.dialogs.openAnswers = {viewer.Path("edited.pvr")};
    form.InsertPVRtexture1->trigger();
    std::string changed = viewer.base.ReadFile("TEX.DAT");
    // Flips one bit of byte 40, which the expected message places in wall01's data.
    changed[40] ^= 1;
    viewer.base.WriteFile("TEX.DAT", changed);
    QVERIFY(UndoEnabled(form));
    form.UndoLastChange1->trigger();
    QCOMPARE(viewer.dialogs.Texts().last(), "Veskar textures viewer: Cannot undo the last change to \"" +
                                                viewer.Path("TEX.DAT") +
                                                "\" (insert of 0 wall01): the data of 0 wall01 was changed since by "
                                                "another program. Nothing was written.");
    // The refused undo leaves the archive exactly as the other program left it.
    QVERIFY(viewer.base.ReadFile("TEX.DAT") == changed);
}

void JournalWindowTest::openRollsBackAnUnfinishedChangeFirst()
{
    // No converters are given: the crash helper makes the change and opening does the roll-back.
    Viewer viewer;
    viewer.base.WriteArchive("TEX.DAT", JournalTextures());
    const std::string original = viewer.base.ReadFile("TEX.DAT");
    viewer.base.WriteFile("edited.pvr", std::string(32, 'h') + Pattern(128, 9));

    // A veskar-tex-like writer killed in the middle of the texture's data (the change's fifth point).
    std::vector<std::string> all = {JOURNAL_CRASH_HELPER,
                                    "5",
                                    viewer.base.Path(),
                                    viewer.base.Path() + "/TEX.DAT",
                                    "insert",
                                    "0",
                                    "128",
                                    viewer.base.Path() + "/edited.pvr"};
    std::vector<char*> argv;
    for (auto& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    // The test fails outright if the helper cannot be started.
    QCOMPARE(posix_spawn(&pid, JOURNAL_CRASH_HELPER, nullptr, nullptr, argv.data(), environ), 0);
    int status = 0;
    waitpid(pid, &status, 0);
    QVERIFY(WIFSIGNALED(status));
    // The helper must have died with the archive already part written, so there is something to
    // roll back.
    QVERIFY(viewer.base.ReadFile("TEX.DAT") != original);

    viewer.Open("TEX.DAT");
    QCOMPARE(viewer.dialogs.Texts(), QStringList({"Veskar textures viewer: An unfinished change to " +
                                                  viewer.Path("TEX.DAT") + " was rolled back."}));
    QVERIFY(viewer.base.ReadFile("TEX.DAT") == original);
    QCOMPARE(viewer.form->ListView1->rowCount(), 2);
    // Opening again adds no message: the roll-back is reported once only.
    viewer.Open("TEX.DAT");
    QCOMPARE(viewer.dialogs.Texts().size(), 1);  // told once
}

void JournalWindowTest::redoLastUndoWritesTheChangeAgainAndRefreshesAsUndoDoes()
{
    if (ConverterFolder().isEmpty())
        QSKIP("the converters are not built in this tree");
    Viewer viewer({ConverterFolder()});
    viewer.base.WriteArchive("TEX.DAT", JournalTextures());
    const std::string original = viewer.base.ReadFile("TEX.DAT");
    viewer.base.WriteFile("edited.pvr", std::string(32, 'h') + Pattern(128, 9));
    viewer.Open("TEX.DAT");
    TForm1& form = *viewer.form;
    form.ListView1->selectRow(0);
    QVERIFY(!RedoEnabled(form));
    // The redo item must sit directly after the undo item in the list's menu.
    QCOMPARE(form.RedoLastUndo1->text(), QString("Redo last undo"));
    const QList<QAction*> actions = form.PopupMenu1->actions();
    QCOMPARE(actions.indexOf(form.RedoLastUndo1), actions.indexOf(form.UndoLastChange1) + 1);

    viewer.dialogs.openAnswers = {viewer.Path("edited.pvr")};
    form.InsertPVRtexture1->trigger();
    const std::string edited = viewer.base.ReadFile("TEX.DAT");
    QVERIFY(UndoEnabled(form));
    form.UndoLastChange1->trigger();
    QVERIFY2(viewer.base.ReadFile("TEX.DAT") == original, qPrintable(viewer.dialogs.Texts().join("\n")));
    QVERIFY(RedoEnabled(form));

    form.RedoLastUndo1->trigger();
    // Redo must reproduce the changed archive byte for byte, and the preview must show the
    // inserted data again.
    QVERIFY(viewer.base.ReadFile("TEX.DAT") == edited);
    QVERIFY(viewer.base.ReadFile("Temp/wall01.pvr").substr(32) == Pattern(128, 9));  // the preview again
    QCOMPARE(viewer.dialogs.Texts().last(),
             "Veskar textures viewer: Redid change 1 to " + viewer.Path("TEX.DAT") + ": insert of 0 wall01.");
    // After the only undone change is redone, redo is off and undo is on again.
    QVERIFY(!RedoEnabled(form));
    QVERIFY(UndoEnabled(form));
}

void JournalWindowTest::aChangeThatCannotBeRolledBackLeavesTheArchiveReadOnly()
{
    Viewer viewer;
    viewer.base.WriteArchive("TEX.DAT", JournalTextures());
    viewer.base.WriteFile("edited.pvr", std::string(32, 'h') + Pattern(128, 9));
    // Killed at point 3, after the journal's record is written and before the archive changes.
    QVERIFY(KilledInsert(viewer, 3));  // the record flushed, the archive not yet written
    std::string restored = viewer.base.ReadFile("TEX.DAT");
    // XOR with 0x5a changes byte 39, which belongs to row 0 here, so the journal finds wall01
    // different from what it expects and refuses the roll-back.
    restored[32 + 7] ^= 0x5a;  // another copy put back, row 0 differing
    viewer.base.WriteFile("TEX.DAT", restored);

    viewer.Open("TEX.DAT");
    const QString kept = "An unfinished change to " + viewer.Path("TEX.DAT") +
                         " was not rolled back: texture 0 wall01 has been changed by another program since. The "
                         "change is kept in TEX.DAT.journal/; run veskar-tex recover " +
                         viewer.Path("TEX.DAT") + " --discard to drop it.";
    QCOMPARE(viewer.dialogs.Texts(),
             QStringList({"Veskar textures viewer: " + kept + " Until then the archive is open read-only."}));
    QCOMPARE(viewer.form->ListView1->rowCount(), 2);  // the textures are listed

    // A write is refused with the reason; the archive keeps every byte.
    viewer.form->ListView1->selectRow(1);
    viewer.dialogs.openAnswers = {viewer.Path("edited.pvr")};
    // The insert targets row 1, yet it is still refused because the whole archive is read-only.
    viewer.form->InsertPVRtexture1->trigger();
    QCOMPARE(viewer.dialogs.Texts().last(),
             "Veskar textures viewer: Cannot write into \"" + viewer.Path("TEX.DAT") +
                 "\": an unfinished change to it is kept in TEX.DAT.journal/, as texture 0 wall01 has been changed "
                 "by another program since. Nothing was written; run veskar-tex recover " +
                 viewer.Path("TEX.DAT") + " --discard to drop that change, then try again.");
    // The refused write leaves every byte of the archive unchanged.
    QVERIFY(viewer.base.ReadFile("TEX.DAT") == restored);
}

VESKAR_WINDOW_TEST(journal_window_test, JournalWindowTest)
#include "journal_window_test.moc"
