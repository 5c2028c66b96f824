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
