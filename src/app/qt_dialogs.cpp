/*
 * Shows the viewer's questions with Qt widgets, each parented to the active window and run with
 * exec. The text of every message and question box goes through WrappableText so long paths can
 * break, and pipe-style filters are turned into Qt's form before a file dialog gets them. The
 * asking methods return nullopt, or false in Ask, when the user ends them without a choice.
 */
#include "app/qt_dialogs.h"

#include "app/editor_choice_dialog.h"
#include "app/folder_dialog.h"
#include "app/import_options_dialog.h"
#include "app/qt_progress_reporter.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QStringList>
#include <QUrl>

namespace veskar {

QString QtFileFilter(const QString& pipeFilter)
{
    const QStringList parts = pipeFilter.split('|');
    QStringList filters;
    // Pieces pair up as a name and its patterns: "Pictures|*.png;*.bmp" gives "Pictures (*.png
    // *.bmp)". A last name with no patterns after it is dropped by the i + 1 bound.
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString patterns = parts[i + 1];
        // Semicolons become blanks first, so the next step sees "*.png *.*" and makes it "*.png
        // *"; a "*.*" inside a longer pattern is left alone.
        patterns.replace(';', ' ');
        // "*.*" means every file, also one without a dot in its name.
        patterns.replace(QRegularExpression("(^| )\\*\\.\\*(?= |$)"), "\\1*");
        filters << parts[i] + " (" + patterns + ")";
    }
    // Qt's setNameFilter takes ";;" between filters.
    return filters.join(";;");
}

QString WrappableText(const QString& text)
{
    // A zero-width space after every '/' and inside long runs without a blank lets the box break a long
    // path; it shows nothing itself.
    constexpr int kLongestRun = 40;
    QString out;
    // Room for about one break every eight characters; out grows past it when needed.
    out.reserve(text.size() + text.size() / 8);
    int run = 0;
    for (const QChar c : text) {
        out += c;
        // run counts characters since the last blank or break: a 100-character word gets breaks
        // after its 40th and 80th characters.
        run = c.isSpace() ? 0 : run + 1;
        if (c == '/' || run >= kLongestRun) {
            out += QChar(0x200B);
            run = 0;
        }
    }
    return out;
}

std::unique_ptr<QMessageBox> MakeMessageBox(MessageKind kind, const QString& caption, const QString& text,
                                            QWidget* parent)
{
    // Returned unshown so a caller can change the box before exec; Error gets the critical icon,
    // every other kind the information icon.
    auto box =
        std::make_unique<QMessageBox>(kind == MessageKind::Error ? QMessageBox::Critical : QMessageBox::Information,
                                      caption, WrappableText(text), QMessageBox::Ok, parent);
    // Plain text keeps angle brackets and ampersands in paths from being read as rich text.
    box->setTextFormat(Qt::PlainText);
    return box;
}

void QtDialogs::Message(MessageKind kind, const QString& caption, const QString& text)
{
    // The box is destroyed when the temporary pointer ends, after exec returns.
    MakeMessageBox(kind, caption, text, QApplication::activeWindow())->exec();
}

std::optional<QString> QtDialogs::OpenFile(const QString& dialogName, const QString& filter)
{
    // Empty places: no extra side bar folders, and no folder or file chosen beforehand.
    return OpenFileIn(dialogName, filter, {});
}

std::optional<QString> QtDialogs::OpenFileIn(const QString& dialogName, const QString& filter, const OpenPlaces& places)
{
    QFileDialog dialog(QApplication::activeWindow());
    dialog.setObjectName(dialogName);
    dialog.setFileMode(QFileDialog::AnyFile);  // a typed name of a file that does not exist is accepted
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setNameFilter(QtFileFilter(filter));
    if (!places.sideBar.isEmpty()) {
        // The side bar is the dialog's own (a desktop's dialog would not show these folders).
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        // The dialog's own side bar entries are kept and each folder not yet among them is
        // appended, so a folder named twice is listed once.
        QList<QUrl> urls = dialog.sidebarUrls();
        for (const QString& folder : places.sideBar)
            if (const QUrl url = QUrl::fromLocalFile(folder); !urls.contains(url))
                urls << url;
        dialog.setSidebarUrls(urls);
    }
    if (!places.folder.isEmpty())
        dialog.setDirectory(places.folder);
    if (!places.file.isEmpty())
        dialog.selectFile(places.file);
    // An accept with no selected file counts as a cancel; only the first selected file is
    // returned.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().first();
}

std::optional<QString> QtDialogs::SelectFolder(const QString& instruction, const QString& preselected)
{
    // A new folder can be made with the dialog's button or by typing its path.
    FolderDialog dialog(QApplication::activeWindow(), instruction, preselected);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().first();
}

std::unique_ptr<ProgressReporter> QtDialogs::StartProgress(const QString& caption, const QString& text, int total)
{
    // The progress window opens in the reporter's constructor and lasts as long as the returned
    // pointer.
    return std::make_unique<QtProgressReporter>(caption, text, total);
}

std::optional<bool> QtDialogs::AskDither(const QString& text)
{
    ImportOptionsDialog dialog(text, QApplication::activeWindow());
    // Closing the options without accepting gives nullopt, not a dither choice.
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.Dither();
}

std::optional<QString> QtDialogs::ChooseEditor(const std::vector<EditorOffer>& offers)
{
    EditorChoiceDialog dialog(offers, QApplication::activeWindow());
    // A command of only blanks counts as no choice; the command returned has its surrounding
    // blanks trimmed.
    if (dialog.exec() != QDialog::Accepted || dialog.Command().trimmed().isEmpty())
        return std::nullopt;
    return dialog.Command().trimmed();
}

bool QtDialogs::Ask(const QString& caption, const QString& text, const QString& yes, const QString& no)
{
    QMessageBox box(QMessageBox::Question, caption, WrappableText(text), QMessageBox::NoButton,
                    QApplication::activeWindow());
    QPushButton* yesButton = box.addButton(yes, QMessageBox::YesRole);
    box.addButton(no, QMessageBox::NoRole);
    // Yes is the default so Enter answers it; every other way of ending the box, the no button
    // included, returns false.
    box.setDefaultButton(yesButton);
    box.exec();
    return box.clickedButton() == yesButton;
}

std::optional<int> QtDialogs::Choose(const QString& caption, const QString& text, const QStringList& answers)
{
    QMessageBox box(QMessageBox::Question, caption, WrappableText(text), QMessageBox::NoButton,
                    QApplication::activeWindow());
    std::vector<QAbstractButton*> buttons;
    for (const QString& answer : answers)
        buttons.push_back(box.addButton(answer, QMessageBox::AcceptRole));
    // Cancel is the default, so Enter ends the box without an answer.
    box.setDefaultButton(box.addButton(QMessageBox::Cancel));
    box.exec();
    for (std::size_t i = 0; i < buttons.size(); ++i)
        if (box.clickedButton() == buttons[i])
            return static_cast<int>(i);
    // Cancel, or a close that clicks none of the answers.
    return std::nullopt;
}

}  // namespace veskar
