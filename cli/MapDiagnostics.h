#pragma once

// Brush level diagnostics in the form editors and IDEs jump to: "FILE:LINE: error: message" (or
// "warning:"), "FILE: error: message" when no line applies.

#include "cli/Command.h"
#include "files/MapParser.h"

#include <string>
#include <vector>

std::string FormatMapDiagnostic(const std::string& path, const MapDiagnostic& diagnostic);

// Writes each diagnostic on its own line to the error stream; warnings only unless quiet.
void PrintMapDiagnostics(const CommandContext& context, const std::string& path,
                         const std::vector<MapDiagnostic>& diagnostics, bool quiet);
