#pragma once
// Every message box and file dialog of the viewer goes through UserDialogs, so that tests can answer
// them without a modal dialog ever blocking; the running program's are QtDialogs (qt_dialogs.h).
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "app/legacy_texts.h"
#include "app/progress_reporter.h"

namespace veskar {

enum class MessageKind { Error, Information };

// A paint program the editor dialog offers: its name and its command line with %f for the file.
struct EditorOffer {
    QString label;
    QString command;
};

// Where an open dialog starts: its folder, the file chosen in it at first, and the folders its side bar
// lists after the usual places (the folders of the archives opened last).
struct OpenPlaces {
    QString folder;
    QString file;
    QStringList sideBar;
};

class UserDialogs {
public:
    virtual ~UserDialogs() = default;

    // A modal box with one OK button.
    virtual void Message(MessageKind kind, const QString& caption, const QString& text) = 0;
    // An open dialog with a filter in "Description|pattern|Description|pattern" form, the first
    // filter selected. Empty when cancelled.
    virtual std::optional<QString> OpenFile(const QString& dialogName, const QString& filter) = 0;
    // The same, starting at the places given. The default forgets them and asks OpenFile.
    virtual std::optional<QString> OpenFileIn(const QString& dialogName, const QString& filter,
                                              const OpenPlaces& places);
    // A folder dialog with the instruction text; opens on preselected when it is not empty.
    // Returns a folder of the file system, or empty when cancelled.
    virtual std::optional<QString> SelectFolder(const QString& instruction, const QString& preselected) = 0;
    // A progress window for `total` steps, shown over the active window (which it keeps from input)
    // until the reporter is destroyed. The default shows nothing and is never cancelled.
    virtual std::unique_ptr<ProgressReporter> StartProgress(const QString& caption, const QString& text, int total);
    // The first-time choice of the image editor among the offers, or any command line typed. Empty when
    // cancelled; the default chooses nothing.
    virtual std::optional<QString> ChooseEditor(const std::vector<EditorOffer>& offers);
    // A question with two answers: true for `yes`. The default answers `no`.
    virtual bool Ask(const QString& caption, const QString& text, const QString& yes, const QString& no);
    // A question with several answers and Cancel: the index of the answer chosen, empty when cancelled
    // (the default).
    virtual std::optional<int> Choose(const QString& caption, const QString& text, const QStringList& answers);
    // Asks whether a picture is imported with dithering (a check box, unchecked at first); empty when
    // cancelled. The default answers without dithering.
    virtual std::optional<bool> AskDither(const QString& text);
};

// A text of the core as shown: UTF-8, with its carriage returns as line breaks.
QString DisplayText(std::string_view text);

// A box of the viewer's own commands: captioned with the application's title, as every such box is.
// (The boxes of opening, previewing, exporting and inserting a texture keep "Error" and "Information".)
void ShowOwnMessage(UserDialogs& dialogs, MessageKind kind, std::string_view text);

}  // namespace veskar
