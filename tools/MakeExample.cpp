// kestrin-makelevel [DIR]: writes the bundled example level DIR/rooms.vln and its workspace
// DIR/rooms.kwp (DIR defaults to "examples"). kestrin-makelevel --level rooms-N[-pP] FILE writes the
// benchmarks' room grid of about N rooms (P pillars each) to the scene file FILE instead, so a large
// level can be compiled, timed and compared outside the benchmark. The levels come from the shared
// level generator, so the same build always writes the same bytes; a test regenerates the example
// and compares it with the committed files.
//
// The example: four rooms on a 2 x 2 grid joined by doorways and corridors, every wall, floor and
// ceiling a box brush overlapping its neighbours, a pillar per room, a detail mesh (a crate),
// one texture entry, one material and a player-start entity.
#include "files/SceneFile.h"
#include "tools/LevelGenerator.h"
#include "workspace/Workspace.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

namespace
{

constexpr const char* USAGE = "Usage: kestrin-makelevel [DIR]\n"
                              "       kestrin-makelevel --level rooms-N[-pP] FILE\n";

bool SaveScene(const std::string& path, const SceneLists& scene)
{
    try
    {
        if (const std::filesystem::path parent = std::filesystem::path(path).parent_path(); !parent.empty())
            std::filesystem::create_directories(parent);
        CSceneFile file;
        file.Save(path, SceneView::Of(scene), nullptr);
        return true;
    }
    catch (const std::exception& error)
    {
        std::fprintf(stderr, "kestrin-makelevel: cannot write '%s': %s\n", path.c_str(), error.what());
        return false;
    }
}

} // namespace

int main(int argc, char** argv)
{
    const std::string first = argc > 1 ? argv[1] : "";
    if (first == "--help" || first == "-h")
    {
        std::printf(
            "%s\n"
            "Writes the example level DIR/rooms.vln and its workspace DIR/rooms.kwp (DIR: examples).\n"
            "With --level, writes a square grid of about N rooms joined by doorways, P pillars\n"
            "per room (default 0), to the scene file FILE (e.g. rooms-900 for 30 x 30 rooms).\n",
            USAGE);
        return 0;
    }
    if (first == "--level")
    {
        const RoomGrid grid = argc == 4 ? ParseRoomGrid(argv[2]) : RoomGrid{};
        if (grid.Side == 0 || std::string(argv[3]).starts_with('-'))
        {
            if (argc == 4)
                std::fprintf(stderr, "kestrin-makelevel: '%s' is not a level of the form rooms-N[-pP]\n",
                             argv[2]);
            std::fputs(USAGE, stderr);
            return 2;
        }
        const std::string path = argv[3];
        if (!SaveScene(path, GenerateRoomGrid(grid)))
            return 1;
        std::printf("Wrote '%s' (%d x %d rooms).\n", path.c_str(), grid.Side, grid.Side);
        return 0;
    }
    // Any other option is a mistake, not a folder to create.
    if (argc > 2 || first.starts_with('-'))
    {
        std::fputs(USAGE, stderr);
        return 2;
    }
    const std::filesystem::path directory = argc == 2 ? argv[1] : "examples";

    MultiRoomOptions options;
    options.RoomsX = 2;
    options.RoomsZ = 2;
    options.PillarsPerRoom = 1;
    options.DetailMesh = true;
    const SceneLists scene = GenerateMultiRoom(options);

    const std::string scenePath = (directory / "rooms.vln").string();
    if (!SaveScene(scenePath, scene))
        return 1;

    // A new workspace's options, naming the scene beside it.
    Workspace workspace;
    workspace.SceneFile = std::filesystem::absolute(scenePath).lexically_normal().string();
    const std::string workspacePath = (directory / "rooms.kwp").string();
    if (!WriteWorkspace(workspacePath, workspace))
    {
        std::fprintf(stderr, "kestrin-makelevel: cannot write '%s'\n", workspacePath.c_str());
        return 1;
    }
    std::printf("Wrote '%s' and '%s'.\n", scenePath.c_str(), workspacePath.c_str());
    return 0;
}
