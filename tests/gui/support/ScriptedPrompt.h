#pragma once

#include "workspace/Prompt.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// A prompt that answers from a script and records every question, so that no test waits for a
// person. A question the script has no answer for fails the test and is answered with the safe
// choice (Cancel, No, or no file).
class CScriptedPrompt : public CPrompt
{
public:
    enum Kind
    {
        MESSAGE,
        OPEN_FILE,
        SAVE_FILE,
    };
    struct Question
    {
        Kind Type = MESSAGE;
        std::string Text; // the message, or the dialog's title
        int Flags = 0;    // MB_* of a message
        FileDialogRequest Request;
    };

    // The next message box returns answer (IDOK, IDYES, ...).
    void AnswerMessage(int answer) { m_Messages.push_back(answer); }
    // The next question (of any kind) runs call while it is up, as a modal box's event loop would run
    // what arrives meanwhile.
    void WhileNextQuestionIsUp(std::function<void()> call) { m_WhileUp = std::move(call); }
    // The next file dialog returns path, or Cancel for nothing.
    void AnswerFile(std::optional<std::string> path) { m_Files.push_back(std::move(path)); }

    const std::vector<Question>& Questions() const { return m_Questions; }
    // The texts of the message boxes shown so far, in order.
    std::vector<std::string> MessageTexts() const
    {
        std::vector<std::string> texts;
        for (const Question& question : m_Questions)
            if (question.Type == MESSAGE)
                texts.push_back(question.Text);
        return texts;
    }
    bool AllAnswered() const { return m_Messages.empty() && m_Files.empty(); }
    void Clear()
    {
        m_Questions.clear();
        m_Messages.clear();
        m_Files.clear();
    }

    int MessageBox(const std::string& text, int type) override
    {
        m_Questions.push_back({MESSAGE, text, type, {}});
        RunWhileUp();
        if (m_Messages.empty())
        {
            ADD_FAILURE() << "unexpected message box: " << text;
            return (type & MB_BUTTON_MASK) == MB_YESNO ? IDNO
                   : (type & MB_BUTTON_MASK) == MB_OK  ? IDOK
                                                       : IDCANCEL;
        }
        const int answer = m_Messages.front();
        m_Messages.pop_front();
        return answer;
    }
    std::optional<std::string> OpenFile(const FileDialogRequest& request) override
    {
        return File(OPEN_FILE, request);
    }
    std::optional<std::string> SaveFile(const FileDialogRequest& request) override
    {
        return File(SAVE_FILE, request);
    }

private:
    std::optional<std::string> File(Kind kind, const FileDialogRequest& request)
    {
        m_Questions.push_back({kind, request.Title, 0, request});
        RunWhileUp();
        if (m_Files.empty())
        {
            ADD_FAILURE() << "unexpected file dialog: " << request.Title;
            return std::nullopt;
        }
        std::optional<std::string> answer = m_Files.front();
        m_Files.pop_front();
        return answer;
    }

    void RunWhileUp()
    {
        if (std::function<void()> call = std::exchange(m_WhileUp, nullptr))
            call();
    }

    std::function<void()> m_WhileUp;
    std::vector<Question> m_Questions;
    std::deque<int> m_Messages;
    std::deque<std::optional<std::string>> m_Files;
};
