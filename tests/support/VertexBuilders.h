#pragma once

// Builders of single vertices and measures of polygons (positions, area, centroid), for the tests of
// polygon operations and of the stages that cut polygons.

#include "core/PolygonBase.h"
#include "core/Vector3.h"
#include "core/Vertex.h"

#include <vector>

// A vertex at (x, y, z) with the given texture coordinates and normal.
Vertex MakeVertex(float x, float y, float z, float tu = 0.0f, float tv = 0.0f, Vector3 normal = {0, 0, 1});

// The positions of the polygon's vertices, in order.
std::vector<Vector3> Positions(const CPolygonBase& p);

// The polygon's area (half the length of the summed fan cross products; the polygon is taken as planar).
float Area(const CPolygonBase& p);

// The mean of the polygon's vertex positions; the polygon has at least one vertex.
Vector3 Centroid(const CPolygonBase& p);
