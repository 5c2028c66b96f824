#include "bsp/HSRProcessor.h"

// The solid trees are independent of each other and are built on the worker threads. Each mesh's tree is
// a non-split tree, so its Polygons hold untouched copies of the mesh's faces:
// clipping splits and marks those copies and the merge copies out what is left. A pair is clipped in both
// directions; the direction that clips the earlier mesh sends same-facing coplanar faces to the back, so
// of two coincident faces exactly one survives. Splits whose parts all survived are undone afterwards,
// which keeps a face that only crossed the other mesh's planes in one piece.
//
// A pair is clipped when the polygons of either mesh reach the other's solid space: testing only the later
// mesh's polygons against the earlier solid would miss an earlier mesh wholly inside a later one and leave
// all its faces inside, where they also open the inside of the later mesh to the flood fill.
//
// Candidate pairs come from a sweep over the tree boxes (the boxes do not change while clipping: the
// fragments lie inside their parents), visited in the order of the plain double loop, so the result is
// the same. ClipTree walks the solid tree with an explicit stack in the order of the recursion it
// replaces (front subtree first), which fixes the order in which fragments are appended.

#include "bsp/BSPTree.h"
#include "bsp/BoxPairs.h"
#include "bsp/SolidReach.h"
#include "contracts/OutputSink.h"
#include "contracts/ProgressTask.h"
#include "contracts/RunContext.h"
#include "contracts/Stages.h"
#include "core/Mesh.h"
#include "core/ParallelFor.h"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <new>

namespace
{
void Push(CBSPPolygon*& head, CBSPPolygon* polygon)
{
    polygon->Next = head;
    head = polygon;
}

// Above this many candidate pairs the pairs are not stored (about 45 bytes each with their call order).
constexpr int64_t kStoredPairs = 1000000;

// Widens the tree boxes for the pair sweep. It exceeds the 0.1 tolerance on both boxes, so no pair that
// the exact test of a clip accepts is missed.
constexpr float kSweepMargin = 0.25f;

// The fixed options of the per-mesh solid trees.
OptionsBSP SolidTreeOptions()
{
    OptionsBSP options;
    options.Enabled = true;
    options.TreeType = TREE_NON_SPLIT;
    options.SplitHeuristic = 3.0f;
    options.SplitterSample = 60;
    options.RemoveBackLeaves = true;
    options.AddBoundingPolys = false;
    return options;
}
} // namespace

int32_t CBSPTree::ClipTree(CBSPTree* target, bool coplanarToBack, int32_t node, CBSPPolygon* list)
{
    if (target == nullptr)
        return ERROR_INVALID_ARGS;
    if (target->Polygons.empty() || Polygons.empty())
        return ERROR_BUILD_FAILED;

    if (list == nullptr)
    {
        // Removed polygons would be dropped at the first node: they are not linked at all, so a target that
        // has been split many times costs what it still holds. Their stale fragment indices are never
        // looked at again: only the splits of this call are restored.
        target->ClipSplits.clear();
        CBSPPolygon* tail = nullptr;
        for (const std::unique_ptr<CBSPPolygon>& p : target->Polygons)
        {
            if (p->Removed)
                continue;
            p->FrontFragment = -1;
            p->BackFragment = -1;
            p->Next = nullptr;
            if (tail)
                tail->Next = p.get();
            else
                list = p.get();
            tail = p.get();
        }
    }

    struct Task
    {
        int32_t Node;
        CBSPPolygon* List;
    };
    std::vector<Task> pending;
    try
    {
        pending.push_back({node, list});
        while (!pending.empty())
        {
            const Task task = pending.back();
            pending.pop_back();
            const BSPNode* n = GetNode(task.Node);
            const CPlane* plane = n ? GetPlane(n->PlaneIndex) : nullptr;
            if (plane == nullptr)
                return ERROR_INVALID_INDEX;

            CBSPPolygon* front = nullptr;
            CBSPPolygon* back = nullptr;
            for (CBSPPolygon *p = task.List, *next = nullptr; p != nullptr; p = next)
            {
                next = p->Next;
                if (p->Removed)
                    continue;
                switch (p->Classify(*plane))
                {
                case CLASSIFY_ON:
                    if (plane->SameFacing(p->Normal))
                        Push(coplanarToBack ? back : front, p);
                    else
                        Push(back, p);
                    break;
                case CLASSIFY_FRONT:
                    Push(front, p);
                    break;
                case CLASSIFY_BACK:
                    Push(back, p);
                    break;
                default:
                {
                    target->ClipSplits.push_back(p);
                    std::unique_ptr<CBSPPolygon> f(new (std::nothrow) CBSPPolygon);
                    std::unique_ptr<CBSPPolygon> g(new (std::nothrow) CBSPPolygon);
                    if (!f || !g)
                        return ERROR_OUT_OF_MEMORY;
                    CBSPPolygon* frontPart = f.get();
                    CBSPPolygon* backPart = g.get();
                    const int32_t frontIndex = target->AddPolygon(std::move(f));
                    if (frontIndex < 0)
                        return ERROR_OUT_OF_MEMORY;
                    const int32_t backIndex = target->AddPolygon(std::move(g));
                    if (backIndex < 0)
                        return ERROR_OUT_OF_MEMORY;
                    const int32_t status = p->SplitWithBuildFields(*plane, frontPart, backPart);
                    if (IsFailure(status))
                        return status;
                    p->Removed = true;
                    p->FrontFragment = frontIndex;
                    p->BackFragment = backIndex;
                    Push(front, frontPart);
                    Push(back, backPart);
                    break;
                }
                }
            }

            if (n->Back == BSP_SOLID)
            {
                for (CBSPPolygon* p = back; p != nullptr; p = p->Next)
                    p->Removed = true;
                back = nullptr;
            }
            // Pushed back first so that the front subtree is finished before the back one starts.
            if (back && n->Back >= 0)
                pending.push_back({n->Back, back});
            if (front && n->Front >= 0)
                pending.push_back({n->Front, front});
        }
    }
    catch (const std::bad_alloc&)
    {
        return ERROR_OUT_OF_MEMORY;
    }
    return RESULT_OK;
}

void CBSPTree::RestoreSplitPolygons()
{
    // Backwards, so a fragment that was split again is restored before its parent is looked at.
    for (size_t i = ClipSplits.size(); i-- > 0;)
    {
        CBSPPolygon* p = ClipSplits[i];
        if (p == nullptr || p->FrontFragment == -1)
            continue;
        CBSPPolygon* f = GetPolygon(p->FrontFragment);
        CBSPPolygon* g = GetPolygon(p->BackFragment);
        if (f == nullptr || g == nullptr || f->Removed || g->Removed)
            continue;
        p->Removed = false;
        f->Removed = true;
        g->Removed = true;
    }
}

CHSRProcessor::CHSRProcessor() = default;

CHSRProcessor::~CHSRProcessor() = default;

// One Process call: the solid trees of the meshes and what the pair phase keeps beside them, with the
// phases in the order Process runs them.
class CHSRProcessor::CRun
{
public:
    explicit CRun(CHSRProcessor& processor);

    int32_t Process();

private:
    void CountInput();
    // Builds the solid tree and reach of every mesh; RESULT_OK to go on to the clipping.
    int32_t BuildSolids();
    int32_t BuildSolid(int32_t i);
    // Finds the candidate pairs of the tree boxes.
    int32_t FindPairs();
    double GridCell() const;
    // Clips the pairs and merges each mesh's survivors into its part.
    int32_t ClipPairs();
    void GatherParts();
    int32_t Fail(int32_t status);
    void Succeed();

    bool Usable(int32_t i) const;
    CPolygonGrid& Grid(int32_t i);
    bool Touches(int32_t s, int32_t t, std::vector<int32_t>& scratch);
    void ClipInto(int32_t s, int32_t t, bool coplanarToBack, std::vector<int32_t>& scratch);
    bool Clip(int32_t i, int32_t j);
    bool ClipOrStop(int32_t i, int32_t j);
    bool Merge(int32_t i);

    CHSRProcessor& m_Processor;
    const int32_t m_Count;
    const CStageThreads m_StageThreads;
    const int32_t m_Threads;
    CWorkerPool* const m_Pool;

    std::vector<std::unique_ptr<CBSPTree>> m_Trees;
    std::vector<SolidReach> m_Reach;
    std::vector<CBounds> m_Boxes;
    bool m_Swept = false; // too many pairs to store: they are visited as the sweep finds them
    CBoxPairs m_Pairs;    // the stored pairs unless swept
    bool m_InLine = true; // the pairs run on this thread, which then also steps the progress per mesh
    double m_Cell = 1.0;  // edge of the grids' finest cubes
    std::vector<std::unique_ptr<CPolygonGrid>> m_Grids;
    std::vector<CMesh> m_Parts;
    std::atomic<bool> m_OutOfMemory{false};
};

CHSRProcessor::CRun::CRun(CHSRProcessor& processor)
    : m_Processor(processor), m_Count(static_cast<int32_t>(processor.Meshes.size())),
      m_StageThreads(processor.Context, 0), m_Threads(m_StageThreads.Count()), m_Pool(m_StageThreads.Pool())
{
}

int32_t CHSRProcessor::CRun::Process()
{
    COutputSink* const sink = m_Processor.Sink;
    BeginProgressTask(sink, STAGE_HSR, "Building mesh solid area information \t- ", m_Count);
    CountInput();
    try
    {
        m_Processor.Result = std::make_unique<CMesh>();
        int32_t status = BuildSolids();
        if (status == RESULT_OK)
        {
            EndProgressTask(sink, STAGE_HSR, true);
            BeginProgressTask(sink, STAGE_HSR, "Clipping meshes for surface removal \t- ", m_Count);
            status = FindPairs();
        }
        if (status == RESULT_OK)
            status = ClipPairs();
        if (status != RESULT_OK)
            return Fail(status);
        GatherParts();
    }
    catch (const std::bad_alloc&)
    {
        return Fail(ERROR_OUT_OF_MEMORY);
    }
    Succeed();
    return RESULT_OK;
}

void CHSRProcessor::CRun::CountInput()
{
    HSRStatistics* const statistics = m_Processor.Statistics;
    if (!statistics)
        return;
    statistics->SceneBrushes = m_Count;
    for (const CMesh* mesh : m_Processor.Meshes)
        statistics->PreProcessPolygons += mesh ? mesh->PolygonCount() : 0;
}

// The trees do not depend on each other, so they are built on the worker threads; their statuses are then
// taken in mesh order, so the first failing mesh decides as in a plain loop.
int32_t CHSRProcessor::CRun::BuildSolids()
{
    const size_t n = static_cast<size_t>(m_Count);
    m_Trees.resize(n);
    std::vector<int32_t> statuses(n, RESULT_OK);
    m_Reach.resize(n);
    ParallelFor(m_Pool, m_Count, m_Threads,
                [&](int32_t i) { statuses[static_cast<size_t>(i)] = BuildSolid(i); });
    for (int32_t i = 0; i < m_Count; ++i)
    {
        const int32_t status = statuses[static_cast<size_t>(i)];
        if (status == RESULT_CANCELLED)
            break;
        if (IsFailure(status))
            return status;
        if (!m_Processor.Continue())
            break;
        if (m_Processor.Sink)
            m_Processor.Sink->StepProgress(1);
    }
    return m_Processor.Cancelling() ? RESULT_CANCELLED : RESULT_OK;
}

int32_t CHSRProcessor::CRun::BuildSolid(int32_t i)
{
    if (!m_Processor.Continue())
        return RESULT_CANCELLED;
    try
    {
        auto tree = std::make_unique<CBSPTree>();
        tree->Options = SolidTreeOptions();
        tree->ThreadCount = 1;
        tree->Context = m_Processor.Context; // pauses and stops inside the build too
        std::vector<const CPolygon*> polygons;
        if (const CMesh* mesh = m_Processor.Meshes[static_cast<size_t>(i)])
        {
            polygons.reserve(mesh->Polygons.size());
            for (const std::unique_ptr<CPolygon>& p : mesh->Polygons)
                polygons.push_back(p.get());
        }
        int32_t status = tree->AddPolygons(polygons.data(), static_cast<int32_t>(polygons.size()));
        if (!IsFailure(status))
            status = tree->Compile();
        if (!IsFailure(status))
        {
            m_Reach[static_cast<size_t>(i)] = ComputeSolidReach(*tree);
            m_Trees[static_cast<size_t>(i)] = std::move(tree);
        }
        return status;
    }
    catch (const std::bad_alloc&)
    {
        return ERROR_OUT_OF_MEMORY;
    }
}

// The pairs are counted first: where very many boxes overlap (copies of one brush, say) storing
// them and the order of their calls would take memory with the square of the brushes, so then they are
// visited as they are found, in the same order, on this thread.
int32_t CHSRProcessor::CRun::FindPairs()
{
    m_Boxes.resize(static_cast<size_t>(m_Count));
    for (int32_t i = 0; i < m_Count; ++i)
        if (m_Trees[static_cast<size_t>(i)])
            m_Boxes[static_cast<size_t>(i)] = m_Trees[static_cast<size_t>(i)]->Bounds;
    // Counted only as far as the choice needs: on boxes piled on one another the full count alone is
    // quadratic. The walk looks at Stop (and waits while paused) as the clips do.
    const int64_t pairCount =
        CBoxPairs::Count(m_Boxes, kSweepMargin, kStoredPairs, [this] { return m_Processor.Continue(); });
    if (pairCount < 0)
        return m_Processor.Cancelling() ? RESULT_CANCELLED : ERROR_OUT_OF_MEMORY;
    m_Swept = pairCount > kStoredPairs;
    if (!m_Swept && !m_Pairs.Build(m_Boxes, kSweepMargin, m_Threads, m_Pool))
        return ERROR_OUT_OF_MEMORY;
    return RESULT_OK;
}

// The polygons of each tree are filed by place when a clip first needs them, in cubes as large as a
// middling mesh, the size of the fragments other meshes cut.
double CHSRProcessor::CRun::GridCell() const
{
    std::vector<double> sizes;
    sizes.reserve(m_Boxes.size());
    for (const CBounds& box : m_Boxes)
        if (!box.IsEmpty())
        {
            const Vector3 size = box.Size();
            sizes.push_back(std::max(
                {static_cast<double>(size.x), static_cast<double>(size.y), static_cast<double>(size.z)}));
        }
    if (sizes.empty())
        return 1.0;
    std::nth_element(sizes.begin(), sizes.begin() + static_cast<std::ptrdiff_t>(sizes.size() / 2),
                     sizes.end());
    return std::max(1.0, sizes[sizes.size() / 2]);
}

// A pair reads and changes only its two trees, and the merge of mesh i only tree i, so the pairs run on the
// worker threads in an order that keeps each tree's own sequence of clips; the parts are then merged in
// mesh order. On one thread this is the plain loop, with its progress and pauses.
int32_t CHSRProcessor::CRun::ClipPairs()
{
    m_InLine = m_Threads <= 1 || m_Swept;
    m_Parts = std::vector<CMesh>(static_cast<size_t>(m_Count));
    m_Cell = GridCell();
    m_Grids.resize(static_cast<size_t>(m_Count));
    auto clip = [this](int32_t i, int32_t j) { return ClipOrStop(i, j); };
    auto merge = [this](int32_t i) { return Merge(i); };
    const bool visited = m_Swept ? CBoxPairs::Sweep(m_Boxes, kSweepMargin, clip, merge) >= 0
                                 : m_Pairs.VisitInOrder(m_Threads, clip, merge, m_Pool);
    if (!visited && !m_Processor.Cancelling())
        return ERROR_OUT_OF_MEMORY;
    if (m_OutOfMemory)
        return ERROR_OUT_OF_MEMORY;
    for (int32_t i = 0; i < m_Count && !m_InLine && m_Processor.Continue(); ++i)
        if (m_Processor.Sink)
            m_Processor.Sink->StepProgress(1);
    return m_Processor.Cancelling() ? RESULT_CANCELLED : RESULT_OK;
}

void CHSRProcessor::CRun::GatherParts()
{
    CMesh& result = *m_Processor.Result;
    for (CMesh& part : m_Parts)
    {
        result.Polygons.insert(result.Polygons.end(), std::make_move_iterator(part.Polygons.begin()),
                               std::make_move_iterator(part.Polygons.end()));
        part.Polygons.clear();
    }
    result.ComputeBounds();
}

int32_t CHSRProcessor::CRun::Fail(int32_t status)
{
    m_Trees.clear();
    m_Processor.Result.reset();
    if (IsFailure(status) && m_Processor.Sink)
        m_Processor.Sink->ShowFailure(STAGE_HSR);
    return status;
}

void CHSRProcessor::CRun::Succeed()
{
    if (HSRStatistics* const statistics = m_Processor.Statistics)
    {
        statistics->PostProcessPolygons = m_Processor.Result->PolygonCount();
        statistics->PolygonsRemoved = statistics->PreProcessPolygons - statistics->PostProcessPolygons;
    }
    m_Trees.clear();
    if (m_Processor.Sink)
        m_Processor.Sink->ShowSuccess(STAGE_HSR);
}

bool CHSRProcessor::CRun::Usable(int32_t i) const
{
    const CBSPTree* tree = m_Trees[static_cast<size_t>(i)].get();
    return tree != nullptr && !tree->Polygons.empty();
}

CPolygonGrid& CHSRProcessor::CRun::Grid(int32_t i)
{
    std::unique_ptr<CPolygonGrid>& g = m_Grids[static_cast<size_t>(i)];
    if (!g)
        g = std::make_unique<CPolygonGrid>(m_Cell);
    return *g;
}

// Whether a polygon of tree t touches the solid of tree s. Where the reach says exactly which polygons
// can, only those are tested; the answer is the same.
bool CHSRProcessor::CRun::Touches(int32_t s, int32_t t, std::vector<int32_t>& scratch)
{
    const SolidReach& r = m_Reach[static_cast<size_t>(s)];
    const CBSPTree* solid = m_Trees[static_cast<size_t>(s)].get();
    const CBSPTree* other = m_Trees[static_cast<size_t>(t)].get();
    if (!r.Bounded || !r.TouchExact)
        return solid->AnyPolygonTouchesSolid(*other);
    Grid(t).Query(*other, r.Box, true, scratch);
    for (const int32_t index : scratch)
        if (solid->PolygonTouchesSolid(other->Polygons[static_cast<size_t>(index)].get(), 0))
            return true;
    return false;
}

// Clips the polygons of tree t against the solid of tree s. Only the polygons that meet the solid's reach
// go in, in their order: any other would be split only to be put back whole.
void CHSRProcessor::CRun::ClipInto(int32_t s, int32_t t, bool coplanarToBack, std::vector<int32_t>& scratch)
{
    CBSPTree* solid = m_Trees[static_cast<size_t>(s)].get();
    CBSPTree* target = m_Trees[static_cast<size_t>(t)].get();
    const SolidReach& r = m_Reach[static_cast<size_t>(s)];
    if (!r.Bounded)
    {
        solid->ClipTree(target, coplanarToBack, 0, nullptr);
        return;
    }
    Grid(t).Query(*target, r.Box, false, scratch);
    target->ClipSplits.clear();
    CBSPPolygon* head = nullptr;
    CBSPPolygon* tail = nullptr;
    for (const int32_t index : scratch)
    {
        CBSPPolygon* p = target->Polygons[static_cast<size_t>(index)].get();
        p->FrontFragment = -1;
        p->BackFragment = -1;
        p->Next = nullptr;
        if (tail)
            tail->Next = p;
        else
            head = p;
        tail = p;
    }
    if (head)
        solid->ClipTree(target, coplanarToBack, 0, head);
}

bool CHSRProcessor::CRun::Clip(int32_t i, int32_t j)
{
    if (!m_Processor.Continue())
        return false;
    if (!Usable(i) || !Usable(j))
        return true;
    CBSPTree* a = m_Trees[static_cast<size_t>(i)].get();
    CBSPTree* b = m_Trees[static_cast<size_t>(j)].get();
    const Vector3 tolerance(EPSILON_BOX, EPSILON_BOX, EPSILON_BOX);
    std::vector<int32_t> scratch;
    // Contact is looked for both ways: a mesh lying wholly inside a later one has no polygon of the later
    // mesh in its solid, yet every face of it is hidden.
    if (!a->Bounds.IntersectsExpanded(b->Bounds, tolerance) ||
        (!Touches(i, j, scratch) && !Touches(j, i, scratch)))
        return true;
    // A failed clip leaves that pair partly clipped; the other pairs still go on.
    ClipInto(i, j, false, scratch);
    ClipInto(j, i, true, scratch);
    a->RestoreSplitPolygons();
    b->RestoreSplitPolygons();
    return true;
}

bool CHSRProcessor::CRun::ClipOrStop(int32_t i, int32_t j)
{
    try
    {
        return Clip(i, j);
    }
    catch (const std::bad_alloc&)
    {
        m_OutOfMemory = true;
        return false;
    }
}

// The survivors go through a mesh of their own, so that each merge costs the size of its own part and not
// of the whole result (the result's box is computed once at the end). Losing survivors here would silently
// drop faces from the level: report it as the failure it is.
bool CHSRProcessor::CRun::Merge(int32_t i)
{
    if (!m_Processor.Continue())
        return false;
    if (m_InLine && m_Processor.Sink)
        m_Processor.Sink->StepProgress(1);
    if (!Usable(i))
        return true;
    if (!m_Parts[static_cast<size_t>(i)].AppendFromTree(m_Trees[static_cast<size_t>(i)].get(), true))
    {
        m_OutOfMemory = true;
        return false;
    }
    m_Trees[static_cast<size_t>(i)].reset();
    m_Grids[static_cast<size_t>(i)].reset();
    return true;
}

int32_t CHSRProcessor::Process()
{
    CRun run(*this);
    return run.Process();
}
