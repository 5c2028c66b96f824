/*
 * Makes polygons for tree tests, compiles them into a CBSPTree and flattens the result to bytes.
 * MakeAxisQuad and MakeBoxFaces both end in MakeQuad, which sets positions and normals.
 * CompileTree passes raw pointers to the polygons, so the PolygonSet keeps ownership.
 * SerializeTree walks the finished tree in a fixed order, which lets two trees be compared as
 * plain strings.
 */
#include "tests/support/TreeBuilders.h"

#include <cstring>

std::unique_ptr<CPolygon> MakeQuad(const Vector3& a, const Vector3& b, const Vector3& c, const Vector3& d,
                                   const Vector3& normal)
{
    auto p = std::make_unique<CPolygon>();
    p->AddVertices(4);
    const Vector3 corners[4] = {a, b, c, d};
    for (int i = 0; i < 4; ++i)
    {
        p->Vertices[i].Position = corners[i];
        p->Vertices[i].Normal = normal;
    }
    p->Normal = normal;
    return p;
}

std::unique_ptr<CPolygon> MakeAxisQuad(const Vector3& centre, float half, int axis, int sign)
{
    // u, v span the square; their order is chosen so that u x v points along the normal.
    Vector3 normal;
    Vector3 u;
    Vector3 v;
    const float s = static_cast<float>(sign);
    // The sign is applied to v but not to u, so a negative sign turns u x v round together with
    // the normal. For axis 1, u is z and v is x, because z x x = +y.
    if (axis == 0)
    {
        normal = {s, 0, 0};
        u = {0, half, 0};
        v = {0, 0, half * s};
    }
    else if (axis == 1)
    {
        normal = {0, s, 0};
        u = {0, 0, half};
        v = {half * s, 0, 0};
    }
    else
    {
        normal = {0, 0, s};
        u = {half, 0, 0};
        v = {0, half * s, 0};
    }
    // The corners go round the square. With centre 0, half 8, axis 2 and sign 1 they are (-8,-8),
    // (8,-8), (8,8), (-8,8) in x and y, counter-clockwise seen from +z.
    return MakeQuad(centre - u - v, centre + u - v, centre + u + v, centre - u + v, normal);
}

PolygonSet MakeBoxFaces(const Vector3& min, const Vector3& max, bool inward)
{
    PolygonSet faces;
    const float lo[3] = {min.x, min.y, min.z};
    const float hi[3] = {max.x, max.y, max.z};
    for (int axis = 0; axis < 3; ++axis)
    {
        for (int side = 0; side < 2; ++side)
        {
            const int outward = side == 0 ? -1 : 1;
            // The side fixes where the face lies and facing fixes where it looks. With inward set,
            // the face at min.x gets the normal +x, yet still comes first in the set.
            const int facing = inward ? -outward : outward;
            const int ua = (axis + 1) % 3;
            const int va = (axis + 2) % 3;
            auto corner = [&](float uValue, float vValue)
            {
                float c[3];
                c[axis] = side == 0 ? lo[axis] : hi[axis];
                c[ua] = uValue;
                c[va] = vValue;
                return Vector3(c[0], c[1], c[2]);
            };
            float n[3] = {0, 0, 0};
            n[axis] = static_cast<float>(facing);
            const Vector3 normal(n[0], n[1], n[2]);
            // (u, v) then (v, u) order flips the winding; pick the one whose cross product follows the
            // normal.
            Vector3 a = corner(lo[ua], lo[va]);
            Vector3 b = corner(hi[ua], lo[va]);
            Vector3 c = corner(hi[ua], hi[va]);
            Vector3 d = corner(lo[ua], hi[va]);
            // As ua and va follow axis in cyclic order, the cross product points along the
            // positive axis, so it is the faces looking the negative way that are swapped.
            // Exchanging b and d reverses the winding and keeps a as the first corner.
            if ((b - a).Cross(c - a).Dot(normal) < 0.0f)
                std::swap(b, d);
            faces.push_back(MakeQuad(a, b, c, d, normal));
        }
    }
    return faces;
}

void Append(PolygonSet& to, PolygonSet from)
{
    for (auto& p : from)
        to.push_back(std::move(p));
}

OptionsBSP TreeOptions(int32_t treeType, int32_t sample, bool removeBackLeaves, float heuristic)
{
    OptionsBSP options;
    options.TreeType = treeType;
    options.SplitterSample = sample;
    options.RemoveBackLeaves = removeBackLeaves;
    options.SplitHeuristic = heuristic;
    return options;
}

std::unique_ptr<CBSPTree> CompileTree(const PolygonSet& polygons, const OptionsBSP& options, int32_t* status,
                                      int32_t threads)
{
    auto tree = std::make_unique<CBSPTree>();
    tree->Options = options;
    tree->ThreadCount = threads;
    std::vector<const CPolygon*> pointers;
    for (const auto& p : polygons)
        pointers.push_back(p.get());
    // A nonzero status here skips Compile and becomes the reported result. The tree is returned in
    // either case, so a caller must look at status to tell a compiled tree from a failed one.
    int32_t result = tree->AddPolygons(pointers.data(), static_cast<int32_t>(pointers.size()));
    if (result == 0)
        result = tree->Compile();
    if (status)
        *status = result;
    return tree;
}

namespace
{
// The value's memory is copied as it stands, so T must be trivially copyable. Bytes are in the
// machine's own order, which suits comparing trees within one program but not exchanging them
// between platforms.
template <class T> void Put(std::string& out, const T& value)
{
    char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    out.append(bytes, sizeof(T));
}

void PutBounds(std::string& out, const CBounds& b)
{
    for (float f : {b.Min.x, b.Min.y, b.Min.z, b.Max.x, b.Max.y, b.Max.z})
        Put(out, f);
}

void PutPolygon(std::string& out, const CBSPPolygon& p)
{
    Put(out, p.SourceIndex);
    Put(out, p.PlaneIndex);
    Put(out, p.UsedAsSplitter);
    Put(out, p.VertexCount);
    for (const Vertex& v : p.VertexSpan())
        Put(out, v);
}
} // namespace

std::string SerializeTree(const CBSPTree& tree)
{
    std::string out;
    Put(out, tree.GetPlaneCount());
    for (const auto& plane : tree.Planes)
        Put(out, *plane);
    Put(out, tree.GetNodeCount());
    for (const auto& node : tree.Nodes)
    {
        Put(out, node->PlaneIndex);
        Put(out, node->Front);
        Put(out, node->Back);
        PutBounds(out, node->Bounds);
    }
    Put(out, tree.GetLeafCount());
    for (const auto& leaf : tree.Leaves)
    {
        // The count goes ahead of the indices to keep leaf borders visible: without it, leaves {1,
        // 2}, {3} and {1}, {2, 3} would put the same run of indices into the output.
        Put(out, static_cast<int32_t>(leaf->PolygonIndices.size()));
        for (int32_t index : leaf->PolygonIndices)
            Put(out, index);
        PutBounds(out, leaf->Bounds);
    }
    Put(out, tree.GetPolygonCount());
    for (const auto& p : tree.Polygons)
        PutPolygon(out, *p);
    Put(out, static_cast<int32_t>(tree.IllegalFragments.size()));
    for (const auto& p : tree.IllegalFragments)
        PutPolygon(out, *p);
    PutBounds(out, tree.Bounds);
    // The counter is part of the comparison too, so trees with equal polygons but different
    // counters give different strings.
    Put(out, tree.PolygonCounter);
    return out;
}
