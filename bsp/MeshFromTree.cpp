// CMesh::AppendFromTree reads a compiled tree, so it lives apart from the rest of the mesh: only this
// file of the scene model depends on the tree's layout.
#include "bsp/BSPTree.h"
#include "core/Mesh.h"

bool CMesh::AppendFromTree(const CBSPTree* tree, bool reset)
{
    if (!tree)
        return false;
    if (reset)
        ClearPolygons();

    auto survives = [](const std::unique_ptr<CBSPPolygon>& p)
    { return p && !p->Removed && p->VertexCount >= 3; };
    int32_t count = 0;
    for (const auto& polygon : tree->Polygons)
        if (survives(polygon))
            ++count;

    if (count > 0)
    {
        int32_t next = AddPolygons(count);
        if (next < 0)
            return false;
        for (const auto& polygon : tree->Polygons)
        {
            if (!survives(polygon))
                continue;
            if (!Polygons[static_cast<size_t>(next++)]->CopyFrom(*polygon))
                return false;
        }
    }
    ComputeBounds();
    return true;
}
