#pragma once
// The list at work, in two files: list_behaviour_test.cpp (preview through the converters, the waits and
// what runs inside them, the selection) and list_export_and_sort_test.cpp (export, insertion, sorting,
// row colours and the context menu). Their fixture archive, converters of the test's own and the test class.
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QtTest>

#include "viewer_fixture.h"

namespace veskar::test {

// 8 x 8 Rgb565 Square Twiddled, 16 x 4 Argb1555 Rectangle, 4 x 4 Square Twiddled with an odd name.
inline std::vector<Entry> Textures()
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

#define REQUIRE_CONVERTERS()                                                                                           \
    if (ConverterFolder().isEmpty())                                                                                   \
    QSKIP("the converters are not built in this tree")

inline bool RightClickOpensMenu(TForm1& form, QPoint at = QPoint(5, 300))
{
    QWidget* viewport = form.ListView1->viewport();
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, viewport->mapToGlobal(at));
    QCoreApplication::sendEvent(viewport, &event);
    const bool open = form.PopupMenu1->isVisible();
    form.PopupMenu1->hide();
    return open;
}

inline void ClickHeader(TForm1& form, int column)
{
    QHeaderView* header = form.ListView1->horizontalHeader();
    const QPoint at(header->sectionViewportPosition(column) + header->sectionSize(column) / 2, header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
}

inline void SelectLater(TForm1& form, int row, int ms = 150)
{
    QTimer::singleShot(ms, &form, [&form, row] { form.ListView1->selectRow(row); });
}

}  // namespace veskar::test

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
