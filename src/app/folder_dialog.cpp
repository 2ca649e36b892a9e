#include "app/folder_dialog.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QFileInfo>
#include <QMessageBox>

#include "app/dialogs.h"

namespace veskar {

FolderDialog::FolderDialog(QWidget* parent, const QString& instruction, const QString& preselected)
    : QFileDialog(parent, instruction, preselected)
{
    setObjectName("FolderDialog");
    setFileMode(QFileDialog::Directory);
    setOption(QFileDialog::ShowDirsOnly);
    setOption(QFileDialog::DontUseNativeDialog);
    setLabelText(QFileDialog::LookIn, instruction);
    // Qt's dialog turns its Choose button off for a typed folder that does not exist; this one makes it.
    if (auto* name = findChild<QLineEdit*>("fileNameEdit"))
        connect(name, &QLineEdit::textChanged, this, [this](const QString& text) {
            auto* buttons = findChild<QDialogButtonBox*>("buttonBox");
            QPushButton* choose = buttons ? buttons->button(QDialogButtonBox::Open) : nullptr;
            const QStringList chosen = selectedFiles();
            if (choose && !text.trimmed().isEmpty() && !chosen.isEmpty() && !QFileInfo::exists(chosen.first()))
                choose->setEnabled(true);
        });
}

void FolderDialog::accept()
{
    const QStringList chosen = selectedFiles();
    if (!chosen.isEmpty()) {
        const QString path = chosen.first();
        const QFileInfo info(path);
        if (info.exists() && !info.isDir()) {
            MakeMessageBox(MessageKind::Error, kApplicationTitle,
                           path + " is a file, not a folder. Pick a folder, or type the path of a new one.", this)
                ->exec();
            return;
        }
        if (!info.exists() && !QDir().mkpath(path)) {
            MakeMessageBox(MessageKind::Error, kApplicationTitle,
                           "The folder " + path +
                               " cannot be made (a part of its path is a file, or the folder above it cannot be "
                               "written). Pick another folder.",
                           this)
                ->exec();
            return;
        }
    }
    QFileDialog::accept();
}

}  // namespace veskar
