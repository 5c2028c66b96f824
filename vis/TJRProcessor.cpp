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

#include "bsp/BoxPairs.h"
#include "compiler/Compiler.h"
#include "compiler/OutputSink.h"
#include "compiler/Status.h"
#include "core/PolygonBase.h"

#include <new>
#include <vector>

namespace
{
// Walks the edge from vertex s to vertex e of a, inserting at index e every vertex of b that lies on
// it. Returns the number inserted, or -1 when an insertion failed.
int32_t RepairEdge(CPolygonBase& a, const CPolygonBase& b, int32_t s, int32_t e)
{
    const Vertex start = a.Vertices[s];
    Vertex end = a.Vertices[e];
    int32_t inserted = 0;
    for (int32_t k = 0; k < b.VertexCount; ++k)
    {
        const Vector3 x = b.Vertices[k].Position;
        if (!(x.DistanceToSegment(start.Position, end.Position) < EPSILON_PLANE))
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
        ++inserted;
    }
    return inserted;
}
} // namespace

bool CTJRProcessor::Continue() const
{
    return Compiler == nullptr || Compiler->CheckContinue();
}

bool CTJRProcessor::RepairPolygon(CPolygonBase* a, const CPolygonBase* b)
{
    if (a == nullptr || b == nullptr)
        return false;
    int32_t wrapped = 0; // vertices the closing edge put in front of the old vertex 0
    for (int32_t s = 0; s < a->VertexCount; ++s)
    {
        const int32_t e = (s + 1) % a->VertexCount;
        const int32_t inserted = RepairEdge(*a, *b, s, e);
        if (inserted < 0)
            return false;
        if (e == 0)
            wrapped += inserted;
    }
    // Edges 0 .. wrapped-1 run from the new leading vertices to the old vertex 0 and were not walked.
    for (int32_t s = 0; s < wrapped; ++s)
    {
        const int32_t inserted = RepairEdge(*a, *b, s, s + 1);
        if (inserted < 0)
            return false;
        wrapped += inserted;
    }
    return true;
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

    if (Sink)
    {
        Sink->Write(STAGE_TJR, 0, true, "Pre-compiling adjacency information \t- ");
        Sink->MarkProgress(STAGE_TJR);
        Sink->Write(STAGE_TJR, 0, false, "0%%");
        Sink->BeginProgress(count);
        Sink->SetProgress(0);
    }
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
            return RESULT_CANCELLED;
        if (Sink)
            Sink->StepProgress(1);
        CBounds& box = boxes[static_cast<size_t>(i)];
        if (polygons[i])
            polygons[i]->AddToBounds(box);
        box.Min -= Vector3(EPSILON_BOX, EPSILON_BOX, EPSILON_BOX);
        box.Max += Vector3(EPSILON_BOX, EPSILON_BOX, EPSILON_BOX);
    }

    auto fail = [&]()
    {
        if (Sink)
            Sink->ShowFailure(STAGE_TJR);
        return ERROR_OUT_OF_MEMORY;
    };

    // The exact box test below is run on every candidate; the sweep only has to miss none.
    CBoxPairs pairs;
    if (!pairs.Build(boxes, 0.0f))
        return fail();

    if (Sink)
    {
        Sink->ShowSuccess(STAGE_TJR);
        Sink->Write(STAGE_TJR, 0, true, "Repairing all encountered T-Junctions \t- ");
        Sink->MarkProgress(STAGE_TJR);
        Sink->Write(STAGE_TJR, 0, false, "0%%");
        Sink->BeginProgress(count);
        Sink->SetProgress(0);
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
        for (const int32_t j : pairs.Candidates(i))
        {
            CPolygonBase* b = polygons[j];
            if (b == nullptr || !boxes[static_cast<size_t>(i)].Intersects(boxes[static_cast<size_t>(j)]))
                continue;
            if (!RepairPolygon(a, b) || !RepairPolygon(b, a))
                return fail();
        }
        if (Statistics)
            Statistics->PostProcessVertices += a->VertexCount;
        polygons[i] = nullptr;
    }

    if (Statistics)
        Statistics->TJunctionsRepaired = Statistics->PostProcessVertices - Statistics->PreProcessVertices;
    if (Sink)
        Sink->ShowSuccess(STAGE_TJR);
    return RESULT_OK;
}
