/*
 * Lets a folder be picked or typed in Qt's own file dialog, and creates a typed folder that does
 * not exist when the dialog is accepted. Qt turns the Choose button off for such a folder, so a
 * textChanged handler and an event filter on the button turn it back on whenever TypedNewFolder
 * holds. accept refuses a path that is a file and reports a folder that cannot be made, keeping
 * the dialog open in both cases.
 */
#include "app/folder_dialog.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include "app/qt_dialogs.h"

namespace veskar {

FolderDialog::FolderDialog(QWidget* parent, const QString& instruction, const QString& preselected)
    : QFileDialog(parent, instruction, preselected)
{
    setObjectName("FolderDialog");
    setFileMode(QFileDialog::Directory);
    setOption(QFileDialog::ShowDirsOnly);
    // The non-native dialog is needed so that the child widgets named fileNameEdit and buttonBox
    // exist to be found.
    setOption(QFileDialog::DontUseNativeDialog);
    setLabelText(QFileDialog::LookIn, instruction);
    // Qt's dialog turns its Choose button off for a typed folder that does not exist, on a change of
    // the text and whenever its folder view updates; this one makes that folder, so it turns it on again.
    name_ = findChild<QLineEdit*>("fileNameEdit");
    if (auto* buttons = findChild<QDialogButtonBox*>("buttonBox"))
        choose_ = buttons->button(QDialogButtonBox::Open);
    // If either child is not found, no handler is installed and the button behaves as Qt sets it.
    if (name_ && choose_) {
        connect(name_, &QLineEdit::textChanged, this, [this] {
            if (TypedNewFolder())
                choose_->setEnabled(true);
        });
        choose_->installEventFilter(this);
    }
}

bool FolderDialog::TypedNewFolder() const
{
    if (!name_ || name_->text().trimmed().isEmpty())
        return false;
    const QStringList chosen = selectedFiles();
    // An empty name or an empty selection never counts as a new folder.
    return !chosen.isEmpty() && !QFileInfo::exists(chosen.first());
}

bool FolderDialog::eventFilter(QObject* watched, QEvent* event)
{
    // Reacts only to the button being turned off, so the setEnabled(true) here does not trigger
    // itself again.
    if (watched == choose_ && event->type() == QEvent::EnabledChange && !choose_->isEnabled() && TypedNewFolder())
        choose_->setEnabled(true);
    return QFileDialog::eventFilter(watched, event);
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
