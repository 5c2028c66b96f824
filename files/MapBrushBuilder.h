#pragma once

// Turns a parsed brush (a set of half-spaces) into one convex polygon per face, in double precision: the
// plane comes from the face's three points, its polygon is a large square on the plane clipped by every other
// face's plane. The scene model stores 32-bit floats; the conversion happens once, at the end, in CMapFile.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "files/MapParser.h"

using MapPoint = std::array<double, 3>;

struct MapPlane
{
    MapPoint Normal = {}; // unit length, pointing out of the brush
    double Dist = 0.0;    // Normal . p = Dist on the plane
};

// Texture projection of a face: s = p . S + S[3] and t = p . T + T[3], in texels.
struct MapTextureVectors
{
    double S[4] = {};
    double T[4] = {};
};

struct MapBrushFace
{
    int32_t FaceIndex = -1; // index into MapBrush::Faces
    MapPlane Plane;
    std::vector<MapPoint> Points; // convex, at least 3; (p1 - p0) x (p2 - p1) points along Plane.Normal
};

struct MapBuiltBrush
{
    std::vector<MapBrushFace> Faces; // faces that bound the brush, in file order; redundant faces are absent
    int32_t DroppedFaces = 0;        // faces of the input that bound nothing
    bool Ok = false;
    std::string Problem;     // why the brush is unusable when !Ok
    int32_t ProblemLine = 0; // line of the face at fault, or of the brush
};

// Largest coordinate magnitude accepted in a face point; larger values are rejected as out of range (floats
// lose whole units long before this, and the clip square must contain the brush).
inline constexpr double MAP_COORDINATE_LIMIT = 262144.0;

// Most faces a brush may have: clipping is quadratic in the face count, and no editor makes brushes near
// this.
inline constexpr size_t MAP_MAX_BRUSH_FACES = 1024;

// Plane through the three points with the normal (p0 - p1) x (p2 - p1), the editors' convention for an
// outward normal. Near-axial normals are snapped to the axis. False when the points are collinear or
// coincide.
bool MapPlaneFromPoints(const double points[3][3], MapPlane& plane);

// Builds the polygons of `brush`. Fails (Ok false, Problem set) for fewer than four or more than
// MAP_MAX_BRUSH_FACES faces, collinear face
// points, coordinates beyond MAP_COORDINATE_LIMIT, and brushes that enclose no volume or are not closed.
// Vertices within 0.001 of a whole number are snapped to it, and repeated vertices removed.
MapBuiltBrush BuildMapBrush(const MapBrush& brush);

// The texture projection of a face with outward normal `normal`. Standard faces take the axis pair of the
// closest of the six base directions (floor, ceiling, four walls), rotate it by the face's rotation and
// divide by its scales; Valve faces take their axes divided by the scales. A scale of 0 counts as 1.
MapTextureVectors MapFaceTextureVectors(const MapFace& face, const MapPoint& normal);
