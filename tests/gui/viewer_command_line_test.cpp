// The viewer's command line: what it asks for, and the answers the program gives without a display.
#include <QProcess>
#include <QtTest>

#include "app/viewer_command_line.h"
#include "platform/version.h"
#include "window_test_main.h"

using veskar::ParseViewerCommandLine;
using veskar::ViewerCommandLine;
using Action = veskar::ViewerCommandLine::Action;

// Declaring Action as a metatype lets it be a QTest data column and be read back with QFETCH.
Q_DECLARE_METATYPE(Action)

namespace {

// The exit code stays -1 when the viewer did not finish within the wait or did not exit normally,
// so no comparison with 0, 1 or 64 can pass by accident.
struct Run {
    int exitCode = -1;
    QString out;
    QString err;
};

// The viewer as a user starts it from a terminal that has no display.
Run RunViewer(const QStringList& arguments, bool offscreen = false)
{
    // The three variables are removed so the run has no display and no platform choice inherited
    // from the test's own environment.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(name);
    // The offscreen platform needs no display, so the viewer can get as far as checking its base
    // folder.
    if (offscreen)
        environment.insert("QT_QPA_PLATFORM", "offscreen");
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(VESKAR_VIEWER, arguments);
    Run run;
    // waitForFinished waits up to 30000 ms, 30 seconds. On a timeout or a crash, exitCode keeps
    // -1.
    if (process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit)
        run.exitCode = process.exitCode();
    run.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    run.err = QString::fromLocal8Bit(process.readAllStandardError());
    return run;
}

}  // namespace

class ViewerCommandLineTest : public QObject {
    Q_OBJECT
private slots:
    void parse_data();
    void parse();
    void helpAndVersionNeedNoDisplay();
    void baseFolderThatCannotBeEntered();
};

void ViewerCommandLineTest::parse_data()
{
    // Base, archive and problem are compared as strings, and parse() maps an absent value to "",
    // so an empty cell means "not given".
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<Action>("action");
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("archive");
    QTest::addColumn<QString>("problem");
    QTest::newRow("nothing") << QStringList{} << Action::Run << ""
                             << ""
                             << "";
    QTest::newRow("archive") << QStringList{"TEX.DAT"} << Action::Run << ""
                             << "TEX.DAT"
                             << "";
    // --base takes the next argument as its folder, and the remaining argument becomes the
    // archive.
    QTest::newRow("base and archive") << QStringList{"--base", "/b", "a/TEX.DAT"} << Action::Run << "/b"
                                      << "a/TEX.DAT"
                                      << "";
    // The archive may come before --base; the result is the same as in the row above.
    QTest::newRow("archive then base") << QStringList{"TEX.DAT", "--base", "b"} << Action::Run << "b"
                                       << "TEX.DAT"
                                       << "";
    // --help last still wins. The empty base and archive show that a Help result keeps none of the
    // other arguments.
    QTest::newRow("help wins") << QStringList{"--base", "b", "x", "--help"} << Action::Help << ""
                               << ""
                               << "";
    QTest::newRow("-h") << QStringList{"-h"} << Action::Help << ""
                        << ""
                        << "";
    // --version also drops the archive given before it.
    QTest::newRow("version") << QStringList{"TEX.DAT", "--version"} << Action::Version << ""
                             << ""
                             << "";
    QTest::newRow("base without folder") << QStringList{"--base"} << Action::Usage << ""
                                         << ""
                                         << "--base needs a folder";
    // The first folder is kept ("a") while the second --base is reported as the problem.
    QTest::newRow("base twice") << QStringList{"--base", "a", "--base", "b"} << Action::Usage << "a"
                                << ""
                                << "--base is given twice";
    // The first positional argument stays the archive; the problem names only the second.
    QTest::newRow("two archives") << QStringList{"A.DAT", "B.DAT"} << Action::Usage << ""
                                  << "A.DAT"
                                  << "unexpected argument B.DAT (one archive at most)";
    QTest::newRow("unknown option") << QStringList{"--bogus"} << Action::Usage << ""
                                    << ""
                                    << "unknown option --bogus";
}

void ViewerCommandLineTest::parse()
{
    QFETCH(QStringList, args);
    // The parser takes standard strings, so each QString is converted first.
    std::vector<std::string> list;
    for (const QString& a : args)
        list.push_back(a.toStdString());
    const ViewerCommandLine line = ParseViewerCommandLine(list);
    QFETCH(Action, action);
    QCOMPARE(line.action, action);
    // value_or("") turns an absent optional into "" to match the data rows.
    QTEST(QString::fromStdString(line.base.value_or("")), "base");
    QTEST(QString::fromStdString(line.archive.value_or("")), "archive");
    QTEST(QString::fromStdString(line.problem), "problem");
}

void ViewerCommandLineTest::helpAndVersionNeedNoDisplay()
{
    // Both spellings of help must print usage on standard output, exit 0 and leave standard error
    // empty, even with no display.
    for (const char* option : {"--help", "-h"}) {
        const Run run = RunViewer({option});
        QCOMPARE(run.exitCode, 0);
        // qPrintable shows the whole output when the usage line is not first.
        QVERIFY2(run.out.startsWith("usage: veskar-viewer [--base DIR] [ARCHIVE]\n"), qPrintable(run.out));
        QCOMPARE(run.err, QString());
    }
    const Run run = RunViewer({"--version"});
    QCOMPARE(run.exitCode, 0);
    // Version output is exactly the program name, a space, kVersion and a newline.
    QCOMPARE(run.out, QString("veskar-viewer %1\n").arg(veskar::kVersion));
}

void ViewerCommandLineTest::baseFolderThatCannotBeEntered()
{
    const QString missing = QDir::tempPath() + "/veskar-no-such-base-folder";
    const Run run = RunViewer({"--base", missing}, true);
    // A base folder that cannot be entered gives exit 1, which is kept apart from the usage
    // error's 64 below.
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains("the base folder " + missing + " cannot be entered"), qPrintable(run.err));
    QVERIFY(!QFileInfo::exists(missing));

    const Run usage = RunViewer({"A.DAT", "B.DAT"}, true);
    QCOMPARE(usage.exitCode, 64);
    // On a usage error the usage text goes to standard error, unlike --help, which writes it to
    // standard output.
    QVERIFY2(usage.err.contains("usage: veskar-viewer"), qPrintable(usage.err));
}

// This runs the class under the name viewer_command_line_test with a QCoreApplication, so no
// window system is needed.
VESKAR_GUILESS_TEST(viewer_command_line_test, ViewerCommandLineTest)
#include "viewer_command_line_test.moc"
