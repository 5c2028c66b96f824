#pragma once

// Small scene builders shared by the tests: boxes, rooms, loose polygons and their pointer arrays.

#include "contracts/SceneLists.h"
#include "core/Mesh.h"
#include "core/Polygon.h"
#include "core/Vector3.h"

#include <initializer_list>
#include <memory>
#include <vector>

// A box brush from min to max: six quads with outward normals, vertex normals equal to the face
// normal, tu/tv from world space, every face with the given TextureIndex, bounds computed.
std::unique_ptr<CMesh> MakeBox(const Vector3& min, const Vector3& max, int16_t textureIndex = -1);
// The same box as a detail mesh (Style bit 0 set).
std::unique_ptr<CMesh> MakeDetailBox(const Vector3& min, const Vector3& max);
// The same box with its faces turned to face inwards (vertex order, face and vertex normals reversed):
// a sealed level whose outside is solid.
std::unique_ptr<CMesh> MakeInwardBox(const Vector3& min, const Vector3& max);

// The six wall brushes (floor, ceiling, four walls overlapping at the edges) of a sealed room
// whose inner faces enclose the box min..max; walls are `wall` thick.
std::vector<std::unique_ptr<CMesh>> MakeRoom(const Vector3& min, const Vector3& max, float wall = 16.0f);

// A scene holding the given meshes and nothing else.
SceneLists MakeScene(std::vector<std::unique_ptr<CMesh>> meshes);
// Appends the meshes to a scene's mesh list.
void AppendMeshes(SceneLists& scene, std::vector<std::unique_ptr<CMesh>> meshes);

// A polygon with the given vertex positions in order. Its Normal (and every vertex normal) is the
// given one, or, when that is zero, (v1 - v0) x (v2 - v0) normalised.
std::unique_ptr<CPolygon> MakePolygon(std::initializer_list<Vector3> positions, const Vector3& normal = {});

// Pointers to every polygon of every non-null mesh of the list, in order (for CBSPTree::AddPolygons).
std::vector<const CPolygon*> PolygonPointers(const std::vector<std::unique_ptr<CMesh>>& meshes);
std::vector<const CPolygon*> PolygonPointers(const CMesh& mesh);

// Expects two mesh lists to hold the same meshes: style and name, and per polygon its texture and every
// vertex's position and texture coordinates, exactly.
void ExpectSameMeshes(const std::vector<std::unique_ptr<CMesh>>& expected,
                      const std::vector<std::unique_ptr<CMesh>>& actual);
