/*
 * Builds the import options window as a vertical stack: the caller's wrapped text, the dither
 * check box (unchecked at first) and OK/Cancel buttons wired to accept and reject. Dither reads
 * the box afterwards.
 */
#include "app/import_options_dialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QVBoxLayout>

namespace veskar {

ImportOptionsDialog::ImportOptionsDialog(const QString& text, QWidget* parent) : QDialog(parent)
{
    setWindowTitle(kImportOptionsCaption);
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(text, this);
    label->setWordWrap(true);
    layout->addWidget(label);
    dither_ = new QCheckBox(kDitherCheckBoxText, this);
    dither_->setChecked(false);
    layout->addWidget(dither_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

// Reads the box as the user left it; the box is a child of this dialog, so call it only while the
// dialog exists.
bool ImportOptionsDialog::Dither() const { return dither_->isChecked(); }

}  // namespace veskar
