#pragma once

// Builders of single vertices and readers of vertex positions, for the tests of polygon operations.

#include "core/PolygonBase.h"
#include "core/Vector3.h"
#include "core/Vertex.h"

#include <vector>

// A vertex at (x, y, z) with the given texture coordinates and normal.
Vertex MakeVertex(float x, float y, float z, float tu = 0.0f, float tv = 0.0f, Vector3 normal = {0, 0, 1});

// The positions of the polygon's vertices, in order.
std::vector<Vector3> Positions(const CPolygonBase& p);
