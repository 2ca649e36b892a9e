#pragma once
// The dialogs of veskar-screenshot, which runs without anyone to answer them: every message goes to the
// standard error as "[CAPTION] TEXT", and every file and folder dialog is cancelled.
#include "app/user_dialogs.h"

namespace veskar {

class PrintingDialogs : public UserDialogs {
public:
    void Message(MessageKind kind, const QString& caption, const QString& text) override;
    std::optional<QString> OpenFile(const QString& dialogName, const QString& filter) override;
    std::optional<QString> SelectFolder(const QString& instruction, const QString& preselected) override;
};

}  // namespace veskar
