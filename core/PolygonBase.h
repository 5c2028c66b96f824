#pragma once

#include "core/Bounds.h"
#include "core/Plane.h"
#include "core/Vertex.h"

#include <cstdint>
#include <memory>
#include <span>

// The crossing vertex of edge a -> b on plane, as Split makes it: the position from
// CPlane::IntersectSegment (clamped onto the edge in the rare case rounding puts it off the segment),
// tu, tv and normal interpolated by the same t, the normal normalised. The one formula for every
// clipper that must give the same vertices bit for bit.
Vertex SplitCrossing(const CPlane& plane, const Vertex& a, const Vertex& b);

// The side of each of count vertices against plane (CPlane::ClassifyPoint), written to sides, and
// the class of the polygon they form: CLASSIFY_ON when every vertex is on the plane (also for count
// 0), CLASSIFY_BACK when none is in front, CLASSIFY_FRONT when none is behind, else
// CLASSIFY_SPANNING.
inline int32_t ClassifyVertices(const CPlane& plane, const Vertex* vertices, int32_t count, int32_t* sides)
{
    int32_t inFront = 0;
    int32_t behind = 0;
    for (int32_t i = 0; i < count; ++i)
    {
        const int32_t side = plane.ClassifyPoint(vertices[i].Position);
        sides[i] = side;
        if (side == CLASSIFY_FRONT)
            ++inFront;
        else if (side == CLASSIFY_BACK)
            ++behind;
    }
    if (inFront == 0)
        return behind == 0 ? CLASSIFY_ON : CLASSIFY_BACK;
    return behind == 0 ? CLASSIFY_FRONT : CLASSIFY_SPANNING;
}

// Vertex counts of the two parts of a split.
struct SplitCounts
{
    int32_t Front = 0;
    int32_t Back = 0;
};

// The convex split of a spanning polygon, the one every clipper shares: count vertices with their
// sides from ClassifyVertices are walked from vertex 0, so each part keeps the cyclic order;
// on-plane vertices go to both parts, and each edge whose ends lie strictly on opposite sides adds
// its SplitCrossing to both. front and back need room for 2 * count vertices each and must not
// overlap vertices. Inline: the portal clip runs it in its innermost loop.
inline SplitCounts SplitSpanning(const CPlane& plane, const Vertex* vertices, const int32_t* sides,
                                 int32_t count, Vertex* front, Vertex* back)
{
    SplitCounts counts;
    for (int32_t i = 0; i < count; ++i)
    {
        const int32_t j = (i + 1) % count;
        const Vertex& vi = vertices[i];
        if (sides[i] == CLASSIFY_ON)
        {
            front[counts.Front++] = vi;
            back[counts.Back++] = vi;
            continue;
        }
        if (sides[i] == CLASSIFY_FRONT)
            front[counts.Front++] = vi;
        else
            back[counts.Back++] = vi;
        if (sides[j] != CLASSIFY_ON && sides[j] != sides[i])
        {
            const Vertex crossing = SplitCrossing(plane, vi, vertices[j]);
            back[counts.Back++] = crossing;
            front[counts.Front++] = crossing;
        }
    }
    return counts;
}

// The common base of every polygon class: an exact-size, owned vertex array and its count. Every
// growth allocates a new array of the new size and copies (no spare capacity). Allocation failures
// are reported by return values; nothing here throws.
class CPolygonBase
{
public:
    // Owned; null when VertexCount is 0.
    std::unique_ptr<Vertex[]> Vertices;
    int32_t VertexCount = 0;

    CPolygonBase() = default;
    CPolygonBase(const CPolygonBase&) = delete;
    CPolygonBase& operator=(const CPolygonBase&) = delete;
    virtual ~CPolygonBase();

    // The convex split by plane into front and back. Both parts must be empty (a part that already
    // holds vertices gets the new ones appended after its own); either may be null and is then not
    // produced; both null does nothing. Vertices within EPSILON_PLANE of the plane go to both
    // parts; a polygon with no vertex in front goes wholly to back, one with none behind wholly to
    // front (an on-plane polygon to both). A spanning polygon is walked from vertex 0, so each part
    // keeps the cyclic order; each crossing vertex has its position from CPlane::IntersectSegment,
    // tu, tv and normal interpolated by the same t, and the normal normalised. Nothing is removed.
    // Returns RESULT_OK (0), or ERROR_OUT_OF_MEMORY with front and back unchanged.
    virtual int32_t Split(const CPlane& plane, CPolygonBase* front, CPolygonBase* back);

    // Appends four vertices forming a square in plane, centred at the box centre projected onto the
    // plane, with half the box diagonal as half side; vertex normals are the plane normal, tu = tv =
    // 0. The plane normal must be unit length. Returns false when the vertices cannot be allocated.
    virtual bool GenerateFromPlane(const CPlane& plane, const CBounds& bounds);

    // Appends n zero vertices. Returns the index of the first new one (the old count), or -1 for
    // n <= 0 or a failed allocation (the polygon is then unchanged).
    int32_t AddVertices(int32_t n);
    // Inserts one zero vertex at position i (0 <= i <= VertexCount; i == VertexCount appends).
    // Returns i, or -1 for an i out of range or a failed allocation.
    int32_t InsertVertex(int32_t i);
    // Frees the vertex array; VertexCount becomes 0.
    void FreeVertices();
    // Replaces this polygon's vertices by a copy of source's. Returns false (unchanged) when the
    // allocation fails.
    bool CopyVertices(const CPolygonBase& source);

    // CPlane::ClassifyPoints over the vertex positions.
    int32_t Classify(const CPlane& plane) const
    {
        return plane.ClassifyPoints(VertexCount > 0 ? &Vertices[0].Position : nullptr, VertexCount,
                                    static_cast<int32_t>(sizeof(Vertex)));
    }
    // Widens box by every vertex position.
    void AddToBounds(CBounds& box) const
    {
        for (int32_t i = 0; i < VertexCount; ++i)
            box.AddPoint(Vertices[i].Position);
    }
    std::span<Vertex> VertexSpan() { return {Vertices.get(), static_cast<size_t>(VertexCount)}; }
    std::span<const Vertex> VertexSpan() const { return {Vertices.get(), static_cast<size_t>(VertexCount)}; }
};
