#pragma once

// Leak tracing for the editors' point files (".pts", one "x y z" point per line, drawn as a line): when the
// exterior flood, started outside the level, reaches the leaf of a player start, the level is not sealed and
// the line shows one way in, from a point outside through the centre of every portal walked to the entity.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/Vector3.h"

class CEntity;
struct ESRFlood;

struct LeakReport
{
    std::string EntityName;       // the entity's class name
    Vector3 Position;             // its position (the translation row of its matrix)
    int32_t EntityLeaf = -1;      // the leaf holding it
    std::vector<int32_t> Portals; // walked from the flood's start leaf to EntityLeaf
    std::vector<Vector3> Points;  // a point in the start leaf, each portal's centre, Position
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

// The point file's text: each point as "x y z" and "\n".
std::string FormatPointFile(const std::vector<Vector3>& points);

// Writes the file (see WriteTextFile). False when it cannot be written.
bool WritePointFile(const std::string& path, const std::vector<Vector3>& points);
