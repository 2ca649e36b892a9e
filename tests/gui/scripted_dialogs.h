#pragma once
// Dialogs that tests answer in advance; every message shown is recorded.
#include <QString>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/user_dialogs.h"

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
    std::vector<QString> openDialogs;  // the dialog names asked for
    std::vector<QString> openFilters;
    std::vector<QString> folderInstructions;
    std::vector<QString> folderPreselections;

    // Progress windows: what each was started with and every step it was shown; cancelAfter makes the
    // window report Cancel once that many steps are done.
    struct Progress {
        QString caption;
        QString text;
        int total = 0;
        std::vector<int> steps;
        bool open = true;
    };
    std::vector<Progress> progress;
    std::optional<int> cancelAfter;

    // Run as each message is shown and as each progress step is shown, to look at the windows then.
    std::function<void(const ShownMessage&)> onMessage;
    std::function<void(int done)> onProgress;
    // The editor dialog: the offers it was given and the answers (empty: cancelled); the questions
    // asked and their answers (none left: the second answer).
    std::deque<QString> editorAnswers;
    std::vector<std::vector<EditorOffer>> editorOffers;
    std::deque<bool> askAnswers;
    QStringList asked;

    std::optional<QString> ChooseEditor(const std::vector<EditorOffer>& offers) override
    {
        editorOffers.push_back(offers);
        return Next(editorAnswers);
    }
    bool Ask(const QString& caption, const QString& text, const QString& yes, const QString& no) override
    {
        asked << caption + ": " + text + " [" + yes + " / " + no + "]";
        if (askAnswers.empty())
            return false;
        const bool answer = askAnswers.front();
        askAnswers.pop_front();
        return answer;
    }
    // Answers to the questions of several answers, used in order (empty or none left: cancel); each
    // question is recorded as "CAPTION: TEXT [A / B / ...]".
    std::deque<std::optional<int>> chooseAnswers;
    QStringList chooseQuestions;
    std::optional<int> Choose(const QString& caption, const QString& text, const QStringList& answers) override
    {
        chooseQuestions << caption + ": " + text + " [" + answers.join(" / ") + "]";
        if (chooseAnswers.empty())
            return std::nullopt;
        const std::optional<int> answer = chooseAnswers.front();
        chooseAnswers.pop_front();
        return answer;
    }
    // Answers to the dithering question, used in order (empty: cancel); an exhausted queue answers
    // "no dithering".
    std::deque<std::optional<bool>> ditherAnswers;
    std::vector<QString> ditherQuestions;
    std::optional<bool> AskDither(const QString& text) override
    {
        ditherQuestions.push_back(text);
        if (ditherAnswers.empty())
            return false;
        const std::optional<bool> answer = ditherAnswers.front();
        ditherAnswers.pop_front();
        return answer;
    }

    void Message(MessageKind kind, const QString& caption, const QString& text) override
    {
        messages.push_back({kind, caption, text});
        if (onMessage)
            onMessage(messages.back());
    }
    std::optional<QString> OpenFile(const QString& dialogName, const QString& filter) override
    {
        openDialogs.push_back(dialogName);
        openFilters.push_back(filter);
        return Next(openAnswers);
    }
    // The places each open dialog asked with OpenFileIn was to start at.
    std::vector<OpenPlaces> openPlaces;
    std::optional<QString> OpenFileIn(const QString& dialogName, const QString& filter,
                                      const OpenPlaces& places) override
    {
        openPlaces.push_back(places);
        return OpenFile(dialogName, filter);
    }
    std::optional<QString> SelectFolder(const QString& instruction, const QString& preselected) override
    {
        folderInstructions.push_back(instruction);
        folderPreselections.push_back(preselected);
        return Next(folderAnswers);
    }

    std::unique_ptr<ProgressReporter> StartProgress(const QString& caption, const QString& text, int total) override
    {
        progress.push_back({caption, text, total, {}, true});
        return std::make_unique<Reporter>(*this, progress.size() - 1);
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
    class Reporter : public ProgressReporter {
    public:
        Reporter(ScriptedDialogs& owner, std::size_t index) : owner_(owner), index_(index) {}
        ~Reporter() override { owner_.progress[index_].open = false; }
        void SetProgress(int done, int) override
        {
            owner_.progress[index_].steps.push_back(done);
            if (owner_.onProgress)
                owner_.onProgress(done);
        }
        bool Cancelled() override
        {
            const auto& steps = owner_.progress[index_].steps;
            return owner_.cancelAfter && !steps.empty() && steps.back() >= *owner_.cancelAfter;
        }

    private:
        ScriptedDialogs& owner_;
        std::size_t index_;
    };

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
