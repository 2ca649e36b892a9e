#pragma once
// The dialogs of the running program: Qt's message boxes and file dialogs, owned by the active window,
// and the box every message of the viewer is shown in.
#include <QString>
#include <memory>
#include <optional>
#include <vector>

#include "app/user_dialogs.h"

class QMessageBox;
class QWidget;

namespace veskar {

class QtDialogs : public UserDialogs {
public:
    void Message(MessageKind kind, const QString& caption, const QString& text) override;
    std::optional<QString> OpenFile(const QString& dialogName, const QString& filter) override;
    std::optional<QString> OpenFileIn(const QString& dialogName, const QString& filter,
                                      const OpenPlaces& places) override;
    std::optional<QString> SelectFolder(const QString& instruction, const QString& preselected) override;
    std::unique_ptr<ProgressReporter> StartProgress(const QString& caption, const QString& text, int total) override;
    std::optional<QString> ChooseEditor(const std::vector<EditorOffer>& offers) override;
    std::optional<int> Choose(const QString& caption, const QString& text, const QStringList& answers) override;
    bool Ask(const QString& caption, const QString& text, const QString& yes, const QString& no) override;
    std::optional<bool> AskDither(const QString& text) override;
};

// "Dat files|*.dat|All files|*.*" as Qt's "Dat files (*.dat);;All files (*.*)".
QString QtFileFilter(const QString& pipeFilter);

// The text with break chances (zero-width spaces) after every '/' and in long runs without a blank.
QString WrappableText(const QString& text);
// The box QtDialogs::Message shows: plain text that wraps, long paths included.
std::unique_ptr<QMessageBox> MakeMessageBox(MessageKind kind, const QString& caption, const QString& text,
                                            QWidget* parent = nullptr);

}  // namespace veskar
