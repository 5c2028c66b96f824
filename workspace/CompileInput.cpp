/*
 * Turns one input path into the scene, settings and brush-level flag that a compile starts from.
 * The extension alone picks the route: a .kwp path goes through ReadWorkspace with a prompt that
 * refuses its questions, so a missing scene ends in a message, while another path is the scene
 * itself with default settings. Both routes meet in one last step, where noFill can switch
 * exterior surface removal off.
 */
#include "workspace/CompileInput.h"

#include "files/MapFile.h"
#include "workspace/RefusingPrompt.h"
#include "workspace/Workspace.h"

#include <filesystem>

namespace fs = std::filesystem;

bool IsWorkspacePath(const std::string& path)
{
    // Only A to Z are folded, so "Level.KWP" gives ".kwp" in any locale. A file named just ".kwp"
    // has no extension by the standard's rules and is not a workspace.
    std::string found = fs::path(path).extension().string();
    for (char& c : found)
        c = static_cast<char>((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c);
    return found == ".kwp";
}

namespace
{

// The workspace's scene and options; false with why.
bool OpenWorkspace(const std::string& input, CompileInput& opened, std::string& why)
{
    CRefusingPrompt prompt;
    Workspace workspace;
    std::error_code error;
    switch (ReadWorkspace(input, workspace, prompt))
    {
    case WORKSPACE_READ_OK:
        break;
    case WORKSPACE_CANNOT_OPEN:
        why = "cannot open workspace '" + input + "'";
        return false;
    case WORKSPACE_NOT_RECOGNISED:
        why = "'" + input + "': " + prompt.Message();
        return false;
    case WORKSPACE_SCENE_NOT_FOUND:
        why = "workspace '" + input + "' names the scene file '" + workspace.SceneFile +
              (fs::is_directory(workspace.SceneFile, error) ? "', which is a folder, not a scene file"
                                                            : "', which does not exist");
        return false;
    }
    if (workspace.SceneFile.empty())
    {
        why = "workspace '" + input + "' names no scene file";
        return false;
    }
    if (fs::is_directory(workspace.SceneFile, error))
    {
        why = "workspace '" + input + "' names the scene file '" + workspace.SceneFile +
              "', which is a folder, not a scene file";
        return false;
    }
    // Filled only once the checks above have passed, so a failure leaves opened as the caller
    // reset it.
    opened.Settings = workspace.Settings;
    opened.Scene = workspace.SceneFile;
    opened.Workspace = input;
    return true;
}

} // namespace

bool OpenCompileInput(const std::string& input, bool noFill, CompileInput& opened, std::string& why)
{
    opened = {};
    if (IsWorkspacePath(input))
    {
        if (!OpenWorkspace(input, opened, why))
            return false;
    }
    else
    {
        opened.Scene = fs::absolute(input).lexically_normal().string();
        opened.Settings = DefaultSettingsForScene(opened.Scene);
    }
    opened.BrushLevel = IsMapFilePath(opened.Scene);
    if (opened.BrushLevel && noFill)
        opened.Settings->ESR.Enabled = false;
    return true;
}
