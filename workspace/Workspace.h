#pragma once

#include "contracts/CompileSettings.h"
#include "workspace/WorkspacePrompt.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// What a workspace file (.kwp) carries: one scene file and the options of the six stages.
struct Workspace
{
    std::string SceneFile; // absolute path in memory; empty when the workspace has no scene
    CompileSettings Settings;
    bool Modified = false; // set only when a read had to relocate the scene file
};

inline constexpr const char* WORKSPACE_HEADER = "<Kestrin Workspace v1.0.0>";

enum WorkspaceReadResult : int32_t
{
    WORKSPACE_READ_OK = 0,
    WORKSPACE_CANNOT_OPEN = 1,     // the file could not be opened; nothing was shown
    WORKSPACE_NOT_RECOGNISED = 2,  // no header line; the prompt showed WORKSPACE_NOT_RECOGNISED_TEXT
    WORKSPACE_SCENE_NOT_FOUND = 3, // the scene file is missing and the prompt gave no replacement
};

// Reads the workspace at path into workspace, which is reset to a new workspace first (default
// settings, no scene). Header, sections and keys are matched without regard to case; unknown
// sections and keys, keys of another section, lines without "=" and values that are not numbers
// are ignored. The scene path is stored relative in the file and returned absolute against the
// workspace's directory, with its case kept and '\' read as a separator. When the scene file does
// not exist the prompt is asked to confirm and then to select a replacement (which marks the
// workspace modified).
WorkspaceReadResult ReadWorkspace(const std::string& path, Workspace& workspace, CWorkspacePrompt& prompt);

// The same read over the file's content; path is where the workspace lives (the scene path is
// resolved against its directory). Never WORKSPACE_CANNOT_OPEN.
WorkspaceReadResult ReadWorkspaceText(const std::string& content, const std::string& path,
                                      Workspace& workspace, CWorkspacePrompt& prompt);

// The options a level is compiled with when no workspace gives them. A brush level (.map) is filled
// from outside, as designers' tools do: exterior surface removal from the automatic start; a scene
// file keeps the defaults of every section.
CompileSettings DefaultSettingsForScene(const std::string& scenePath);

// The exact text of a workspace file (CR LF line ends) for a scene path as it is to be stored.
std::string FormatWorkspace(const std::string& storedScenePath, const CompileSettings& settings);

// Writes the workspace to path (created, or replaced through a temporary file beside it so that a
// failed write keeps the old file), storing the scene path relative to the workspace's directory
// with '/' separators, and clears the modified flag. Returns false when the file cannot be written;
// nothing is shown.
bool WriteWorkspace(const std::string& path, Workspace& workspace);

enum WorkspaceOptionResult : int32_t
{
    OPTION_APPLIED = 0,
    OPTION_UNKNOWN = 1,   // no such section or key among the option sections
    OPTION_BAD_VALUE = 2, // the value is not a number of the key's kind; the field is unchanged
};

// Changes one option by its workspace section and key names (case-insensitive, e.g. "OptionsPVS",
// "FullCompile") with the reader's number parsing: flags and integers as C "%i" (sign, decimal,
// 0x hexadecimal or 0 octal, trailing text ignored; flags store 1 for non-zero; integers keep the
// low 32 bits and ClipTestCount the low 8), reals as a decimal number with optional exponent.
WorkspaceOptionResult ApplyWorkspaceOption(CompileSettings& settings, std::string_view section,
                                           std::string_view key, std::string_view value);

// One option as a user looks it up: "OptionsPVS.FullCompile", its default as a workspace writes it,
// what values it takes and what it does.
struct WorkspaceOptionInfo
{
    std::string Name;
    std::string Default;
    const char* Values;
    const char* Meaning;
};
// Every option in workspace file order.
std::vector<WorkspaceOptionInfo> ListWorkspaceOptions();
// The option name ("Section.Key") closest to `name` in spelling (case ignored), for a "did you mean".
std::string NearestWorkspaceOption(std::string_view name);
