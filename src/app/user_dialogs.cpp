/*
 * Gives UserDialogs its default answers for the dialogs a subclass need not implement, and turns
 * core text into display text. None of the defaults shows anything. The open dialog with places
 * forgets them and calls OpenFile, progress goes nowhere and is never cancelled, and the questions
 * answer no, cancel, or no dithering.
 */
#include "app/user_dialogs.h"

namespace veskar {

namespace {

// The progress of dialogs that show none: never cancelled.
class SilentProgress : public ProgressReporter {
public:
    void SetProgress(int, int) override {}
    bool Cancelled() override { return false; }
};

}  // namespace

QString DisplayText(std::string_view text)
{
    QString shown = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    // CR LF is replaced first, because the lone-CR pass below would otherwise turn it into two
    // line breaks.
    shown.replace("\r\n", "\n");
    shown.replace('\r', '\n');
    return shown;
}

void ShowOwnMessage(UserDialogs& dialogs, MessageKind kind, std::string_view text)
{
    dialogs.Message(kind, kApplicationTitle, DisplayText(text));
}

std::optional<QString> UserDialogs::OpenFileIn(const QString& dialogName, const QString& filter, const OpenPlaces&)
{
    return OpenFile(dialogName, filter);
}

std::unique_ptr<ProgressReporter> UserDialogs::StartProgress(const QString&, const QString&, int)
{
    return std::make_unique<SilentProgress>();
}

std::optional<QString> UserDialogs::ChooseEditor(const std::vector<EditorOffer>&) { return std::nullopt; }

bool UserDialogs::Ask(const QString&, const QString&, const QString&, const QString&) { return false; }

// This returns a value, not empty, so it counts as an answer without dithering rather than a
// cancel.
std::optional<bool> UserDialogs::AskDither(const QString&) { return false; }

std::optional<int> UserDialogs::Choose(const QString&, const QString&, const QStringList&) { return std::nullopt; }

}  // namespace veskar
