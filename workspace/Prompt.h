#pragma once

#include "workspace/WorkspacePrompt.h"

#include <optional>
#include <string>

// Buttons and icons of a message box, and the buttons it returns, with the values of the
// desktop toolkits this program's texts were written for. Combine one button set with one icon.
inline constexpr int MB_OK = 0x00;
inline constexpr int MB_OKCANCEL = 0x01;
inline constexpr int MB_YESNOCANCEL = 0x03;
inline constexpr int MB_YESNO = 0x04;
inline constexpr int MB_ICONERROR = 0x10;
inline constexpr int MB_ICONQUESTION = 0x20;
inline constexpr int MB_ICONWARNING = 0x30;
inline constexpr int MB_ICONINFORMATION = 0x40;
inline constexpr int MB_BUTTON_MASK = 0x0F;
inline constexpr int MB_ICON_MASK = 0xF0;

inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

// What a file dialog shows. The filter is a list of "description|patterns|" pairs, e.g.
// "Vorlane (*.vln)|*.VLN|All Files (*.*)|*.*|"; patterns are matched without regard to case.
struct FileDialogRequest
{
    std::string Title;
    std::string Filter;
    std::string InitialFolder;    // empty: the dialog's own choice
    std::string InitialName;      // put into the file-name field
    std::string DefaultExtension; // e.g. ".VLN"; appended to a name typed without one
    bool MustExist = false;       // open dialogs: only an existing file is accepted
    bool ConfirmOverwrite = true; // save dialogs: ask before replacing an existing file
};

// The one way the desktop application asks the user anything: every message box and file dialog
// goes through it, so that tests can answer from a script. The application holds one prompt and
// documents reach it through CCompilerDoc::GetPrompt().
//
// It also answers the workspace reader's questions (CWorkspacePrompt) with the same three
// primitives, so a script sees those questions too. This header is free of Qt.
class CPrompt : public CWorkspacePrompt
{
public:
    // Shows text with the buttons and icon of type (MB_* flags); returns the button chosen
    // (IDOK, IDCANCEL, IDYES or IDNO). Closing the box counts as Cancel, or No without Cancel.
    virtual int MessageBox(const std::string& text, int type) = 0;
    // An open-file dialog; the chosen full path, or nothing on Cancel.
    virtual std::optional<std::string> OpenFile(const FileDialogRequest& request) = 0;
    // A save-file dialog; the chosen full path, or nothing on Cancel.
    virtual std::optional<std::string> SaveFile(const FileDialogRequest& request) = 0;

    // The workspace reader's questions, answered through the primitives above.
    void ShowError(const std::string& message) final { MessageBox(message, MB_OK | MB_ICONERROR); }
    bool ConfirmMissingScene(const std::string& message) final
    {
        return MessageBox(message, MB_OKCANCEL | MB_ICONWARNING) == IDOK;
    }
    std::optional<std::string> SelectScene(const std::string& fileName) final
    {
        FileDialogRequest request;
        request.Title = WORKSPACE_SELECT_SCENE_TITLE;
        request.Filter = WORKSPACE_SELECT_SCENE_FILTER;
        request.InitialName = fileName;
        request.DefaultExtension = ".VLN";
        request.MustExist = true;
        return OpenFile(request);
    }
};
