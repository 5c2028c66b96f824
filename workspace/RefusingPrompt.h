#pragma once

#include "workspace/WorkspacePrompt.h"

#include <optional>
#include <string>

// The prompt of a front end that never asks (the command line, the tools): an unrecognised file is an
// error and a workspace whose scene is missing is not relocated. Keeps the last message it was given.
class CRefusingPrompt : public CWorkspacePrompt
{
public:
    void ShowError(const std::string& message) override { m_Message = message; }
    bool ConfirmMissingScene(const std::string& message) override
    {
        m_Message = message;
        return false;
    }
    std::optional<std::string> SelectScene(const std::string&) override { return std::nullopt; }

    const std::string& Message() const { return m_Message; }

private:
    std::string m_Message;
};
