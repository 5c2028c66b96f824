#pragma once

// Leak tracing for the editors' point files (".pts", one "x y z" point per line, drawn as a line): when the
// exterior flood, started outside the level, reaches the leaf of a tested entity, the level is not sealed
// and the line shows one way in, between a point outside and the entity through the centre of every portal
// walked. The file runs from the entity outward, as editors step along it from its first point.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/Bounds.h"
#include "core/Vector3.h"

class CEntity;
struct ESRFlood;

// The portal where the traced way in crosses into the level: its centre and the size of its box.
struct LeakOpening
{
    int32_t Portal = -1;
    Vector3 Centre;
    Vector3 Size;
    CBounds Bounds;
};

struct LeakReport
{
    size_t EntityIndex = 0;       // in the scene's entity list
    std::string EntityName;       // the entity's class name
    Vector3 Position;             // its position (the translation row of its matrix)
    int32_t EntityLeaf = -1;      // the leaf holding it
    std::vector<int32_t> Portals; // walked from the flood's start leaf to EntityLeaf
    std::vector<Vector3> Points;  // a point in the start leaf, each portal's centre, Position
    std::optional<LeakOpening> Opening;
};

// An entity that stands outside the level: beyond the box of its geometry, where a flood from outside
// reaches it without any way in.
struct OutsideEntity
{
    size_t EntityIndex = 0;
    std::string EntityName;
    Vector3 Position;
};

struct LeakSearch
{
    std::optional<LeakReport> Leak;     // a player start the flood reached, else the first other entity
    std::vector<OutsideEntity> Outside; // in list order
};

// True for an entity name that marks a player start: it begins with "info_player".
bool IsPlayerStartName(const std::string& name);

struct PlayerStart
{
    Vector3 Position; // the translation row of its matrix
    float Angle = 0;  // its "angle" key: degrees about the up axis from +x, 0 when it has none
};

// The first player start in list order; empty when there is none.
std::optional<PlayerStart> FirstPlayerStart(const std::vector<std::unique_ptr<CEntity>>& entities);

// The first entity in list order that is a player start and lies in a leaf the flood reached, with the
// shortest portal path to it. Empty when there is none (also for an entity inside solid space).
std::optional<LeakReport> FindLeak(const ESRFlood& flood,
                                   const std::vector<std::unique_ptr<CEntity>>& entities);

// The leak test over the entities whose `tested` entry is nonzero (all player starts when `tested` is
// empty). An entity outside `level` (the box of the level's geometry) stands outside; one inside it in a
// leaf the flood reached is a leak, with the opening: the portal by which the way in leaves the last leaf
// that is open to the outside (two of the axis rays from it leave the box without meeting solid space).
// Entities in solid space are not tested.
LeakSearch FindLeaks(const ESRFlood& flood, const std::vector<std::unique_ptr<CEntity>>& entities,
                     const std::vector<uint8_t>& tested, const CBounds& level);

// The line of the point file: from the entity (the last of `points`) back to the first, with a point at
// least every POINT_FILE_STEP units along each piece, so that an editor stepping along it moves evenly.
inline constexpr float POINT_FILE_STEP = 8.0f;
std::vector<Vector3> LeakLine(const std::vector<Vector3>& points);

// The point file's text: each point as "x y z" and "\n".
std::string FormatPointFile(const std::vector<Vector3>& points);

// Writes the file (see WriteTextFile). False when it cannot be written.
bool WritePointFile(const std::string& path, const std::vector<Vector3>& points);
