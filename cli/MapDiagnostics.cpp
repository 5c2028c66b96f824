/*
 * Formats level diagnostics as single lines and writes them to the error stream, leaving out
 * warnings when quiet.
 */
#include "cli/MapDiagnostics.h"

#include <cstdio>

std::string FormatMapDiagnostic(const std::string& path, const MapDiagnostic& diagnostic)
{
    const char* severity = diagnostic.Severity == MAP_ERROR ? "error" : "warning";
    // A line number of 0 or less means no line applies, and the path stands alone.
    const std::string where = diagnostic.Line > 0 ? path + ":" + std::to_string(diagnostic.Line) : path;
    return where + ": " + severity + ": " + diagnostic.Message;
}

void PrintMapDiagnostics(const CommandContext& context, const std::string& path,
                         const std::vector<MapDiagnostic>& diagnostics, bool quiet)
{
    // Output already buffered comes out before the diagnostics.
    std::fflush(context.Out);
    for (const MapDiagnostic& diagnostic : diagnostics)
        if (!quiet || diagnostic.Severity == MAP_ERROR)
            std::fprintf(context.Err, "%s\n", FormatMapDiagnostic(path, diagnostic).c_str());
    std::fflush(context.Err);
}
