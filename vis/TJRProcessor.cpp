#include "vis/TJRProcessor.h"

// Each polygon pair is repaired once, in both directions, when the first of the two is reached; the
// pairs come from a sweep over the polygon boxes instead of testing all n^2 of them, in the same
// order, so the inserted vertices are those of the plain double loop.
//
// An edge is walked from a copy of its start vertex towards a working end vertex. After each insertion
// the end becomes the inserted vertex, so the remaining vertices of the neighbour are tested against the
// shorter edge, and the part beyond the inserted vertex is walked as an edge of its own when the walk
// reaches it. Insertions on the closing edge go to index 0, behind the walk; those leading edges are
// walked once more at the end, so vertices lying there are not missed.
//
// A position the polygon already holds is never inserted again. With ordinary coordinates that never
// happens anyway (an inserted vertex becomes an end of the edges it touches, and ends are never on an
// edge); where the float spacing exceeds the tolerance the along-edge test stops meaning anything and a
// vertex would otherwise be put back into its own new edges without end. Each call then inserts at most
// one copy of each vertex of the neighbour, so every repair ends.

#include "bsp/BoxPairs.h"
#include "contracts/OutputSink.h"
#include "contracts/ProgressTask.h"
#include "contracts/RunContext.h"
#include "contracts/Stages.h"
#include "core/ParallelFor.h"
#include "core/PolygonBase.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>
#include <vector>

namespace
{
// A box test that settles most vertex-edge tests before the exact distance. A vertex that the exact test
// finds within 0.01 of an edge lies within 0.01 plus the test's rounding of the segment itself, so it lies
// inside the segment's box widened by that much; the rounding, and that of widening the boxes in single
// precision, is a few units in the last place of the largest coordinate, covered here a hundred times over.
// Without finite coordinates there is no bound and every test is exact.
// The box of a polygon's vertices, with the vertex count it was measured at: vertices are only ever
// added, so while the count is the same the box is too.
struct VertexBox
{
    int32_t Count = -1;
    float Min[3] = {0.0f, 0.0f, 0.0f};
    float Max[3] = {0.0f, 0.0f, 0.0f};

    static VertexBox Of(const CPolygonBase& p)
    {
        VertexBox box;
        box.Update(p);
        return box;
    }
    // Measures the polygon again unless its vertex count is the one measured.
    void Update(const CPolygonBase& p)
    {
        if (Count == p.VertexCount)
            return;
        Count = p.VertexCount;
        if (Count > 0)
            Box(p, Min, Max);
    }

    static void Box(const CPolygonBase& p, float min[3], float max[3])
    {
        const Vector3& first = p.Vertices[0].Position;
        min[0] = max[0] = first.x;
        min[1] = max[1] = first.y;
        min[2] = max[2] = first.z;
        for (int32_t k = 1; k < p.VertexCount; ++k)
        {
            const Vector3& x = p.Vertices[k].Position;
            min[0] = std::min(min[0], x.x);
            max[0] = std::max(max[0], x.x);
            min[1] = std::min(min[1], x.y);
            max[1] = std::max(max[1], x.y);
            min[2] = std::min(min[2], x.z);
            max[2] = std::max(max[2], x.z);
        }
    }
};

struct EdgeFilter
{
    bool Active = false;
    bool Apart = false; // no vertex of b comes near any edge of a
    float Margin = 0.0f;
    float Min[3] = {0.0f, 0.0f, 0.0f}; // box of the neighbour's vertices, widened by the margin
    float Max[3] = {0.0f, 0.0f, 0.0f};

    EdgeFilter(const CPolygonBase& a, const CPolygonBase& b) : EdgeFilter(VertexBox::Of(a), VertexBox::Of(b))
    {
    }

    EdgeFilter(const VertexBox& a, const VertexBox& b)
    {
        if (a.Count <= 0 || b.Count <= 0)
            return;
        float aMin[3], aMax[3];
        std::copy(a.Min, a.Min + 3, aMin);
        std::copy(a.Max, a.Max + 3, aMax);
        std::copy(b.Min, b.Min + 3, Min);
        std::copy(b.Max, b.Max + 3, Max);
        float largest = 0.0f;
        for (int axis = 0; axis < 3; ++axis)
            largest = std::max({largest, std::fabs(aMin[axis]), std::fabs(aMax[axis]), std::fabs(Min[axis]),
                                std::fabs(Max[axis])});
        if (!(largest < 1.0e30f)) // an infinity or NaN
            return;
        Margin = EPSILON_PLANE + 1.0e-4f + 2.0e-5f * largest;
        for (int axis = 0; axis < 3; ++axis)
        {
            Min[axis] -= Margin;
            Max[axis] += Margin;
            Apart = Apart || Max[axis] < aMin[axis] || Min[axis] > aMax[axis];
        }
        Active = true;
    }

    // Whether some vertex of b may lie near the segment.
    bool Near(const Vector3& s, const Vector3& e) const
    {
        return !(std::max(s.x, e.x) < Min[0] || std::min(s.x, e.x) > Max[0] || std::max(s.y, e.y) < Min[1] ||
                 std::min(s.y, e.y) > Max[1] || std::max(s.z, e.z) < Min[2] || std::min(s.z, e.z) > Max[2]);
    }

    // The segment's box widened by the margin, as lo/hi per axis.
    void SegmentBox(const Vector3& s, const Vector3& e, float lo[3], float hi[3]) const
    {
        lo[0] = std::min(s.x, e.x) - Margin;
        hi[0] = std::max(s.x, e.x) + Margin;
        lo[1] = std::min(s.y, e.y) - Margin;
        hi[1] = std::max(s.y, e.y) + Margin;
        lo[2] = std::min(s.z, e.z) - Margin;
        hi[2] = std::max(s.z, e.z) + Margin;
    }
};

bool Outside(const Vector3& x, const float lo[3], const float hi[3])
{
    return x.x < lo[0] || x.x > hi[0] || x.y < lo[1] || x.y > hi[1] || x.z < lo[2] || x.z > hi[2];
}

bool Holds(const CPolygonBase& a, const Vector3& x)
{
    for (int32_t k = 0; k < a.VertexCount; ++k)
    {
        const Vector3& v = a.Vertices[k].Position;
        if (v.x == x.x && v.y == x.y && v.z == x.z)
            return true;
    }
    return false;
}

// Walks the edge from vertex s to vertex e of a, inserting at index e every vertex of b that lies on
// it. Returns the number inserted, or -1 when an insertion failed.
int32_t RepairEdge(CPolygonBase& a, const CPolygonBase& b, int32_t s, int32_t e, const EdgeFilter& filter)
{
    // No vertex of b near the edge: nothing is inserted, so the end never moves.
    if (filter.Active && !filter.Near(a.Vertices[s].Position, a.Vertices[e].Position))
        return 0;
    const Vertex start = a.Vertices[s];
    Vertex end = a.Vertices[e];
    float lo[3] = {0.0f, 0.0f, 0.0f}, hi[3] = {0.0f, 0.0f, 0.0f};
    if (filter.Active)
        filter.SegmentBox(start.Position, end.Position, lo, hi);
    int32_t inserted = 0;
    for (int32_t k = 0; k < b.VertexCount; ++k)
    {
        const Vector3 x = b.Vertices[k].Position;
        if (filter.Active && Outside(x, lo, hi))
            continue;
        if (!(x.DistanceToSegment(start.Position, end.Position) < EPSILON_PLANE) || Holds(a, x))
            continue;
        if (a.InsertVertex(e) < 0)
            return -1;
        Vertex& v = a.Vertices[e];
        v.Position = x;
        const float t = (x - start.Position).Length() / (end.Position - start.Position).Length();
        v.tu = start.tu + t * (end.tu - start.tu);
        v.tv = start.tv + t * (end.tv - start.tv);
        v.Normal = start.Normal + (end.Normal - start.Normal) * t;
        v.Normal.Normalize();
        end = v;
        if (filter.Active)
            filter.SegmentBox(start.Position, end.Position, lo, hi);
        ++inserted;
    }
    return inserted;
}

// Whether RepairPolygon(a, b) would insert anything, without changing a: the first insertion of an edge
// walk is decided against the edge as it stands, so a walk inserts nothing exactly when no vertex of b
// passes the test against any of a's edges.
bool WouldInsert(const CPolygonBase& a, const CPolygonBase& b, const EdgeFilter& filter)
{
    if (filter.Active && filter.Apart)
        return false;
    for (int32_t s = 0; s < a.VertexCount; ++s)
    {
        const Vector3& start = a.Vertices[s].Position;
        const Vector3& end = a.Vertices[(s + 1) % a.VertexCount].Position;
        if (filter.Active && !filter.Near(start, end))
            continue;
        float lo[3] = {0.0f, 0.0f, 0.0f}, hi[3] = {0.0f, 0.0f, 0.0f};
        if (filter.Active)
            filter.SegmentBox(start, end, lo, hi);
        for (int32_t k = 0; k < b.VertexCount; ++k)
        {
            const Vector3 x = b.Vertices[k].Position;
            if (filter.Active && Outside(x, lo, hi))
                continue;
            if (x.DistanceToSegment(start, end) < EPSILON_PLANE && !Holds(a, x))
                return true;
        }
    }
    return false;
}
} // namespace

bool CTJRProcessor::RepairPolygon(CPolygonBase* a, const CPolygonBase* b)
{
    return RepairPolygon(a, b, nullptr) == RESULT_OK;
}

namespace
{
int32_t RepairWithFilter(CPolygonBase* a, const CPolygonBase* b, const EdgeFilter& filter,
                         const CRunContext* context)
{
    if (filter.Active && filter.Apart)
        return RESULT_OK;
    // One polygon may hold very many vertices, so a stop is looked for between edges too.
    auto stopped = [context]() { return context != nullptr && context->IsCancelling(); };
    int32_t wrapped = 0; // vertices the closing edge put in front of the old vertex 0
    for (int32_t s = 0; s < a->VertexCount; ++s)
    {
        if (stopped())
            return RESULT_CANCELLED;
        const int32_t e = (s + 1) % a->VertexCount;
        const int32_t inserted = RepairEdge(*a, *b, s, e, filter);
        if (inserted < 0)
            return ERROR_OUT_OF_MEMORY;
        if (e == 0)
            wrapped += inserted;
    }
    // Edges 0 .. wrapped-1 run from the new leading vertices to the old vertex 0 and were not walked.
    for (int32_t s = 0; s < wrapped; ++s)
    {
        if (stopped())
            return RESULT_CANCELLED;
        const int32_t inserted = RepairEdge(*a, *b, s, s + 1, filter);
        if (inserted < 0)
            return ERROR_OUT_OF_MEMORY;
        wrapped += inserted;
    }
    return RESULT_OK;
}
} // namespace

int32_t CTJRProcessor::RepairPolygon(CPolygonBase* a, const CPolygonBase* b, const CRunContext* context)
{
    if (a == nullptr || b == nullptr)
        return ERROR_INVALID_ARGS;
    return RepairWithFilter(a, b, EdgeFilter(*a, *b), context);
}

// Most pairs insert nothing, and whether a pair inserts anything depends only on its two polygons. So
// with several threads every pair is first tried on the untouched polygons, in parallel and without
// changing them; the plain loop then skips a pair found quiet while both its polygons still have their
// first vertex count (vertices are only ever added), since it would find exactly the same. Every other
// pair is repaired as before, so the result is that of the plain loop.
struct CTJRProcessor::QuietPairs
{
    bool Screened = false;
    std::vector<int64_t> RowStart;     // per polygon, its first candidate pair in Quiet
    std::vector<uint8_t> Quiet;        // per candidate pair, in loop order
    std::vector<int32_t> InitialCount; // vertex count of each polygon before the repair

    // Whether the loop may skip candidate k (polygon j) of polygon i.
    bool Skips(CPolygonBase* const* polygons, int32_t i, size_t k, int32_t j) const
    {
        return Screened && Quiet[static_cast<size_t>(RowStart[static_cast<size_t>(i)]) + k] &&
               Unchanged(polygons, i) && Unchanged(polygons, j);
    }
    bool Unchanged(CPolygonBase* const* polygons, int32_t i) const
    {
        return polygons[i]->VertexCount == InitialCount[static_cast<size_t>(i)];
    }
};

int32_t CTJRProcessor::FailOutOfMemory() const
{
    if (Sink)
        Sink->ShowFailure(STAGE_TJR);
    return ERROR_OUT_OF_MEMORY;
}

bool CTJRProcessor::MeasureBoxes(CPolygonBase* const* polygons, int32_t count, std::vector<CBounds>& boxes)
{
    BeginProgressTask(Sink, STAGE_TJR, "Pre-compiling adjacency information \t- ", count);
    if (Statistics)
    {
        Statistics->ScenePolygons = count;
        for (int32_t i = 0; i < count; ++i)
            if (polygons[i])
                Statistics->PreProcessVertices += polygons[i]->VertexCount;
    }

    for (int32_t i = 0; i < count; ++i)
    {
        if (!Continue())
            return false;
        if (Sink)
            Sink->StepProgress(1);
        CBounds& box = boxes[static_cast<size_t>(i)];
        if (polygons[i])
            polygons[i]->AddToBounds(box);
        box.Min -= Vector3(EPSILON_BOX, EPSILON_BOX, EPSILON_BOX);
        box.Max += Vector3(EPSILON_BOX, EPSILON_BOX, EPSILON_BOX);
    }
    return true;
}

bool CTJRProcessor::ScreenPairs(CPolygonBase* const* polygons, int32_t count, const CBoxPairs& pairs,
                                const CStageThreads& stageThreads, QuietPairs& screen) const
{
    try
    {
        screen.RowStart.resize(static_cast<size_t>(count) + 1, 0);
        for (int32_t i = 0; i < count; ++i)
            screen.RowStart[static_cast<size_t>(i) + 1] =
                screen.RowStart[static_cast<size_t>(i)] + static_cast<int64_t>(pairs.Candidates(i).size());
        screen.Quiet.assign(static_cast<size_t>(screen.RowStart.back()), 0);
        screen.InitialCount.resize(static_cast<size_t>(count), 0);
        for (int32_t i = 0; i < count; ++i)
            screen.InitialCount[static_cast<size_t>(i)] = polygons[i] ? polygons[i]->VertexCount : 0;
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
    screen.Screened = true;
    std::vector<VertexBox> vertexBoxes(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i)
        if (polygons[i])
            vertexBoxes[static_cast<size_t>(i)].Update(*polygons[i]);
    // A polygon left unscreened (the run stopped) is repaired as usual, or never reached.
    ParallelFor(stageThreads.Pool(), count, stageThreads.Count(),
                [&](int32_t i)
                {
                    const CPolygonBase* a = polygons[i];
                    if (a == nullptr || !Continue())
                        return;
                    const auto candidates = pairs.Candidates(i);
                    for (size_t k = 0; k < candidates.size(); ++k)
                    {
                        const CPolygonBase* b = polygons[candidates[k]];
                        if (b == nullptr)
                            continue;
                        const VertexBox& boxA = vertexBoxes[static_cast<size_t>(i)];
                        const VertexBox& boxB = vertexBoxes[static_cast<size_t>(candidates[k])];
                        screen.Quiet[static_cast<size_t>(screen.RowStart[static_cast<size_t>(i)]) + k] =
                            !WouldInsert(*a, *b, EdgeFilter(boxA, boxB)) &&
                            !WouldInsert(*b, *a, EdgeFilter(boxB, boxA));
                    }
                });
    return true;
}

int32_t CTJRProcessor::RepairPairs(CPolygonBase** polygons, int32_t count, const std::vector<CBounds>& boxes,
                                   const CBoxPairs& pairs, const QuietPairs& screen)
{
    std::vector<VertexBox> vertexBoxes;
    try
    {
        vertexBoxes.resize(static_cast<size_t>(count));
    }
    catch (const std::bad_alloc&)
    {
        return FailOutOfMemory();
    }
    for (int32_t i = 0; i < count; ++i)
    {
        if (!Continue())
            return RESULT_CANCELLED;
        if (Sink)
            Sink->StepProgress(1);
        CPolygonBase* a = polygons[i];
        if (a == nullptr)
            continue;
        // Every entry before i is null by now, so only later partners remain.
        const auto candidates = pairs.Candidates(i);
        for (size_t k = 0; k < candidates.size(); ++k)
        {
            const int32_t j = candidates[k];
            CPolygonBase* b = polygons[j];
            if (b == nullptr || !boxes[static_cast<size_t>(i)].Intersects(boxes[static_cast<size_t>(j)]))
                continue;
            if (screen.Skips(polygons, i, k, j))
                continue;
            // A polygon may meet very many others: a stop is answered between pairs as well.
            VertexBox& boxA = vertexBoxes[static_cast<size_t>(i)];
            VertexBox& boxB = vertexBoxes[static_cast<size_t>(j)];
            boxA.Update(*a);
            boxB.Update(*b);
            int32_t status = RepairWithFilter(a, b, EdgeFilter(boxA, boxB), Context);
            boxA.Update(*a);
            if (status == RESULT_OK)
                status = RepairWithFilter(b, a, EdgeFilter(boxB, boxA), Context);
            if (status == RESULT_CANCELLED || (status == RESULT_OK && Cancelling()))
                return RESULT_CANCELLED;
            if (status != RESULT_OK)
                return FailOutOfMemory();
        }
        if (Statistics)
            Statistics->PostProcessVertices += a->VertexCount;
        polygons[i] = nullptr;
    }
    return RESULT_OK;
}

int32_t CTJRProcessor::Repair(CPolygonBase** polygons, int32_t count)
{
    if (polygons == nullptr || count <= 0)
        return ERROR_INVALID_ARGS;

    std::vector<CBounds> boxes;
    try
    {
        boxes.resize(static_cast<size_t>(count));
    }
    catch (const std::bad_alloc&)
    {
        return ERROR_OUT_OF_MEMORY;
    }
    if (!MeasureBoxes(polygons, count, boxes))
        return RESULT_CANCELLED;

    // The exact box test below is run on every candidate; the sweep only has to miss none.
    const CStageThreads stageThreads(Context, 0);
    CBoxPairs pairs;
    if (!pairs.Build(boxes, 0.0f, stageThreads.Count(), stageThreads.Pool()))
        return FailOutOfMemory();

    EndProgressTask(Sink, STAGE_TJR, true);
    BeginProgressTask(Sink, STAGE_TJR, "Repairing all encountered T-Junctions \t- ", count);

    QuietPairs screen;
    if (stageThreads.Count() > 1 && !ScreenPairs(polygons, count, pairs, stageThreads, screen))
        return FailOutOfMemory();
    if (Cancelling())
        return RESULT_CANCELLED;
    if (const int32_t status = RepairPairs(polygons, count, boxes, pairs, screen); status != RESULT_OK)
        return status;

    if (Statistics)
        Statistics->TJunctionsRepaired = Statistics->PostProcessVertices - Statistics->PreProcessVertices;
    if (Sink)
        Sink->ShowSuccess(STAGE_TJR);
    return RESULT_OK;
}
