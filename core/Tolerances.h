#pragma once

// The geometry tolerances shared by every stage. They are single-precision values on purpose:
// 0.01f is 0.0099999998 and 0.00001f is 0.0000099999997, and the stages compare against exactly
// these numbers so that every build classifies the same points the same way.

// A point within this distance of a plane lies on it (both bounds included); also the T-junction
// and segment-end tolerance.
inline constexpr float EPSILON_PLANE = 0.01f;
// Below this length a vector is not normalised; also the tolerance for merging planes.
inline constexpr float EPSILON_LENGTH = 0.00001f;
// Tolerance of CPlane::SameFacing.
inline constexpr float EPSILON_FACING = 0.1f;
// Tolerance used when testing boxes for overlap.
inline constexpr float EPSILON_BOX = 0.1f;
// The "far away" distance returned by Vector3::DistanceToSegment.
inline constexpr float DISTANCE_FAR = 99999.0f;
// The bound of an empty CBounds: Min is +BOUNDS_EMPTY and Max is -BOUNDS_EMPTY on every axis.
inline constexpr float BOUNDS_EMPTY = 9999999.0f;
