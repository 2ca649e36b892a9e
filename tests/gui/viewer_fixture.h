#pragma once
// A base folder with archives, and the viewer's main window created in it.
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>
#include <string>
#include <vector>

#include "app/form1.h"
#include "display/form2.h"
#include "fixture.h"
#include "platform/files.h"
#include "scripted_dialogs.h"

namespace veskar::test {

inline QString Q(const std::string& text) { return QString::fromStdString(text); }

// The folder of the converters built in this tree; empty when they are not built.
inline QString ConverterFolder()
{
#ifdef VESKAR_CONVERTER_DIR
    return QStringLiteral(VESKAR_CONVERTER_DIR);
#else
    return QString();
#endif
}

struct Viewer {
    BaseFolder base;
    ScriptedDialogs dialogs;
    std::unique_ptr<TForm1> form;

    // The window is created with the base folder as the current folder, so that it is BaseFolder.
    explicit Viewer(QStringList converterFolders = {})
    {
        // The viewer's settings file is never the user's: a program run by hand keeps it in a folder of
        // its own.
        static const QTemporaryDir settings;
        if (qEnvironmentVariableIsEmpty("XDG_CONFIG_HOME"))
            qputenv("XDG_CONFIG_HOME", settings.path().toUtf8());
        if (converterFolders.isEmpty())
            converterFolders << Q(base.Path() + "/no-converters");
        SetCurrentFolder(base.Path());
        form = std::make_unique<TForm1>(dialogs, ViewerOptions{converterFolders});
        form->show();
    }

    QString Path(const std::string& relative) const { return Q(base.Path() + "/" + relative); }

    // The Open command with the dialog answered by the archive's path.
    void Open(const std::string& archiveName)
    {
        dialogs.openAnswers.push_back(Path(archiveName));
        form->Button1Click();
    }

    QStringList Column(int column) const
    {
        QStringList texts;
        for (int r = 0; r < form->ListView1->rowCount(); ++r)
            texts << form->ListView1->Text(r, column);
        return texts;
    }
};

// A small executable shell script at path.
inline void WriteScript(const QString& path, const QString& body)
{
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(("#!/bin/sh\n" + body + "\n").toUtf8());
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther);
}

}  // namespace veskar::test
