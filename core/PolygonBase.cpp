// The convex split every stage shares. Vertices within the plane tolerance count as on the plane
// and go to both parts, so a polygon that merely touches the plane is never cut and no sliver
// fragments appear; a crossing vertex is made only on an edge whose ends lie strictly on opposite
// sides. The walk starts at vertex 0 so both parts keep the input's cyclic order, which the
// T-junction repair and the tree's tie-breaks depend on.
#include "core/PolygonBase.h"

#include "core/Status.h"

#include <algorithm>
#include <new>

namespace
{

std::unique_ptr<Vertex[]> AllocateVertices(int32_t count)
{
    return std::unique_ptr<Vertex[]>(new (std::nothrow) Vertex[static_cast<size_t>(count)]());
}

// An array holding target's vertices followed by count vertices from source, or null when the
// allocation fails.
std::unique_ptr<Vertex[]> Appended(const CPolygonBase& target, const Vertex* source, int32_t count)
{
    std::unique_ptr<Vertex[]> result = AllocateVertices(target.VertexCount + count);
    if (!result)
        return nullptr;
    std::copy(target.Vertices.get(), target.Vertices.get() + target.VertexCount, result.get());
    std::copy(source, source + count, result.get() + target.VertexCount);
    return result;
}

} // namespace

Vertex SplitCrossing(const CPlane& plane, const Vertex& a, const Vertex& b)
{
    Vertex v;
    float t = 0.0f;
    if (!plane.IntersectSegment(a.Position, b.Position, &v.Position, &t))
    {
        // Only reachable through rounding for ends just beyond the tolerance on huge coordinates:
        // keep the vertex on the edge rather than anywhere else.
        const Vector3 direction = b.Position - a.Position;
        t = (plane.Normal.Dot(a.Position) + plane.D) * (-1.0f / plane.Normal.Dot(direction));
        t = t > 0.0f ? (t < 1.0f ? t : 1.0f) : 0.0f;
        v.Position = a.Position + direction * t;
    }
    v.tu = a.tu + (b.tu - a.tu) * t;
    v.tv = a.tv + (b.tv - a.tv) * t;
    v.Normal = a.Normal + (b.Normal - a.Normal) * t;
    v.Normal.Normalize();
    return v;
}

CPolygonBase::~CPolygonBase() = default;

int32_t CPolygonBase::AddVertices(int32_t n)
{
    if (n <= 0)
        return -1;
    std::unique_ptr<Vertex[]> grown = AllocateVertices(VertexCount + n);
    if (!grown)
        return -1;
    std::copy(Vertices.get(), Vertices.get() + VertexCount, grown.get());
    Vertices = std::move(grown);
    const int32_t first = VertexCount;
    VertexCount += n;
    return first;
}

int32_t CPolygonBase::InsertVertex(int32_t i)
{
    if (i < 0 || i > VertexCount)
        return -1;
    const int32_t oldCount = VertexCount;
    if (AddVertices(1) < 0)
        return -1;
    std::copy_backward(Vertices.get() + i, Vertices.get() + oldCount, Vertices.get() + oldCount + 1);
    Vertices[i] = Vertex();
    return i;
}

void CPolygonBase::FreeVertices()
{
    Vertices.reset();
    VertexCount = 0;
}

bool CPolygonBase::CopyVertices(const CPolygonBase& source)
{
    if (&source == this)
        return true;
    if (source.VertexCount <= 0)
    {
        FreeVertices();
        return true;
    }
    std::unique_ptr<Vertex[]> copy = AllocateVertices(source.VertexCount);
    if (!copy)
        return false;
    std::copy(source.Vertices.get(), source.Vertices.get() + source.VertexCount, copy.get());
    Vertices = std::move(copy);
    VertexCount = source.VertexCount;
    return true;
}

int32_t CPolygonBase::Split(const CPlane& plane, CPolygonBase* front, CPolygonBase* back)
{
    if (!front && !back)
        return RESULT_OK;

    const int32_t count = VertexCount;
    // Each vertex goes to at most both parts plus one crossing per edge.
    std::unique_ptr<int32_t[]> sides(new (std::nothrow) int32_t[static_cast<size_t>(std::max(count, 1))]);
    std::unique_ptr<Vertex[]> frontList = AllocateVertices(std::max(2 * count, 1));
    std::unique_ptr<Vertex[]> backList = AllocateVertices(std::max(2 * count, 1));
    if (!sides || !frontList || !backList)
        return ERROR_OUT_OF_MEMORY;

    const int32_t classification = ClassifyVertices(plane, Vertices.get(), count, sides.get());
    int32_t frontCount = 0;
    int32_t backCount = 0;
    if (classification == CLASSIFY_SPANNING)
    {
        const SplitCounts counts =
            SplitSpanning(plane, Vertices.get(), sides.get(), count, frontList.get(), backList.get());
        frontCount = counts.Front;
        backCount = counts.Back;
    }
    else
    {
        // No vertex in front: wholly behind; none behind: wholly in front; on the plane: both.
        if (classification != CLASSIFY_FRONT)
        {
            std::copy_n(Vertices.get(), count, backList.get());
            backCount = count;
        }
        if (classification != CLASSIFY_BACK)
        {
            std::copy_n(Vertices.get(), count, frontList.get());
            frontCount = count;
        }
    }

    // Build both results before touching either part, so a failure leaves both unchanged.
    std::unique_ptr<Vertex[]> frontResult;
    std::unique_ptr<Vertex[]> backResult;
    const bool fillFront = front && frontCount > 0;
    const bool fillBack = back && backCount > 0;
    if (fillFront && !(frontResult = Appended(*front, frontList.get(), frontCount)))
        return ERROR_OUT_OF_MEMORY;
    if (fillBack && !(backResult = Appended(*back, backList.get(), backCount)))
        return ERROR_OUT_OF_MEMORY;
    if (fillFront)
    {
        front->Vertices = std::move(frontResult);
        front->VertexCount += frontCount;
    }
    if (fillBack)
    {
        back->Vertices = std::move(backResult);
        back->VertexCount += backCount;
    }
    return RESULT_OK;
}

bool CPolygonBase::GenerateFromPlane(const CPlane& plane, const CBounds& bounds)
{
    const Vector3& n = plane.Normal;
    const Vector3 c = (bounds.Min + bounds.Max) / 2.0f;
    const Vector3 p = c - n * (n.Dot(c) + plane.D);

    // The world axis along which the normal is smallest, so the cross products are well conditioned.
    const float ax = std::fabs(n.x);
    const float ay = std::fabs(n.y);
    const float az = std::fabs(n.z);
    Vector3 axis;
    if (ay > az)
        axis = ax > az ? Vector3(0.0f, 0.0f, 1.0f) : Vector3(1.0f, 0.0f, 0.0f);
    else
        axis = ay > ax ? Vector3(1.0f, 0.0f, 0.0f) : Vector3(0.0f, 1.0f, 0.0f);

    Vector3 u = axis.Cross(n);
    Vector3 v = u.Cross(n);
    u.Normalize();
    v.Normalize();
    const float r = (bounds.Max - c).Length();
    u *= r;
    v *= r;

    const int32_t first = AddVertices(4);
    if (first < 0)
        return false;
    const Vector3 corners[4] = {p + u - v, p + u + v, p - u + v, p - u - v};
    for (int32_t k = 0; k < 4; ++k)
    {
        Vertex& vertex = Vertices[first + k];
        vertex.Position = corners[k];
        vertex.Normal = n;
        vertex.tu = 0.0f;
        vertex.tv = 0.0f;
    }
    return true;
}
