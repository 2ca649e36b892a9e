/*
 * Builds a modal dialog for choosing the image editor: a list of offered commands, and a line edit
 * whose text Command() returns. Picking an offer copies its command into the edit, a double-click
 * accepts when the edit holds text, and Ok is enabled only while the trimmed text is non-empty.
 */
#include "app/editor_choice_dialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace veskar {

EditorChoiceDialog::EditorChoiceDialog(const std::vector<EditorOffer>& offers, QWidget* parent) : QDialog(parent)
{
    setObjectName("EditorChoiceDialog");
    setWindowTitle("Image editor");
    auto* layout = new QVBoxLayout(this);
    auto* text = new QLabel("Which program edits the textures? The choice is kept; VESKAR_EDITOR in the "
                            "environment overrides it.",
                            this);
    text->setWordWrap(true);
    layout->addWidget(text);

    Offers = new QListWidget(this);
    Offers->setObjectName("Offers");
    for (const EditorOffer& offer : offers) {
        auto* item = new QListWidgetItem(offer.label + "    " + offer.command, Offers);
        // The command is stored under Qt::UserRole; the placeholder row added when there are no
        // offers has no such data, so selecting it leaves the edit unchanged.
        item->setData(Qt::UserRole, offer.command);
    }
    if (offers.empty())
        new QListWidgetItem("(no paint program was found: type its command below)", Offers);
    layout->addWidget(Offers);

    layout->addWidget(new QLabel("Command (%f stands for the picture file):", this));
    CommandEdit = new QLineEdit(this);
    CommandEdit->setObjectName("CommandEdit");
    CommandEdit->setPlaceholderText("gimp %f");
    layout->addWidget(CommandEdit);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(Offers, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* item) {
        if (item && item->data(Qt::UserRole).isValid())
            CommandEdit->setText(item->data(Qt::UserRole).toString());
    });
    connect(Offers, &QListWidget::itemDoubleClicked, this, [this] {
        // A double-click on the placeholder row, with nothing typed, does not accept.
        if (!CommandEdit->text().trimmed().isEmpty())
            accept();
    });
    auto updateOk = [this, buttons] {
        buttons->button(QDialogButtonBox::Ok)->setEnabled(!CommandEdit->text().trimmed().isEmpty());
    };
    connect(CommandEdit, &QLineEdit::textChanged, this, updateOk);
    // Selecting row 0 fires currentItemChanged, which fills the edit with the first offer's
    // command before updateOk runs.
    if (!offers.empty())
        Offers->setCurrentRow(0);
    // Called once directly because textChanged does not fire for the edit's initial empty text, so
    // Ok starts disabled when there are no offers.
    updateOk();
    resize(460, 300);
}

QString EditorChoiceDialog::Command() const { return CommandEdit->text(); }

}  // namespace veskar
