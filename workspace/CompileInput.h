#pragma once

// Opens what a compile was asked for by its kind: a workspace (.kwp) gives its scene and options; a scene
// (.vln) or a brush level (.map) its defaults. A brush level, directly or through a workspace, is filled
// from outside unless noFill or its options say otherwise.

#include "driver/CompileJob.h"

#include <string>

// The input's scene and settings; false with why (the message a front end shows) when the input or its
// workspace cannot be read (EXIT_UNREADABLE).
bool OpenCompileInput(const std::string& input, bool noFill, CompileInput& opened, std::string& why);

// True for a path whose extension is ".kwp" in any letter case.
bool IsWorkspacePath(const std::string& path);
