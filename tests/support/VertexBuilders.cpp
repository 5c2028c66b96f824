/*
 * Fills single vertices and reduces a polygon's vertices to positions, an area or a mean point,
 * without changing the polygon.
 */
#include "tests/support/VertexBuilders.h"

Vertex MakeVertex(float x, float y, float z, float tu, float tv, Vector3 normal)
{
    Vertex v;
    v.Position = {x, y, z};
    v.Normal = normal;
    v.tu = tu;
    v.tv = tv;
    return v;
}

std::vector<Vector3> Positions(const CPolygonBase& p)
{
    std::vector<Vector3> result;
    for (const Vertex& v : p.VertexSpan())
        result.push_back(v.Position);
    return result;
}

float Area(const CPolygonBase& p)
{
    Vector3 sum;
    // Vectors are summed before the length is taken, so opposite turns cancel; a unit square gives
    // 1 + 1, halved to 1.
    for (int32_t i = 1; i + 1 < p.VertexCount; ++i)
        sum += (p.Vertices[i].Position - p.Vertices[0].Position)
                   .Cross(p.Vertices[i + 1].Position - p.Vertices[0].Position);
    return sum.Length() * 0.5f;
}

Vector3 Centroid(const CPolygonBase& p)
{
    Vector3 sum;
    for (const Vertex& v : p.VertexSpan())
        sum += v.Position;
    return sum / static_cast<float>(p.VertexCount);
}
