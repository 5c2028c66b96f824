// Feeds arbitrary bytes to the scene and compiled file import exactly as a file load does, tree chunks
// included, then rebuilds the tree from whatever decoded.
#include "bsp/BSPTree.h"
#include "core/Mesh.h"
#include "files/SceneFile.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CSceneFile file;
    CompiledTree tree;
    try
    {
        file.LoadFromMemory(data, size, &tree);
    }
    catch (const CChunkFileError&)
    {
        return 0;
    }
    const CMesh* geometry = file.Meshes.empty() ? nullptr : file.Meshes.front().get();
    FindIndexErrors(tree, geometry ? geometry->PolygonCount() : -1);
    MakeTreeFromCompiled(tree, geometry);
    return 0;
}
