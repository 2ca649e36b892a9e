#include "app/accelerated_menu.h"

#include <QKeyEvent>
#include <QStyleOptionMenuItem>

namespace veskar {

namespace {

// The position of the accelerator in text, among the letters and digits not in `taken`; -1 for none.
qsizetype AcceleratorPosition(const QString& text, const QString& taken)
{
    const auto usable = [&](qsizetype i) {
        const QChar c = text[i];
        return c.isLetterOrNumber() && c.unicode() < 0x80 && !taken.contains(c.toLower());
    };
    for (qsizetype i = 0; i < text.size(); ++i)
        if ((i == 0 || !text[i - 1].isLetterOrNumber()) && usable(i))
            return i;
    for (qsizetype i = 0; i < text.size(); ++i)
        if (usable(i))
            return i;
    return -1;
}

}  // namespace

AcceleratedMenu::AcceleratedMenu(QWidget* parent) : QMenu(parent) {}

QChar AcceleratedMenu::Accelerator(const QAction* action) const
{
    QString taken;
    for (const QAction* item : actions()) {
        if (item->isSeparator())
            continue;
        const QString text = item->text();
        QChar letter;
        if (text.contains('&')) {
            // A mnemonic of its own is Qt's to handle; its letter is taken.
            const qsizetype at = text.indexOf('&');
            if (at + 1 < text.size() && text[at + 1] != '&')
                taken += text[at + 1].toLower();
        } else if (const qsizetype at = AcceleratorPosition(text, taken); at >= 0) {
            letter = text[at].toLower();
            taken += letter;
        }
        if (item == action)
            return letter;
    }
    return {};
}

QString AcceleratedMenu::MarkedText(const QAction* action) const
{
    const QString text = action->text();
    const QChar letter = Accelerator(action);
    if (letter.isNull())
        return text;
    // The accelerator was chosen as the first free word initial, else the first free letter; find that one.
    QString marked = text;
    qsizetype at = -1;
    for (qsizetype i = 0; i < text.size() && at < 0; ++i)
        if (text[i].toLower() == letter && (i == 0 || !text[i - 1].isLetterOrNumber()))
            at = i;
    if (at < 0)
        at = text.indexOf(letter, 0, Qt::CaseInsensitive);
    marked.insert(at, '&');
    return marked;
}

void AcceleratedMenu::initStyleOption(QStyleOptionMenuItem* option, const QAction* action) const
{
    QMenu::initStyleOption(option, action);
    if (action->isSeparator() || Accelerator(action).isNull())
        return;
    // The text may be followed by a tab and the item's shortcut.
    const qsizetype tab = option->text.indexOf('\t');
    option->text = MarkedText(action) + (tab >= 0 ? option->text.mid(tab) : QString());
}

void AcceleratedMenu::keyPressEvent(QKeyEvent* event)
{
    const Qt::KeyboardModifiers other =
        event->modifiers() & ~(Qt::ShiftModifier | Qt::AltModifier | Qt::KeypadModifier);
    const QString typed = event->text().toLower();
    if (other == Qt::NoModifier && typed.size() == 1 && typed[0].isLetterOrNumber()) {
        for (QAction* action : actions()) {
            if (action->isSeparator() || !action->isVisible() || !action->isEnabled() ||
                Accelerator(action) != typed[0])
                continue;
            // Chosen as Return chooses the active item: the menu closes, then the item runs.
            setActiveAction(action);
            QKeyEvent choose(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
            QMenu::keyPressEvent(&choose);
            return;
        }
    }
    QMenu::keyPressEvent(event);
}

}  // namespace veskar
