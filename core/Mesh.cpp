/*
 * Manages the polygons a mesh owns and the box around them. Adding or clearing polygons leaves
 * Bounds as it was until ComputeBounds runs again.
 */
#include "core/Mesh.h"

#include <new>

CMesh::~CMesh()
{
    ClearPolygons();
}

void CMesh::ClearPolygons()
{
    Polygons.clear();
    Polygons.shrink_to_fit();
}

int32_t CMesh::AddPolygons(int32_t n)
{
    if (n <= 0)
        return -1;
    const size_t first = Polygons.size();
    try
    {
        // Built apart from the mesh, so a failure halfway leaves no partial batch.
        std::vector<std::unique_ptr<CPolygon>> added;
        added.reserve(static_cast<size_t>(n));
        for (int32_t i = 0; i < n; ++i)
            added.push_back(std::make_unique<CPolygon>());
        // With the room reserved, the moves below cannot reallocate and fail.
        Polygons.reserve(first + static_cast<size_t>(n));
        for (auto& polygon : added)
            Polygons.push_back(std::move(polygon));
    }
    catch (const std::bad_alloc&)
    {
        // Nothing was moved in before the reserve succeeded; the new polygons die with `added`.
        return -1;
    }
    return static_cast<int32_t>(first);
}

const CBounds& CMesh::ComputeBounds()
{
    Bounds.Reset();
    for (const auto& polygon : Polygons)
        polygon->AddToBounds(Bounds);
    return Bounds;
}
