#pragma once
// The folder picker of the export commands: Qt's own folder dialog with its button for a new folder,
// and a typed path of a folder that does not exist yet made on OK.
#include <QFileDialog>

class QLineEdit;
class QPushButton;

namespace veskar {

class FolderDialog : public QFileDialog {
    Q_OBJECT
public:
    FolderDialog(QWidget* parent, const QString& instruction, const QString& preselected);

public slots:
    void accept() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Whether the typed path names nothing yet: a folder that OK makes.
    bool TypedNewFolder() const;

    QLineEdit* name_ = nullptr;
    QPushButton* choose_ = nullptr;
};

}  // namespace veskar
