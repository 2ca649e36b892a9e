#pragma once
// A context menu whose items get accelerator letters of their own, underlined as they are drawn and
// chosen by their key, while each item's text stays as written (without '&'). The letters are given
// in item order: the first free initial of the text's words, else its first free letter.
#include <QMenu>
#include <QString>

namespace veskar {

class AcceleratedMenu : public QMenu {
    Q_OBJECT
public:
    explicit AcceleratedMenu(QWidget* parent);

    // The accelerator of the item, or a null QChar when it has none (a separator, a text with an '&'
    // of its own, or no free letter). Lower case.
    QChar Accelerator(const QAction* action) const;
    // The text as drawn: the item's text with '&' before its accelerator.
    QString MarkedText(const QAction* action) const;

protected:
    void initStyleOption(QStyleOptionMenuItem* option, const QAction* action) const override;
    void keyPressEvent(QKeyEvent* event) override;
};

}  // namespace veskar
