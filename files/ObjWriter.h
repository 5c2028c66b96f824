#pragma once

// Wavefront export (".obj" with a ".mtl" beside it) of a scene or a compiled level, for viewers and
// modelling tools. Four groups, each written only when it has faces: "geometry" (the brushes, or a compiled
// level's polygons), "detail" (the detail meshes), "portals" and "illegal" (the fragments the tree build
// found behind solid faces). Every polygon gets its own vertices, so counts are easy to check: one "v", "vt"
// and "vn" line per polygon vertex. Faces keep the scene's vertex order, which is counter-clockwise seen from
// the side the normal points to, the Wavefront convention for a front face. Texture coordinates have v
// flipped (vt = tu, 1 - tv), as Wavefront's v runs upwards. The material library has one material per
// texture name plus "kestrin_default" (untextured faces), "kestrin_portal" (green) and "kestrin_illegal"
// (red).

#include <cstdint>
#include <string>
#include <vector>

#include "contracts/SceneLists.h"

class CBSPTree;
class CPolygon;
class CPolygonBase;

struct ObjInput
{
    std::vector<const CPolygon*> Geometry;
    std::vector<const CPolygon*> Detail;
    std::vector<const CPolygonBase*> Portals;
    std::vector<const CPolygonBase*> Illegal;
    std::vector<std::string> TextureNames; // by TextureIndex; empty names fall back to "kestrin_default"
};

// What to write for a scene and, when given, a tree. With geometryFromTree the geometry is the tree's
// polygons that are not removed (a compile result still in memory, whose brushes the tree consumed);
// otherwise it is the scene's brush meshes (a scene file, or a compiled file read back, whose first mesh is
// the compiled geometry). Portals and illegal fragments come from the tree. Polygons with fewer than three
// vertices are left out. The pointers stay valid as long as scene and tree.
ObjInput MakeObjInput(const SceneLists& scene, const CBSPTree* tree, bool geometryFromTree);

struct ObjCounts
{
    int32_t Vertices = 0; // "v" lines (as many "vn" and, for textured groups, "vt" lines)
    int32_t Faces = 0;
    int32_t GeometryFaces = 0;
    int32_t DetailFaces = 0;
    int32_t PortalFaces = 0;
    int32_t IllegalFaces = 0;
    int32_t Materials = 0;
};

// The ".obj" text, naming `materialLibrary` in its "mtllib" line. Fills counts when given.
std::string FormatObj(const ObjInput& input, const std::string& materialLibrary, ObjCounts* counts = nullptr);
// The ".mtl" text for the same input.
std::string FormatMtl(const ObjInput& input);
// The material name written for a texture name: whitespace becomes '_', an empty name "kestrin_default".
std::string ObjMaterialName(const std::string& textureName);

// Writes `objPath` and the material library beside it (the same name with ".mtl"). False when either file
// cannot be written.
bool WriteObj(const std::string& objPath, const ObjInput& input, ObjCounts* counts = nullptr);
