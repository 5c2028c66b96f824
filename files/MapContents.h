#pragma once

// What the special texture names, entity classes and content/surface flags of brush levels mean for a
// compile, as the Quake-family compilers treat them. A texture name is compared by its last path component
// ("e1u1/clip" is "clip") in any letter case.
//
//   brush (any face decides)                                  becomes
//   "clip" texture, Quake 2 player/monster clip contents      nothing (no drawn or tree geometry)
//   brush of a "trigger*" entity                              nothing (the entity and its keys stay)
//   "hint" texture, Quake 2 hint surface                      nothing: splitters come from walls alone
//   "origin" texture, Quake 2 origin contents                 nothing; sets the entity's "origin" key
//   liquid: name starting with '*' (water, slime, lava,      detail: drawn, but neither seals the level
//   teleport), Quake 2 water/slime/lava/mist contents         nor splits the tree
//   Quake 2 detail or translucent contents, trans33/66        detail
//   anything else, sky included                               a solid brush of its entity
//
//   face                                                      becomes
//   "skip" texture, Quake 2 skip or no-draw surface           nothing (the other faces of the brush stay)

#include "files/MapParser.h"

#include <cstdint>
#include <string_view>

// Quake 2 content flags that the import honours.
inline constexpr int32_t MAP_CONTENTS_LAVA = 0x8;
inline constexpr int32_t MAP_CONTENTS_SLIME = 0x10;
inline constexpr int32_t MAP_CONTENTS_WATER = 0x20;
inline constexpr int32_t MAP_CONTENTS_MIST = 0x40;
inline constexpr int32_t MAP_CONTENTS_PLAYERCLIP = 0x10000;
inline constexpr int32_t MAP_CONTENTS_MONSTERCLIP = 0x20000;
inline constexpr int32_t MAP_CONTENTS_ORIGIN = 0x1000000;
inline constexpr int32_t MAP_CONTENTS_DETAIL = 0x8000000;
inline constexpr int32_t MAP_CONTENTS_TRANSLUCENT = 0x10000000;
// Quake 2 surface flags that the import honours.
inline constexpr int32_t MAP_SURF_TRANS33 = 0x10;
inline constexpr int32_t MAP_SURF_TRANS66 = 0x20;
inline constexpr int32_t MAP_SURF_NODRAW = 0x80;
inline constexpr int32_t MAP_SURF_HINT = 0x100;
inline constexpr int32_t MAP_SURF_SKIP = 0x200;

enum MapBrushRole : uint8_t
{
    MAP_BRUSH_SOLID = 0,  // structure of its entity (world brush or the entity's detail mesh)
    MAP_BRUSH_DETAIL = 1, // detail geometry even in the world
    MAP_BRUSH_NONE = 2,   // makes no geometry (clip, trigger, hint)
    MAP_BRUSH_ORIGIN = 3, // makes no geometry; its centre is the entity's origin
};

// The role of a brush of an entity whose class name is `classname` (empty for none).
MapBrushRole ClassifyMapBrush(std::string_view classname, const MapBrush& brush);

// True for a face that makes no polygon (skip, no-draw).
bool IsSkippedMapFace(const MapFace& face);
