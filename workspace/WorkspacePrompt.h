#pragma once

#include <optional>
#include <string>

// The questions reading a workspace may have to ask the user. The desktop application answers
// them with message boxes and a file dialog; the command line, which never prompts, answers
// with an error. Tests replace it with scripted answers.
class CWorkspacePrompt
{
public:
    virtual ~CWorkspacePrompt() = default;

    // The file holds no workspace header. Shown with an error icon and an OK button.
    virtual void ShowError(const std::string& message) = 0;

    // The workspace names a scene file that does not exist. Shown with a warning icon and OK
    // and Cancel buttons; returns true for OK (go on to SelectScene), false for Cancel.
    virtual bool ConfirmMissingScene(const std::string& message) = 0;

    // Lets the user pick the scene file: an open-file dialog with WORKSPACE_SELECT_SCENE_TITLE and
    // WORKSPACE_SELECT_SCENE_FILTER, the file must exist, the read-only box hidden, and the
    // file-name field holding fileName. Returns the chosen full path, or nothing on Cancel.
    virtual std::optional<std::string> SelectScene(const std::string& fileName) = 0;
};

inline constexpr const char* WORKSPACE_NOT_RECOGNISED_TEXT = "This is not a valid or recognised file format.";
// printf format; the argument is the file-name part of the missing scene path.
inline constexpr const char* WORKSPACE_MISSING_SCENE_FORMAT =
    "Warning : The VLN file referenced within this workspace could not be found!\n\n"
    "Please specify the correct location for the file named '%s'";
inline constexpr const char* WORKSPACE_SELECT_SCENE_TITLE = "Select VLN for Processing";
inline constexpr const char* WORKSPACE_SELECT_SCENE_FILTER = "Vorlane (*.vln)|*.VLN|All Files (*.*)|*.*|";
