#pragma once
// The first-time choice of the image editor: the paint programs found, and a box for any command line
// with %f for the picture file.
#include <QDialog>
#include <vector>

#include "app/user_dialogs.h"

class QLineEdit;
class QListWidget;

namespace veskar {

class EditorChoiceDialog : public QDialog {
    Q_OBJECT
public:
    explicit EditorChoiceDialog(const std::vector<EditorOffer>& offers, QWidget* parent = nullptr);
    QString Command() const;

    QListWidget* Offers = nullptr;
    QLineEdit* CommandEdit = nullptr;
};

}  // namespace veskar
