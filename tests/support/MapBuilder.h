#pragma once

// Builders of small brush level texts for tests: boxes, hollow rooms and entity blocks.

#include <array>
#include <string>
#include <utility>
#include <vector>

class CCompiler;

using MapBuilderPoint = std::array<double, 3>;

// One brush: the axis-aligned box from lo to hi, faces in the order -x, +x, -y, +y, -z, +z, in the standard
// notation (offsets 0, rotation 0, scales 1) or in the Valve 220 notation with the axes the standard
// notation would pick, so both give the same texture coordinates.
std::string MapBoxBrush(const MapBuilderPoint& lo, const MapBuilderPoint& hi,
                        const std::string& texture = "WALL", bool valve = false);

// Six wall brushes of the given thickness enclosing the box lo..hi (the room's air).
std::string MapRoomBrushes(const MapBuilderPoint& lo, const MapBuilderPoint& hi, double thickness,
                           const std::string& texture = "WALL");

// The six 16-unit walls of the room 0..256 x 0..256 x 0..128, -x wall first; with gap, the +x wall has
// an opening from y = 96 to 160 (two brushes instead of one), so the room leaks.
std::string MapLeakRoomWalls(bool gap);

// A whole leaking level: the room of MapLeakRoomWalls(true) with a player start at (128 128 64) in it, and
// a sealed room far away that keeps faces through the flood.
std::string MapLeakingLevel();

// An entity block with the pairs in order, then the brush texts.
std::string MapEntityText(const std::vector<std::pair<std::string, std::string>>& pairs,
                          const std::string& brushes = {});

// Makes the compiler load its scene from the level text (a copy is kept), parsed as a .map file; the load
// fails where the text does not parse.
void SetMapTextLoader(CCompiler& compiler, std::string level);
