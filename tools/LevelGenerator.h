#pragma once

// Deterministic level generators for tests, benchmarks and the bundled example. Every level is a
// SceneLists (owned meshes, textures, materials, entities) ready to be moved into a compiler:
//   compiler.GetScene() = GenerateMultiRoom(options);
// Brushes are axis-aligned boxes: six quads with outward normals (for each face
// (v1 - v0) x (v2 - v0) points along the normal), vertex normals equal to the face normal, and
// tu/tv projected from world space. Room levels are sealed (no path from inside to the void)
// unless an option asks for a gap. The same options always give the same scene, bit for bit: the
// generators use their own small random generator and a fixed order of float operations.
// The y axis is up.

#include "contracts/SceneLists.h"
#include "core/Mesh.h"
#include "core/Vector3.h"

#include <cstdint>
#include <memory>
#include <string>

// A small deterministic random generator (SplitMix64), independent of the standard library's
// distributions so that every platform produces the same sequence.
class CLevelRandom
{
public:
    explicit CLevelRandom(uint64_t seed) : m_State(seed) {}
    uint64_t Next();
    // A value in [lo, hi] (both included); lo when hi <= lo.
    int32_t Range(int32_t lo, int32_t hi);

private:
    uint64_t m_State;
};

// How the faces of a generated brush are dressed.
struct BrushStyle
{
    int16_t TextureIndex = -1;
    // Texture coordinates per world unit (1/64: one repeat every 64 units).
    float TexelScale = 1.0f / 64.0f;
    // CMesh::Style of the mesh (MESH_STYLE_DETAIL for a detail mesh).
    uint32_t MeshStyle = 0;
};

// The interior box a room encloses.
struct RoomBox
{
    Vector3 Min;
    Vector3 Max;
};

// An axis-aligned box mesh from min to max (min < max on every axis), faces in the order -x, +x,
// -y, +y, -z, +z, bounds computed. Null when memory runs out.
std::unique_ptr<CMesh> MakeBoxBrush(const Vector3& min, const Vector3& max, const BrushStyle& style = {},
                                    const std::string& name = {});

// A scene of a single box brush.
SceneLists GenerateBox(const Vector3& min, const Vector3& max);

struct RoomOptions
{
    RoomBox Interior{{0.0f, 0.0f, 0.0f}, {256.0f, 128.0f, 256.0f}};
    float WallThickness = 16.0f;
    // Leave a doorway-sized hole in the +x wall that leads to the void (a leak).
    bool LeakGap = false;
};
// A closed room: six wall brushes (floor, ceiling, four walls, overlapping at the edges) whose
// inner faces enclose the interior; a texture, a material and a player-start entity at the centre
// of the floor.
SceneLists GenerateRoom(const RoomOptions& options = {});

struct MultiRoomOptions
{
    int32_t RoomsX = 2;
    int32_t RoomsZ = 2;
    float RoomWidth = 256.0f;  // interior size along x
    float RoomDepth = 256.0f;  // interior size along z
    float RoomHeight = 128.0f; // interior size along y
    float WallThickness = 16.0f;
    float CorridorLength = 64.0f; // free gap between the outer faces of neighbouring rooms
    float DoorWidth = 64.0f;
    float DoorHeight = 96.0f;
    // Pillars per room (floor-to-ceiling boxes overlapping floor and ceiling), on a grid.
    int32_t PillarsPerRoom = 0;
    // Add one detail mesh (a crate) to the first room.
    bool DetailMesh = true;
    // Leave a doorway with no corridor in the outer +x wall of the last room (a leak).
    bool LeakGap = false;
    // With Jitter, door positions and pillar sizes vary (on an 8-unit grid) with the seed.
    bool Jitter = false;
    uint32_t Seed = 1;
};
// RoomsX x RoomsZ rooms on a grid, each joined to its +x and +z neighbours by a doorway and a
// corridor (floor, ceiling and two side walls); a wall with a doorway is three overlapping brushes.
// Also one texture, one material, a player-start entity inside room (0, 0), and optional pillars
// and detail mesh. Room (i, k) has its interior at x from i * (RoomWidth + 2 * WallThickness +
// CorridorLength), z likewise, y from 0 to RoomHeight.
SceneLists GenerateMultiRoom(const MultiRoomOptions& options);
// The interior box of room (i, k) of a multi-room level.
RoomBox MultiRoomInterior(const MultiRoomOptions& options, int32_t i, int32_t k);

// A square grid of rooms named "rooms-N" or "rooms-N-pP": about N rooms (the side rounded from the
// square root of N) joined by doorways with jittered offsets, P pillars per room (default none). The
// benchmarks' growth levels; kestrin-makelevel writes them to files.
struct RoomGrid
{
    int32_t Side = 0; // 0: the name is not of that form
    int32_t Pillars = 0;
};
RoomGrid ParseRoomGrid(const std::string& name);
SceneLists GenerateRoomGrid(const RoomGrid& grid);

// A sealed multi-room level whose brushes have about targetPolygons faces in all (within 6 of it
// once the target exceeds the level's skeleton): square grid of rooms, the rest pillars. Used by
// the benchmarks with about 1k, 4k and 16k.
SceneLists GenerateSizedLevel(int32_t targetPolygons, uint32_t seed = 1);

// A sealed room holding count thin horizontal slabs stacked along y (count parallel planes, each
// slab free on every side), a worst case for splitter choice and tree depth.
SceneLists GenerateParallelSlabs(int32_t count);
// A sealed long room divided by count parallel walls across x, each leaving a gap at alternate
// ends, so the inside is one long serpentine chain of cells.
SceneLists GenerateParallelWalls(int32_t count);

// count brushes that are one and the same upward-facing 256 x 256 quad at y = 0 (one polygon each), the
// worst case of a broad phase: every pair overlaps.
SceneLists GenerateIdenticalQuads(int32_t count);
// A floor slab with count wall boxes standing on it in rows of 100 (56 x 128 x 8, 8 apart along a row, rows
// 64 apart): every wall touches the floor, no two walls touch.
SceneLists GenerateWallRows(int32_t count);
// A long slab (count x 1 x 1) with count unit boxes standing on it side by side, as deep as the slab: every
// box's lower corners lie on the slab's long upper edges, so the slab's faces take thousands of
// T-junctions, all in the pairs of one polygon.
SceneLists GenerateTJunctionRow(int32_t count);

// Number of brushes and of brush polygons (detail meshes and null entries not counted).
int32_t CountBrushes(const SceneLists& scene);
int32_t CountBrushPolygons(const SceneLists& scene);
