#pragma once

#include <cstdint>
#include <string>

class CCompiler;

// The enable rules of a workspace document's commands as one function of the document's state,
// so that the menu, the toolbar, the keys and the tests can never disagree. A front end evaluates
// them whenever that state may have changed (menus opening, key presses, and every run event of
// the compiler) and on the user-interface thread only. The status may change on the worker a
// moment later; every compiler operation checks it again itself.

// What the rules look at.
struct DocumentState
{
    int32_t Status = 0;        // the compiler's CompileStatus
    bool WorkerActive = false; // CCompiler::IsWorkerActive: the last run has not finished its output yet
    bool HasSceneFile = false; // the workspace names a scene file
    bool HasResult = false;    // the compiler holds a compiled tree or at least one mesh (read while idle)
};

// Which document commands are enabled.
struct DocumentCommands
{
    bool Import = false;  // "&Import Geometry": idle
    bool Export = false;  // "&Export Compiled Geometry": idle and a result to write
    bool Compile = false; // "&Compile": a scene file, and idle (to start) or paused (to resume)
    bool Pause = false;   // "&Pause": running
    bool Stop = false;    // "&Stop": not idle
    bool operator==(const DocumentCommands&) const = default;
};

// The document state of a compiler and the workspace's scene path. Looks at the scene and the tree
// only while the status is idle (during a run they belong to the worker). Call on the thread that
// controls the compiler.
DocumentState GetDocumentState(const CCompiler& compiler, const std::string& sceneFile);

// The enable rules. Compile as a start also waits until the last run's worker has made its last
// output (WorkerActive false), since CCompiler::Start refuses until then; that gap lasts only as
// long as the run's closing line takes to draw.
DocumentCommands GetDocumentCommands(const DocumentState& state);
