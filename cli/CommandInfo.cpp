// kestrin info: what a scene (.vln) or compiled (.bwf) file holds, read with the same import the
// compile uses. For a compiled file also the tree's sizes and how much each leaf sees, from the
// PVS rows decoded the way every reader of the format decodes them.
#include "cli/Command.h"

#include "cli/Arguments.h"
#include "cli/MapDiagnostics.h"
#include "cli/VisReport.h"

#include "cli/Json.h"
#include "core/Mesh.h"
#include "files/MapFile.h"
#include "files/MapParser.h"
#include "files/SceneFile.h"
#include "files/SceneFileTree.h"
#include "vis/PVSCompression.h"

#include <bit>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// Loads one file and reduces it to figures. The operand's path picks the route: a .json visibility
// report is parsed and goes straight to the report summary functions, while other files are loaded
// into a SceneLists and a CompiledTree. Summarise turns those two into one FileSummary, and
// PrintText or SummaryJson renders that struct, so the text and JSON forms draw on the same
// numbers. Index errors found on the way are printed last, as warnings.
const char* const INFO_USAGE = "kestrin info FILE [--json]";
const char* const INFO_HELP =
    "Summarises a scene (.vln), compiled (.bwf) or brush level (.map) file: meshes, polygons, vertices,\n"
    "textures, materials and entities; for a compiled file also planes, nodes,\n"
    "leaves, portals, PVS sizes and the leaves each leaf sees. A visibility report (.json, written by\n"
    "compile --vis-report) is summarised: its totals and the costliest portals and leaves, and the\n"
    "leaves that see the most, with where they are.\n"
    "\n"
    "  --json   print the same as one JSON object";

namespace
{

// A leaf adds to exactly one of RowsDecoded and RowsUndecodable, so the two sum to the leaf count.
// The Visible figures cover decoded rows only.
struct PVSSummary
{
    int64_t UncompressedSize = 0; // leaves x bytes per row, as the PVS stage reports it
    int32_t RowsDecoded = 0;
    int32_t RowsUndecodable = 0; // offsets outside the data or malformed runs
    int64_t VisibleTotal = 0;
    int32_t VisibleMax = 0;
    // Divides by the decoded rows, not by all leaves: 12 visible over 3 decoded rows gives 4.0,
    // even if a fourth row was bad. With no decoded row it returns 0.0 instead of dividing by
    // zero.
    double VisibleAverage() const
    {
        return RowsDecoded > 0 ? static_cast<double>(VisibleTotal) / RowsDecoded : 0.0;
    }
};

// The one structure both output forms read. Fields from Planes on describe the tree, and PVS keeps
// its zero defaults unless HasPVS is set, so a reader must check Compiled and HasPVS before
// showing them.
struct FileSummary
{
    const char* Kind = "scene file"; // "scene file", "compiled file" or "brush level"
    bool Compiled = false;
    int32_t Meshes = 0;
    int32_t Brushes = 0;
    int32_t DetailMeshes = 0;
    int64_t Polygons = 0;
    int64_t Vertices = 0;
    int32_t Textures = 0;
    int32_t Materials = 0;
    int32_t Entities = 0;
    int32_t Planes = 0;
    int32_t Nodes = 0;
    int32_t Leaves = 0;
    int32_t Portals = 0;
    bool HasPVS = false;
    bool PVSCompressed = false;
    int64_t PVSSize = 0;
    PVSSummary PVS;
    std::vector<std::string> IndexErrors;
};

// Decodes the row of each leaf in turn and counts its set bits. One bad row is tallied rather than
// ending the pass, so a damaged file still gets figures for the rest.
PVSSummary SummarisePVS(const CompiledTree& tree)
{
    PVSSummary summary;
    const auto leaves = static_cast<int32_t>(tree.Leaves.size());
    // Widened before the multiplication because the product outgrows 32 bits on large trees:
    // 200,000 leaves with rows of 25,000 bytes make 5,000,000,000.
    summary.UncompressedSize = static_cast<int64_t>(leaves) * PVSBytesPerRow(leaves);
    for (const CompiledLeaf& leaf : tree.Leaves)
    {
        const auto row = DecodePVSRow(tree.PVSData.data(), static_cast<uint32_t>(tree.PVSData.size()),
                                      tree.PVSCompressed != 0, leaf.PVSOffset, leaves);
        // Skipping the row keeps it out of the total and the divisor alike; counting it as zero
        // visible leaves would pull the average down.
        if (!row)
        {
            ++summary.RowsUndecodable;
            continue;
        }
        // One set bit stands for one visible leaf, so the row's population count is the number of
        // leaves seen: bytes 0x05 and 0x80 give 2 + 1 = 3.
        int32_t visible = 0;
        for (const uint8_t byte : *row)
            visible += std::popcount(byte);
        ++summary.RowsDecoded;
        summary.VisibleTotal += visible;
        summary.VisibleMax = std::max(summary.VisibleMax, visible);
    }
    return summary;
}

// Works from the loaded lists alone and never sees the path, which is why the caller has to set
// the kind of a brush level itself.
FileSummary Summarise(const SceneLists& scene, const CompiledTree& tree)
{
    FileSummary summary;
    for (const auto& mesh : scene.Meshes)
    {
        // Empty slots in the mesh list are not counted, so Meshes can be smaller than the list's
        // size.
        if (!mesh)
            continue;
        ++summary.Meshes;
        // The conditional selects which counter to increment, so Brushes and DetailMeshes add up
        // to Meshes.
        ++(mesh->IsBrush() ? summary.Brushes : summary.DetailMeshes);
        summary.Polygons += mesh->PolygonCount();
        // Vertices are summed per polygon, so a corner shared by several polygons counts once for
        // each: a cube of six quads gives 24, not 8.
        for (const auto& polygon : mesh->Polygons)
            summary.Vertices += polygon->VertexCount;
    }
    summary.Textures = static_cast<int32_t>(scene.Textures.size());
    summary.Materials = static_cast<int32_t>(scene.Materials.size());
    summary.Entities = static_cast<int32_t>(scene.Entities.size());

    summary.Compiled = tree.Present();
    if (summary.Compiled)
        summary.Kind = "compiled file";
    summary.Planes = static_cast<int32_t>(tree.Planes.size());
    summary.Nodes = static_cast<int32_t>(tree.Nodes.size());
    summary.Leaves = static_cast<int32_t>(tree.Leaves.size());
    summary.Portals = static_cast<int32_t>(tree.Portals.size());
    summary.HasPVS = tree.HasPVS;
    summary.PVSCompressed = tree.PVSCompressed != 0;
    summary.PVSSize = static_cast<int64_t>(tree.PVSData.size());
    if (tree.HasPVS)
        summary.PVS = SummarisePVS(tree);
    if (summary.Compiled)
    {
        // The index check takes the polygon count of the first mesh only. An empty list or an
        // empty first slot passes 0, which avoids dereferencing a missing mesh.
        const int32_t firstMeshPolygons =
            (!scene.Meshes.empty() && scene.Meshes.front()) ? scene.Meshes.front()->PolygonCount() : 0;
        summary.IndexErrors = FindIndexErrors(tree, firstMeshPolygons);
    }
    return summary;
}

// Prints from the general to the specific and returns early: a file without a tree ends after
// Entities, and a tree without a PVS ends after the "none" line.
void PrintText(std::FILE* out, const std::string& path, const FileSummary& s)
{
    std::fprintf(out, "%s: %s\n", path.c_str(), s.Kind);
    std::fprintf(out, "  Meshes:      %d (%d %s, %d %s)\n", s.Meshes, s.Brushes,
                 s.Brushes == 1 ? "brush" : "brushes", s.DetailMeshes,
                 s.DetailMeshes == 1 ? "detail mesh" : "detail meshes");
    std::fprintf(out, "  Polygons:    %lld\n", static_cast<long long>(s.Polygons));
    std::fprintf(out, "  Vertices:    %lld\n", static_cast<long long>(s.Vertices));
    std::fprintf(out, "  Textures:    %d\n", s.Textures);
    std::fprintf(out, "  Materials:   %d\n", s.Materials);
    std::fprintf(out, "  Entities:    %d\n", s.Entities);
    if (!s.Compiled)
        return;
    std::fprintf(out, "  Planes:      %d\n", s.Planes);
    std::fprintf(out, "  Nodes:       %d\n", s.Nodes);
    std::fprintf(out, "  Leaves:      %d\n", s.Leaves);
    std::fprintf(out, "  Portals:     %d\n", s.Portals);
    if (!s.HasPVS)
    {
        std::fputs("  PVS:         none\n", out);
        return;
    }
    std::fprintf(out, "  PVS:         %lld bytes stored (%s), %lld bytes uncompressed\n",
                 static_cast<long long>(s.PVSSize), s.PVSCompressed ? "zero-run compressed" : "plain",
                 static_cast<long long>(s.PVS.UncompressedSize));
    std::fprintf(out, "  Visible:     %.2f leaves per leaf on average, %d at most\n", s.PVS.VisibleAverage(),
                 s.PVS.VisibleMax);
    if (s.PVS.RowsUndecodable > 0)
        std::fprintf(out, "  Bad rows:    %d leaves have a PVS row that cannot be decoded\n",
                     s.PVS.RowsUndecodable);
}

// Keys depend on the file: without a tree the tree's keys are absent altogether, whereas a
// compiled file has them all, with "pvs" null when it holds no PVS.
Json SummaryJson(const std::string& path, const FileSummary& s)
{
    Json object = {{"file", path},           {"kind", s.Kind},
                   {"compiled", s.Compiled}, {"meshes", s.Meshes},
                   {"brushes", s.Brushes},   {"detail_meshes", s.DetailMeshes},
                   {"polygons", s.Polygons}, {"vertices", s.Vertices},
                   {"textures", s.Textures}, {"materials", s.Materials},
                   {"entities", s.Entities}};
    if (s.Compiled)
    {
        object["planes"] = s.Planes;
        object["nodes"] = s.Nodes;
        object["leaves"] = s.Leaves;
        object["portals"] = s.Portals;
        // Set to null first so that the key exists either way; the object replaces it only when
        // there is a PVS.
        object["pvs"] = nullptr;
        if (s.HasPVS)
            object["pvs"] = {{"compressed", s.PVSCompressed},
                             {"size", s.PVSSize},
                             {"uncompressed_size", s.PVS.UncompressedSize},
                             {"average_visible", JsonFigure(s.PVS.VisibleAverage())},
                             {"max_visible", s.PVS.VisibleMax},
                             {"undecodable_rows", s.PVS.RowsUndecodable}};
        object["index_errors"] = s.IndexErrors;
    }
    return object;
}

} // namespace

// Returns EXIT_UNREADABLE when the file cannot be loaded. Index errors and undecodable rows are
// reported but leave the status at EXIT_COMPILED.
int CommandInfo(const std::vector<std::string>& args, const CommandContext& context)
{
    bool json = false;
    CLI::App app;
    std::vector<std::string> operands;
    InitCommandParser(app, operands);
    app.add_flag("--json", json);
    if (const std::optional<int> status = ParseCommandLine(app, args, context, "info"))
        return *status;
    if (operands.empty())
        return UsageError(context, "info", "no FILE given");
    if (operands.size() > 1)
        return UsageError(context, "info", "more than one FILE given");
    const std::string& path = operands[0];

    // The comparison is case-sensitive, so a name ending in .JSON is not taken as a report and
    // goes on to the loaders below.
    if (std::filesystem::path(path).extension() == ".json")
    {
        std::ifstream in(path, std::ios::binary);
        // The final false turns parse exceptions off: malformed text comes back as a discarded
        // value for the check below instead of throwing out of the command.
        const Json report = in ? Json::parse(in, nullptr, false) : Json();
        if (!in || !IsVisReport(report))
        {
            PrintError(context, "cannot read '" + path + "': " +
                                    (in ? "not a visibility report (compile --vis-report writes one)"
                                        : "the file cannot be opened"));
            return EXIT_UNREADABLE;
        }
        constexpr int SHOWN = 10;
        if (json)
            std::fprintf(context.Out, "%s\n", JsonText(VisReportSummaryJson(path, report, SHOWN)).c_str());
        else
            PrintVisReportSummary(context.Out, path, report, SHOWN);
        std::fflush(context.Out);
        return EXIT_COMPILED;
    }

    SceneLists scene;
    CompiledTree tree;
    if (IsMapFilePath(path))
    {
        // A brush level: what the compile would load from it.
        CMapFile map;
        const bool loaded = map.Load(path);
        // Printed before the result is tested, so that a level that fails to load still shows its
        // diagnostics.
        PrintMapDiagnostics(context, path, map.Diagnostics, false);
        if (!loaded)
            return EXIT_UNREADABLE;
        // The scene is moved out because map ends with this block, while the summary is made after
        // it. The tree stays as constructed.
        scene = std::move(map.Scene);
    }
    else if (const SceneFileResult result = ImportSceneFile(path, scene, &tree); !result.Ok())
    {
        // Holds "0x", eight hex digits and the terminator, 11 bytes in all; a code of 5 reads
        // 0x00000005.
        char code[16];
        std::snprintf(code, sizeof code, "0x%08X", result.Code);
        PrintError(context, "cannot read '" + path + "': " + code + ": " + result.Reason);
        return EXIT_UNREADABLE;
    }
    FileSummary summary = Summarise(scene, tree);
    // Must follow Summarise, which returns a fresh struct whose Kind would overwrite anything set
    // earlier.
    if (IsMapFilePath(path))
        summary.Kind = "brush level";
    if (json)
        std::fprintf(context.Out, "%s\n", JsonText(SummaryJson(path, summary)).c_str());
    else
        PrintText(context.Out, path, summary);
    // In JSON mode these errors appear twice, in "index_errors" and here, so text readers and
    // scripts both get them.
    for (const std::string& error : summary.IndexErrors)
        PrintError(context, "warning: " + path + ": " + error);
    std::fflush(context.Out);
    return EXIT_COMPILED;
}
