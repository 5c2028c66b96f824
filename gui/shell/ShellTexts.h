#pragma once

#include "core/Version.h"

// The texts of the application, its main window and its frames: captions, menu items, status
// prompts and messages, exactly as the user sees them. A "\t" in a menu text separates the item from
// the key shown beside it.

inline constexpr const char* APP_TITLE = "Kestrin v" KESTRIN_VERSION_TEXT;
inline constexpr const char* APP_ORGANISATION = "Kestrin";
inline constexpr const char* APP_NAME = "Kestrin";

// The single-instance lock and the socket through which a second start hands its files over are
// named after this.
inline constexpr const char* INSTANCE_MUTEX_NAME = "Kestrin {5E0F2C71-9B4D-4A38-B6E2-0D7C1A93F4B8}";
inline constexpr const char* ALREADY_RUNNING_TEXT =
    "An instance of this application is already running. Please close down all duplicate instances "
    "and try again.";
// printf format: why the lock or its socket could not be made (no other instance runs then).
inline constexpr const char* INSTANCE_FAILED_FORMAT =
    "The program could not make sure that it runs only once: %s.";
inline constexpr const char* EXIT_WHILE_COMPILING_TEXT =
    "Cannot exit while compilation processes are still active. Do you wish to cancel all compiler "
    "operations still in progress?\r\n\r\nNote: Cancelling all active compile operations may take a few "
    "seconds, after which you may exit.";

// The workspace document type.
inline constexpr const char* WORKSPACE_FILTER = "Kestrin Workspace (*.kwp)|*.kwp|All Files (*.*)|*.*|";
inline constexpr const char* WORKSPACE_EXTENSION = ".kwp";
inline constexpr const char* WORKSPACE_FILE_TYPE = "Kestrin.Document";
inline constexpr const char* WORKSPACE_TYPE_NAME = "Kestrin Document";
inline constexpr const char* UNTITLED_TITLE = "Untitled";
inline constexpr const char* OPEN_TITLE = "Open";
inline constexpr const char* SAVE_AS_TITLE = "Save As";
// printf formats; the argument is the document's title or the file's path.
inline constexpr const char* ASK_TO_SAVE_FORMAT = "Save changes to %s?";
inline constexpr const char* OPEN_FAILED_FORMAT = "Could not open the workspace '%s'.";
inline constexpr const char* SAVE_FAILED_FORMAT = "Could not save the workspace '%s'.";

// Status bar.
inline constexpr const char* STATUS_READY = " Ready";
inline constexpr int STATUS_PANE_WIDTH = 96;

// Menus.
inline constexpr const char* MENU_FILE = "&File";
inline constexpr const char* MENU_BUILD = "&Build";
inline constexpr const char* MENU_WINDOW = "&Window";
inline constexpr const char* MENU_HELP = "&Help";
inline constexpr const char* MENU_RECENT_EMPTY = "Recent File";

// The commands: their number, menu text and status prompt (empty: none).
struct CommandText
{
    int Id;
    const char* Text;
    const char* Prompt;
};
inline constexpr CommandText CMD_NEW = {57600, "&New\tCtrl+N", "Create New Workspace"};
inline constexpr CommandText CMD_OPEN = {57601, "&Open Workspace\tCtrl+O", "Open Previously Saved Workspace"};
inline constexpr CommandText CMD_CLOSE = {57602, "Cl&ose", "Close the currently selected window."};
inline constexpr CommandText CMD_SAVE = {57603, "&Save Workspace\tCtrl+S", "Save Current Workspace"};
inline constexpr CommandText CMD_SAVE_AS = {57604, "Save &As", "Save Current Workspace Under a New Filename"};
inline constexpr CommandText CMD_EXIT = {57665, "E&xit", "Exit Application"};
inline constexpr CommandText CMD_ABOUT = {57664, "&About Kestrin...", ""};
inline constexpr CommandText CMD_IMPORT = {40001, "&Import Geometry\tCtrl+I", ""};
inline constexpr CommandText CMD_EXPORT = {40005, "&Export Compiled Geometry\tCtrl+E", ""};
inline constexpr CommandText CMD_COMPILE = {40002, "&Compile\tF7", "Compile the Currently Loaded Scene"};
inline constexpr CommandText CMD_PAUSE = {40003, "&Pause", "Pause the Current Compile Run"};
inline constexpr CommandText CMD_STOP = {40004, "&Stop\tCtrl+Break", "Stop the Current Compile Run"};
// A check item at the end of the Build menu, off in every new session.
inline constexpr CommandText CMD_WATCH_SCENE = {40006, "&Watch Scene File",
                                                "Recompile the Scene Whenever Its File Is Saved"};
inline constexpr CommandText CMD_CASCADE = {57650, "&Cascade", ""};
inline constexpr CommandText CMD_TILE_HORZ = {57651, "Tile &Horizontally", ""};
inline constexpr CommandText CMD_TILE_VERT = {57652, "Tile &Vertically", ""};
inline constexpr CommandText CMD_ARRANGE = {57649, "&Arrange Icons", ""};
// The first entry of the recent-file list; the others follow it.
inline constexpr int CMD_RECENT_FIRST = 57616;
inline constexpr int RECENT_FILE_COUNT = 4;

// The About box.
inline constexpr const char* ABOUT_TEXT =
    "Kestrin v" KESTRIN_VERSION_TEXT
    "\n\nA level compiler for real-time 3D engines: hidden and exterior surface removal, "
    "BSP, portals, PVS and T-junction repair.";
