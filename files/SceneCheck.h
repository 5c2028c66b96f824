#pragma once

// Checks of loaded geometry against what the compile can work with. The stages compute in 32-bit floats
// with fixed tolerances (0.01 for points on planes and edges), so a coordinate that is not a number makes
// every plane through it garbage, and one so large that its square overflows does the same; both are
// refused at import. Between those and the range where the float spacing stays below 0.01 the compile
// still runs, but its tolerances no longer separate neighbouring positions: that only earns a warning.

#include "core/Bounds.h"

#include <memory>
#include <string>
#include <vector>

class CMesh;

// Float spacing is 2^-6 = 0.015625 from 2^17 on, the first spacing above the 0.01 tolerance.
inline constexpr float SCENE_TOLERANCE_RANGE = 131072.0f;
// The plane of three points multiplies two coordinate differences: beyond this their product may
// overflow a float.
inline constexpr float SCENE_COORDINATE_LIMIT = 1.0e18f;

// Describes the first vertex position (meshes, then polygons, then vertices, in order) that is not finite
// or lies beyond +-SCENE_COORDINATE_LIMIT on an axis, or a mesh whose stored bounds are not finite, as
// "mesh 3 'name', polygon 5, vertex 2: position (inf, 0, 4) is not finite"; empty when there is none.
// Null meshes are skipped.
std::string FindUnusableCoordinate(const std::vector<std::unique_ptr<CMesh>>& meshes);

// The box of every vertex position of the meshes, and whether it reaches SCENE_TOLERANCE_RANGE on some
// axis (then bounds is set; otherwise it is left alone).
bool ExceedsToleranceRange(const std::vector<std::unique_ptr<CMesh>>& meshes, CBounds& bounds);

// The warning for such a level: "the level's bounds (x, y, z) to (x, y, z) reach beyond ...".
std::string DescribeToleranceRange(const CBounds& bounds);
