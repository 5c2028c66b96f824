#pragma once

#include "core/Bounds.h"
#include "core/Polygon.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CBSPTree;

// Bit 0 of CMesh::Style: set for a detail mesh, clear for a brush.
inline constexpr uint32_t MESH_STYLE_DETAIL = 0x00000001u;

// A mesh of convex polygons. A brush (Style bit 0 clear) is a solid building block that HSR, ESR
// and BSP compilation consume; a detail mesh passes every stage untouched. The mesh owns its
// polygons; no entry of Polygons is null.
class CMesh
{
public:
    // Mesh name; empty when the mesh has none.
    std::string Name;
    std::vector<std::unique_ptr<CPolygon>> Polygons;
    // Box of all vertex positions as last computed by ComputeBounds (or as read from a file).
    CBounds Bounds;
    // Flag word: bit 0 = detail mesh; the other bits are carried unchanged.
    uint32_t Style = 0;

    CMesh() = default;
    CMesh(const CMesh&) = delete;
    CMesh& operator=(const CMesh&) = delete;
    virtual ~CMesh();

    int32_t PolygonCount() const { return static_cast<int32_t>(Polygons.size()); }
    bool IsBrush() const { return (Style & MESH_STYLE_DETAIL) == 0; }
    bool IsDetail() const { return !IsBrush(); }

    // Destroys every polygon; PolygonCount becomes 0.
    void ClearPolygons();
    // Appends n new empty CPolygons. Returns the index of the first, or -1 for n <= 0 or a failed
    // allocation (then the mesh is unchanged).
    int32_t AddPolygons(int32_t n);
    // Resets Bounds, widens it by every vertex position of every polygon and returns it.
    const CBounds& ComputeBounds();
    // Appends copies (CPolygon part only: Normal, surface attributes, vertices) of the tree's
    // polygons that are not Removed and have at least 3 vertices, in the tree's array order; with
    // reset the mesh's polygons are cleared first. Then ComputeBounds. Returns false for a null tree
    // or a failed allocation. The tree is not changed.
    bool AppendFromTree(const CBSPTree* tree, bool reset);
};

// True for a scene list entry that is a brush (null entries and detail meshes are skipped by every
// stage loop over brushes).
inline bool IsBrush(const CMesh* mesh)
{
    return mesh != nullptr && mesh->IsBrush();
}
