#pragma once

// A whole compile run for the stage tests: settings adjusted by the test, a scene from a builder (or a
// file), every message recorded in a signal sink, and the compiler kept afterwards for inspection.

#include "contracts/CompileSettings.h"
#include "contracts/SceneLists.h"
#include "driver/Compiler.h"
#include "tests/support/SignalSink.h"

#include <functional>
#include <string>

struct StageRun
{
    CCompiler Compiler;
    CSignalSink Sink;

    // Runs the compiler (expecting Run to return true) over the scene `build` makes or, when build is
    // empty, over the file at path, with its default settings changed by `set`. With stopAt, Stop is
    // requested during the task of pane `stage` whose line contains stopAt: once `figure` stands after
    // that line, as a user's Stop would find it.
    StageRun(const std::string& path, std::function<void(SceneLists&)> build,
             const std::function<void(CompileSettings&)>& set, int stage = -1, const std::string& stopAt = {},
             const std::string& figure = "0%");
};
