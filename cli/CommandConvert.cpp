// kestrin convert: file conversions for editors and viewers. The work is the library's
// (ConvertSceneFile); this only reports its diagnostics and result.
#include "cli/Command.h"

#include "cli/Arguments.h"
#include "cli/MapDiagnostics.h"

#include "files/SceneConvert.h"

#include <cstdio>
#include <string>
#include <vector>

const char* const CONVERT_USAGE = "kestrin convert INPUT OUTPUT [-q]";
// The exit statuses at the end of this text repeat what CommandConvert returns below, so a new
// outcome has to be added in both places.
const char* const CONVERT_HELP =
    "Converts by the files' extensions:\n"
    "  .map  -> .vln   a brush level to a scene file (world brushes, detail meshes, textures, entities)\n"
    "  .map  -> .obj   a brush level to Wavefront, with a .mtl beside it\n"
    "  .vln, .bwf -> .obj   a scene or compiled file to Wavefront: groups geometry, detail, portals\n"
    "\n"
    "  -q, --quiet   print errors only (no warnings, no summary)\n"
    "\n"
    "Exit status: 0 converted, 1 the input could not be read, 2 usage error or unsupported pair,\n"
    "3 the output could not be written.";

int CommandConvert(const std::vector<std::string>& args, const CommandContext& context)
{
    std::vector<std::string> files;
    bool quiet = false;
    CLI::App app;
    InitCommandParser(app, files);
    app.add_flag("-q,--quiet", quiet);
    if (const std::optional<int> status = ParseCommandLine(app, args, context, "convert"))
        return *status;
    // Both operands are required: no output name is derived from the input, so a single operand is
    // refused just as three are.
    if (files.size() != 2)
        return UsageError(context, "convert", "expected INPUT and OUTPUT");

    const ConvertResult result = ConvertSceneFile(files[0], files[1]);
    // Diagnostics go out before the status is looked at, so those gathered during a failed
    // conversion are shown too.
    PrintMapDiagnostics(context, files[0], result.Diagnostics, quiet);
    // There is no default case: a status without a case of its own would drop through to the
    // summary and be reported as success.
    switch (result.Status)
    {
    case CONVERT_OK:
        break;
    case CONVERT_UNSUPPORTED:
        return UsageError(context, "convert", result.Message);
    case CONVERT_UNREADABLE:
        PrintError(context, result.Message);
        return EXIT_UNREADABLE;
    case CONVERT_WRITE_FAILED:
        PrintError(context, result.Message);
        return EXIT_EXPORT_FAILED;
    }
    if (!quiet)
    {
        // Faces decide the wording: 0 faces with 12 meshes prints the short mesh line, while 0
        // faces with 0 meshes still prints the face line.
        if (result.Counts.Faces > 0 || result.Meshes == 0)
            std::fprintf(
                context.Out,
                "Wrote '%s': %d faces (geometry %d, detail %d, portals %d, illegal %d), %d materials.\n",
                files[1].c_str(), result.Counts.Faces, result.Counts.GeometryFaces, result.Counts.DetailFaces,
                result.Counts.PortalFaces, result.Counts.IllegalFaces, result.Counts.Materials);
        else
            std::fprintf(context.Out, "Wrote '%s': %d meshes.\n", files[1].c_str(), result.Meshes);
    }
    return EXIT_COMPILED;
}
