#pragma once
// Dialogs that tests answer in advance; every message shown is recorded.
#include <QString>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include "app/dialogs.h"

namespace veskar::test {

struct ShownMessage {
    MessageKind kind;
    QString caption;
    QString text;
};

class ScriptedDialogs : public UserDialogs {
public:
    // Answers, used in order; a null QString or an exhausted queue answers "cancel".
    std::deque<QString> openAnswers;
    std::deque<QString> folderAnswers;

    std::vector<ShownMessage> messages;
    std::vector<QString> openDialogs;         // the dialog names asked for
    std::vector<QString> openFilters;
    std::vector<QString> folderInstructions;
    std::vector<QString> folderPreselections;

    void Message(MessageKind kind, const QString& caption, const QString& text) override
    {
        messages.push_back({kind, caption, text});
    }
    std::optional<QString> OpenFile(const QString& dialogName, const QString& filter) override
    {
        openDialogs.push_back(dialogName);
        openFilters.push_back(filter);
        return Next(openAnswers);
    }
    std::optional<QString> SelectFolder(const QString& instruction, const QString& preselected) override
    {
        folderInstructions.push_back(instruction);
        folderPreselections.push_back(preselected);
        return Next(folderAnswers);
    }

    // The texts shown, for one comparison in a test.
    QStringList Texts() const
    {
        QStringList texts;
        for (const ShownMessage& m : messages)
            texts << m.caption + ": " + m.text;
        return texts;
    }

private:
    static std::optional<QString> Next(std::deque<QString>& answers)
    {
        if (answers.empty())
            return std::nullopt;
        const QString answer = answers.front();
        answers.pop_front();
        if (answer.isNull())
            return std::nullopt;
        return answer;
    }
};

}  // namespace veskar::test
