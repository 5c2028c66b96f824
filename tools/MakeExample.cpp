// kestrin-makelevel [DIR]: writes the bundled example level DIR/rooms.vln and its workspace
// DIR/rooms.kwp (DIR defaults to "examples"). The level comes from the shared level generator,
// so the same build always writes the same bytes; a test regenerates both files and compares
// them with the committed ones.
//
// The level: four rooms on a 2 x 2 grid joined by doorways and corridors, every wall, floor and
// ceiling a box brush overlapping its neighbours, a pillar per room, a detail mesh (a crate),
// one texture entry, one material and a player-start entity.
#include "files/SceneFile.h"
#include "tools/LevelGenerator.h"
#include "workspace/Workspace.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

int main(int argc, char** argv)
{
    const std::string first = argc > 1 ? argv[1] : "";
    if (first == "--help" || first == "-h")
    {
        std::puts("Usage: kestrin-makelevel [DIR]\n\n"
                  "Writes the example level DIR/rooms.vln and its workspace DIR/rooms.kwp (DIR: examples).");
        return 0;
    }
    // Any other option is a mistake, not a folder to create.
    if (argc > 2 || first.starts_with('-'))
    {
        std::fputs("Usage: kestrin-makelevel [DIR]\n", stderr);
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
    try
    {
        std::filesystem::create_directories(directory);
        CSceneFile file;
        file.Save(scenePath, SceneView::Of(scene), nullptr);
    }
    catch (const std::exception& error)
    {
        std::fprintf(stderr, "kestrin-makelevel: cannot write '%s': %s\n", scenePath.c_str(), error.what());
        return 1;
    }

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
