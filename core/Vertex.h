#pragma once

#include "core/Vector3.h"

// The 32-byte polygon vertex, also the preview's vertex format. A new vertex is all zeros.
struct Vertex
{
    Vector3 Position;
    Vector3 Normal;
    float tu = 0.0f;
    float tv = 0.0f;
};

static_assert(sizeof(Vertex) == 32, "Vertex is a 32-byte record");
