// Closing the main window while "Export all..." runs: nothing is asked, the export stops as with
// Cancel, and the program's event loop ends. The progress window is Qt's real one, a window of its own
// that a window system would keep open.
#include <QTimer>
#include <QtTest>

#include "app/import_commands.h"
#include "app/qt_dialogs.h"
#include "display/form2.h"
#include "encode/demo.h"
#include "viewer_fixture.h"
#include "window_test_main.h"

using namespace veskar;
using namespace veskar::test;

namespace {

// Scripted boxes and folders; the progress window of the running program, watched step by step.
class RealProgressDialogs : public ScriptedDialogs {
public:
    std::unique_ptr<ProgressReporter> StartProgress(const QString& caption, const QString& text, int total) override
    {
        return std::make_unique<Watched>(qt_.StartProgress(caption, text, total), *this);
    }

private:
    class Watched : public ProgressReporter {
    public:
        Watched(std::unique_ptr<ProgressReporter> real, RealProgressDialogs& owner)
            : real_(std::move(real)), owner_(owner)
        {
        }
        void SetProgress(int done, int total) override
        {
            real_->SetProgress(done, total);
            if (owner_.onProgress)
                owner_.onProgress(done);
        }
        bool Cancelled() override { return real_->Cancelled(); }

    private:
        std::unique_ptr<ProgressReporter> real_;
        RealProgressDialogs& owner_;
    };
    QtDialogs qt_;
};

}  // namespace

class ExportAllOnCloseTest : public QObject {
    Q_OBJECT

private slots:
    void closingCancelsTheExportAndEndsTheProgram();
};

void ExportAllOnCloseTest::closingCancelsTheExportAndEndsTheProgram()
{
    QTemporaryDir base;
    pvr::WriteDemoBase(base.path().toStdString());
    SetCurrentFolder(base.path().toStdString());
    RealProgressDialogs dialogs;
    TForm1 form(dialogs, ViewerOptions{{ConverterFolder()}});
    form.show();
    form.OpenArchive(base.filePath("DEMO.DAT"));
    QVERIFY(form.ListView1->rowCount() > 4);
    const QString out = base.filePath("out");
    dialogs.folderAnswers.push_back(out);
    dialogs.onProgress = [&](int done) {
        if (done == 1 && form.isVisible())
            form.close();
    };

    bool timedOut = false;
    QTimer::singleShot(0, &form, [&] { form.ExportAll1Click(); });
    // The limit of a test that would otherwise wait for ever.
    QTimer::singleShot(20000, [&] {
        timedOut = true;
        QCoreApplication::exit(2);
    });
    const int code = QCoreApplication::exec();

    QVERIFY2(!timedOut, "the program kept running after its window was closed during the export");
    QCOMPARE(code, 0);
    QVERIFY2(dialogs.messages.empty(), qPrintable(dialogs.Texts().join(" | ")));
    QVERIFY(!form.isVisible());
    QVERIFY(!form.Form2->isVisible());
    // What was written stays.
    QVERIFY(!QDir(out).entryList({"*.png"}, QDir::Files).isEmpty());
}

VESKAR_WINDOW_TEST(export_all_on_close_test, ExportAllOnCloseTest)
#include "export_all_on_close_test.moc"
