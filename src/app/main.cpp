// veskar-viewer: the texture archive viewer. An archive path given as the only argument is opened at
// start-up as if it had been picked in "Open".
#include <QFileInfo>
#include <QTimer>

#include "app/dialogs.h"
#include "app/form1.h"
#include "app/guard.h"

int main(int argc, char** argv)
{
    veskar::QtDialogs dialogs;
    veskar::GuardedApplication app(argc, argv, dialogs);
    QApplication::setApplicationName(veskar::kApplicationTitle);

    veskar::TForm1 form(dialogs);
    form.show();

    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() == 2) {
        const QString path = QFileInfo(arguments[1]).absoluteFilePath();
        QTimer::singleShot(0, &form, [&form, path] { form.OpenArchive(path); });
    }
    return app.exec();
}
