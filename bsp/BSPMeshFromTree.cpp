// CMesh::AppendFromTree lives with the tree because it reads the tree's build fields (Removed); the mesh
// side only sees the declaration. Only the CPolygon part of each surviving polygon is copied.

#include "bsp/BSPTree.h"
#include "core/Mesh.h"

bool CMesh::AppendFromTree(const CBSPTree* tree, bool reset)
{
    if (!tree)
        return false;
    if (reset)
        ClearPolygons();

    auto survives = [](const CBSPPolygon& p) { return !p.Removed && p.VertexCount >= 3; };
    int32_t count = 0;
    for (const std::unique_ptr<CBSPPolygon>& p : tree->Polygons)
        if (survives(*p))
            ++count;

    if (count > 0)
    {
        int32_t face = AddPolygons(count);
        if (face < 0)
            return false;
        for (const std::unique_ptr<CBSPPolygon>& p : tree->Polygons)
        {
            if (!survives(*p))
                continue;
            CPolygon& target = *Polygons[static_cast<size_t>(face++)];
            target.CopyAttributes(*p);
            if (target.AddVertices(p->VertexCount) < 0)
                return false;
            for (int32_t v = 0; v < p->VertexCount; ++v)
                target.Vertices[v] = p->Vertices[v];
        }
    }
    ComputeBounds();
    return true;
}
