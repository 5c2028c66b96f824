#pragma once

// Small geometry builders and a tree serialiser for the tree, portal and visibility tests.

#include "bsp/BSPTree.h"
#include "contracts/CompileSettings.h"
#include "core/Polygon.h"
#include "core/Vector3.h"

#include <memory>
#include <string>
#include <vector>

using PolygonSet = std::vector<std::unique_ptr<CPolygon>>;

// A convex quad with the given corners (in order) and face normal; vertex normals are the face normal.
std::unique_ptr<CPolygon> MakeQuad(const Vector3& a, const Vector3& b, const Vector3& c, const Vector3& d,
                                   const Vector3& normal);
// An axis-aligned square of half size `half` centred at `centre`, facing along +/- one axis
// (axis 0 x, 1 y, 2 z; sign +1 or -1).
std::unique_ptr<CPolygon> MakeAxisQuad(const Vector3& centre, float half, int axis, int sign);
// The six faces of the box min..max, facing out (a brush) or in (a closed room), in the order -x, +x, -y, +y,
// -z, +z of the outward normals. Corners wind so that (v1 - v0) x (v2 - v0) is along the face normal.
PolygonSet MakeBoxFaces(const Vector3& min, const Vector3& max, bool inward);
// Moves every polygon of `from` to the end of `to`.
void Append(PolygonSet& to, PolygonSet from);

// Options of a tree build; defaults are the BSP stage's defaults.
OptionsBSP TreeOptions(int32_t treeType = TREE_SURFACE_SPLIT, int32_t sample = 60,
                       bool removeBackLeaves = true, float heuristic = 3.0f);

// A tree with the given options, fed with `polygons` in order (one AddPolygons call) and compiled.
// `status` receives Compile's status when given.
std::unique_ptr<CBSPTree> CompileTree(const PolygonSet& polygons, const OptionsBSP& options,
                                      int32_t* status = nullptr, int32_t threads = 1);

// Every plane, node, leaf and polygon of the tree as bytes, for comparing trees exactly.
std::string SerializeTree(const CBSPTree& tree);
